// The live ingest reader's transfers: playlist fetches and refreshes with their retries, segment
// batches fetched four at a time and appended strictly in playlist order, segments with their
// retries, AES-128 keys (fetched once per URL, a bounded cache) and decryption, and the look at the
// first segment that settles the stream's format.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <string_view>

#include "HalvexEngine/ingest/HLSLiveIngestReader.h"
#include "HalvexEngine/ingest/PackedAudioTimestamp.h"
#include "HalvexEngine/ingest/SegmentHeadKind.h"
#include "HalvexEngine/ingest/private/IngestTransfer.h"
#include "HalvexEngine/log/EngineLogEmitter.h"
#include "HalvexEngine/log/RepairedUTF8.h"
#include "Platform/Concurrency/Blocking.h"
#include "Platform/Concurrency/Sleep.h"
#include "Platform/Concurrency/TaskGroup.h"
#include "Platform/Foundation/ErrorText.h"
#include "Platform/Network/URLError.h"
#include "Platform/Network/URLRequest.h"
#include "Platform/Network/URLSession.h"

namespace halvex {

namespace {

constexpr EngineLogEmitter log{EngineLog::Category::engine};

platform::Clock::Duration seconds(double value) {
    // The cast truncates to the clock's own tick; 0.5 becomes half a second.
    return std::chrono::duration_cast<platform::Clock::Duration>(std::chrono::duration<double>(value));
}

bool isSuccess(int status) { return status >= 200 && status <= 299; }

// A URI as the log may show it: without its query and fragment, where signed tokens travel.
std::string_view withoutQuery(std::string_view uri) { return uri.substr(0, uri.find_first_of("?#")); }

}  // namespace

platform::Task<HLSLiveIngestReader::FetchedPlaylist> HLSLiveIngestReader::fetchPlaylist(platform::URL url) {
    auto request = ingest::makeRequest(url, httpHeaders_, credentialOrigin_);
    auto fetched = co_await ingest::fetch(*session_, request, ingest::playlistCeiling);
    // The status is tested first because an error answer comes without a body, which would
    // otherwise be reported as a bad playlist.
    if (!isSuccess(fetched.status)) throw HLSIngestError::playlistUnreachable(fetched.status);
    // A playlist beyond the ceiling would let one refresh hold memory without bound.
    if (fetched.overCeiling) throw HLSIngestError::playlistInvalid("playlist is not bounded UTF-8");
    // A view into fetched.body, which has to stay in place until parse() has returned.
    const std::string_view text(reinterpret_cast<const char*>(fetched.body.data()), fetched.body.size());
    if (!detail::isValidUTF8(text)) throw HLSIngestError::playlistInvalid("non-UTF8 playlist");
    FetchedPlaylist result{HLSPlaylist::parse(text), fetched.url};
    co_return result;
}

// Repeats the fetch while the failure looks passing: a status of 500 or more, 429, or a transport
// error. Other statuses, parse errors and cancellation leave at once, since asking again wouldn't
// change them.
platform::Task<HLSPlaylist> HLSLiveIngestReader::refreshMediaPlaylist(platform::URL url) {
    const double deadline = uptimeSeconds() + 12;
    int attempt = 0;
    for (;;) {
        platform::checkCancellation();
        // The error is carried out of the handlers because co_await isn't allowed inside a catch
        // block, and the pause has to be awaited.
        std::exception_ptr error;
        try {
            auto fetched = co_await fetchPlaylist(url);
            co_return std::move(fetched.playlist);
        } catch (const HLSIngestError& ingest) {
            const bool retryable = ingest.kind() == HLSIngestError::Kind::playlistUnreachable &&
                                   (ingest.status() > 499 || ingest.status() == 429);
            if (!retryable) throw;
            error = std::current_exception();
        } catch (const platform::CancellationError&) {
            throw;
        } catch (const platform::URLError& transport) {
            // A cancelled transfer means the work was called off, so it must not be retried.
            if (transport.code() == platform::URLError::cancelled) throw;
            error = std::current_exception();
        } catch (...) {
            error = std::current_exception();
        }
        co_await retryPause(error, attempt, deadline);
    }
}

// Waits before the next attempt, or rethrows the error when the wait would reach the deadline. The
// caller's counter is advanced through the reference. With fetches that fail at once, the waits
// are 1, 2, 4 and 4 seconds; at 11 seconds the fifth failure would need to wait until 15, past the
// 12 allowed, and is thrown.
platform::Task<void> HLSLiveIngestReader::retryPause(std::exception_ptr error, int& attempt, double deadline) {
    const int n = attempt + 1;
    attempt = n;
    const double delay = std::min(std::pow(2.0, n - 1), 4.0);
    // The deadline is tested against the wait alone; an attempt already running isn't cut by it.
    if (uptimeSeconds() + delay >= deadline) std::rethrow_exception(error);
    log("[HLSIngest] playlist refresh failed (attempt " + std::to_string(n) + "): " + platform::errorText(error) +
        "; retrying in " + std::to_string(static_cast<int>(delay)) + "s");
    co_await pauseOnClock(delay);
}

// Fetches a batch in parallel and writes it in order. Gives false when the FIFO no longer takes
// bytes, which ends the batch without an error; fetch, decryption and format failures are thrown.
platform::Task<bool> HLSLiveIngestReader::ingestBatch(std::vector<HLSMediaSegment> batch, platform::URL playlistURL) {
    std::vector<platform::URL> urls;
    urls.reserve(batch.size());
    // All URIs are resolved before the first fetch starts, so a bad one fails the batch before any
    // of its bytes are appended.
    for (const auto& segment : batch) {
        auto url = ingest::resolve(segment.uri, playlistURL);
        if (!url) throw HLSIngestError::playlistInvalid("unresolvable segment URI");
        urls.push_back(*url);
    }
    bool appended = true;
    // The group's tasks borrow batch, urls and playlistURL from this frame, which is sound because
    // the group is awaited below before the frame ends.
    auto body = [&](platform::TaskGroup<Payload>& group) -> platform::Task<void> {
        std::size_t nextToStart = 0;
        std::size_t nextToWrite = 0;
        // Payloads that arrived ahead of their turn, by index in the batch.
        std::map<std::size_t, platform::Data> pending;
        // Starts the segments below limit that haven't been started yet; nextToStart only grows,
        // so none is fetched twice by this loop.
        auto startBelow = [&](std::size_t limit) {
            limit = std::min(limit, batch.size());
            while (nextToStart < limit) {
                // Copied for the task, as nextToStart moves on before the task may run.
                const std::size_t index = nextToStart++;
                group.addTask([this, index, &batch, &urls, &playlistURL]() -> platform::Task<Payload> {
                    co_return co_await fetchSegmentPayload(batch[index], urls[index], index, playlistURL);
                });
            }
        };
        startBelow(batchWindow);
        while (nextToWrite < batch.size()) {
            auto result = co_await group.next();
            if (!result) break;
            pending.emplace(result->first, std::move(result->second));
            // Writes the unbroken run that is now ready. If segment 2 arrives first it waits in
            // pending; after 0 is written, the arrival of 1 releases both 1 and 2.
            for (auto ready = pending.find(nextToWrite); ready != pending.end(); ready = pending.find(nextToWrite)) {
                platform::Data bytes = std::move(ready->second);
                pending.erase(ready);
                const auto& segment = batch[nextToWrite];
                if (segment.discontinuityBefore) {
                    log("[HLSIngest] discontinuity seam before segment " + std::string(withoutQuery(segment.uri)));
                }
                // An empty payload, such as a segment answered with 404, is stepped over. It
                // doesn't use up the format check, which waits for the first segment with bytes.
                if (!bytes.empty()) {
                    if (!sniffedFirstSegment_) {
                        // The flag outlives the batch, so later batches skip the check. Checking
                        // ahead of the write keeps a refused format out of the FIFO.
                        sniffedFirstSegment_ = true;
                        sniffFirstSegment(bytes);
                    }
                    // The write can block for as long as the reader leaves the FIFO full, so it
                    // goes through platform::blocking. Awaiting it also keeps bytes alive for the
                    // lambda.
                    const bool written = co_await platform::blocking([&] { return fifo_.write(bytes); });
                    // The FIFO was finished or cancelled, so the fetches still running have no
                    // use.
                    if (!written) {
                        group.cancelAll();
                        appended = false;
                        co_return;
                    }
                }
                ++nextToWrite;
            }
            // The window is counted from the next segment to write, not from transfers running.
            // With a window of 4, segments 0 to 3 start first and 4 starts once 0 is written, so a
            // slow segment also limits how many finished ones pile up in pending.
            startBelow(nextToWrite + batchWindow);
        }
    };
    co_await platform::withTaskGroup<Payload>(platform::unboundedTaskGroup, body);
    co_return appended;
}

// The index travels with the bytes so that ingestBatch() can restore the order.
platform::Task<HLSLiveIngestReader::Payload> HLSLiveIngestReader::fetchSegmentPayload(
    const HLSMediaSegment& segment, const platform::URL& url, std::size_t index, const platform::URL& playlistURL) {
    auto bytes = co_await fetchSegment(url);
    // Empty bytes skip decryption, so a segment that is gone doesn't cost a key fetch or fail as
    // bad ciphertext.
    if (!bytes.empty() && segment.crypt) bytes = co_await decryptSegment(std::move(bytes), *segment.crypt, playlistURL);
    co_return Payload(index, std::move(bytes));
}

// Tries three times, with waits of 0.5 and 1 second between. The third failure throws the last
// HTTP status seen, or -1 if no attempt got an HTTP answer; a 503 followed by two transport errors
// reports 503.
platform::Task<platform::Data> HLSLiveIngestReader::fetchSegment(platform::URL url) {
    int attempt = 0;
    int lastStatus = -1;
    for (;;) {
        platform::checkCancellation();
        try {
            auto request = ingest::makeRequest(url, httpHeaders_, credentialOrigin_);
            auto fetched = co_await ingest::fetch(*session_, request, segmentCeilingBytes);
            if (isSuccess(fetched.status)) {
                // A segment beyond the ceiling (declared or sent) is refused rather than held.
                if (fetched.overCeiling) throw HLSIngestError::playlistInvalid("segment exceeds 64 MiB");
                co_return std::move(fetched.body);
            }
            // The segment is gone, for example out of the live window. Empty data lets the stream
            // go on without it.
            if (fetched.status == 404) co_return platform::Data();
            // Other 4xx answers are final, apart from 429, which asks the client to slow down and
            // is retried like a server error.
            if (fetched.status >= 400 && fetched.status <= 499 && fetched.status != 429) {
                throw HLSIngestError::playlistUnreachable(fetched.status);
            }
            lastStatus = fetched.status;
        } catch (const HLSIngestError&) {
            // Lets the final verdicts thrown inside the try pass without a retry.
            throw;
        } catch (const platform::CancellationError&) {
            throw;
        } catch (const platform::URLError& transport) {
            if (transport.code() == platform::URLError::cancelled) throw;
        }
        if (attempt == 2) throw HLSIngestError::playlistUnreachable(lastStatus);
        co_await platform::sleepFor(clock_, seconds((attempt + 1) * 0.5));
        attempt += 1;
    }
}

platform::Task<platform::Data> HLSLiveIngestReader::decryptSegment(platform::Data bytes, const HLSSegmentCrypt& crypt,
                                                                   const platform::URL& playlistURL) {
    // The key URI is relative to the playlist, not to the segment that uses it.
    const auto keyURL = ingest::resolve(crypt.keyURI, playlistURL);
    if (!keyURL) throw HLSIngestError::segmentDecryptFailed("unresolvable key URI");
    const auto key = co_await fetchKey(*keyURL);
    auto plain = HLSSegmentCrypt::decryptAES128CBC(bytes, key, crypt.iv);
    if (!plain) {
        // The message gives lengths alone, which is enough to spot a short key or ciphertext that
        // isn't whole blocks, and keeps key bytes out of the error text.
        throw HLSIngestError::segmentDecryptFailed("AES-128-CBC failed (key=" + std::to_string(key.size()) +
                                                   "B iv=" + std::to_string(crypt.iv.size()) +
                                                   "B ct=" + std::to_string(bytes.size()) + "B)");
    }
    co_return std::move(*plain);
}

platform::Task<platform::Data> HLSLiveIngestReader::fetchKey(platform::URL url) {
    const std::string name = url.absoluteString();
    {
        // The lock covers the lookup and is released before the fetch, so it isn't held across an
        // await. Segments fetched together may both miss here; the later store then replaces the
        // entry.
        std::lock_guard guard(keyCacheLock_);
        if (auto cached = keyCache_.find(name); cached != keyCache_.end()) co_return cached->second;
    }
    auto request = ingest::makeRequest(url, httpHeaders_, credentialOrigin_);
    auto fetched = co_await ingest::fetch(*session_, request, keyCeilingBytes);
    if (!isSuccess(fetched.status)) {
        throw HLSIngestError::segmentDecryptFailed("key fetch HTTP " + std::to_string(fetched.status));
    }
    if (fetched.overCeiling || fetched.body.size() != 16) {
        // An answer refused for its declared length has an empty body, and its size would read as
        // 0; the declared length tells what was really offered.
        const std::int64_t length = fetched.overCeiling && fetched.declaredLength >= 0
                                        ? fetched.declaredLength
                                        : static_cast<std::int64_t>(fetched.body.size());
        throw HLSIngestError::segmentDecryptFailed("key length " + std::to_string(length) + " != 16");
    }
    // Stored before the move on the next line empties the body.
    storeKey(name, fetched.body);
    co_return std::move(fetched.body);
}

void HLSLiveIngestReader::storeKey(const std::string& url, const platform::Data& key) {
    std::lock_guard guard(keyCacheLock_);
    // The order list gains a name only when the map does, so the two hold the same URLs. Replacing
    // a key doesn't renew its place, and the oldest insertion is evicted first.
    if (keyCache_.insert_or_assign(url, key).second) keyCacheOrder_.push_back(url);
    // A stream that rotates its key at every segment would otherwise grow the cache for its whole life.
    while (keyCacheOrder_.size() > keyCacheLimit) {
        // The map entry goes first, because its name is read from the front of the list.
        keyCache_.erase(keyCacheOrder_.front());
        keyCacheOrder_.erase(keyCacheOrder_.begin());
    }
}

// Settles the format from the first segment with bytes, or throws and so ends the batch before
// anything is written. Main video must be a transport stream; a companion may also be packed
// audio, provided it carries a timestamp to align on.
void HLSLiveIngestReader::sniffFirstSegment(const platform::Data& bytes) {
    const auto kind = classifySegmentHead(bytes);
    if (role_ == Role::mainVideo) {
        if (kind != SegmentHeadKind::mpegTransportStream) throw HLSIngestError::unsupportedSegmentFormat();
        publishSegmentFormat("mpegts", std::nullopt);
        return;
    }
    switch (kind) {
        case SegmentHeadKind::mpegTransportStream: publishSegmentFormat("mpegts", std::nullopt); return;
        case SegmentHeadKind::rawADTS:
            // (The leading ID3 tag is the one the HLS packed-audio format requires.)
            log("[HLSIngest] packed-audio companion: raw ADTS first segment without the HLS-required leading ID3 "
                "tag, no program-clock timestamp to align on; failing fast for host fallback");
            throw HLSIngestError::demuxedAudioNotSupported();
        case SegmentHeadKind::id3Tagged: {
            const auto timestamp = transportStreamTimestamp(bytes);
            if (!timestamp) {
                log("[HLSIngest] packed-audio companion: first segment has no parsable "
                    "\"com.apple.streaming.transportStreamTimestamp\" PRIV timestamp; cannot align to the program "
                    "clock, "
                    "failing fast for host fallback");
                throw HLSIngestError::demuxedAudioNotSupported();
            }
            char secondsText[32];
            // The timestamp counts a 90 kHz clock, so 900000 is shown as 10.000.
            std::snprintf(secondsText, sizeof secondsText, "%.3f", static_cast<double>(*timestamp) / 90000.0);
            log("[HLSIngest] packed-audio companion: ADTS AAC with ID3 PRIV timestamp " + std::to_string(*timestamp) +
                " (90 kHz, " + secondsText + "s)");
            // The format is published with the raw tick count, not with the seconds formatted for
            // the log.
            publishSegmentFormat("aac", *timestamp);
            return;
        }
        case SegmentHeadKind::other: throw HLSIngestError::unsupportedSegmentFormat();
    }
}

}  // namespace halvex
