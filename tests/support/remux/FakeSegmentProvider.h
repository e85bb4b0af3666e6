#pragma once
// A segment provider for tests of the loopback server: every answer comes from a plain
// configuration (segment durations, window, master attributes, renditions) that a test sets before
// or during a run, segment bytes come from a SegmentCache (files, as the remux session serves them)
// or from memory, blocking calls can be scripted, and every note the server sends is recorded.
// Thread-safe: the server calls it from its connection threads.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "HalvexEngine/remux/produce/SegmentCache.h"
#include "HalvexEngine/remux/serve/HLSSegmentProvider.h"

namespace varnu::testing {

class FakeSegmentProvider final : public halvex::HLSSegmentProvider {
public:
    struct Config {
        halvex::HLSPlaylistKind kind = halvex::HLSPlaylistKind::vod;
        std::vector<double> durations;
        std::vector<std::int64_t> discontinuities;            // indexes preceded by a discontinuity
        std::map<std::int64_t, std::int64_t> initVersionFrom;  // from segment -> version id
        std::optional<halvex::MediaPlaylistWindow> window;     // default: every segment, complete
        std::optional<std::string> staticMaster;
        std::optional<std::string> codecs;
        std::optional<halvex::VideoResolution> resolution;
        std::optional<halvex::HLSVideoRange> videoRange;
        std::optional<std::int64_t> bandwidth;
        std::optional<std::string> supplementalCodecs;
        std::optional<double> frameRate;
        std::optional<std::int64_t> averageBandwidth;
        std::optional<std::string> hdcpLevel;
        std::optional<std::string> closedCaptions;
        std::optional<halvex::AudioRenditionEntry> audio;
        std::vector<halvex::SubtitleRenditionEntry> subtitles;
        bool subtitlesWholeProgram = false;
        std::map<std::pair<std::int64_t, std::int64_t>, std::string> webVTT;  // (ordinal, index) -> document
        bool supportsBlockingReload = false;
        bool withdrawn = false;
        double blockingReloadTimeout = 18;
        std::optional<halvex::LiveRejoinStart> rejoin;
        std::int64_t liveTargetDuration = 6;
        std::optional<std::int64_t> segmentCountOverride;  // default: durations.size()
        bool serveFiles = true;                            // offer the cache's files (else memory only)
    };

    using SegmentDataHook = std::function<std::optional<halvex::SegmentData>(std::int64_t, SlowServeCallback)>;

    explicit FakeSegmentProvider(Config config, std::shared_ptr<halvex::SegmentCache> cache = nullptr);

    // A VOD provider over a fixture's segments copied into `cache` (adopted as the producer would).
    static std::shared_ptr<FakeSegmentProvider> servingFixture(const struct FMP4HLSFixture& fixture,
                                                               std::shared_ptr<halvex::SegmentCache> cache);

    void configure(const std::function<void(Config&)>& change);
    Config config() const;
    // Overrides segmentData (memory answers, slow answers, failures).
    void setSegmentDataHook(SegmentDataHook hook);
    void setMediaSequenceHook(std::function<bool(std::int64_t, double)> hook);
    void setInitSegment(std::optional<halvex::SegmentData> data);
    void setVersionedInit(std::int64_t version, halvex::SegmentData data);

    // What the server told it.
    std::vector<std::pair<std::int64_t, bool>> servedNotes() const;
    std::vector<std::pair<std::int64_t, double>> startOffsetNotes() const;
    std::vector<std::int64_t> liveItemAxisNotes() const;
    int liveStartWaits() const;
    int sequentialStartWaits() const;
    std::vector<std::int64_t> mediaSequenceWaits() const;
    int windowCalls() const;

    std::optional<halvex::SegmentData> initSegmentData() override;
    std::optional<halvex::SegmentData> segmentData(std::int64_t index, SlowServeCallback onSlow) override;
    std::optional<std::filesystem::path> segmentFileURL(std::int64_t index) override;
    void noteSegmentServed(std::int64_t index, bool succeeded) override;
    std::int64_t segmentCount() override;
    double segmentDuration(std::int64_t index) override;
    bool isDiscontinuity(std::int64_t index) override;
    std::int64_t initVersion(std::int64_t forSegment) override;
    std::optional<halvex::SegmentData> initSegmentData(std::optional<std::int64_t> version) override;
    halvex::HLSPlaylistKind playlistKind() override;
    bool supportsBlockingReload() override;
    std::int64_t targetDuration(double longestSegmentSeconds) override;
    std::optional<std::string> staticMasterPlaylistBody() override;
    std::optional<std::string> codecs() override;
    std::optional<halvex::VideoResolution> resolution() override;
    std::optional<halvex::HLSVideoRange> videoRange() override;
    std::optional<std::int64_t> bandwidth() override;
    std::optional<std::string> supplementalCodecs() override;
    std::optional<double> frameRate() override;
    std::optional<std::int64_t> averageBandwidth() override;
    std::optional<std::string> hdcpLevel() override;
    std::optional<std::string> closedCaptions() override;
    std::optional<halvex::AudioRenditionEntry> audioRendition() override;
    std::vector<halvex::SubtitleRenditionEntry> subtitleRenditions() override;
    bool subtitlesSpanWholeProgram() override;
    std::optional<std::string> subtitleSegment(std::int64_t ordinal, std::int64_t index) override;
    halvex::MediaPlaylistWindow mediaPlaylistWindow() override;
    bool waitForLiveStart(double timeoutSeconds) override;
    bool waitForMediaSequence(std::int64_t sequence, double timeoutSeconds) override;
    bool waitForSequentialStart(double timeoutSeconds) override;
    bool blockingReloadWithdrawn() override;
    std::optional<halvex::LiveRejoinStart> liveRejoinStart() override;
    void noteStartOffsetServed(std::int64_t segment, double offset) override;
    void noteLiveItemAxisServed(std::int64_t firstSegment) override;
    double blockingReloadTimeoutSeconds() override;

private:
    mutable std::mutex mutex_;
    Config config_;
    std::shared_ptr<halvex::SegmentCache> cache_;
    std::optional<halvex::SegmentData> initSegment_;
    std::map<std::int64_t, halvex::SegmentData> versionedInits_;
    SegmentDataHook segmentDataHook_;
    std::function<bool(std::int64_t, double)> mediaSequenceHook_;
    std::vector<std::pair<std::int64_t, bool>> servedNotes_;
    std::vector<std::pair<std::int64_t, double>> startOffsetNotes_;
    std::vector<std::int64_t> liveItemAxisNotes_;
    std::vector<std::int64_t> mediaSequenceWaits_;
    int liveStartWaits_ = 0;
    int sequentialStartWaits_ = 0;
    int windowCalls_ = 0;
};

}  // namespace varnu::testing
