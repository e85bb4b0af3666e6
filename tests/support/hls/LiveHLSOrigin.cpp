/*
 * Serves a growing HLS stream from a fixed set of segments. One fallback handler splits a path
 * into rendition and file and answers with a playlist, a key or a segment. Playlists and segments
 * both derive from releasedLocked(), the count of segments out so far, so a segment is refused
 * until the list has reached it. Sequence numbers run on without end and are mapped to stored
 * segments by modulo; offset_ changes only the numbers clients see. The test's controls and the
 * server's threads share this state under mutex_, while the renditions stay unchanged after
 * construction and are read without it.
 */
#include "tests/support/hls/LiveHLSOrigin.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "Platform/Concurrency/Clock.h"
#include "Platform/Foundation/AES128CBC.h"

namespace varnu::testing {

LiveHLSOrigin::LiveHLSOrigin(std::vector<Rendition> renditions, Options options)
    : renditions_(std::move(renditions)), options_(options) {
    released_ = static_cast<std::int64_t>(options_.initiallyReleased);
    // Intervals count from here, not from the clock's zero, so a clock that has already run
    // releases nothing extra at the start.
    if (options_.clock) clockStart_ = options_.clock->continuous();
    server_.setFallback([this](const LoopbackRequest& request) -> LoopbackResponse {
        const auto& path = request.path;
        const auto slash = path.find('/', 1);
        if (slash == std::string::npos) return LoopbackResponse::text(404, "not found");
        const std::string name = path.substr(1, slash - 1);
        const std::string file = path.substr(slash + 1);
        const Rendition* rendition = find(name);
        if (!rendition) return LoopbackResponse::text(404, "not found");
        if (file == "index.m3u8") {
            std::function<LoopbackResponse()> answer;
            {
                // The answer is copied out and called after the lock is gone, so it may itself
                // call methods such as playlistText() that take the mutex.
                std::lock_guard guard(mutex_);
                if (auto it = overrides_.find(name); it != overrides_.end()) answer = it->second;
            }
            if (answer) return answer();
            return LoopbackResponse::text(200, playlistText(name), "application/vnd.apple.mpegurl");
        }
        if (rendition->key && file == rendition->keyURI) {
            return LoopbackResponse::text(200, std::string(rendition->key->begin(), rendition->key->end()),
                                          "application/octet-stream");
        }
        const std::string prefix = "seg";
        const std::string suffix = "." + rendition->extension;
        // The size test demands at least one character between "seg" and the extension. Text there
        // that is no number makes stoll throw, which ends in the 404 below.
        if (file.rfind(prefix, 0) == 0 && file.size() > prefix.size() + suffix.size() &&
            file.compare(file.size() - suffix.size(), suffix.size(), suffix) == 0) {
            const std::string number = file.substr(prefix.size(), file.size() - prefix.size() - suffix.size());
            try {
                return segment(*rendition, std::stoll(number));
            } catch (const std::exception&) {
            }
        }
        return LoopbackResponse::text(404, "not found");
    });
}

// The gate opens first, because a response still waiting at it could keep its thread for up to 60
// s while the server stops.
LiveHLSOrigin::~LiveHLSOrigin() {
    holdSegments(false);
    server_.stop();
}

// Repeating a call changes nothing. Waiting responses share ownership of the gate, so it outlives
// the reset here, and the next hold starts with a new, closed one.
void LiveHLSOrigin::holdSegments(bool held) {
    std::lock_guard guard(mutex_);
    if (held && !segmentGate_) {
        segmentGate_ = std::make_shared<LoopbackGate>();
    } else if (!held && segmentGate_) {
        segmentGate_->open();
        segmentGate_.reset();
    }
}

const LiveHLSOrigin::Rendition* LiveHLSOrigin::find(const std::string& name) const {
    for (const auto& rendition : renditions_) {
        if (rendition.name == name) return &rendition;
    }
    return nullptr;
}

void LiveHLSOrigin::setMaster(const std::string& text) {
    server_.route("/master.m3u8", [text](const LoopbackRequest&) {
        return LoopbackResponse::text(200, text, "application/vnd.apple.mpegurl");
    });
}

// The caller holds mutex_. A frozen count wins; otherwise whole elapsed intervals are added to
// released_: with 6 released at the start and a 1000 ms interval, 3.5 s later gives 6 + 3 = 9.
std::int64_t LiveHLSOrigin::releasedLocked() const {
    if (frozenAt_) return *frozenAt_;
    std::int64_t count = released_;
    if (options_.clock && !ended_) {
        const auto elapsed = options_.clock->continuous() - clockStart_;
        count += elapsed / std::chrono::duration_cast<std::chrono::nanoseconds>(options_.releaseInterval);
    }
    return count;
}

void LiveHLSOrigin::release(std::size_t count) {
    std::lock_guard guard(mutex_);
    if (!ended_) released_ += static_cast<std::int64_t>(count);
}

std::int64_t LiveHLSOrigin::released() const {
    std::lock_guard guard(mutex_);
    return releasedLocked();
}

// Only the reported count stands still. The clock and release() go on counting beneath it, so
// unfreezing a running stream makes the list jump ahead by what was missed. A second freeze keeps
// the first count.
void LiveHLSOrigin::freeze(bool frozen) {
    std::lock_guard guard(mutex_);
    if (frozen && !frozenAt_) {
        frozenAt_ = releasedLocked();
    } else if (!frozen && frozenAt_) {
        frozenAt_.reset();
    }
}

// Takes the origin's own number, before offset_ is subtracted. The playlist goes on listing the
// segment.
void LiveHLSOrigin::expire(std::int64_t sequence) {
    std::lock_guard guard(mutex_);
    expired_.insert(sequence);
}

void LiveHLSOrigin::failSegments(int status) {
    std::lock_guard guard(mutex_);
    segmentFailure_ = status;
}

void LiveHLSOrigin::endList() {
    std::lock_guard guard(mutex_);
    // The count must be taken before ended_ is set, since releasedLocked() leaves out the clock's
    // share once the list has ended.
    frozenAt_ = releasedLocked();
    ended_ = true;
}

// With an offset of 100, sequence 120 is listed as seg20, and a request for seg20 maps back to
// 120. The content and its order stay as they were.
void LiveHLSOrigin::setSequenceOffset(std::int64_t offset) {
    std::lock_guard guard(mutex_);
    offset_ = offset;
}

void LiveHLSOrigin::overridePlaylist(const std::string& rendition, std::function<LoopbackResponse()> answer) {
    std::lock_guard guard(mutex_);
    if (answer) {
        overrides_[rendition] = std::move(answer);
    } else {
        overrides_.erase(rendition);
    }
}

std::string LiveHLSOrigin::playlistText(const std::string& name) const {
    const Rendition* rendition = find(name);
    if (!rendition) return {};
    std::lock_guard guard(mutex_);
    const std::int64_t end = releasedLocked();
    // The window is [first, end): with 9 released and a window of 6 it lists 3 to 8. Early on it
    // is shorter, as first stops at 0.
    const std::int64_t first = std::max<std::int64_t>(0, end - static_cast<std::int64_t>(options_.windowSize));
    const auto count = static_cast<std::int64_t>(rendition->segments.size());
    std::string text = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:" + std::to_string(options_.targetDuration) +
                       "\n#EXT-X-MEDIA-SEQUENCE:" + std::to_string(first - offset_) + "\n";
    if (rendition->key) text += "#EXT-X-KEY:METHOD=AES-128,URI=\"" + rendition->keyURI + "\"\n";
    for (std::int64_t sequence = first; sequence < end; ++sequence) {
        const auto& segment = rendition->segments[static_cast<std::size_t>(sequence % count)];
        // With 30 stored segments, sequence 30 is segment 0 again, whose timestamps jump back, so
        // the tag goes before it.
        if (sequence > 0 && sequence % count == 0) text += "#EXT-X-DISCONTINUITY\n";
        if (options_.programDateTime) {
            // Dates follow the origin's own sequence, so renumbering does not move them.
            const std::time_t at = 1767225600 + static_cast<std::time_t>(sequence);
            std::tm parts{};
            gmtime_r(&at, &parts);
            char stamp[40];
            std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S.000Z", &parts);
            text += std::string("#EXT-X-PROGRAM-DATE-TIME:") + stamp + "\n";
        }
        char duration[32];
        std::snprintf(duration, sizeof duration, "%.6f", segment.duration);
        text += std::string("#EXTINF:") + duration + ",\nseg" + std::to_string(sequence - offset_) + "." +
                rendition->extension + "\n";
    }
    if (ended_) text += "#EXT-X-ENDLIST\n";
    return text;
}

LoopbackResponse LiveHLSOrigin::segment(const Rendition& rendition, std::int64_t presented) const {
    std::int64_t sequence = 0;
    {
        std::lock_guard guard(mutex_);
        sequence = presented + offset_;
        // A forced failure comes before the range check, so it also covers segments that would
        // answer 404.
        if (segmentFailure_ != 0) return LoopbackResponse::text(segmentFailure_, "refused");
        if (sequence < 0 || sequence >= releasedLocked() || expired_.count(sequence)) {
            return LoopbackResponse::text(404, "not found");
        }
    }
    const auto count = static_cast<std::int64_t>(rendition.segments.size());
    std::string bytes = rendition.segments[static_cast<std::size_t>(sequence % count)].bytes;
    if (rendition.key) {
        std::array<std::uint8_t, 16> iv{};
        // The key line names no IV, so HLS players use the media sequence number, big-endian in 16
        // bytes. It must be the number the client saw, without the offset; 258 ends in 01 02.
        for (int i = 0; i < 8; ++i)
            iv[8 + i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(presented) >> (56 - 8 * i));
        const std::vector<std::uint8_t> plain(bytes.begin(), bytes.end());
        const auto cipher = platform::AES128CBC::encrypt(plain, *rendition.key, iv);
        bytes.assign(cipher.begin(), cipher.end());
    }
    std::shared_ptr<LoopbackGate> gate;
    {
        // The gate is read under the lock but waited on outside it, so playlists and the test's
        // controls keep working during a hold.
        std::lock_guard guard(mutex_);
        gate = segmentGate_;
    }
    if (!gate) return LoopbackResponse::text(200, bytes, "video/mp2t");
    LoopbackResponse held;
    held.header("Content-Type", "video/mp2t").header("Content-Length", std::to_string(bytes.size()));
    // Gate and bytes are captured by value, because the body is written after this method's locals
    // are gone.
    held.stream = [gate, bytes](LoopbackBodyWriter& writer) {
        gate->waitOpen(std::chrono::seconds(60));
        writer.write(bytes);
    };
    return held;
}

}  // namespace varnu::testing
