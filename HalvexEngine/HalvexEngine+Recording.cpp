// The live recording's public face: start, stop and end of a recording, the failure that reaches
// the engine from the writer, and the once-a-second progress refresh. The packets come from the
// playing route (the remux session's producer or the software host), the file is written by a
// LiveRecordingWriter on its own queue; everything here runs on the main thread.
#include <chrono>
#include <memory>

#include "HalvexEngine/HalvexEngine.h"
#include "HalvexEngine/log/EngineLogEmitter.h"
#include "HalvexEngine/recording/LiveRecordingHost.h"
#include "HalvexEngine/recording/LiveRecordingWriter.h"
#include "HalvexEngine/remux/produce/HLSSegmentProducer.h"
#include "HalvexEngine/remux/session/HLSVideoEngine.h"
#include "HalvexEngine/software/SoftwarePlaybackHost.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/Sleep.h"

namespace halvex {

namespace {

constexpr std::int64_t kRecordingQueueCeilingBytes = 16 * 1024 * 1024;

constexpr EngineLogEmitter emitRecordingLine{EngineLog::Category::session};

}  // namespace

platform::Task<void> HalvexEngine::startRecording(platform::URL url) {
    co_await platform::resumeOn(platform::mainExecutor());
    // 1.–3.
    const auto& current = recordingState.get();
    if (current.kind() == RecordingState::Kind::recording && current.progress()) {
        throw RecordingFailure::alreadyRecording(current.progress()->url.absoluteString());
    }
    if (!isLive.get()) throw RecordingFailure::notLive();
    const VideoRoute route = videoRoute.get();
    if (route != VideoRoute::loopback && route != VideoRoute::software) throw RecordingFailure::unsupportedRoute(route);
    // 4. The host that owns the packets.
    std::shared_ptr<LiveRecordingHost> host;
    if (nativeVideoSession_) host = nativeVideoSession_->currentProducer();
    if (!host && softwareHost_) host = softwareHost_;
    if (!host) throw RecordingFailure::unsupportedRoute(route);
    // 5.–6. The writer; creation errors reach the caller with nothing changed.
    const auto descriptors = host->recordingStreamDescriptors();
    std::weak_ptr<HalvexEngine> weak = weak_from_this();
    auto writer = LiveRecordingWriter::make(url.path(), descriptors, kRecordingQueueCeilingBytes,
                                            [weak](const RecordingFailure& failure) {
                                                platform::mainExecutor().enqueue([weak, failure] {
                                                    if (auto engine = weak.lock()) engine->recordingFailed(failure);
                                                });
                                            });
    // 7.–8.
    recording_.activeRecording = writer;
    recording_.activeRecordingHost = host;
    host->setRecordingSink(writer);
    recording_.recordingStartedAt = timeSource_.continuous();
    recordingState = RecordingState::recording(RecordingProgress(url, timeSource_.now(), 0, 0));
    recording_.recordingSourceResetWatch = liveSourceReset.publisher().sink([weak](std::monostate) {
        if (auto engine = weak.lock()) engine->endActiveRecording(RecordingEndReason::sourceReset);
    });
    // 9. The progress timer: once a second on the main thread, holding the engine weakly.
    platform::Clock* clock = &timeSource_;
    recording_.recordingProgressTimer = platform::spawn(platform::mainExecutor(),
                                                        [weak, clock]() -> platform::Task<void> {
                                                            while (true) {
                                                                co_await platform::sleepFor(*clock,
                                                                                            std::chrono::seconds(1));
                                                                auto engine = weak.lock();
                                                                if (!engine) co_return;
                                                                engine->refreshRecordingProgress();
                                                            }
                                                        });
    // 10.
    emitRecordingLine(std::string("[Recording] started route=") +
                      (route == VideoRoute::software ? "software" : "loopback") +
                      " streams=" + std::to_string(descriptors.size()) + " url=" + url.lastPathComponent());
}

platform::Task<void> HalvexEngine::stopRecording() {
    co_await platform::resumeOn(platform::mainExecutor());
    endActiveRecording(RecordingEndReason::stoppedByHost);
}

std::shared_ptr<LiveRecordingWriter> HalvexEngine::LiveRecordingState::detach() {
    if (auto host = activeRecordingHost.lock()) host->setRecordingSink(nullptr);
    activeRecordingHost.reset();
    auto writer = std::move(activeRecording);
    activeRecording = nullptr;
    cancelAndClear(recordingProgressTimer);
    recordingSourceResetWatch = {};
    return writer;
}

void HalvexEngine::endActiveRecording(RecordingEndReason reason) {
    if (!recording_.activeRecording) return;
    auto writer = recording_.detach();
    // Waits until the queued packets are written and the file is finished. A failure the writer
    // met first (a full disk just before the end) is the recording's end, not the reason asked.
    if (const auto failure = writer->close(reason)) {
        recordingState = RecordingState::failed(*failure);
        emitRecordingLine("[Recording] failed: " + failure->description());
        return;
    }
    recordingState = RecordingState::ended(reason);
}

void HalvexEngine::recordingFailed(const RecordingFailure& failure) {
    if (!recording_.activeRecording) return;  // the recording already ended
    recording_.detach();                      // the writer has closed itself
    recordingState = RecordingState::failed(failure);
    emitRecordingLine("[Recording] failed: " + failure.description());
}

void HalvexEngine::refreshRecordingProgress() {
    if (!recording_.activeRecording) return;
    const auto& current = recordingState.get();
    if (current.kind() != RecordingState::Kind::recording || !current.progress()) return;
    const auto& progress = *current.progress();
    const double elapsed =
        std::chrono::duration<double>(timeSource_.continuous() - recording_.recordingStartedAt).count();
    RecordingProgress next(progress.url, progress.startedAt, recording_.activeRecording->bytesWritten(), elapsed);
    if (next == progress) return;
    recordingState = RecordingState::recording(std::move(next));
}

}  // namespace halvex
