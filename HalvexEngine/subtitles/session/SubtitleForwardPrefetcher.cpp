/*
 * Reads packets through a demuxer ahead of the playhead and puts those of the wanted subtitle
 * streams into a packet store. Each round of `run` first yields the link to the video path if
 * needed, then carries out a waiting re-anchor, reads one packet, and parks once it is far enough
 * ahead. Requests to move arrive through a small locked mailbox, and the stop token ends the waits
 * as well as the loop. Once telemetry has begun, each exit reports through `finish`. RestartBudget
 * stands apart from the loop and works out the delay before another run.
 */
#include "HalvexEngine/subtitles/session/SubtitleForwardPrefetcher.h"

#include <cmath>
#include <condition_variable>
#include <exception>
#include <limits>
#include <map>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "HalvexEngine/decode/Demuxer.h"
#include "HalvexEngine/log/EngineLog.h"
#include "HalvexEngine/subtitles/SubtitlePacketStore.h"

namespace halvex {

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

std::string_view rawValue(SubtitleForwardPrefetcher::Positioning positioning) {
    switch (positioning) {
        case SubtitleForwardPrefetcher::Positioning::seek: return "seek";
        case SubtitleForwardPrefetcher::Positioning::byteEstimate: return "byteEstimate";
        case SubtitleForwardPrefetcher::Positioning::failed: return "failed";
    }
    // Reached only by a value outside the enumeration.
    return "failed";
}

std::string_view rawValue(SubtitlePrefetchExit exit) {
    switch (exit) {
        case SubtitlePrefetchExit::endOfFile: return "endOfFile";
        case SubtitlePrefetchExit::cancelled: return "cancelled";
        case SubtitlePrefetchExit::openFailed: return "openFailed";
        case SubtitlePrefetchExit::readFailed: return "readFailed";
    }
    return "cancelled";
}

// Holds one request: a newer one replaces an older one not yet taken, so only the last of several
// quick seeks is carried out. Negative times become 0.
void SubtitleForwardPrefetcher::SideReaderReanchor::request(double seconds, std::uint64_t seekGeneration) {
    std::lock_guard guard(lock_);
    pending_ = Anchor{std::max(seconds, 0.0), seekGeneration};
}

std::optional<SubtitleForwardPrefetcher::SideReaderReanchor::Anchor>
SubtitleForwardPrefetcher::SideReaderReanchor::takePending() {
    std::lock_guard guard(lock_);
    // Takes and clears in one step under the lock, so a request is handled once and one that
    // arrives later waits for the next round.
    return std::exchange(pending_, std::nullopt);
}

// Only looks; the request stays in place for `takePending`.
bool SubtitleForwardPrefetcher::SideReaderReanchor::hasPending() const {
    std::lock_guard guard(lock_);
    return pending_.has_value();
}

// A run that harvested something sets the streak back to 1, while the total only grows. The delay
// doubles from the base to 2, 4 and 8 times for the second, third and fourth run in a row, then
// stays at 8. Past either limit there is no delay and thus no restart.
std::optional<std::uint64_t> SubtitleForwardPrefetcher::RestartBudget::nextDelay(long harvested) {
    consecutive = harvested > 0 ? 1 : consecutive + 1;
    total += 1;
    if (consecutive > maxConsecutive || total > maxTotal) return std::nullopt;
    return baseDelayNanoseconds << std::min(consecutive - 1, 3);
}

bool SubtitleForwardPrefetcher::sleep(std::chrono::nanoseconds duration, const std::stop_token& stop) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    // Nobody notifies this local condition and its predicate stays false, so a spurious wake-up
    // goes back to waiting. It ends at the timeout or as soon as a stop is requested; the result
    // is true only without a stop.
    wake.wait_for(lock, stop, duration, [] { return false; });
    return !stop.stop_requested();
}

SubtitleForwardPrefetcher::Result SubtitleForwardPrefetcher::run(Demuxer& demuxer, SubtitlePacketStore& store,
                                                                 const Options& options, std::stop_token stop) {
    auto playhead = options.playhead();
    // Without a playhead there is nothing to pace against. This exit comes before the telemetry
    // run begins and leaves no trace there.
    if (!playhead) return Result{Exit::cancelled, 0};
    auto& telemetry = SubtitlePrefetchTelemetry::shared();
    std::map<int, AVRational> timeBases;
    std::optional<Clock::time_point> valveUntil;
    // Without a link policy the grace is 0 and the deadline has already passed.
    Clock::time_point startupDeadline = Clock::now() +
                                        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                                            options.linkPolicy ? options.linkPolicy->startupGraceSeconds : 0));
    const long generation = telemetry.beginRun(options.fence);
    long stored = 0;
    long dropped = 0;
    // Minus infinity lets the first timed packet extend the coverage, whatever its time.
    double lastCoverage = -std::numeric_limits<double>::infinity();
    const auto finish = [&](Exit exit) {
        telemetry.endRun(generation, exit);
        return Result{exit, stored};
    };
    // During the startup grace, or while a re-anchor waits, a producing video path doesn't hold
    // the reader back; a seek in progress still does.
    const auto exempt = [&] {
        return Clock::now() < startupDeadline || (options.reanchor && options.reanchor->hasPending());
    };
    // Uses the link policy without a check, so it may be called only when there is one.
    const auto wantsYield = [&] {
        const auto state = options.linkPolicy->probe ? options.linkPolicy->probe() : SideReaderLinkGate::LinkState{};
        return state.seeking || (state.producing && !exempt());
    };
    if (stop.stop_requested()) return finish(Exit::cancelled);

    for (;;) {
        // Give the connection to the video path while it needs it.
        if (options.linkPolicy && !(valveUntil && Clock::now() < *valveUntil) && !stop.stop_requested() &&
            wantsYield()) {
            const auto& policy = *options.linkPolicy;
            telemetry.update(generation, [](auto& s) { s.linkYield = true; });
            double yielded = 0;
            do {
                // Read again on each poll, so a playhead that disappears ends the run even while
                // it yields.
                playhead = options.playhead();
                if (!playhead) return finish(Exit::cancelled);
                if (!sleep(policy.yieldPollNanoseconds, stop)) return finish(Exit::cancelled);
                // Adds the nominal poll time, not the measured one: with polls of 0.25 s and a
                // limit of 10 s, the wait ends after at most 40 polls.
                yielded += std::chrono::duration<double>(policy.yieldPollNanoseconds).count();
            } while (!stop.stop_requested() && yielded < policy.maxYieldSeconds && wantsYield());
            if (yielded > 0) {
                telemetry.update(generation, [yielded](auto& s) {
                    s.linkYield = false;
                    s.linkYieldSeconds += yielded;
                });
            }
            if (yielded >= policy.maxYieldSeconds) {
                // After a full wait the reader ignores the video path for valveSeconds; otherwise
                // a path that is busy all the time would keep it from reading at all.
                valveUntil = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                std::chrono::duration<double>(policy.valveSeconds));
                telemetry.update(generation, [](auto& s) { s.linkValveGrants += 1; });
                EngineLog::emit("[HalvexEngine] #151 forward prefetch yielded the link for " +
                                std::to_string(static_cast<long>(yielded)) + "s; taking " +
                                std::to_string(static_cast<long>(policy.valveSeconds)) +
                                "s of it back (the video path is not releasing it)");
            }
        }
        // A re-anchor the owner asked for.
        if (options.reanchor) {
            if (auto anchor = options.reanchor->takePending()) {
                // Reading starts two seconds early to include packets just before the anchor: 60
                // gives 58, and 1.5 gives 0.
                const double target = std::max(0.0, anchor->seconds - 2);
                Positioning positioning = Positioning::failed;
                if (demuxer.seek(options.reanchor->anchorStreamIndex, target, options.reanchor->seekTimeout)) {
                    positioning = Positioning::seek;
                } else {
                    {
                        std::lock_guard guard(demuxer.accessLock());
                        // Written under the demuxer's access lock. The byte estimate that follows
                        // needs a duration, and the fallback serves when the container has none.
                        // If both ways fail, reading goes on from wherever the demuxer stands.
                        demuxer.timestampSeekUnreliable = true;
                    }
                    const double duration = demuxer.durationSeconds() > 0 ? demuxer.durationSeconds()
                                                                          : options.reanchor->fallbackDuration;
                    if (demuxer.seekByByteEstimate(target, duration, options.reanchor->seekTimeout))
                        positioning = Positioning::byteEstimate;
                }
                char line[160];
                std::snprintf(line, sizeof line,
                              "[HalvexEngine] #151 forward prefetch re-anchored in place at %.1fs (%s)",
                              anchor->seconds, std::string(rawValue(positioning)).c_str());
                EngineLog::emit(line);
                telemetry.update(generation, [&](auto& s) {
                    // The run now counts for the new seek, and NaN marks that no packet has been
                    // timed since.
                    s.fence.seekGeneration = anchor->seekGeneration;
                    s.lastPacketSeconds = std::numeric_limits<double>::quiet_NaN();
                });
                // The new span starts at the requested time, not at the earlier read position.
                store.beginHarvestSpan(SubtitlePacketWriter::prefetch, anchor->seconds);
                if (options.linkPolicy) {
                    // The new position gets its own startup grace.
                    startupDeadline = Clock::now() +
                                      std::chrono::duration_cast<Clock::duration>(
                                          std::chrono::duration<double>(options.linkPolicy->startupGraceSeconds));
                }
                if (auto now = options.playhead()) playhead = now;
                // Without this, packets after a backward jump would lie below the old coverage and
                // not extend the new span.
                lastCoverage = -std::numeric_limits<double>::infinity();
            }
        }
        // The next packet.
        PacketHandle packet;
        try {
            // The callback lets a read be given up once a stop is requested.
            packet = demuxer.readRepairedPacket([&] { return !stop.stop_requested(); });
        } catch (const std::exception& error) {
            // A read that fails after a stop request is reported as cancelled, not as a read
            // error.
            if (stop.stop_requested()) return finish(Exit::cancelled);
            EngineLog::emit("[HalvexEngine] #151 forward prefetch read failed after " + std::to_string(stored) +
                            " packets: " + error.what());
            return finish(Exit::readFailed);
        }
        if (!packet) return finish(stop.stop_requested() ? Exit::cancelled : Exit::endOfFile);

        const int index = packet->stream_index;
        const bool harvest = options.harvestStreams.count(index) > 0;
        // The pacing stream is read only for its times, which show how far the reader has come
        // when subtitles are sparse. Packets of other streams are skipped.
        if (harvest || index == options.pacingStream) {
            auto base = timeBases.find(index);
            if (base == timeBases.end()) {
                const AVStream* stream = demuxer.stream(index);
                // Only a usable time base is cached; a stream without one is looked up again with
                // its next packet.
                if (stream && stream->time_base.num > 0 && stream->time_base.den > 0) {
                    base = timeBases.emplace(index, stream->time_base).first;
                }
            }
            if (base == timeBases.end()) {
                ++dropped;
                telemetry.update(generation, [](auto& s) { s.timeBaseFallbacks += 1; });
                if (dropped == 1) {
                    EngineLog::emit("[HalvexEngine] #151 forward prefetch: no usable time base for stream " +
                                    std::to_string(index) + "; packet dropped (logged once)");
                }
            } else {
                std::optional<std::int64_t> ticks;
                if (harvest) {
                    store.append(index, packet.get(), base->second, options.pgsStreams.count(index) > 0,
                                 SubtitlePacketWriter::prefetch);
                    ++stored;
                    // A subtitle is placed by its presentation time. The pacing stream prefers the
                    // decode time below, because presentation times can jump back and forth when
                    // packets arrive in decode order.
                    if (packet->pts != AV_NOPTS_VALUE) ticks = packet->pts;
                    else if (packet->dts != AV_NOPTS_VALUE) ticks = packet->dts;
                } else if (packet->dts != AV_NOPTS_VALUE) {
                    ticks = packet->dts;
                } else if (packet->pts != AV_NOPTS_VALUE) {
                    ticks = packet->pts;
                }
                // Its times have been read, so the packet is released before a park that may last
                // long.
                packet.reset();
                if (ticks) {
                    // With a time base of 1/1000, 61500 ticks give 61.5 s.
                    const double at = static_cast<double>(base->second.num) * static_cast<double>(*ticks) /
                                      base->second.den;
                    telemetry.update(generation, [&](auto& s) {
                        s.lastPacketSeconds = at;
                        s.harvested = stored;
                    });
                    // Extends the coverage in steps of at least half a second to spare the store:
                    // after 10.0, a packet at 10.3 is passed over and one at 10.5 counts.
                    if (at >= lastCoverage + 0.5) {
                        store.extendHarvestBounded(SubtitlePacketWriter::prefetch, at);
                        lastCoverage = at;
                    }
                    // Far enough ahead: wait for the playhead (or a re-anchor).
                    if (!stop.stop_requested() && at > *playhead + options.lead &&
                        !(options.reanchor && options.reanchor->hasPending())) {
                        telemetry.update(generation, [](auto& s) { s.parked = true; });
                        for (;;) {
                            playhead = options.playhead();
                            if (!playhead) return finish(Exit::cancelled);
                            if (at <= *playhead + options.lead) break;
                            if (!sleep(options.parkPoll, stop)) return finish(Exit::cancelled);
                            // A waiting re-anchor ends the park, so the next round can move the
                            // reader. After a backward seek the playhead might otherwise need a
                            // long time to catch up.
                            if (options.reanchor && options.reanchor->hasPending()) break;
                        }
                        telemetry.update(generation, [](auto& s) { s.parked = false; });
                    }
                }
            }
        }
        packet.reset();
        if (stop.stop_requested()) return finish(Exit::cancelled);
    }
}

}  // namespace halvex
