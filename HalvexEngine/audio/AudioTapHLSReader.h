#pragma once
// The audio tap's reader on the native remote-HLS route: it follows the remote media playlist (VOD
// or live), fetches the segments around the playhead, decodes each on its own and hands the chunks
// to the tap's filter, at most about 10 s ahead of the playhead. AudioTapHLSFetcher does the HTTP
// (headers on every request, AES-128 keys fetched once per key URL).
//
// run() is one task (utility priority in the facade); stop() may come from any thread: it sets the
// flag and cancels the task. The step state belongs to the running task; `stopped_` and the task
// handle are guarded by `lock_`. Sleeps take the injected clock.
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "HalvexEngine/audio/AudioTapBuffer.h"
#include "HalvexEngine/ingest/HLSPlaylist.h"
#include "HalvexEngine/ingest/HLSPlaylistTracker.h"
#include "Platform/Concurrency/Clock.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Foundation/URL.h"

namespace platform {
class URLSession;
}

namespace halvex {

class AudioTapHLSFetcher {
public:
    class FetchError : public std::exception {
    public:
        enum class Kind { http, invalidPlaylist, unresolvable };
        static FetchError http(int status) { return {Kind::http, status, {}}; }
        static FetchError invalidPlaylist(std::string reason) { return {Kind::invalidPlaylist, 0, std::move(reason)}; }
        static FetchError unresolvable() { return {Kind::unresolvable, 0, {}}; }
        Kind kind() const { return kind_; }
        int status() const { return status_; }
        const std::string& reason() const { return reason_; }
        const std::string& message() const { return message_; }
        const char* what() const noexcept override { return message_.c_str(); }

    private:
        FetchError(Kind kind, int status, std::string reason);
        Kind kind_;
        int status_;
        std::string reason_;
        std::string message_;
    };

    // The most body each kind of answer may bring. A remote origin is not trusted to end what it
    // sends: a load stops at its cap and an answer that held more is refused whole (a playlist
    // with invalidPlaylist, a key or a segment with http carrying the status), never kept cut short.
    // An error answer's body is not read at all (a 404 that sends on without end is a segment gone).
    // A playlist of a day of 2 s segments is a few MiB; an AES-128 key is exactly 16 bytes; the
    // audio tap fetches the lowest-bandwidth variant or an audio rendition, far below the cap.
    static constexpr std::size_t largestPlaylistBody = 8u << 20;
    static constexpr std::size_t largestKeyBody = 16;
    static constexpr std::size_t largestSegmentBody = 64u << 20;

    // `httpHeaders` (the load's, credentials among them) go only to `sourceURL`'s origin: a playlist
    // may name segment and key hosts anywhere.
    AudioTapHLSFetcher(std::shared_ptr<platform::URLSession> session, std::map<std::string, std::string> httpHeaders,
                       platform::URL sourceURL)
        : session_(std::move(session)), httpHeaders_(std::move(httpHeaders)), sourceURL_(std::move(sourceURL)) {}

    // The headers a request to `url` carries: the load's on the source's origin, none elsewhere.
    std::map<std::string, std::string> headersFor(const platform::URL& url) const;

    // The playlist and the URL it came from (after redirects).
    platform::Task<std::pair<HLSPlaylist, platform::URL>> fetchPlaylist(platform::URL url);
    // The segment's bytes, decrypted; empty for a 404 (the segment is gone).
    platform::Task<std::vector<std::uint8_t>> fetchSegment(platform::URL url, std::optional<HLSSegmentCrypt> key,
                                                           platform::URL keyBase);
    platform::Task<std::vector<std::uint8_t>> fetchKey(platform::URL url);

private:
    std::shared_ptr<platform::URLSession> session_;
    std::map<std::string, std::string> httpHeaders_;
    platform::URL sourceURL_;
    std::mutex keyCacheLock_;
    std::map<std::string, std::vector<std::uint8_t>> keyCache_;
};

class AudioTapHLSReader : public std::enable_shared_from_this<AudioTapHLSReader> {
public:
    using Bytes = std::vector<std::uint8_t>;
    struct Dependencies {
        std::function<std::optional<double>()> playhead;
        platform::URL mediaURL = platform::URL::fileURL("/");
        std::function<platform::Task<HLSMediaPlaylist>(platform::URL)> fetchPlaylist;
        std::function<platform::Task<Bytes>(std::string, std::optional<HLSSegmentCrypt>)> fetchSegment;
        std::function<std::vector<AudioTapChunk>(const Bytes&)> decodeSegment;
        std::function<void(const AudioTapBuffer&)> emit;
        platform::Clock* clock = nullptr;  // the system clock when unset
    };

    explicit AudioTapHLSReader(Dependencies dependencies);

    // Follows the playlist until stopped, cancelled, finished, or the first playlist fetch fails.
    platform::Task<void> run();
    // Keeps `task` to cancel on stop().
    void setTask(std::function<void()> cancelTask);
    void stop();

    // The master's audio media playlist: the lowest-bandwidth variant's audio group rendition (its
    // first DEFAULT one, else its first), else the variant's own URI; none for a media playlist.
    static std::optional<std::string> audioPlaylistURI(const HLSPlaylist& playlist);
    // The segment holding `time` on `durations`.
    static std::size_t segmentIndex(double time, const std::vector<double>& durations);

private:
    enum class StepResult { productive, idle, finished };
    void adopt(const HLSMediaPlaylist& playlist);
    bool isStopped();
    // Playhead window: true when the step ends idle here.
    bool windowSaysIdle(double playhead);
    platform::Task<StepResult> stepVOD();
    platform::Task<StepResult> stepLive();
    void emitChunks(const std::vector<AudioTapChunk>& chunks, double start);
    // A fetched segment decoded to nothing. Segments of a playlist with an init section (fragmented
    // MP4) always do, as each is decoded on its own: said once per reader, not silently skipped.
    void noteSegmentWithoutAudio();

    Dependencies deps_;
    std::mutex lock_;
    bool stopped_ = false;
    std::function<void()> cancelTask_;
    bool isVOD_ = false;
    std::vector<double> durations_;
    std::vector<double> cumulativeStart_;
    std::optional<HLSMediaPlaylist> playlist_;
    HLSPlaylistTracker tracker_ = [] {
        HLSPlaylistTracker tracker;
        tracker.edgeOffset = 8;
        tracker.minJoinCoverageSeconds = 8.0;
        return tracker;
    }();
    std::optional<std::size_t> nextIndex_;
    std::optional<double> lastDecodedEndPTS_;
    bool pendingDiscontinuity_ = true;
    bool loggedFragmentWithoutAudio_ = false;
};

}  // namespace halvex
