/*
 * Fetches a remote HLS playlist and its segments, decodes them and emits timed buffers near the
 * playhead. run() loads the playlist once to learn whether it is VOD or live, then repeats
 * stepVOD() or stepLive() until stopped or cancelled, pausing 250 ms after an idle step. Both
 * steps fetch and decode through the injected dependencies and pass their chunks to emitChunks(),
 * which lays them end to end. lastDecodedEndPTS_ and pendingDiscontinuity_ carry the timeline from
 * one step to the next: where the last buffer ended, and whether the next one follows a break.
 */
#include "HalvexEngine/audio/AudioTapHLSReader.h"

#include <chrono>

#include "HalvexEngine/ingest/BoundedFetch.h"
#include "HalvexEngine/io/CredentialHeaders.h"
#include "HalvexEngine/log/EngineLog.h"
#include "Platform/Concurrency/CancellationError.h"
#include "Platform/Concurrency/Sleep.h"
#include "Platform/Concurrency/SystemClock.h"
#include "Platform/Network/URLRequest.h"
#include "Platform/Network/URLSession.h"

namespace halvex {

using namespace platform;

// ---- fetcher -----------------------------------------------------------------------------------

AudioTapHLSFetcher::FetchError::FetchError(Kind kind, int status, std::string reason)
    : kind_(kind), status_(status), reason_(std::move(reason)) {
    switch (kind) {
        case Kind::http: message_ = "AudioTapHLSFetcher: HTTP " + std::to_string(status); break;
        case Kind::invalidPlaylist: message_ = "AudioTapHLSFetcher: invalid playlist (" + reason_ + ")"; break;
        case Kind::unresolvable: message_ = "AudioTapHLSFetcher: unresolvable URI"; break;
    }
}

namespace {

// Checks lead bytes and the number of continuation bytes; empty input passes. E2 82 AC is
// accepted: E2 asks for two more bytes, both have the form 10xxxxxx, and i moves on by 3. E2 82 at
// the end of the body fails, with one byte left where two are needed.
bool isUTF8(const std::vector<std::uint8_t>& bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        const std::uint8_t c = bytes[i];
        const int extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
        if (extra < 0 || bytes.size() - i - 1 < static_cast<std::size_t>(extra)) return false;
        for (int k = 1; k <= extra; ++k) {
            if ((bytes[i + static_cast<std::size_t>(k)] & 0xC0) != 0x80) return false;
        }
        i += static_cast<std::size_t>(extra) + 1;
    }
    return true;
}

URLRequest makeRequest(const URL& url, const std::map<std::string, std::string>& headers) {
    URLRequest made(url, URLRequest::CachePolicy::useProtocolCachePolicy, 60.0);
    // A field that cannot go into a request head as it stands (a line break in it) is left out:
    // the platform refuses it, which would fail every fetch of the tap.
    applyHeaderMap(made, headers);
    return made;
}

}  // namespace

std::map<std::string, std::string> AudioTapHLSFetcher::headersFor(const URL& url) const {
    if (!url.isSameOrigin(sourceURL_)) return {};
    return httpHeaders_;
}

Task<std::pair<HLSPlaylist, URL>> AudioTapHLSFetcher::fetchPlaylist(URL url) {
    auto answer = co_await ingest::fetch(*session_, makeRequest(url, headersFor(url)), largestPlaylistBody);
    const int status = answer.status;
    if (status < 200 || status > 299) throw FetchError::http(status);
    if (answer.overCeiling)
        throw FetchError::invalidPlaylist("larger than " + std::to_string(largestPlaylistBody) + " bytes");
    if (!isUTF8(answer.body)) throw FetchError::invalidPlaylist("non-UTF8");
    HLSPlaylist playlist = HLSPlaylist::parse(
        std::string_view(reinterpret_cast<const char*>(answer.body.data()), answer.body.size()));
    // Relative URIs in a playlist resolve against the address it was finally served from, so the
    // caller needs the URL after redirects; the requested one stands in when the answer names
    // none.
    URL finalURL = answer.url.absoluteString().empty() ? url : answer.url;
    co_return std::pair<HLSPlaylist, URL>{std::move(playlist), std::move(finalURL)};
}

// The lock is released before the fetch, since a coroutine may resume on another thread and a
// mutex must be unlocked by the thread that locked it. Two callers that miss together therefore
// both fetch, and the later one overwrites the entry. Failures are not cached, so the next segment
// asks again.
Task<std::vector<std::uint8_t>> AudioTapHLSFetcher::fetchKey(URL url) {
    {
        std::lock_guard guard(keyCacheLock_);
        if (auto found = keyCache_.find(url.absoluteString()); found != keyCache_.end()) co_return found->second;
    }
    auto answer = co_await ingest::fetch(*session_, makeRequest(url, headersFor(url)), largestKeyBody);
    const int status = answer.status;
    // A wrong length is reported as an http error too: a 200 answer with 15 bytes throws with
    // status 200.
    if (status < 200 || status > 299 || answer.overCeiling || answer.body.size() != 16) throw FetchError::http(status);
    std::lock_guard guard(keyCacheLock_);
    keyCache_[url.absoluteString()] = answer.body;
    co_return std::move(answer.body);
}

Task<std::vector<std::uint8_t>> AudioTapHLSFetcher::fetchSegment(URL url, std::optional<HLSSegmentCrypt> key,
                                                                 URL keyBase) {
    auto answer = co_await ingest::fetch(*session_, makeRequest(url, headersFor(url)), largestSegmentBody);
    const int status = answer.status;
    if (status == 404) co_return std::vector<std::uint8_t>{};
    if (status < 200 || status > 299 || answer.overCeiling) throw FetchError::http(status);
    if (!key) co_return std::move(answer.body);
    // The key is fetched after the segment, so a segment that is gone or not encrypted costs no
    // key request. A relative key URI resolves against keyBase.
    auto keyURL = URL::parse(key->keyURI, keyBase);
    if (!keyURL) throw FetchError::unresolvable();
    const auto keyBytes = co_await fetchKey(*keyURL);
    auto plain = HLSSegmentCrypt::decryptAES128CBC(answer.body, keyBytes, key->iv);
    if (!plain) throw FetchError::invalidPlaylist("aes-128 decrypt failed");
    co_return std::move(*plain);
}

// ---- reader ------------------------------------------------------------------------------------

AudioTapHLSReader::AudioTapHLSReader(Dependencies dependencies) : deps_(std::move(dependencies)) {}

void AudioTapHLSReader::setTask(std::function<void()> cancelTask) {
    std::lock_guard guard(lock_);
    cancelTask_ = std::move(cancelTask);
}

void AudioTapHLSReader::stop() {
    std::function<void()> cancel;
    {
        std::lock_guard guard(lock_);
        stopped_ = true;
        // The action is moved out and called after the lock is released, so a cancel that calls
        // back into the reader cannot deadlock. A second stop() finds nothing left to cancel.
        cancel = std::move(cancelTask_);
        cancelTask_ = nullptr;
    }
    if (cancel) cancel();
}

bool AudioTapHLSReader::isStopped() {
    std::lock_guard guard(lock_);
    return stopped_;
}

std::optional<std::string> AudioTapHLSReader::audioPlaylistURI(const HLSPlaylist& playlist) {
    const HLSMasterPlaylist* master = playlist.master();
    if (!master || master->variants.empty()) return std::nullopt;
    const HLSVariant* lowest = &master->variants.front();
    for (const auto& variant : master->variants) {
        // The strict comparison keeps the first listed variant when bandwidths are equal.
        if (variant.bandwidth < lowest->bandwidth) lowest = &variant;
    }
    // A variant whose audio group is not among the demuxed ones falls through to its own URI.
    if (lowest->audioGroupID && master->demuxedAudioGroupIDs.count(*lowest->audioGroupID)) {
        const HLSAudioRendition* first = nullptr;
        for (const auto& rendition : master->audioRenditions) {
            if (rendition.groupID != *lowest->audioGroupID) continue;
            if (rendition.isDefault) return rendition.uri;
            if (!first) first = &rendition;
        }
        if (first) return first->uri;
    }
    return lowest->uri;
}

// A boundary belongs to the later segment: with durations 4, 4, 4, time 4 gives index 1. Times
// past the end give the last index, here 2. An empty list gives 0, so the caller must still check
// the index against the segment count.
std::size_t AudioTapHLSReader::segmentIndex(double time, const std::vector<double>& durations) {
    if (durations.empty() || time <= 0) return 0;
    double sum = 0;
    for (std::size_t i = 0; i < durations.size(); ++i) {
        sum += durations[i];
        if (sum > time) return i;
    }
    return durations.size() - 1;
}

// Keeps durations_ and cumulativeStart_ parallel to the playlist's segments: durations 6, 6, 4
// give starts 0, 6, 12. isVOD_ is set anew on each call, so a live playlist that gains its end
// marker moves run() over to stepVOD().
void AudioTapHLSReader::adopt(const HLSMediaPlaylist& playlist) {
    playlist_ = playlist;
    isVOD_ = playlist.hasEndList;
    durations_.clear();
    cumulativeStart_.clear();
    double sum = 0;
    for (const auto& segment : playlist.segments) {
        cumulativeStart_.push_back(sum);
        durations_.push_back(segment.duration);
        sum += segment.duration;
    }
}

// Compares the end of the decoded audio with the playhead. With audio decoded up to 100 s, a
// playhead at 95 lets the step go on and one at 89 makes it wait, being 11 s ahead. At 103 (more
// than 2 s behind) or 80 (more than 12 s ahead) the playhead is taken to have jumped: reading
// restarts at its segment, and clearing the end lets the next step through.
bool AudioTapHLSReader::windowSaysIdle(double playhead) {
    if (!lastDecodedEndPTS_) return false;
    if (*lastDecodedEndPTS_ < playhead - 2 || *lastDecodedEndPTS_ - playhead > 12) {
        nextIndex_ = segmentIndex(playhead, durations_);
        lastDecodedEndPTS_.reset();
        pendingDiscontinuity_ = true;
        return true;
    }
    return *lastDecodedEndPTS_ - playhead >= 10;
}

void AudioTapHLSReader::noteSegmentWithoutAudio() {
    if (!playlist_ || !playlist_->hasMap || loggedFragmentWithoutAudio_) return;
    loggedFragmentWithoutAudio_ = true;
    EngineLog::emit(
        "[AudioTap] remote playlist is fragmented MP4 (EXT-X-MAP): its segments are decoded without "
        "their init section and yield no audio; skipping them (logged once)");
}

// Times come from the sample counts, not from the chunks' own start times, which lie on the
// segment's timeline. From 12.0 s, two chunks of 4800 frames go out at 12.0 and 12.1 and leave the
// end at 12.2. The discontinuity flag goes out with the first buffer and is then cleared.
void AudioTapHLSReader::emitChunks(const std::vector<AudioTapChunk>& chunks, double start) {
    double x = start;
    for (const auto& chunk : chunks) {
        deps_.emit(AudioTapBuffer{chunk.buffer, x, pendingDiscontinuity_});
        pendingDiscontinuity_ = false;
        x += chunk.buffer->frameLength() / audioTapSampleRate;
    }
    lastDecodedEndPTS_ = x;
}

Task<AudioTapHLSReader::StepResult> AudioTapHLSReader::stepVOD() {
    if (!playlist_) co_return StepResult::finished;
    const double playhead = deps_.playhead ? deps_.playhead().value_or(0) : 0;
    if (windowSaysIdle(playhead)) co_return StepResult::idle;
    const std::size_t index = nextIndex_ ? *nextIndex_ : segmentIndex(playhead, durations_);
    nextIndex_ = index;
    // Idle rather than finished at the end of the playlist, so the reader is still there when a
    // backward seek makes windowSaysIdle() choose an earlier segment.
    if (index >= playlist_->segments.size()) co_return StepResult::idle;
    // A copy, so no reference into playlist_ is held across the fetch.
    const HLSMediaSegment segment = playlist_->segments[index];
    std::vector<AudioTapChunk> chunks;
    try {
        const Bytes bytes = co_await deps_.fetchSegment(segment.uri, segment.crypt);
        if (!bytes.empty()) {
            chunks = deps_.decodeSegment(bytes);
            if (chunks.empty()) noteSegmentWithoutAudio();
        }
    } catch (const CancellationError&) {
        // Must come before the catch-all, which would take a cancellation for a failed segment and
        // carry on.
        throw;
    } catch (...) {
        // a failed fetch is skipped like an empty one
    }
    // Moves past the segment so it is not retried forever. Idle gives a pause before the next one,
    // so a run of failures does not turn into a burst of requests.
    if (chunks.empty()) {
        nextIndex_ = index + 1;
        pendingDiscontinuity_ = true;
        co_return StepResult::idle;
    }
    // Consecutive segments continue at the decoded end, so a segment declared as 6.0 s that
    // decodes to 5.98 s leaves no gap. After a break or a seek the playlist's start time applies.
    // Read before emitChunks(), which changes both values.
    const double start = !pendingDiscontinuity_ && lastDecodedEndPTS_ ? *lastDecodedEndPTS_ : cumulativeStart_[index];
    emitChunks(chunks, start);
    nextIndex_ = index + 1;
    co_return StepResult::productive;
}

Task<AudioTapHLSReader::StepResult> AudioTapHLSReader::stepLive() {
    try {
        auto playlist = co_await deps_.fetchPlaylist(deps_.mediaURL);
        adopt(playlist);
    } catch (const CancellationError&) {
        throw;
    } catch (...) {
        co_return StepResult::idle;
    }
    const auto segments = tracker_.newSegments(*playlist_);
    if (segments.empty()) co_return StepResult::idle;
    for (const auto& segment : segments) {
        // One refresh can bring several segments, so a stop is noticed between them and not just
        // after the whole batch.
        if (isStopped()) co_return StepResult::idle;
        if (segment.discontinuityBefore) pendingDiscontinuity_ = true;
        Bytes bytes;
        try {
            bytes = co_await deps_.fetchSegment(segment.uri, segment.crypt);
        } catch (const CancellationError&) {
            throw;
        } catch (...) {
            pendingDiscontinuity_ = true;
            continue;
        }
        if (bytes.empty()) continue;
        const auto chunks = deps_.decodeSegment(bytes);
        if (chunks.empty()) {
            noteSegmentWithoutAudio();
            pendingDiscontinuity_ = true;
            continue;
        }
        // Live audio is placed relative to the playhead, not by playlist times: the first decoded
        // segment starts at the current playhead, or 0 if there is none, and later ones follow the
        // previous end.
        const double start = lastDecodedEndPTS_ ? *lastDecodedEndPTS_
                                                : (deps_.playhead ? deps_.playhead().value_or(0) : 0);
        emitChunks(chunks, start);
    }
    co_return StepResult::productive;
}

Task<void> AudioTapHLSReader::run() {
    try {
        // If this first load fails, the reader ends without a retry; later live reloads that fail
        // are tried again after the pause.
        auto first = co_await deps_.fetchPlaylist(deps_.mediaURL);
        adopt(first);
    } catch (...) {
        co_return;
    }
    Clock& clock = deps_.clock ? *deps_.clock : systemClock();
    while (!isStopped()) {
        StepResult result;
        try {
            if (isVOD_) {
                result = co_await stepVOD();
            } else {
                result = co_await stepLive();
            }
        } catch (const CancellationError&) {
            co_return;
        }
        if (result == StepResult::finished) co_return;
        // Goes on without a pause after a productive step, so the reader fills its window quickly;
        // for VOD, windowSaysIdle() then slows it down.
        if (result == StepResult::productive) continue;
        try {
            co_await sleepFor(clock, std::chrono::milliseconds(250));
        } catch (const CancellationError&) {
            co_return;
        }
    }
}

}  // namespace halvex
