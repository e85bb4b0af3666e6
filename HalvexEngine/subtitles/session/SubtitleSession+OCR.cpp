// The OCR worker: while a bitmap track that the system player shows is selected, a half-second
// tick decodes the next stretch of its stored packets, holds each picture until its end is known,
// and sends finished pictures through text recognition into the rendition's native store. Also
// the one-shot recognition of a decoded bitmap sidecar.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

extern "C" {
#include <libavutil/rational.h>
}

#include "HalvexEngine/log/EngineLog.h"
#include "HalvexEngine/subtitles/NativeSubtitleCueStore.h"
#include "HalvexEngine/subtitles/SubtitleCueList.h"
#include "HalvexEngine/subtitles/SubtitleImageOCR.h"
#include "HalvexEngine/subtitles/SubtitlePacketStore.h"
#include "HalvexEngine/subtitles/session/SubtitleSession.h"
#include "Platform/Concurrency/Clock.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/Sleep.h"

namespace halvex {

namespace {

// Seconds decoded ahead of and behind the playhead. The back margin applies after a jump: with the
// playhead at 600, decoding then starts at 585 and aims for 840.
constexpr double ocrAheadSeconds = 240;
constexpr double ocrBehindSeconds = 15;
// Cap for one tick, so a wide window fills over several ticks. collectSubtitleOCRBatch goes over
// it when packets at the cut share a timestamp.
constexpr std::size_t ocrPacketsPerTick = 48;

// Holds the session weakly and locks it just for short synchronous calls, so a worker waiting on
// recognition or on the sleep does not keep the session alive.
platform::Task<void> runSubtitleOCRWorker(std::weak_ptr<SubtitleSession> weak, platform::Clock& clock, long ordinal,
                                          std::int32_t streamIndex, std::optional<std::string> language,
                                          std::shared_ptr<NativeSubtitleCueStore> store) {
    for (;;) {
        if (platform::isCancelled()) co_return;
        std::vector<SubtitleCue> batch;
        {
            auto session = weak.lock();
            if (!session) co_return;
            batch = session->collectSubtitleOCRBatch(ordinal, streamIndex);
        }
        if (!batch.empty()) {
            auto recognition = SubtitleImageOCR::recognizeCues(std::move(batch), language, store,
                                                               &SubtitleImageOCR::recognizeText);
            co_await std::move(recognition);
            // This check must come before the flag is cleared. The cancel has already cleared it,
            // and a newly armed worker may have set it again for its own batch; clearing it then
            // would make a later cancel keep a cursor that has passed unrecognized cues.
            if (platform::isCancelled()) co_return;
            if (auto session = weak.lock()) session->noteSubtitleOCRBatchDone();
        }
        try {
            co_await platform::sleepFor(clock, std::chrono::milliseconds(500));
        } catch (...) {
            co_return;
        }
    }
}

// Marks the store finished after an uncancelled run alone. startSubtitleOCRSidecarFill returns
// early on a finished store, so a cancelled fill can still be started again.
platform::Task<void> ocrSidecarFill(std::vector<SubtitleCue> cues, std::optional<std::string> language,
                                    std::shared_ptr<NativeSubtitleCueStore> store) {
    auto recognition = SubtitleImageOCR::recognizeCues(std::move(cues), language, store,
                                                       &SubtitleImageOCR::recognizeText);
    co_await std::move(recognition);
    if (platform::isCancelled()) co_return;
    std::lock_guard guard(store->lock);
    store->finished = true;
}

}  // namespace

void SubtitleSession::noteSubtitleOCRBatchDone() { subtitleOCRBatchInFlight_ = false; }

// The old worker is cancelled before the checks, so a call that returns early leaves no worker
// running. A negative or too large ordinal, or an empty store slot, arms nothing.
void SubtitleSession::armSubtitleOCRWorker(long ordinal, std::int32_t streamIndex) {
    cancelSubtitleOCRWorker();
    if (!host_.hasRemuxSession()) return;
    const auto stores = host_.nativeSubtitleCueStores();
    if (ordinal < 0 || static_cast<std::size_t>(ordinal) >= stores.size() || !stores[static_cast<std::size_t>(ordinal)])
        return;
    subtitleOCRArmedOrdinal_ = ordinal;
    // Stays empty when the track table is shorter than the store list; recognition then runs
    // without a language.
    std::optional<std::string> language;
    if (static_cast<std::size_t>(ordinal) < nativeSubtitleTrackTable.size())
        language = nativeSubtitleTrackTable[static_cast<std::size_t>(ordinal)].language;
    EngineLog::emit("[SubtitleOCR] worker armed: ordinal=" + std::to_string(ordinal) +
                    " stream=" + std::to_string(streamIndex));
    subtitleOCRWorkerTask_ = platform::spawn(platform::mainExecutor(),
                                             runSubtitleOCRWorker(weak_from_this(), host_.clock(), ordinal, streamIndex,
                                                                  language, stores[static_cast<std::size_t>(ordinal)]));
}

void SubtitleSession::cancelSubtitleOCRWorker() {
    // The cursor moved past the batch when it was collected, so cancelling before its recognition
    // ends would lose those cues. Dropping cursor and held pictures makes the next arming decode
    // them again. With no batch in flight both are kept and the track resumes where it stopped.
    // The erasures need the ordinal, so it is reset afterwards.
    if (subtitleOCRBatchInFlight_ && subtitleOCRArmedOrdinal_) {
        subtitleOCRCursors_.erase(*subtitleOCRArmedOrdinal_);
        subtitleOCRPendingStates_.erase(*subtitleOCRArmedOrdinal_);
    }
    subtitleOCRBatchInFlight_ = false;
    subtitleOCRArmedOrdinal_.reset();
    if (subtitleOCRWorkerTask_) subtitleOCRWorkerTask_->cancel();
    subtitleOCRWorkerTask_.reset();
    if (subtitleOCRSidecarFillTask_) subtitleOCRSidecarFillTask_->cancel();
    subtitleOCRSidecarFillTask_.reset();
    // The decoder was made for one stream; the next collect makes its own.
    subtitleOCRDecoder_.reset();
    // The next tick then counts an elapsed time of 0 instead of the pause between two workers.
    subtitleOCRLastTickUptime_.reset();
}

void SubtitleSession::resetSubtitleOCRState() {
    cancelSubtitleOCRWorker();
    subtitleOCRCursors_.clear();
    subtitleOCRPendingStates_.clear();
}

// Returns the cues whose end became known in this tick and moves the track's cursor past the
// packets it decoded. The cursor is kept per ordinal, while the decoder and the tick time are
// shared and belong to the armed track.
std::vector<SubtitleCue> SubtitleSession::collectSubtitleOCRBatch(long ordinal, std::int32_t streamIndex) {
    std::vector<SubtitleCue> batch;
    auto store = host_.subtitlePacketStore();
    if (!store) return batch;
    const double t = host_.sourceTime();
    auto& pending = subtitleOCRPendingStates_[ordinal];
    const double now = std::chrono::duration<double>(host_.clock().uptime()).count();
    const double dt = subtitleOCRLastTickUptime_ ? now - *subtitleOCRLastTickUptime_ : 0;
    subtitleOCRLastTickUptime_ = now;

    const auto existing = subtitleOCRCursors_.find(ordinal);
    bool jump = existing == subtitleOCRCursors_.end();
    if (!jump) jump = SubtitleDrainCursor::playheadJumped(existing->second.lastPlayhead, t, std::max(dt, 0.0));
    double from = 0;
    bool read = true;
    // Held pictures and decoder state belong to the old position, so both go before decoding
    // restarts behind the new playhead.
    if (jump) {
        subtitleOCRDecoder_.reset();
        pending.pending.clear();
        from = t - ocrBehindSeconds;
    } else if (t + ocrAheadSeconds - existing->second.lastDecodedPts < 1) {
        // Under one second of window is left: playhead 600 and last decoded 839.5 leave 0.5. The
        // playhead is still stored, so that the next jump test compares against this tick.
        existing->second.lastPlayhead = t;
        read = false;
    } else {
        // The smallest double above the last decoded time, so that packet is not decoded twice.
        from = std::nextafter(existing->second.lastDecodedPts, std::numeric_limits<double>::infinity());
    }
    if (read && !subtitleOCRDecoder_) subtitleOCRDecoder_ = host_.makeSubtitleDecoder(streamIndex);
    if (read && subtitleOCRDecoder_) {
        auto packets = store->packets(streamIndex, from, t + ocrAheadSeconds);
        // Because the next read starts just above the last timestamp, packets sharing it must stay
        // together. If packets 48 to 50 all lie at 12.5, the cut moves from 48 to 50.
        if (packets.size() > ocrPacketsPerTick) {
            std::size_t end = ocrPacketsPerTick;
            const double last = packets[end - 1].ptsSeconds;
            while (end < packets.size() && packets[end].ptsSeconds == last) ++end;
            packets.resize(end);
        }
        for (const auto& packet : packets) {
            auto event = SubtitleCueList::decodeStoredSubtitlePacket(packet, [&](AVPacket* raw) {
                return subtitleOCRDecoder_->decode(*raw, AVRational{1, 1000});
            });
            if (!event) continue;
            for (auto& cue : pending.absorb(event->cues, event->pgsTrimAt, packet.ptsSeconds)) batch.push_back(cue);
        }
        SubtitleDrainCursor cursor;
        // With nothing read, the cursor does not advance to the window's end, so packets stored
        // later inside the window are still picked up. After a jump to 600 it stands at 585.
        cursor.lastDecodedPts = !packets.empty() ? packets.back().ptsSeconds
                                                 : (jump ? from : existing->second.lastDecodedPts);
        cursor.lastPlayhead = t;
        subtitleOCRCursors_[ordinal] = cursor;
    }
    pending.releaseExpired(t);
    subtitleOCRBatchInFlight_ = !batch.empty();
    return batch;
}

void SubtitleSession::startSubtitleOCRSidecarFill(std::optional<long> trackID, std::vector<SubtitleCue> cues) {
    if (!trackID) return;
    const auto row = nativeRow(*trackID);
    if (!row || !nativeSubtitleTrackTable[*row].needsOCR) return;
    if (!host_.hasRemuxSession()) return;
    const auto stores = host_.nativeSubtitleCueStores();
    if (*row >= stores.size() || !stores[*row]) return;
    {
        // The lock is dropped before the task starts, as the fill takes the same lock to set the
        // flag.
        std::lock_guard guard(stores[*row]->lock);
        if (stores[*row]->finished) return;
    }
    // One fill runs at a time, whatever its track; a new one replaces it.
    if (subtitleOCRSidecarFillTask_) subtitleOCRSidecarFillTask_->cancel();
    EngineLog::emit("[SubtitleOCR] sidecar fill starting: track=" + std::to_string(*trackID) +
                    " cues=" + std::to_string(cues.size()));
    subtitleOCRSidecarFillTask_ =
        platform::spawn(platform::mainExecutor(),
                        ocrSidecarFill(std::move(cues), nativeSubtitleTrackTable[*row].language, stores[*row]));
}

}  // namespace halvex
