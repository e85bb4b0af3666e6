// The audio tap probe: the tap's three sources run without a player on screen, their PCM written
// to a WAV file.
#include "HalvexEngine/AudioTapProbe.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>

#include "HalvexEngine/HalvexEngine.h"
#include "HalvexEngine/audio/AudioTapDecoder.h"
#include "HalvexEngine/audio/AudioTapHLSReader.h"
#include "HalvexEngine/audio/AudioTapRemoteFetch.h"
#include "HalvexEngine/audio/LoopbackAudioReader.h"
#include "HalvexEngine/facade/AudioTapCacheReads.h"
#include "HalvexEngine/remux/produce/SegmentCache.h"
#include "HalvexEngine/remux/serve/VideoSegmentProvider.h"
#include "HalvexEngine/remux/session/HLSVideoEngine.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/Sleep.h"
#include "Platform/Concurrency/SystemClock.h"
#include "Platform/Concurrency/ThreadPool.h"
#include "Platform/Foundation/AtomicFile.h"

namespace halvex {

namespace {

// Collects decoded tap audio in memory, then writes it out as one mono WAV and sums it up in a
// short report. The loopback and remote routes share a Sink: a reader pushes buffers into it
// through a callback, while the calling thread polls its sample count and the reader takes its
// playback position from it. The software route is a coroutine that pulls buffers from a stream
// into its own vector. Each route limits its collecting to about three times the requested
// duration, so the WAV can hold less than was asked for, or slightly more because whole buffers
// are kept.
constexpr int kTapProbeSampleRate = 48000;
// 36 + 4 × samples must fit the RIFF size field.
constexpr std::uint64_t kTapProbeMaxWAVSamples = (0xFFFFFFFFull - 36) / 4;
// The longest wait runSoftware's watchdog accepts (a day, three times over).
constexpr double kTapProbeMaxSoftwareSeconds = 24 * 3600;

// A double in its shortest round-trip form, always with a fraction or exponent ("-1.0", "2.5").
std::string tapProbeDouble(double value) {
    char text[64];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    std::string out(text, end);
    // The "n" in the search set catches "inf" and "nan", which must not gain a ".0". "-1" becomes
    // "-1.0", while "1e+30" already has its exponent and stays.
    if (out.find_first_of(".en") == std::string::npos) out += ".0";
    return out;
}

std::string tapProbeFixed(const char* format, double value) {
    char text[64];
    // The format must consume exactly one double; longer output is cut to 63 characters.
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// Lowest byte first, as RIFF requires whatever the host's byte order: value 3 in 2 bytes gives 03
// 00.
void tapProbeAppendLE(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Taking an array of exactly five chars makes the compiler reject a tag that is not four letters
// long; the terminating zero is not copied.
void tapProbeAppendTag(std::vector<std::uint8_t>& out, const char (&tag)[5]) { out.insert(out.end(), tag, tag + 4); }

}  // namespace

// The detail is used by two kinds only, as a path or a backend name; the others ignore it.
AudioTapProbe::ProbeError::ProbeError(Kind kind, const std::string& detail) : kind_(kind) {
    switch (kind) {
        case Kind::wavWriteFailed: text_ = "WAV write failed at " + detail; break;
        case Kind::notSoftwareRouted:
            text_ = "source routed to " + detail + ", not the software host; the SW sink cannot run";
            break;
        case Kind::noCacheOrProvider: text_ = "session has no cache/provider"; break;
        case Kind::noInitSegment: text_ = "no init segment after 30s"; break;
        case Kind::invalidDuration: text_ = "duration must be a finite number of seconds from 0 to 86400"; break;
    }
}

std::string AudioTapProbe::SoftwareTapReport::description() const {
    return "audiotap (software): buffers=" + std::to_string(buffers) +
           " pcmSeconds=" + tapProbeFixed("%.2f", pcmSeconds) + " discontinuities=" + std::to_string(discontinuities) +
           " peak=" + tapProbeFixed("%.4f", peak) + " sourceTime=[" + tapProbeDouble(firstSource.value_or(-1)) +
           " ... " + tapProbeDouble(lastSource) + "] wrote=" + outPath;
}

// ---- the sink of run and runRemote --------------------------------------------------------------

class AudioTapProbe::Sink {
public:
    // The lock is needed because the waiting thread reads the sample count while a reader
    // delivers.
    void receive(const std::shared_ptr<platform::AVAudioPCMBuffer>& buffer, bool discontinuity, double time) {
        std::lock_guard guard(lock);
        ++buffers;
        if (discontinuity) ++discontinuities;
        if (!firstSource) firstSource = time;
        lastSource = time;
        const auto frames = buffer ? buffer->frameLength() : 0;
        // Assumes 48 kHz frames: 4800 frames starting at 12.0 end at 12.1. The value is
        // overwritten, not maximised, so a buffer with an earlier time moves the playhead back.
        lastEmittedEndPTS = time + static_cast<double>(frames) / kTapProbeSampleRate;
        // An empty or null buffer has already been counted and has updated the times; it only adds
        // no samples.
        if (frames == 0) return;
        // Channel 0 alone is kept, since the file is mono.
        const float* first = buffer->floatChannelData(0);
        if (first) samples.insert(samples.end(), first, first + frames);
    }
    // The readers' playback position: 9 s behind what was received, so they run ahead of it.
    double playhead() {
        std::lock_guard guard(lock);
        // Moves only when buffers arrive, not with the clock: an end of 12 gives 3, and an end of
        // 5 gives 0.
        return std::max(0.0, lastEmittedEndPTS - 9);
    }
    std::size_t sampleCount() {
        std::lock_guard guard(lock);
        return samples.size();
    }
    // Takes no lock itself: the caller must already hold it, and locking this non-recursive mutex
    // again would deadlock. A source time of -1.0 means that no buffer came.
    std::string report(const char* head, const std::string& outPath) const {
        return std::string(head) + std::to_string(buffers) +
               " pcmSeconds=" + tapProbeFixed("%.2f", static_cast<double>(samples.size()) / kTapProbeSampleRate) +
               " discontinuities=" + std::to_string(discontinuities) + " sourceTime=[" +
               tapProbeDouble(firstSource.value_or(-1)) + " ... " + tapProbeDouble(lastSource) + "] wrote=" + outPath;
    }

    std::mutex lock;
    // Samples in order of arrival; a jump in source time is not filled with silence.
    std::vector<float> samples;
    int buffers = 0;
    int discontinuities = 0;
    std::optional<double> firstSource;
    double lastSource = 0;
    double lastEmittedEndPTS = 0;
};

namespace {

// Waits in half-second steps until the sink holds `durationSeconds` of samples or three times that
// has passed; a duration that is not positive does not wait.
void waitForTapProbeSamples(AudioTapProbe::Sink& sink, double durationSeconds) {
    // The negated comparison also turns away NaN, which a plain `<= 0` would let through.
    if (!(durationSeconds > 0) || !std::isfinite(durationSeconds)) return;
    // The cap of 3.0e9 seconds keeps the conversion within a 64-bit nanosecond count, which ends
    // near 9.2e9 seconds.
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(std::min(3 * durationSeconds, 3.0e9)));
    while (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        // Checked only after a sleep, so a positive duration waits at least half a second. Ten
        // seconds needs 480,000 samples and gives up after about 30 seconds; the caller is not
        // told which of the two ended the wait.
        if (static_cast<double>(sink.sampleCount()) / kTapProbeSampleRate >= durationSeconds) return;
    }
}

}  // namespace

bool AudioTapProbe::writeWAV(const std::vector<float>& samples, int sampleRate, const std::string& path) {
    // The byte rate, four times the sample rate, must fit its 32-bit header field.
    if (sampleRate <= 0 || static_cast<std::uint64_t>(sampleRate) * 4 > 0xFFFFFFFFull) return false;
    if (samples.size() > kTapProbeMaxWAVSamples) return false;
    const auto count = static_cast<std::uint32_t>(samples.size());
    std::vector<std::uint8_t> file;
    // 44 header bytes: 12 for RIFF and WAVE, 24 for the fmt chunk and 8 for the data chunk's
    // header. With no samples the file is just this header.
    file.reserve(44 + 4 * static_cast<std::size_t>(count));
    tapProbeAppendTag(file, "RIFF");
    // The RIFF size leaves out its own first 8 bytes: 100 samples give 436 for a file of 444
    // bytes.
    tapProbeAppendLE(file, 36 + 4 * count, 4);
    tapProbeAppendTag(file, "WAVE");
    tapProbeAppendTag(file, "fmt ");
    tapProbeAppendLE(file, 16, 4);
    tapProbeAppendLE(file, 3, 2);  // IEEE float
    tapProbeAppendLE(file, 1, 2);  // one channel
    tapProbeAppendLE(file, static_cast<std::uint32_t>(sampleRate), 4);
    // Bytes per second: 48000 × 4 = 192000.
    tapProbeAppendLE(file, static_cast<std::uint32_t>(sampleRate) * 4, 4);
    // Bytes per frame, followed by bits per sample.
    tapProbeAppendLE(file, 4, 2);
    tapProbeAppendLE(file, 32, 2);
    tapProbeAppendTag(file, "data");
    tapProbeAppendLE(file, 4 * count, 4);
    for (const float sample : samples) {
        std::uint32_t bits = 0;
        // Copies the bit pattern without converting the value: 1.0f becomes 0x3F800000, stored as
        // 00 00 80 3F.
        std::memcpy(&bits, &sample, sizeof bits);
        tapProbeAppendLE(file, bits, 4);
    }
    try {
        platform::writeFileAtomically(path, file);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

// ---- run: the loopback segment reader -----------------------------------------------------------

std::string AudioTapProbe::run(const platform::URL& url, double durationSeconds, const std::string& outPath) {
    HLSVideoEngine::Configuration configuration;
    configuration.url = url.isFileURL() ? url.path() : url.absoluteString();
    configuration.forwardBufferSegments = 10;
    auto session = HLSVideoEngine::make(std::move(configuration));
    try {
        session->start();
    } catch (...) {
        // The session is stopped on each failure path from here on, before the error leaves.
        session->stop();
        throw;
    }
    const auto cache = session->segmentCache();
    const auto provider = session->segmentProvider();
    if (!cache || !provider) {
        session->stop();
        throw ProbeError::noCacheOrProvider();
    }
    if (!cache->waitForInitSegment(30)) {
        session->stop();
        throw ProbeError::noInitSegment();
    }
    // Shared, because the reader's callbacks hold the sink too and may outlive this scope.
    auto sink = std::make_shared<Sink>();
    LoopbackAudioReader::Dependencies deps;
    readSessionCache(deps, session, cache, 0);
    deps.playhead = [sink]() -> std::optional<double> { return sink->playhead(); };
    deps.anchorIndex = [provider](double seconds) { return static_cast<int>(provider->segmentIndex(seconds)); };
    deps.emit = [sink](const AudioTapBuffer& buffer) {
        sink->receive(buffer.buffer, buffer.discontinuity, buffer.sourceTime);
    };
    auto reader = std::make_shared<LoopbackAudioReader>(std::move(deps));
    reader->start();
    waitForTapProbeSamples(*sink, durationSeconds);
    reader->stop();
    // Held across both the write and the report, so a late buffer cannot make the reported length
    // differ from the file's.
    std::unique_lock guard(sink->lock);
    if (!writeWAV(sink->samples, kTapProbeSampleRate, outPath)) {
        // Released before the session stops, so a delivery waiting in receive is not held up
        // meanwhile.
        guard.unlock();
        session->stop();
        throw ProbeError::wavWriteFailed(outPath);
    }
    std::string report = sink->report("audiotap: buffers=", outPath);
    guard.unlock();
    session->stop();
    return report;
}

// ---- runRemote: the HLS segment reader ----------------------------------------------------------

std::string AudioTapProbe::runRemote(const platform::URL& url, double durationSeconds, const std::string& outPath) {
    auto sink = std::make_shared<Sink>();
    AudioTapHLSReader::Dependencies deps;
    deps.playhead = [sink]() -> std::optional<double> { return sink->playhead(); };
    setRemoteAudioTapFetching(deps, url, {});
    deps.emit = [sink](const AudioTapBuffer& buffer) {
        sink->receive(buffer.buffer, buffer.discontinuity, buffer.sourceTime);
    };
    auto reader = std::make_shared<AudioTapHLSReader>(std::move(deps));
    auto handle = platform::spawn(platform::sharedPool(),
                                  [reader]() -> platform::Task<void> { co_await reader->run(); });
    reader->setTask([handle] { handle.cancel(); });
    waitForTapProbeSamples(*sink, durationSeconds);
    reader->stop();
    // Held until return or throw, so the file and the report describe the same samples.
    std::lock_guard guard(sink->lock);
    if (!writeWAV(sink->samples, kTapProbeSampleRate, outPath)) throw ProbeError::wavWriteFailed(outPath);
    return sink->report("audiotap(remote): buffers=", outPath);
}

// ---- runSoftware: a whole engine with a tap -----------------------------------------------------

platform::Task<AudioTapProbe::SoftwareTapReport> AudioTapProbe::runSoftware(platform::URL url, double durationSeconds,
                                                                            std::string outPath) {
    // Everything after this runs on the main executor, whichever thread awaited the call.
    co_await platform::resumeOn(platform::mainExecutor());
    // Must come before the watchdog's delay is computed, as a huge or non-finite value cannot be
    // converted to clock ticks. Zero passes, and the loop then ends after the first buffer at the
    // latest.
    if (!std::isfinite(durationSeconds) || durationSeconds < 0 || durationSeconds > kTapProbeMaxSoftwareSeconds) {
        throw ProbeError::invalidDuration();
    }
    auto engine = HalvexEngine::make();
    co_await engine->load(url, std::nullopt, LoadOptions{}, std::nullopt, std::nullopt);
    const PlaybackBackend backend = engine->playbackBackend.get();
    if (backend != PlaybackBackend::software) {
        // Stopped, not only released: the route it took holds a session and its threads.
        engine->stop(true, std::nullopt);
        throw ProbeError::notSoftwareRouted(std::string(rawValue(backend)));
    }
    auto stream = engine->installAudioTap();
    engine->play();
    // Weak, so that the sleeping watchdog does not keep the engine alive.
    std::weak_ptr<HalvexEngine> weak = engine;
    // Ten seconds of audio gives the watchdog 30 seconds, a bound for a source that delivers too
    // little to end the loop itself.
    const auto watchdogDelay = std::chrono::duration_cast<platform::Clock::Duration>(
        std::chrono::duration<double>(3 * durationSeconds));
    auto watchdog = platform::spawn(platform::mainExecutor(), [weak, watchdogDelay]() -> platform::Task<void> {
        co_await platform::sleepFor(platform::systemClock(), watchdogDelay);
        if (platform::isCancelled()) co_return;
        if (auto held = weak.lock()) held->removeAudioTap();
    });
    SoftwareTapReport report;
    report.outPath = outPath;
    std::vector<float> samples;
    // Kept until after the cleanup, so a failing stream still has its watchdog cancelled and its
    // engine stopped.
    std::exception_ptr failure;
    try {
        for (;;) {
            auto next = co_await stream.next();
            if (!next) break;
            ++report.buffers;
            if (next->discontinuity) ++report.discontinuities;
            if (!report.firstSource) report.firstSource = next->sourceTime;
            report.lastSource = next->sourceTime;
            const auto frames = next->buffer ? next->buffer->frameLength() : 0;
            const float* first = frames ? next->buffer->floatChannelData(0) : nullptr;
            for (std::uint32_t i = 0; first && i < frames; ++i) {
                samples.push_back(first[i]);
                // A NaN sample leaves the peak unchanged, because std::max keeps its first
                // argument when the comparison is false.
                report.peak = std::max(report.peak, std::fabs(first[i]));
            }
            // Tested after a whole buffer: with 1024-frame buffers, ten seconds ends at 469
            // buffers, or 480,256 samples.
            if (static_cast<double>(samples.size()) / kTapProbeSampleRate >= durationSeconds) break;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    report.pcmSeconds = static_cast<double>(samples.size()) / kTapProbeSampleRate;
    // After a stream failure nothing is written, so a file already at the path stays as it was.
    const bool written = !failure && writeWAV(samples, kTapProbeSampleRate, outPath);
    watchdog.cancel();
    engine->removeAudioTap();
    engine->stop(true, std::nullopt);
    // Tested before `written`, which is false here too; the other order would report a stream
    // error as a failed write.
    if (failure) std::rethrow_exception(failure);
    if (!written) throw ProbeError::wavWriteFailed(outPath);
    co_return report;
}

}  // namespace halvex
