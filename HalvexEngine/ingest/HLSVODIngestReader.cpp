/*
 * Serves a finite HLS playlist as one MPEG-TS byte stream. The first read() or seekToSeconds()
 * starts a producer task that resolves the playlist, downloads segments in parallel, decrypts them
 * where needed and puts them in playlist order into a bounded queue, which read() empties. mutex_
 * guards the state both sides share, and condition_ wakes whichever side waits. Each run carries
 * the generation it was started with; a seek raises generation_, so whatever an older run still
 * delivers is refused.
 */
#include "HalvexEngine/ingest/HLSVODIngestReader.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "HalvexEngine/ingest/HLSCarriageProbe.h"
#include "HalvexEngine/ingest/HLSIngestError.h"
#include "HalvexEngine/ingest/SegmentHeadKind.h"
#include "HalvexEngine/ingest/private/IngestTransfer.h"
#include "HalvexEngine/log/EngineLogEmitter.h"
#include "Platform/Concurrency/Blocking.h"
#include "Platform/Concurrency/TaskGroup.h"
#include "Platform/Concurrency/ThreadPool.h"
#include "Platform/Foundation/ErrorText.h"
#include "Platform/Foundation/FixedDigits.h"
#include "Platform/Network/URLRequest.h"
#include "Platform/Network/URLSession.h"

namespace halvex {

namespace {

constexpr EngineLogEmitter vodReaderLog{EngineLog::Category::engine};

std::string fixed3(double value) { return platform::fixedDigits(value, 3); }

// On equal bandwidth the earlier variant wins, because the comparison is strict. The list must not
// be empty; fetchFiniteMedia() tests that before the call.
const HLSVariant& vodBestVariant(const HLSMasterPlaylist& master) {
    const HLSVariant* best = &master.variants.front();
    for (const auto& variant : master.variants) {
        if (variant.bandwidth > best->bandwidth) best = &variant;
    }
    return *best;
}

// The read-ahead after a run's first segment of `bytes`: 4 up to 6 MiB, about 24 MiB in flight up
// to 24 MiB, one at a time above.
int windowFor(std::size_t bytes) {
    constexpr std::size_t sixMiB = 6291456;
    constexpr std::size_t twentyFourMiB = 25165824;
    if (bytes <= sixMiB) return 4;
    // A 10 MiB segment gives 2, since 25165824 / 10485760 is rounded down; anything above 12 MiB
    // gives 1.
    if (bytes <= twentyFourMiB) return static_cast<int>(twentyFourMiB / bytes);
    return 1;
}

}  // namespace

std::shared_ptr<HLSVODIngestReader> HLSVODIngestReader::make(platform::URL playlistURL, HTTPHeaderMap httpHeaders,
                                                             std::shared_ptr<platform::URLSession> session) {
    // A session passed in belongs to the caller and is never invalidated here; one made here is
    // invalidated by close() and by the destructor.
    const bool owns = !session;
    if (owns) session = ingest::makeSession(15, 45, true);
    // The reader has to live in a shared_ptr, because spawnRun() calls shared_from_this().
    return std::shared_ptr<HLSVODIngestReader>(
        new HLSVODIngestReader(std::move(playlistURL), std::move(httpHeaders), std::move(session), owns));
}

HLSVODIngestReader::HLSVODIngestReader(platform::URL playlistURL, HTTPHeaderMap httpHeaders,
                                       std::shared_ptr<platform::URLSession> session, bool ownsSession)
    : playlistURL_(std::move(playlistURL)),
      httpHeaders_(std::move(httpHeaders)),
      session_(std::move(session)),
      ownsSession_(ownsSession) {}

HLSVODIngestReader::~HLSVODIngestReader() {
    if (ownsSession_) session_->invalidateAndCancel();
}

// ---- resolution -------------------------------------------------------------------------------------

platform::Task<HLSVODIngestReader::ResolvedMedia> HLSVODIngestReader::fetchFiniteMedia() {
    // Takes at most one step from a master playlist to a media playlist. `fetched` is replaced on
    // that step, so the base URL used for segments is that of the playlist that lists them.
    auto fetched = co_await ingest::fetchBoundedPlaylist(*session_, playlistURL_, httpHeaders_, playlistURL_);
    if (const auto* master = fetched.playlist.master()) {
        if (master->variants.empty()) throw HLSIngestError::demuxedAudioNotSupported();
        const auto& variant = vodBestVariant(*master);
        // A separate audio group would need a second stream beside this one, and the reader
        // delivers a single one.
        if (variant.audioGroupID) throw HLSIngestError::demuxedAudioNotSupported();
        // Resolved before `fetched` is overwritten, since `variant` refers into the old playlist.
        const auto variantURL = ingest::resolve(variant.uri, fetched.baseURL);
        if (!variantURL) throw HLSIngestError::demuxedAudioNotSupported();
        fetched = co_await ingest::fetchBoundedPlaylist(*session_, *variantURL, httpHeaders_, playlistURL_);
        if (fetched.playlist.isMaster()) {
            throw HLSIngestError::playlistInvalid("selected variant is not a media playlist");
        }
    }
    // media() cannot be null here: a master playlist has been replaced or refused above.
    const HLSMediaPlaylist& media = *fetched.playlist.media();
    // Without the end tag the list may still grow, and neither the total duration nor the set of
    // starts would be final.
    if (!media.hasEndList) throw HLSIngestError::playlistInvalid("finite VOD requires EXT-X-ENDLIST");
    // A map line points to a separate initialization section, and pump() only delivers the
    // segments themselves.
    if (media.hasMap) throw HLSIngestError::unsupportedSegmentFormat();
    if (media.hasUnsupportedEncryption) throw HLSIngestError::encryptedNotSupported();
    ResolvedMedia resolved{fetched.baseURL, media.segments, {}, 0};
    resolved.starts.reserve(media.segments.size());
    for (const auto& segment : media.segments) {
        // Written as a negation so that NaN fails too. A zero length, which the parser gives when
        // no duration is known, is refused here.
        if (!(segment.duration > 0) || !std::isfinite(segment.duration)) {
            throw HLSIngestError::playlistInvalid("segment duration must be positive");
        }
        // Each start is the sum of the lengths before it: lengths 6, 6 and 4 give starts 0, 6 and
        // 12 and a duration of 16.
        resolved.starts.push_back(resolved.duration);
        resolved.duration += segment.duration;
    }
    co_return resolved;
}

// Gives a reader only when the first segment's head is found to be HEVC in MPEG-TS. Otherwise the
// reader is closed and the result is null, except that a cancellation is thrown.
platform::Task<std::shared_ptr<HLSVODIngestReader>> HLSVODIngestReader::resolveMedia(
    platform::URL playlistURL, HTTPHeaderMap httpHeaders, std::shared_ptr<platform::URLSession> session) {
    auto reader = make(playlistURL, httpHeaders, std::move(session));
    std::exception_ptr failure;
    std::optional<ResolvedMedia> media;
    std::optional<HLSCarriageProbe::Verdict> verdict;
    try {
        media = co_await reader->fetchFiniteMedia();
        std::optional<platform::URL> first;
        // The head of an encrypted segment says nothing about its format, so no probe is made and
        // `verdict` stays empty.
        if (!media->segments.empty() && !media->segments.front().crypt) {
            first = ingest::resolve(media->segments.front().uri, media->url);
        }
        if (first) {
            verdict = co_await HLSCarriageProbe::readSegmentHead(*first, httpHeaders, playlistURL, reader->session_);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        reader->close();
        // Kept apart from other failures, so a cancelled caller does not take a null result for a
        // verdict on the stream.
        if (platform::isCancellation(failure) || platform::isCancelled()) throw platform::CancellationError();
        vodReaderLog("[HLSVODIngest] carriage probe inconclusive: " + platform::errorText(failure));
        co_return nullptr;
    }
    // An empty optional is unequal to any verdict, so a probe that was never made ends here as
    // well.
    if (verdict != HLSCarriageProbe::Verdict::hevcInMPEGTS) {
        reader->close();
        co_return nullptr;
    }
    {
        std::lock_guard guard(reader->mutex_);
        // Stored so that the first run uses this playlist and does not fetch it again.
        reader->resolved_ = std::move(media);
    }
    co_return reader;
}

double HLSVODIngestReader::resolvedDurationSeconds() const {
    std::lock_guard guard(mutex_);
    // 0 stands for "not resolved yet", just as the starts below are then empty.
    return resolved_ ? resolved_->duration : 0;
}

std::vector<double> HLSVODIngestReader::resolvedSegmentStarts() const {
    std::lock_guard guard(mutex_);
    return resolved_ ? resolved_->starts : std::vector<double>{};
}

// ---- producer runs ---------------------------------------------------------------------------------

platform::TaskHandle<void> HLSVODIngestReader::spawnRun(std::optional<ResolvedMedia> media, std::size_t startIndex,
                                                        std::uint64_t generation, bool resolvesFirst) {
    // The run holds the reader until it ends.
    return platform::spawn(platform::sharedPool(),
                           [self = shared_from_this(), media = std::move(media), startIndex, generation,
                            resolvesFirst]() -> platform::Task<void> {
                               co_await self->run(media, startIndex, generation, resolvesFirst);
                           });
}

// The caller must hold mutex_; the unnamed lock argument stands for that. Only the first call on
// an open reader starts a run, and later runs come from seekToSeconds().
void HLSVODIngestReader::startProducerIfNeeded(std::unique_lock<std::mutex>&) {
    if (started_ || closed_) return;
    started_ = true;
    generation_ += 1;
    producerStartIndex_ = 0;
    // The last argument is true even when resolved_ is already set: run() then skips the fetch but
    // still stores the playlist and wakes the waiters.
    producer_ = spawnRun(resolved_, 0, generation_, true);
}

platform::Task<void> HLSVODIngestReader::run(std::optional<ResolvedMedia> media, std::size_t startIndex,
                                             std::uint64_t generation, bool resolvesFirst) {
    std::exception_ptr failure;
    try {
        if (resolvesFirst) {
            if (!media) media = co_await fetchFiniteMedia();
            {
                std::lock_guard guard(mutex_);
                // A seek or a close may have come first; this run is then out of date and ends
                // without touching the state.
                if (generation != generation_ || closed_) co_return;
                resolved_ = media;
                // Wakes seekToSeconds(), which waits for the playlist before it can choose a
                // segment.
                condition_.notify_all();
            }
            vodReaderLog("[HLSVODIngest] resolved finite MPEG-TS VOD segments=" +
                         std::to_string(media->segments.size()) + " duration=" + fixed3(media->duration) + "s");
        }
        // `media` is set on both paths: fetched or passed in above, or handed over by a seek,
        // which starts a run only once resolved_ exists.
        co_await pump(*media, startIndex, generation);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) failRun(generation, failure);
}

// Downloads may finish in any order. Finished ones wait in `parked` until their turn, so the queue
// gets the segments strictly in playlist order.
platform::Task<void> HLSVODIngestReader::pump(const ResolvedMedia& media, std::size_t startIndex,
                                              std::uint64_t generation) {
    const std::size_t count = startIndex < media.segments.size() ? media.segments.size() - startIndex : 0;
    std::vector<platform::URL> urls;
    urls.reserve(count);
    // All URIs are resolved before the first download, so one that cannot be resolved fails the
    // run before it queues any bytes.
    for (std::size_t i = 0; i < count; ++i) {
        auto url = ingest::resolve(media.segments[startIndex + i].uri, media.url);
        if (!url) throw HLSIngestError::playlistInvalid("unresolvable segment URI");
        urls.push_back(*url);
    }
    using Payload = std::pair<std::size_t, platform::Data>;
    bool refused = false;
    auto body = [&](platform::TaskGroup<Payload>& group) -> platform::Task<void> {
        std::size_t window = initialWindow;
        std::size_t nextToQueue = 0;
        std::size_t nextToStart = 0;
        std::map<std::size_t, platform::Data> parked;
        auto startWhileAllowed = [&] {
            // `nextToQueue` is the segment the queue waits for, so the window counts segments in
            // download and parked ones together. With nextToQueue at 3 and a window of 4, segments
            // 3 to 6 may be started.
            while (nextToStart < count && nextToStart < nextToQueue + window) {
                const std::size_t number = nextToStart++;
                // `number` is captured by value because nextToStart moves on while the task runs.
                group.addTask([this, number, startIndex, &media, &urls]() -> platform::Task<Payload> {
                    auto bytes = co_await downloadSegment(media.segments[startIndex + number], urls[number], media.url);
                    co_return Payload(number, std::move(bytes));
                });
            }
        };
        startWhileAllowed();
        while (nextToQueue < count) {
            platform::checkCancellation();
            auto result = co_await group.next();
            if (!result) break;
            parked.emplace(result->first, std::move(result->second));
            // One arrival can release several segments: with 1 and 2 parked, the arrival of 0
            // queues all three.
            for (auto ready = parked.find(nextToQueue); ready != parked.end(); ready = parked.find(nextToQueue)) {
                platform::Data bytes = std::move(ready->second);
                parked.erase(ready);
                // Index 0 is the first segment of this run, not of the playlist, so the format is
                // checked again after each seek that starts a run. The bytes are already decrypted
                // at this point.
                if (nextToQueue == 0) {
                    if (classifySegmentHead(bytes) != SegmentHeadKind::mpegTransportStream) {
                        throw HLSIngestError::unsupportedSegmentFormat();
                    }
                    // Until the first size is known the run works with initialWindow; from here on
                    // the size of that one segment sets the read-ahead.
                    window = static_cast<std::size_t>(windowFor(bytes.size()));
                }
                // enqueue() waits on a condition variable while the queue is full, so it goes
                // through platform::blocking() and is not called directly in the coroutine.
                const bool queued = co_await platform::blocking([&] { return enqueue(std::move(bytes), generation); });
                if (!queued) {
                    // A refusal means a newer run, a cancel() or a close(), so the downloads still
                    // under way have no taker.
                    group.cancelAll();
                    refused = true;
                    co_return;
                }
                ++nextToQueue;
                startWhileAllowed();
            }
        }
    };
    co_await platform::withTaskGroup<Payload>(platform::unboundedTaskGroup, body);
    // Skipped after a refusal, because the segments were not all queued. A run with no segments
    // comes straight here and marks the end.
    if (!refused) finishRun(generation);
}

platform::Task<platform::Data> HLSVODIngestReader::download(const platform::URL& url, std::size_t ceiling) {
    auto request = ingest::makeRequest(url, httpHeaders_, playlistURL_);
    auto fetched = co_await ingest::fetch(*session_, request, ceiling);
    // An empty body counts as a failure even with a success status, unless the transfer went over
    // its ceiling.
    if (fetched.status < 200 || fetched.status > 299 || (fetched.body.empty() && !fetched.overCeiling)) {
        throw HLSIngestError::playlistUnreachable(fetched.status);
    }
    if (fetched.overCeiling) {
        // The ceiling tells a key download from a segment download, so the two limits must stay
        // different values.
        if (ceiling == keyCeilingBytes) throw HLSIngestError::segmentDecryptFailed("key length is not 16 bytes");
        throw HLSIngestError::playlistInvalid("segment exceeds 64 MiB");
    }
    co_return std::move(fetched.body);
}

platform::Task<platform::Data> HLSVODIngestReader::downloadSegment(const HLSMediaSegment& segment,
                                                                   const platform::URL& url,
                                                                   const platform::URL& base) {
    auto body = co_await download(url, segmentCeilingBytes);
    if (!segment.crypt) co_return body;
    // The key URI is resolved against the same playlist URL as the segment URIs.
    const auto keyURL = ingest::resolve(segment.crypt->keyURI, base);
    if (!keyURL) throw HLSIngestError::segmentDecryptFailed("unresolvable key URI");
    const std::string name = keyURL->absoluteString();
    std::optional<platform::Data> key;
    {
        // The lock is not held during the download, so segments running in parallel may each fetch
        // the same key; the later store just replaces the earlier one.
        std::lock_guard guard(keyCacheLock_);
        if (auto cached = keyCache_.find(name); cached != keyCache_.end()) key = cached->second;
    }
    if (!key) {
        auto fetched = co_await download(*keyURL, keyCeilingBytes);
        // Checked before the key is stored, so the cache holds only keys of the length the cipher
        // takes.
        if (fetched.size() != 16) throw HLSIngestError::segmentDecryptFailed("key length is not 16 bytes");
        {
            std::lock_guard guard(keyCacheLock_);
            keyCache_[name] = fetched;
        }
        key = std::move(fetched);
    }
    auto plain = HLSSegmentCrypt::decryptAES128CBC(body, *key, segment.crypt->iv);
    if (!plain) throw HLSIngestError::segmentDecryptFailed("AES-128-CBC failed");
    co_return std::move(*plain);
}

bool HLSVODIngestReader::enqueue(platform::Data bytes, std::uint64_t generation) {
    std::unique_lock lock(mutex_);
    // Tested before the first wait and again after each one, because a seek can start a newer run
    // while this one is blocked.
    if (generation != generation_) return false;
    for (;;) {
        // A failed reader (cancel()) takes nothing more either: nobody reads the queue any more.
        if (closed_ || failed_) return false;
        // Tests what is already queued, not the sum with the new bytes, so the last segment
        // accepted may take the queue over the ceiling. A segment larger than the ceiling can
        // therefore still get in.
        if (bufferedBytes_ < queueCeilingBytes) {
            // A segment that decrypts to nothing counts as accepted but is not queued: read()
            // would copy 0 bytes from it and return 0, which stands for the end of the stream.
            if (!bytes.empty()) {
                bufferedBytes_ += static_cast<std::int64_t>(bytes.size());
                queue_.push_back(std::move(bytes));
            }
            condition_.notify_all();
            return true;
        }
        condition_.wait(lock);
        if (generation != generation_) return false;
    }
}

void HLSVODIngestReader::finishRun(std::uint64_t generation) {
    std::lock_guard guard(mutex_);
    if (generation != generation_ || closed_) return;
    // Bytes may still be queued at this moment; read() hands them out before it reports the end.
    finished_ = true;
    producer_ = {};
    condition_.notify_all();
}

void HLSVODIngestReader::failRun(std::uint64_t generation, std::exception_ptr error) {
    // cancel() and close() have already set their own flags, and a seek has started a newer run,
    // so a cancelled run has nothing to record.
    if (platform::isCancellation(error)) return;
    {
        std::lock_guard guard(mutex_);
        // An error from a run that a seek has replaced must not fail the new one.
        if (generation != generation_ || closed_) return;
        failed_ = true;
        producer_ = {};
        condition_.notify_all();
    }
    vodReaderLog("[HLSVODIngest] terminal: " + platform::errorText(error));
}

// ---- the byte source -------------------------------------------------------------------------------

std::int32_t HLSVODIngestReader::read(std::uint8_t* buffer, std::int32_t size) {
    if (!buffer || size < 1) return -1;
    std::unique_lock lock(mutex_);
    startProducerIfNeeded(lock);
    // The end, a failure and a close also end this wait, so a reader does not hang when no more
    // bytes will come.
    condition_.wait(lock, [&] { return !queue_.empty() || finished_ || failed_ || closed_; });
    // Tested before the queue, so bytes still queued are not handed out after a failure.
    if (failed_ || closed_) return -1;
    if (queue_.empty()) return 0;
    auto& head = queue_.front();
    // A read never crosses from one segment into the next: with 100 bytes left in the head and a
    // size of 188 it returns 100, and the next call continues with the following segment.
    const std::size_t n = std::min(static_cast<std::size_t>(size), head.size() - headOffset_);
    std::memcpy(buffer, head.data() + headOffset_, n);
    headOffset_ += n;
    bytePosition_ += static_cast<std::int64_t>(n);
    // Lowered by each partial read, so the ceiling in enqueue() applies to unread bytes and not to
    // whole segments.
    bufferedBytes_ -= static_cast<std::int64_t>(n);
    if (headOffset_ == head.size()) {
        queue_.pop_front();
        headOffset_ = 0;
    }
    // Lets a producer waiting in enqueue() test the ceiling again.
    condition_.notify_all();
    return static_cast<std::int32_t>(n);
}

// Answers only requests that leave the position where it is; jumps go by time through
// seekToSeconds(). The position counts from the start of the current run, since a seek that starts
// a run sets it back to 0.
std::int64_t HLSVODIngestReader::seek(std::int64_t offset, std::int32_t whence) {
    std::lock_guard guard(mutex_);
    if (whence == seekCur && offset == 0) return bytePosition_;
    if (whence == seekSet && offset == bytePosition_) return bytePosition_;
    return -1;
}

// Picks the segment before the one that holds the time. With starts 0, 6, 12 and 18 and a time of
// 13, the tolerance is 0.5, segment 2 holds the time and the result is 1.
std::size_t HLSVODIngestReader::startIndex(const std::vector<double>& starts, double seconds) {
    if (starts.empty()) return 0;
    double shortest = std::numeric_limits<double>::max();
    for (std::size_t i = 1; i < starts.size(); ++i) {
        const double step = starts[i] - starts[i - 1];
        if (step > 0) shortest = std::min(shortest, step);
    }
    // Half the shortest step, at most 0.5 s, so a time just before a boundary counts as the next
    // segment: with 6-second steps, 11.6 already falls in the one starting at 12. With a single
    // start the tolerance is 0.5.
    const double tolerance = std::isfinite(shortest) ? std::min(shortest / 2, 0.5) : 0;
    std::ptrdiff_t holding = -1;
    for (std::size_t i = 0; i < starts.size(); ++i) {
        if (starts[i] <= seconds + tolerance) holding = static_cast<std::ptrdiff_t>(i);
    }
    // The lower bound of 0 covers a time in the first segment and one before every start.
    return static_cast<std::size_t>(std::max<std::ptrdiff_t>(holding - 1, 0));
}

bool HLSVODIngestReader::seekToSeconds(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0) return false;
    std::unique_lock lock(mutex_);
    // A seek may come before any read. The starts are needed to choose a segment, so the call
    // starts the first run and blocks until it has resolved the playlist or failed.
    startProducerIfNeeded(lock);
    condition_.wait(lock, [&] { return resolved_.has_value() || failed_ || closed_; });
    if (!resolved_ || failed_ || closed_) return false;
    const std::size_t index = startIndex(resolved_->starts, seconds);
    const double segmentStart = index < resolved_->starts.size() ? resolved_->starts[index] : 0;
    // Nothing read yet of a run from that segment: what it holds (all of it, when it has already
    // reached the stream's end) is what a new run would bring again.
    if (producerStartIndex_ == index && bytePosition_ == 0) return true;
    // From here on enqueue(), finishRun() and failRun() return without effect for the old run, so
    // the state below can be reset before that run has stopped.
    generation_ += 1;
    queue_.clear();
    headOffset_ = 0;
    bufferedBytes_ = 0;
    bytePosition_ = 0;
    finished_ = false;
    failed_ = false;
    producerStartIndex_ = index;
    // The new run gets the resolved playlist, so a seek does not fetch it again.
    auto previous = std::exchange(producer_, spawnRun(resolved_, index, generation_, false));
    condition_.notify_all();
    lock.unlock();
    // Done after the lock is released, as in cancel() and close(), so the cancellation does not
    // run under mutex_.
    previous.cancel();
    vodReaderLog("[HLSVODIngest] seek elapsed=" + fixed3(seconds) + "s segment=" + std::to_string(index) +
                 " segmentStart=" + fixed3(segmentStart) + "s");
    return true;
}

// Ends reading but leaves the session alone. Queued bytes stay where they are, yet read() returns
// -1 and seekToSeconds() returns false from now on.
void HLSVODIngestReader::cancel() {
    platform::TaskHandle<void> producer;
    {
        std::lock_guard guard(mutex_);
        failed_ = true;
        producer = std::exchange(producer_, {});
        condition_.notify_all();
    }
    producer.cancel();
}

// Ends the reader for good; a second call does nothing. The resolved playlist is kept, so its
// duration and starts can still be asked for.
void HLSVODIngestReader::close() {
    platform::TaskHandle<void> producer;
    {
        std::lock_guard guard(mutex_);
        if (closed_) return;
        closed_ = true;
        producer = std::exchange(producer_, {});
        queue_.clear();
        bufferedBytes_ = 0;
        // Wakes read(), seekToSeconds() and enqueue(), each of which tests closed_ and gives up.
        condition_.notify_all();
    }
    producer.cancel();
    // A session passed in by the caller stays usable; only the producer's task is cancelled then.
    if (ownsSession_) session_->invalidateAndCancel();
}

}  // namespace halvex
