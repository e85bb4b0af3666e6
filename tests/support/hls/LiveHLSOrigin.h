#pragma once
// A live HLS origin on loopback for ingest tests: pre-made segments released one after another
// (by the test, or one per interval of an injected clock), listed in a sliding window of media
// playlists, one per rendition, with an optional master playlist. Past the last segment the list
// starts over from the first after a discontinuity, so the stream never ends unless the test ends
// it. The test can stall it, expire segments (404), renumber it backwards, end it, encrypt a
// rendition with AES-128 (sequence-number IVs; the key served here or by another origin) and read
// every request that reached it. Thread-safe; handlers run on the server's connection threads.
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/support/hls/LiveHLSFixtures.h"
#include "tests/support/http/LoopbackHTTPServer.h"

namespace platform {
class Clock;
}

namespace varnu::testing {

class LiveHLSOrigin {
public:
    struct Rendition {
        Rendition(std::string name, std::vector<LiveHLSSegment> segments, std::string extension = "ts")
            : name(std::move(name)), segments(std::move(segments)), extension(std::move(extension)) {}
        std::string name;  // paths "/<name>/index.m3u8" and "/<name>/seg<sequence>.<extension>"
        std::vector<LiveHLSSegment> segments;
        std::string extension = "ts";
        // AES-128: segments are encrypted with this key and their sequence number as IV; the key
        // line names `keyURI` (relative keys are served at "/<name>/<keyURI>").
        std::optional<std::array<std::uint8_t, 16>> key;
        std::string keyURI = "key.bin";
    };
    struct Options {
        std::size_t windowSize = 6;
        std::size_t initiallyReleased = 6;
        int targetDuration = 1;
        platform::Clock* clock = nullptr;  // releases one more segment per interval of its continuous time
        std::chrono::milliseconds releaseInterval{1000};
        bool programDateTime = false;  // EXT-X-PROGRAM-DATE-TIME from 2026-01-01T00:00:00Z, one second a segment
    };

    LiveHLSOrigin(std::vector<Rendition> renditions, Options options);
    ~LiveHLSOrigin();

    LoopbackHTTPServer& server() { return server_; }
    std::string url(const std::string& path) const { return server_.url(path); }
    std::string mediaPlaylistURL(const std::string& rendition) const { return url("/" + rendition + "/index.m3u8"); }
    // Serves `text` at "/master.m3u8".
    void setMaster(const std::string& text);

    // Releases `count` more segments.
    void release(std::size_t count);
    // Segments released so far (the end of the list).
    std::int64_t released() const;
    // The playlist stops changing (stalled upstream) until unfrozen.
    void freeze(bool frozen);
    // Held: segment requests (new ones and those already waiting) get no answer until released
    // (at most 60 s of real time), while the playlists go on growing: an origin that stops
    // delivering media and comes back.
    void holdSegments(bool held);
    // The segment with this sequence number answers 404 from now on.
    void expire(std::int64_t sequence);
    // Segments from now on answer this status (0: serve them again).
    void failSegments(int status);
    // The list ends: EXT-X-ENDLIST, no further releases.
    void endList();
    // Numbers the list lower by `offset` from now on (an origin that restarted its numbering).
    void setSequenceOffset(std::int64_t offset);
    // Every playlist request of `rendition` answers this instead of the list.
    void overridePlaylist(const std::string& rendition, std::function<LoopbackResponse()> answer);

    // The playlist text as a request would get it now.
    std::string playlistText(const std::string& rendition) const;
    std::size_t requestsFor(const std::string& path) const { return server_.requestsFor(path).size(); }

private:
    const Rendition* find(const std::string& name) const;
    std::int64_t releasedLocked() const;
    LoopbackResponse segment(const Rendition& rendition, std::int64_t sequence) const;

    std::vector<Rendition> renditions_;
    Options options_;
    std::chrono::nanoseconds clockStart_{0};
    mutable std::mutex mutex_;
    std::int64_t released_ = 0;
    std::optional<std::int64_t> frozenAt_;
    bool ended_ = false;
    std::set<std::int64_t> expired_;
    int segmentFailure_ = 0;
    std::int64_t offset_ = 0;
    std::map<std::string, std::function<LoopbackResponse()>> overrides_;
    std::shared_ptr<LoopbackGate> segmentGate_;  // set while segments are held
    LoopbackHTTPServer server_;
};

}  // namespace varnu::testing
