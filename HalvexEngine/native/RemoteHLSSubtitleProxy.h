#pragma once
// External subtitle files on the remote route (#316): the system player plays a remote HLS master
// directly, so sidecar subtitles reach its own subtitle menu only as renditions of the master it
// loads. RemoteHLSSubtitleProxy fetches the remote master, checks that it is a finished program,
// rewrites it with one WebVTT rendition per external track (RemoteHLSMasterRewrite) and stands up a
// loopback server whose provider (RemoteHLSSubtitleProvider) answers the master as rewritten and one
// whole-program WebVTT segment per rendition, filled from the external files in the background.
// The variants still point at the remote origin.
//
// Credentials: the given headers go to the master's origin only (the variant playlist is fetched
// with them only when it lies on that origin, and so is an external file of a track without
// headers of its own; a redirect to another origin drops them).
//
// Threads: prepare() runs on the caller's task; the fill runs at utility priority on the pool; the
// provider answers on the loopback server's connection threads (a segment request waits at most
// 30 s for its store, and stop() releases it at once). stop() may be called from any thread.
#include <atomic>
#include <condition_variable>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "HalvexEngine/io/LoadAddressPolicy.h"
#include "HalvexEngine/model/ExternalSubtitleTrack.h"
#include "HalvexEngine/native/RemoteHLSMasterRewrite.h"
#include "HalvexEngine/remux/serve/HLSSegmentProvider.h"
#include "HalvexEngine/subtitles/NativeSubtitleCueStore.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Concurrency/TaskHandle.h"

namespace halvex {

class HLSLocalServer;

// Decodes one subtitle file once for every store that wants one of its streams; each store is
// marked finished once its cues are in. A store whose decode failed stays unfinished.
struct RemoteHLSSubtitleFillJob {
    struct Target {
        std::optional<std::int32_t> streamIndex;  // none: the first subtitle stream
        std::shared_ptr<NativeSubtitleCueStore> store;
    };
    platform::URL url;
    std::map<std::string, std::string> headers;
    std::vector<Target> targets;

    platform::Task<void> run() const;
};

class RemoteHLSSubtitleProvider final : public HLSSegmentProvider {
public:
    struct Track {
        long externalID = 0;
        ExternalSubtitleTrack source;
    };

    // `defaultHeaders`: the load's headers, which belong to `loadURL`'s origin.
    RemoteHLSSubtitleProvider(std::vector<Track> tracks, std::string masterBody, double programDuration,
                              std::map<std::string, std::string> defaultHeaders,
                              std::optional<platform::URL> loadURL = std::nullopt);
    ~RemoteHLSSubtitleProvider() override;

    const std::vector<Track> tracks;
    std::optional<std::string> masterBody;
    const double programDuration;  // seconds, never below 1
    const std::vector<std::shared_ptr<NativeSubtitleCueStore>> stores;
    const std::map<std::string, std::string> defaultHeaders;
    const std::optional<platform::URL> loadURL;
    double vttFillWaitSeconds = 30;

    static std::vector<RemoteHLSMasterRewrite::Rendition> renditions(const std::vector<Track>& tracks);
    // One job per file and header set. A track without headers of its own is fetched with the
    // load's headers only when its file lies on the load's own origin (scheme, host, port), and
    // with none elsewhere (nor without a `loadURL`).
    static std::vector<RemoteHLSSubtitleFillJob> fillJobs(
        const std::vector<Track>& tracks, const std::vector<std::shared_ptr<NativeSubtitleCueStore>>& stores,
        const std::map<std::string, std::string>& defaultHeaders, const std::optional<platform::URL>& loadURL);
    // Cancels a running fill and starts a new one.
    void startFill();
    // Cancels the fill and lets every waiting segment request go.
    void stopFill();

    // HLSSegmentProvider
    std::optional<SegmentData> initSegmentData() override { return std::nullopt; }
    std::optional<SegmentData> segmentData(std::int64_t, SlowServeCallback) override { return std::nullopt; }
    std::optional<std::filesystem::path> segmentFileURL(std::int64_t) override { return std::nullopt; }
    void noteSegmentServed(std::int64_t, bool) override {}
    std::int64_t segmentCount() override { return 0; }
    double segmentDuration(std::int64_t) override { return programDuration; }
    bool isDiscontinuity(std::int64_t) override { return false; }
    std::int64_t initVersion(std::int64_t) override { return 0; }
    std::optional<SegmentData> initSegmentData(std::optional<std::int64_t>) override { return std::nullopt; }
    HLSPlaylistKind playlistKind() override { return HLSPlaylistKind::vod; }
    bool supportsBlockingReload() override { return true; }
    std::int64_t targetDuration(double longestSegmentSeconds) override;
    std::optional<std::string> staticMasterPlaylistBody() override { return masterBody; }
    std::optional<std::string> codecs() override { return std::nullopt; }
    std::optional<VideoResolution> resolution() override { return std::nullopt; }
    std::optional<HLSVideoRange> videoRange() override { return std::nullopt; }
    std::optional<std::int64_t> bandwidth() override { return std::nullopt; }
    std::optional<std::string> supplementalCodecs() override { return std::nullopt; }
    std::optional<double> frameRate() override { return std::nullopt; }
    std::optional<std::int64_t> averageBandwidth() override { return std::nullopt; }
    std::optional<std::string> hdcpLevel() override { return std::nullopt; }
    std::optional<std::string> closedCaptions() override { return std::nullopt; }
    std::optional<AudioRenditionEntry> audioRendition() override { return std::nullopt; }
    std::vector<SubtitleRenditionEntry> subtitleRenditions() override { return {}; }
    bool subtitlesSpanWholeProgram() override { return true; }
    std::optional<std::string> subtitleSegment(std::int64_t ordinal, std::int64_t index) override;
    MediaPlaylistWindow mediaPlaylistWindow() override { return {1, 0, std::nullopt, 0}; }
    bool waitForLiveStart(double) override { return true; }
    bool waitForMediaSequence(std::int64_t, double) override { return true; }
    bool waitForSequentialStart(double) override { return true; }
    bool blockingReloadWithdrawn() override { return false; }
    std::optional<LiveRejoinStart> liveRejoinStart() override { return std::nullopt; }
    void noteStartOffsetServed(std::int64_t, double) override {}
    void noteLiveItemAxisServed(std::int64_t) override {}
    double blockingReloadTimeoutSeconds() override { return 18.0; }

private:
    std::mutex fillLock;
    platform::TaskHandle<void> fillTask;
    std::mutex waitLock_;
    std::condition_variable waitChanged_;
    bool stopped_ = false;
};

namespace RemoteHLSSubtitleProxy {

class Refusal : public std::exception {
public:
    enum class Case { fetchFailed, unusablePlaylist, serverUnavailable, notVOD };
    Refusal(Case c, std::string detail = {});
    Case refusal() const { return case_; }
    const std::string& detail() const { return detail_; }
    const char* what() const noexcept override { return text_.c_str(); }
    // The short diagnostic text of any failure of prepare().
    static std::string message(const std::exception_ptr& error);

private:
    Case case_;
    std::string detail_;
    std::string text_;
};

struct Prepared {
    std::shared_ptr<HLSLocalServer> server;
    std::shared_ptr<RemoteHLSSubtitleProvider> provider;
    platform::URL masterURL;  // what the player loads: the loopback master
    // Stops the fill, releases waiting requests and stops the server.
    void stop() const;
};

// Throws Refusal or RemoteHLSMasterRewrite::Refusal; leaves nothing running when it throws.
// `relayMedia`: the origin's certificate fails the system's trust (HV#495), so the player fetches
// the origin's playlists and media through the proxy's loopback origin relay, which sends
// `httpHeaders` to that origin only. The proxy's own fetches, as the relay's, connect only where
// the master's origin may lead them (LoadAddressPolicy: a redirect of a remote master to this
// machine's own services is refused); `addressHooks` stand in for the system's resolver and scopes
// (tests).
platform::Task<Prepared> prepare(platform::URL masterURL, std::vector<RemoteHLSSubtitleProvider::Track> tracks,
                                 std::map<std::string, std::string> httpHeaders, bool relayMedia = false,
                                 LoadAddressPolicy::Hooks addressHooks = {});
// A proxy without subtitle renditions that only relays the origin (HV#495): its master URL is the
// relay URL of `masterURL`. Never throws: nothing when the loopback server cannot start (logged) or
// the origin has no relay URL, and then nothing is left running.
std::optional<Prepared> prepareRelayOnly(const platform::URL& masterURL,
                                         const std::map<std::string, std::string>& httpHeaders,
                                         const LoadAddressPolicy::Hooks& addressHooks = {});

}  // namespace RemoteHLSSubtitleProxy

}  // namespace halvex
