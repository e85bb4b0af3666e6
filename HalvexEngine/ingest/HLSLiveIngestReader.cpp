// The live ingest reader: creation, the byte-source calls, the live facts, the ingest loop and the
// resolution of the first playlist (master variant, companion audio, subtitle renditions). The
// transfers the loop makes are in HLSLiveIngestReader+Transfers.cpp.
#include "HalvexEngine/ingest/HLSLiveIngestReader.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>

#include "HalvexEngine/ingest/HLSPlaylistTracker.h"
#include "HalvexEngine/ingest/private/IngestTransfer.h"
#include "HalvexEngine/log/EngineLogEmitter.h"
#include "Platform/Concurrency/Sleep.h"
#include "Platform/Concurrency/SystemClock.h"
#include "Platform/Concurrency/ThreadPool.h"
#include "Platform/Dispatch/ClockedWait.h"
#include "Platform/Network/URLError.h"
#include "Platform/Network/URLSession.h"

namespace halvex {

namespace {

// Playlists are turned into a byte stream by one background task, which starts lazily on the first
// read or format query and runs at most once per reader. The task resolves the first playlist,
// then loops: it hands each refreshed playlist to the tracker, appends any new segments to the
// queue, and pauses only when nothing new came. Facts learned on the way are written under
// startLock_ and copied out by the getters. However the task ends, runIngest() records a failure,
// invalidates the session and releases format waiters; close() may cut in from another thread at
// any point.
constexpr EngineLogEmitter liveReaderLog{EngineLog::Category::engine};

// The platform's default text of a date: "2024-05-01 12:00:00 +0000".
std::string dateText(const platform::Date& date) {
    // Flooring, not truncating, keeps a fractional time before 1970 in its own second: -0.5
    // becomes -1, which prints as 23:59:59 of the day before rather than midnight. The UTC
    // conversion below is what makes the literal +0000 true.
    const auto seconds = static_cast<std::time_t>(std::floor(date.timeIntervalSince1970()));
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S +0000", &parts);
    return text;
}

// The variant with the highest bandwidth, the first listed among equals.
const HLSVariant& liveBestVariant(const HLSMasterPlaylist& master) {
    // The list must not be empty, which resolveInitialMediaPlaylist() checks first. The returned
    // reference points into `master`, so it lives only as long as the playlist does.
    const HLSVariant* best = &master.variants.front();
    for (const auto& variant : master.variants) {
        // The strict comparison keeps the earlier entry on a tie: with 3, 5 and 5 Mbit/s the
        // second variant wins.
        if (variant.bandwidth > best->bandwidth) best = &variant;
    }
    return *best;
}

}  // namespace

std::shared_ptr<HLSLiveIngestReader> HLSLiveIngestReader::make(platform::URL playlistURL, HTTPHeaderMap httpHeaders) {
    return make(std::move(playlistURL), std::move(httpHeaders), Role::mainVideo, std::nullopt, nullptr);
}

std::shared_ptr<HLSLiveIngestReader> HLSLiveIngestReader::make(platform::URL playlistURL, HTTPHeaderMap httpHeaders,
                                                               Role role, std::optional<platform::URL> credentialOrigin,
                                                               platform::Clock* clock) {
    // The origin is copied in a statement of its own because the next one moves playlistURL away.
    auto origin = credentialOrigin ? *credentialOrigin : playlistURL;
    return std::shared_ptr<HLSLiveIngestReader>(
        new HLSLiveIngestReader(std::move(playlistURL), std::move(httpHeaders), role, std::move(origin), clock));
}

HLSLiveIngestReader::HLSLiveIngestReader(platform::URL playlistURL, HTTPHeaderMap httpHeaders, Role role,
                                         platform::URL credentialOrigin, platform::Clock* clock)
    : playlistURL_(std::move(playlistURL)),
      httpHeaders_(std::move(httpHeaders)),
      role_(role),
      credentialOrigin_(std::move(credentialOrigin)),
      clock_(clock ? *clock : platform::systemClock()),
      session_(ingest::makeSession(10, 30, false)) {}

// A running ingest holds a shared reference, so this is reached only when no task uses the session
// any more. It also covers a reader that was dropped without being started or closed.
HLSLiveIngestReader::~HLSLiveIngestReader() { session_->invalidateAndCancel(); }

double HLSLiveIngestReader::uptimeSeconds() const { return std::chrono::duration<double>(clock_.uptime()).count(); }

std::optional<std::chrono::nanoseconds> HLSLiveIngestReader::pauseDeadline() const {
    const auto deadline = pauseDeadline_.load(std::memory_order_acquire);
    if (deadline < 0) return std::nullopt;
    return std::chrono::nanoseconds(deadline);
}

platform::Task<void> HLSLiveIngestReader::pauseOnClock(double seconds) {
    // The deadline is fixed and published before the sleep starts, so whoever sees a pause can
    // also see when it ends.
    const auto deadline = clock_.deadlineAfter(
        std::chrono::duration_cast<platform::Clock::Duration>(std::chrono::duration<double>(seconds)));
    pauseDeadline_.store(std::chrono::nanoseconds(deadline).count(), std::memory_order_release);
    std::exception_ptr failure;
    try {
        co_await platform::sleepUntil(clock_, deadline);
    } catch (...) {
        // A cancelled sleep throws. The exception is held back so that the deadline is reset to -1
        // on both ways out, and only then passed on.
        failure = std::current_exception();
    }
    pauseDeadline_.store(-1, std::memory_order_release);
    if (failure) std::rethrow_exception(failure);
}

double HLSLiveIngestReader::refreshPauseSeconds(double targetDuration, std::optional<double> lastSegmentDuration) {
    // With a target of 6 s and a last segment of 4 s the base is 4 and the pause 2 s. A target of
    // 20 s with no segment gives 10, capped to 6. Zero or negative durations fall to the 1 s
    // floor, so a playlist without usable durations can't make the loop spin.
    const double base = lastSegmentDuration ? std::min(targetDuration, *lastSegmentDuration) : targetDuration;
    const double half = base / 2;
    return half >= 1 ? std::min(half, 6.0) : 1.0;
}

// ---- the byte source ------------------------------------------------------------------------------

std::int32_t HLSLiveIngestReader::read(std::uint8_t* buffer, std::int32_t size) {
    if (!buffer || size < 1) return -1;
    startIngestIfNeeded();
    return static_cast<std::int32_t>(fifo_.read(buffer, size));
}

std::int64_t HLSLiveIngestReader::seek(std::int64_t, std::int32_t) { return -1; }

// Unlike close(), this leaves the task handle, the companion and the format wait alone.
void HLSLiveIngestReader::cancel() { fifo_.cancel(); }

void HLSLiveIngestReader::close() {
    bool wasStarted = false;
    platform::TaskHandle<void> task;
    std::shared_ptr<HLSLiveIngestReader> companion;
    {
        // Everything close() needs is taken out under the lock and mostly used after it. Setting
        // closed_ here keeps a later read() from starting an ingest, and a second close() finds an
        // empty handle and no companion.
        std::lock_guard guard(startLock_);
        closed_ = true;
        wasStarted = started_;
        task = std::exchange(ingestTask_, {});
        companion = std::move(companionAudioReader_);
        companionAudioReader_.reset();
        task.cancel();
    }
    // Closed outside the lock, since the companion's close() takes locks of its own.
    if (companion) companion->close();
    fifo_.cancel();
    // Wakes a caller still blocked in resolveSegmentFormatHint(), which would otherwise sit out
    // its timeout.
    markFormatResolved();
    // A started ingest invalidates the session itself as runIngest() unwinds; without a task
    // nobody else would do it here.
    if (!wasStarted) session_->invalidateAndCancel();
}

void HLSLiveIngestReader::startIngestIfNeeded() {
    std::lock_guard guard(startLock_);
    // started_ is never reset, so an ended ingest is not restarted by further reads. Because the
    // spawn happens under the same lock, close() sees either no start at all or a handle it can
    // cancel.
    if (started_ || closed_) return;
    started_ = true;
    // The task holds the reader until it ends.
    ingestTask_ = platform::spawn(platform::sharedPool(), [self = shared_from_this()]() -> platform::Task<void> {
        co_await self->runIngest();
    });
}

// ---- live facts ------------------------------------------------------------------------------------

std::optional<HLSIngestError> HLSLiveIngestReader::terminalError() const {
    // Stays empty after a normal end of stream and after a cancellation; failWith() is the only
    // writer.
    std::lock_guard guard(startLock_);
    return terminalError_;
}

std::shared_ptr<IOReader> HLSLiveIngestReader::companionAudioReader() const {
    std::lock_guard guard(startLock_);
    return companionAudioReader_;
}

std::vector<LiveSubtitleRenditionInfo> HLSLiveIngestReader::subtitleRenditions() const {
    std::lock_guard guard(startLock_);
    return subtitleRenditions_;
}

std::optional<platform::Date> HLSLiveIngestReader::joinWallClock() const {
    std::lock_guard guard(startLock_);
    return joinWallClock_;
}

std::optional<double> HLSLiveIngestReader::upstreamTargetDuration() const {
    std::lock_guard guard(startLock_);
    return upstreamTargetDuration_;
}

std::optional<double> HLSLiveIngestReader::upstreamSegmentDurationSeconds() const {
    std::lock_guard guard(startLock_);
    return upstreamSegmentDurationSeconds_;
}

std::optional<std::int64_t> HLSLiveIngestReader::packedAudioTimestampOffset90k() const {
    std::lock_guard guard(startLock_);
    return packedAudioTimestampOffset90k_;
}

std::optional<double> HLSLiveIngestReader::closedLiveCadenceSeconds() const {
    std::lock_guard guard(startLock_);
    return cadenceMeter_.largestInterval();
}

std::optional<double> HLSLiveIngestReader::observedLiveCadenceSeconds() const {
    // The clock is read before the lock, so an arrival may be recorded in between and lie after
    // `now`; the clamp to 0 below absorbs that. With the last arrival 9 s ago and a largest closed
    // interval of 6 s the result is 9, so a growing gap shows before the next segment closes it.
    const double now = uptimeSeconds();
    std::lock_guard guard(startLock_);
    if (!cadenceMeter_.lastArrival) return std::nullopt;
    return std::max(std::max(now - *cadenceMeter_.lastArrival, 0.0), cadenceMeter_.largestInterval().value_or(0));
}

void HLSLiveIngestReader::recordArrival(double time, double maxSegmentDuration) {
    cadenceMeter_.record(time);
    if (maxSegmentDuration > 0) {
        // A running maximum: batches whose longest segments last 6 s and then 4 s leave it at 6.
        // Durations of zero never set it.
        upstreamSegmentDurationSeconds_ = std::max(upstreamSegmentDurationSeconds_.value_or(0), maxSegmentDuration);
    }
}

std::optional<std::string> HLSLiveIngestReader::resolveSegmentFormatHint() {
    startIngestIfNeeded();
    {
        std::unique_lock lock(formatMutex_);
        // The predicate makes the wait return at once when the format was resolved earlier, and
        // ignores spurious wakeups. A timeout is not told apart from a wakeup: the hint is
        // returned as it stands, empty if nothing was published.
        platform::waitFor(formatCondition_, lock, clock_, std::chrono::seconds(30), [&] { return formatResolved_; });
    }
    std::lock_guard guard(startLock_);
    return segmentFormatHint_;
}

void HLSLiveIngestReader::publishSegmentFormat(std::string format, std::optional<std::int64_t> packedAudioOffset90k) {
    {
        // The hint and offset are stored before the flag is raised, so a woken waiter finds both.
        // The two locks are taken one after the other, never nested.
        std::lock_guard guard(startLock_);
        segmentFormatHint_ = std::move(format);
        packedAudioTimestampOffset90k_ = packedAudioOffset90k;
    }
    markFormatResolved();
}

void HLSLiveIngestReader::markFormatResolved() {
    std::lock_guard guard(formatMutex_);
    formatResolved_ = true;
    formatCondition_.notify_all();
}

void HLSLiveIngestReader::installCompanionAudioReader(std::shared_ptr<HLSLiveIngestReader> companion) {
    {
        std::lock_guard guard(startLock_);
        // close() may have run while the task was still resolving the playlist. It has then
        // already emptied the companion slot, so a reader stored now would never be closed; it is
        // closed below instead, outside the lock.
        if (!closed_) {
            companionAudioReader_ = std::move(companion);
            return;
        }
    }
    companion->close();
}

// ---- the ingest task -------------------------------------------------------------------------------

platform::Task<void> HLSLiveIngestReader::runIngest() {
    std::exception_ptr failure;
    try {
        co_await ingestLoop();
    } catch (...) {
        failure = std::current_exception();
    }
    // The failure is recorded before the waiters are released, so a caller that gets no format can
    // already read terminalError().
    if (failure) failWith(failure);
    session_->invalidateAndCancel();
    markFormatResolved();
}

void HLSLiveIngestReader::failWith(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const platform::CancellationError&) {
    } catch (const HLSIngestError& ingest) {
        {
            std::lock_guard guard(startLock_);
            // Set before the queue is cancelled, so that a reader woken with -1 finds the reason
            // in place.
            terminalError_ = ingest;
        }
        liveReaderLog("[HLSIngest] terminal: " + ingest.description());
        fifo_.cancel();
    } catch (const std::exception& other) {
        // Transfers torn down by a cancellation can surface as ordinary transport errors, which
        // must not be reported as a failure of the stream.
        if (platform::isCancelled() || platform::isCancellation(other)) return;
        {
            std::lock_guard guard(startLock_);
            terminalError_ = HLSIngestError::playlistUnreachable(-1);
        }
        const auto* area = dynamic_cast<const platform::Error*>(&other);
        liveReaderLog("[HLSIngest] terminal (transport): " +
                      (area ? area->localizedDescription() : std::string(other.what())));
        fifo_.cancel();
    }
}

platform::Task<void> HLSLiveIngestReader::ingestLoop() {
    auto initial = co_await resolveInitialMediaPlaylist();
    HLSPlaylistTracker tracker;
    tracker.edgeOffset = 8;
    tracker.minJoinCoverageSeconds = 8.0;
    if (platform::isCancelled()) co_return;
    const platform::URL mediaURL = initial.mediaURL;
    std::optional<HLSPlaylist> current = std::move(initial.media);
    // A media playlist given directly was already fetched and is used as it is; after a master
    // only the variant's address is known.
    if (!current) current = co_await refreshMediaPlaylist(mediaURL);
    for (;;) {
        if (!current->isMedia()) throw HLSIngestError::playlistInvalid("expected media playlist on refresh");
        const HLSMediaPlaylist media = *current->media();
        {
            std::lock_guard guard(startLock_);
            if (!upstreamTargetDuration_) upstreamTargetDuration_ = media.targetDuration;
        }
        // These checks run on every refresh and before the tracker sees the playlist, so a stream
        // that changes to an unsupported form midway fails before any segment of that playlist is
        // fetched.
        if (media.hasUnsupportedEncryption) throw HLSIngestError::encryptedNotSupported();
        if (media.isEncrypted && !loggedAES128_) {
            loggedAES128_ = true;
            liveReaderLog("[HLSIngest] AES-128 clear-key stream: decrypting segments inline (direct play)");
        }
        if (media.hasMap) throw HLSIngestError::unsupportedSegmentFormat();

        auto batch = tracker.newSegments(media);
        // With the limit at 6, a stall count of 6 is still waited out and 7 ends the ingest.
        if (batch.empty() && tracker.stallCount > stallLimit) throw HLSIngestError::ingestStalled();
        if (!batch.empty()) {
            double largest = 0;
            double total = 0;
            for (const auto& segment : batch) {
                largest = std::max(largest, segment.duration);
                total += segment.duration;
            }
            {
                std::lock_guard guard(startLock_);
                // The time is taken when the playlist reveals the batch, before its segments are
                // downloaded.
                recordArrival(uptimeSeconds(), largest);
            }
            if (!sniffedFirstSegment_) {
                // This refers into `batch`, so it has to be used before the batch is moved into
                // ingestBatch().
                const auto& pdt = batch.front().programDateTime;
                if (pdt) {
                    std::lock_guard guard(startLock_);
                    joinWallClock_ = pdt;
                }
                liveReaderLog("[HLSIngest] joined " + std::to_string(batch.size()) + " segment(s), ~" +
                              std::to_string(static_cast<std::int64_t>(total)) +
                              "s behind the live edge pdt=" + (pdt ? dateText(*pdt) : std::string("nil")));
            }
            const bool appended = co_await ingestBatch(std::move(batch), mediaURL);
            if (!appended) co_return;
            // The queue is finished only after the last batch is in it, so the reader gets those
            // bytes before the end of stream.
            if (media.hasEndList) {
                fifo_.finish();
                co_return;
            }
            if (platform::isCancelled()) co_return;
            // No pause after a batch: the playlist is fetched again at once, and the loop waits
            // only when that brings nothing new.
            current = co_await refreshMediaPlaylist(mediaURL);
            continue;
        }
        if (media.hasEndList) {
            fifo_.finish();
            co_return;
        }
        const std::optional<double> last = media.segments.empty()
                                               ? std::nullopt
                                               : std::optional<double>(media.segments.back().duration);
        co_await pauseOnClock(refreshPauseSeconds(media.targetDuration, last));
        if (platform::isCancelled()) co_return;
        current = co_await refreshMediaPlaylist(mediaURL);
    }
}

platform::Task<HLSLiveIngestReader::Initial> HLSLiveIngestReader::resolveInitialMediaPlaylist() {
    auto fetched = co_await fetchPlaylist(playlistURL_);
    if (fetched.playlist.isMedia()) {
        Initial initial{fetched.servedFrom, std::move(fetched.playlist)};
        co_return initial;
    }
    const auto& master = *fetched.playlist.master();
    // Relative URIs are resolved against the address the playlist was served from, which need not
    // be the one requested.
    const auto& base = fetched.servedFrom;
    if (master.variants.empty()) throw HLSIngestError::playlistInvalid("no usable variant");
    const HLSVariant& variant = liveBestVariant(master);
    const auto mediaURL = ingest::resolve(variant.uri, base);
    if (!mediaURL) throw HLSIngestError::playlistInvalid("no usable variant");

    if (variant.audioGroupID && master.demuxedAudioGroupIDs.count(*variant.audioGroupID)) {
        const std::string& group = *variant.audioGroupID;
        const HLSAudioRendition* chosen = nullptr;
        for (const auto& rendition : master.audioRenditions) {
            if (rendition.groupID != group) continue;
            // The first rendition of the group is only a fallback; one marked default replaces it
            // and ends the search. For "en" followed by a default "fr", "fr" is chosen; with no
            // default it stays "en".
            if (!chosen) chosen = &rendition;
            if (rendition.isDefault) {
                chosen = &rendition;
                break;
            }
        }
        const auto audioURL = chosen ? ingest::resolve(chosen->uri, base) : std::nullopt;
        // Also true when the group has no rendition at all, so `chosen` is not null past this
        // block.
        if (!audioURL) {
            liveReaderLog("[HLSIngest] variant audio is a separate rendition (group \"" + group +
                          "\") but its URI is unresolvable; failing fast for host fallback");
            throw HLSIngestError::demuxedAudioNotSupported();
        }
        liveReaderLog("[HLSIngest] demuxed audio rendition (group \"" + group +
                      "\", default=" + (chosen->isDefault ? "true" : "false") + "): starting companion reader on " +
                      audioURL->lastPathComponent());
        // The companion gets this reader's credential origin rather than its own URL, so headers
        // don't follow the audio to another host. It fetches nothing until it is first read or
        // asked for its format.
        installCompanionAudioReader(make(*audioURL, httpHeaders_, Role::companionAudio, credentialOrigin_, &clock_));
    }

    if (variant.subtitleGroupID) {
        const std::string& group = *variant.subtitleGroupID;
        std::vector<LiveSubtitleRenditionInfo> renditions;
        std::string languages;
        for (const auto& rendition : master.subtitleRenditions) {
            if (rendition.groupID != group) continue;
            auto url = ingest::resolve(rendition.uri, base);
            // A subtitle rendition that can't be resolved is skipped, whereas unresolvable audio
            // fails the ingest.
            if (!url) continue;
            renditions.push_back({rendition.name, rendition.language, rendition.isDefault, rendition.isForced, *url});
            if (!languages.empty()) languages += ", ";
            languages += rendition.language.value_or("und");
        }
        // Counted before the vector is moved away, as the log line below still needs the number.
        const auto count = renditions.size();
        {
            std::lock_guard guard(startLock_);
            subtitleRenditions_ = std::move(renditions);
        }
        liveReaderLog("[HLSIngest] subtitle renditions in group \"" + group + "\": " + std::to_string(count) +
                      (count > 0 ? " (" + languages + ")" : std::string()));
    }
    liveReaderLog("[HLSIngest] master playlist: picked variant bandwidth=" + std::to_string(variant.bandwidth));
    Initial initial{*mediaURL, std::nullopt};
    co_return initial;
}

}  // namespace halvex
