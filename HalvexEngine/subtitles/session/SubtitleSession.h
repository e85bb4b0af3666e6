#pragma once
// The subtitle session of one engine: the primary and secondary overlays and everything that
// feeds them. It routes a selected track id to its source (an embedded stream drained from the
// packet store, closed captions, a sidecar file, a finished native store, a rendition the system
// player draws), runs the packet-store drainer with its cue application and resolution statements,
// keeps the registry of external tracks and their sidecar decodes, fills the native stores of
// external tracks, runs the OCR worker of bitmap tracks the player shows, carries the subtitle
// state across the engine's own reloads and applies teletext page changes.
//
// Owned by the facade (std::shared_ptr; its tasks hold it weakly) for the facade's whole life;
// confined to the main executor: every call, every publication and the tasks it starts run there,
// except the sidecar decode (blocking pool), the OCR recognition (the OCR executor) and the
// closed-caption ingest (the tap's own lock). It talks to the engine only through its host.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "HalvexEngine/ingest/LiveSubtitleRenditionInfo.h"
#include "HalvexEngine/model/ExternalSubtitleTrack.h"
#include "HalvexEngine/model/SubtitleCue.h"
#include "HalvexEngine/model/SubtitleSessionCarryover.h"
#include "HalvexEngine/model/TrackInfo.h"
#include "HalvexEngine/subtitles/EmbeddedSubtitleDecoder.h"
#include "HalvexEngine/subtitles/NativeSubtitleTrackEntry.h"
#include "HalvexEngine/subtitles/PGSStaleArrivalGate.h"
#include "HalvexEngine/subtitles/SubtitleDeliveryStatement.h"
#include "HalvexEngine/subtitles/SubtitleDrainCursor.h"
#include "HalvexEngine/subtitles/SubtitleOCRPendingState.h"
#include "HalvexEngine/subtitles/SubtitleResolutionStatement.h"
#include "HalvexEngine/subtitles/session/ExternalSubtitleFillJob.h"
#include "HalvexEngine/subtitles/session/SubtitleChannel.h"
#include "HalvexEngine/subtitles/session/SubtitleDrainStopReason.h"
#include "HalvexEngine/subtitles/session/SubtitleForwardPrefetcher.h"
#include "HalvexEngine/subtitles/session/SubtitleSessionHost.h"
#include "Platform/Combine/Published.h"
#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/Foundation/URL.h"

namespace halvex {

class ClosedCaptionTap;
class Demuxer;
class NativeSubtitleCueStore;

// How the carried primary selection is re-applied after a session-preserving reload.
struct SubtitleSelectionRestoreAction {
    enum class Kind { reselect, sidecar, none, clear };
    Kind kind = Kind::none;
    long index = 0;                    // reselect
    std::optional<platform::URL> url;  // sidecar
    bool operator==(const SubtitleSelectionRestoreAction&) const = default;
};

// One fold of a decoded event into a channel's working cue list.
struct SubtitleEventApplication {
    bool changed = false;
    long candidates = 0;
    long inserted = 0;
    bool harvestHole = false;
    bool operator==(const SubtitleEventApplication&) const = default;
};

class SubtitleSession : public std::enable_shared_from_this<SubtitleSession> {
public:
    using HTTPHeaders = std::map<std::string, std::string>;

    // The synthetic track of captions found in the video's A53 data, and the first id of the live
    // WebVTT renditions.
    static constexpr long a53ClosedCaptionTrackID = 99608;
    static constexpr long liveSubtitleRenditionTrackIDBase = 300000;
    // How long the drainer keeps a cue that ended behind the playhead, in seconds.
    static constexpr double cueRetentionSeconds = 300;

    static std::shared_ptr<SubtitleSession> make(SubtitleSessionHost& host);
    ~SubtitleSession();
    SubtitleSession(const SubtitleSession&) = delete;
    SubtitleSession& operator=(const SubtitleSession&) = delete;

    // ---- published state (the facade republishes or forwards these) ----
    platform::Published<std::vector<TrackInfo>> subtitleTracks;
    platform::Published<std::vector<SubtitleCue>> subtitleCues;
    platform::Published<bool> isSubtitleActive{false};
    platform::Published<bool> isLoadingSubtitles{false};
    platform::Published<std::optional<long>> activeSubtitleTrackIndex;
    platform::Published<std::optional<std::string>> sidecarASSHeader;
    platform::Published<std::vector<SubtitleCue>> secondarySubtitleCues;
    platform::Published<bool> isSecondarySubtitleActive{false};
    platform::Published<bool> isLoadingSecondarySubtitles{false};
    platform::Published<bool> nativeSubtitleRenditionAvailable{false};

    // ---- public operations of the facade ----
    void selectSubtitleTrack(long index);
    void selectSecondarySubtitleTrack(long index);
    void selectSidecarSubtitle(const platform::URL& url, std::optional<HTTPHeaders> httpHeaders);
    void selectSecondarySidecarSubtitle(const platform::URL& url, std::optional<HTTPHeaders> httpHeaders);
    void clearSubtitle();
    void clearSecondarySubtitle();
    void setNativeSubtitleRendering(bool on);
    void setNativeSubtitleSelected(std::optional<long> track);
    TrackInfo addExternalSubtitleTrack(const ExternalSubtitleTrack& track);
    void removeExternalSubtitleTrack(long id);
    std::optional<long> teletextPage() const;
    void setTeletextPage(std::optional<long> page);

    // ---- selection cores, used inside the engine ----
    void selectSubtitleTrack(long index, double playhead);
    void selectSecondarySubtitleTrack(long index, double playhead);
    void autoSelectPreferredSubtitle(std::optional<double> start, std::optional<double> limit);
    static bool isClosedCaptionCodecName(const std::string& codec);

    // ---- load lifecycle ----
    // The start of every load: registry, counters, explicit flag, pending rendering request and the
    // OCR state reset; the drainer stopped; the published state cleared.
    void resetForLoad();
    // The facade stops the session: drainer, sidecar decodes, OCR and fills end.
    void stop();
    // Fields the loading code fills.
    std::vector<NativeSubtitleTrackEntry> nativeSubtitleTrackTable;
    std::map<long, std::string> injectedSubtitleRenditionNames;
    bool sessionPreservingReloadInFlight = false;

    // ---- drainer ----
    void startSubtitleDrainer();
    void drainSubtitlePackets();
    void releaseSubtitleDrainChannel(SubtitleChannel channel, SubtitleDrainStopReason reason);
    void stopSubtitleDrainer(SubtitleDrainStopReason reason);
    SubtitleEventApplication applySubtitleEvent(const EmbeddedSubtitleDecoder::SubtitleEvent& event,
                                                std::vector<SubtitleCue>& cues, SubtitleChannel channel);
    std::vector<SubtitleCue> cues(SubtitleChannel channel) const;
    void setCues(std::vector<SubtitleCue> cues, SubtitleChannel channel);
    void syncProtectedSubtitleStreams();
    bool harvestCovers(const std::vector<SubtitleCue>& cues, double playhead) const;
    bool isChannelActive(SubtitleChannel channel) const;

    // ---- resolution statements ----
    SubtitleResolutionStatement::Figures subtitleResolutionStatement(SubtitleChannel channel, std::int32_t stream,
                                                                     SubtitleResolutionStatement::Reason reason,
                                                                     double playhead) const;
    void recordSubtitleResolutionStatement(const SubtitleResolutionStatement::Figures& statement,
                                           SubtitleChannel channel, double playhead);
    void noteSubtitleResolutionChange(SubtitleChannel channel, std::int32_t stream, double playhead);
    void emitSubtitleResolutionStatements(SubtitleResolutionStatement::Reason reason);

    // ---- forward prefetch ----
    // Re-anchors the running prefetch at the playhead (none: the clock's), or starts a new one.
    void armSubtitleForwardPrefetch(std::optional<double> playhead);
    void cancelSubtitleForwardPrefetch(SubtitleDrainStopReason reason);
    std::optional<SubtitleDrainStopReason> lastSubtitleDrainStopReason() const { return lastSubtitleDrainStopReason_; }
    bool isSubtitleForwardPrefetchRunning() const {
        return subtitleForwardPrefetchTask_.has_value() && !subtitleForwardPrefetchTask_->isFinished();
    }
    // The side demuxer of the running prefetch pass; none between passes.
    const std::shared_ptr<Demuxer>& subtitleForwardPrefetchDemuxer() const { return subtitleForwardPrefetchDemuxer_; }

    // ---- native subtitle readers (the loopback route's renditions) ----
    struct NativeSubtitleReaderParams {
        platform::URL url;
        std::vector<std::shared_ptr<NativeSubtitleCueStore>> stores;  // parallel to nativeSubtitleTrackTable
    };
    // Set by the native load path; used by lazy, deferred and re-anchored starts.
    std::optional<NativeSubtitleReaderParams> nativeSubtitleReaderParams;
    void startNativeSubtitleReaders(const platform::URL& url,
                                    const std::vector<std::shared_ptr<NativeSubtitleCueStore>>& stores, bool runToEOF,
                                    std::optional<double> startAt);
    void stopNativeSubtitleReaders();
    // The loopback load's start once `nativeSubtitleReaderParams` are set: none while the remux
    // pump taps any subtitle stream itself (`pumpTapsStreams`, logged); otherwise, when the load asks
    // for eager readers, readers through the whole program of an on-demand source, or windowed for
    // a live one, from the load's start position (0 when none).
    void startEagerNativeSubtitleReaders(bool pumpTapsStreams, std::optional<double> startPosition);
    void ensureNativeSubtitleReaders();
    void restartSubtitleReanchorTask();
    bool nativeSubtitleReadersRunToEOF() const { return nativeSubtitleReadersRunToEOF_; }
    bool hasNativeSubtitleReadersTask() const { return nativeSubtitleReadersTask_.has_value(); }
    bool nativeSubtitleReadersRunning() const {
        return nativeSubtitleReadersTask_.has_value() && !nativeSubtitleReadersTask_->isFinished();
    }
    std::optional<double> nativeSubtitleReaderCoverageStart() const { return nativeSubtitleReaderCoverageStart_; }

    // ---- live WebVTT renditions of an upstream HLS master ----
    void surfaceLiveSubtitleRenditions(const std::vector<LiveSubtitleRenditionInfo>& renditions);
    void selectLiveSubtitleRendition(long id);
    void stopLiveSubtitleRenditions();
    const std::vector<LiveSubtitleRenditionInfo>& liveSubtitleRenditions() const { return liveSubtitleRenditions_; }
    // A WebVTT cue (start s, end e as its segment gives them) placed on the playback axis, for a
    // segment with program date-time `segmentWallClock` and duration `segmentDuration`.
    static std::pair<double, double> placeLiveCue(double s, double e, double segmentWallClock, double segmentDuration,
                                                  double joinWallClock, double anchorShift);
    // Drops cues that ended before currentTime - DVR window (600 s when unset) - 60 s.
    static void trimLiveCues(std::vector<SubtitleCue>& cues, double currentTime, std::optional<double> dvrWindow);

    // ---- external tracks and sidecars ----
    TrackInfo registerExternalSubtitleTrack(const ExternalSubtitleTrack& track);
    void startSidecarDecode(const platform::URL& url, std::optional<HTTPHeaders> httpHeaders,
                            std::optional<long> externalID, std::optional<std::int32_t> streamIndex);
    void startSecondarySidecarDecode(const platform::URL& url, std::optional<HTTPHeaders> httpHeaders,
                                     std::optional<std::int32_t> streamIndex);
    // The native store fill of external tracks on the loopback route (the session's stores).
    void startExternalNativeStoreFill();
    static platform::Task<void> runExternalSubtitleFillJobs(std::vector<ExternalSubtitleFillJob> jobs);

    // ---- closed captions ----
    bool isClosedCaptionTrack(long streamIndex) const;
    std::optional<TrackInfo> firstClosedCaptionTrack() const;
    // Arms a new tap for this load and returns it; the caller connects it to the remux session's
    // caption observers (source caption track) or its A53 observer (no such track). The tap holds
    // the session weakly.
    std::shared_ptr<ClosedCaptionTap> armClosedCaptionTap();
    // The software route: a tap for A53 captions only when the source has no caption track.
    std::shared_ptr<ClosedCaptionTap> armSoftwareClosedCaptionTap();
    void surfaceA53CaptionTrack(const std::shared_ptr<ClosedCaptionTap>& tap);
    void applyClosedCaptionSnapshot(std::vector<SubtitleCue> snapshot, long seq, std::int32_t streamIndex);
    // A seek of the facade: clears the caption cues when a caption track is selected and asks the
    // tap to start over.
    void noteSeekForClosedCaptions();
    std::shared_ptr<NativeSubtitleCueStore> ccNativeStore;

    // ---- OCR of bitmap tracks the player shows ----
    void armSubtitleOCRWorker(long ordinal, std::int32_t streamIndex);
    void cancelSubtitleOCRWorker();
    void resetSubtitleOCRState();
    void startSubtitleOCRSidecarFill(std::optional<long> trackID, std::vector<SubtitleCue> cues);
    std::vector<SubtitleCue> collectSubtitleOCRBatch(long ordinal, std::int32_t streamIndex);
    std::optional<long> subtitleOCRArmedOrdinal() const { return subtitleOCRArmedOrdinal_; }
    // The worker's batch came back from recognition.
    void noteSubtitleOCRBatchDone();

    // ---- carry-over ----
    SubtitleSessionCarryover subtitleSessionCarryover() const;
    void seedExternalSubtitleTracks(const LoadOptions& options);
    SubtitleSelectionRestoreAction restoreSubtitleSelection(const SubtitleSessionCarryover& carryover,
                                                            std::optional<double> resumeAt);

    // ---- read access for the facade and tests ----
    bool hostExplicitSubtitleAction() const { return hostExplicitSubtitleAction_; }
    std::int32_t activeEmbeddedSubtitleStreamIndex() const { return activeEmbeddedSubtitleStreamIndex_; }
    std::int32_t activeSecondaryEmbeddedSubtitleStreamIndex() const {
        return activeSecondaryEmbeddedSubtitleStreamIndex_;
    }
    std::optional<long> activeSecondaryExternalSubtitleTrackID() const {
        return activeSecondaryExternalSubtitleTrackID_;
    }
    const std::map<long, ExternalSubtitleTrack>& externalSubtitleRegistry() const { return externalSubtitleRegistry_; }
    long nextExternalSubtitleOrdinal() const { return nextExternalSubtitleOrdinal_; }
    std::optional<platform::URL> loadedSidecarURL() const { return loadedSidecarURL_; }
    std::optional<platform::URL> loadedSecondarySidecarURL() const { return loadedSecondarySidecarURL_; }
    std::optional<long> nativeSubtitleReapplyOrdinal() const { return nativeSubtitleReapplyOrdinal_; }
    bool nativeSubtitleRenderingRequested() const { return nativeSubtitleRenderingRequested_; }
    std::optional<bool> pendingNativeRenderingRequest() const { return pendingNativeRenderingRequest_; }
    const std::map<SubtitleChannel, std::int32_t>& subtitleDrainTargets() const { return subtitleDrainTargets_; }
    const std::map<SubtitleChannel, SubtitleDrainCursor>& subtitleDrainCursors() const { return subtitleDrainCursors_; }
    const std::map<SubtitleChannel, PGSStaleArrivalGate>& pgsStaleArrivalGates() const { return pgsStaleArrivalGates_; }
    const SubtitleDeliveryStatement::EventBudget& subtitleCueDiagnosticBudget() const {
        return subtitleCueDiagnosticBudget_;
    }
    bool isDrainerRunning() const { return subtitleDrainerTask_.has_value(); }
    bool isSidecarDecoding() const { return sidecarTask_.has_value() && !sidecarTask_->isFinished(); }
    const std::vector<SubtitleCue>& ccCueSnapshot() const { return ccCueSnapshot_; }
    const std::shared_ptr<ClosedCaptionTap>& closedCaptionTap() const { return closedCaptionTap_; }

private:
    explicit SubtitleSession(SubtitleSessionHost& host);

    void resetGate(SubtitleChannel channel);
    void drainChannel(SubtitleChannel channel, std::int32_t stream, double playhead, double elapsed,
                      SubtitlePacketStore& store, bool& jumped);
    bool tryExternalStoreBackfill(long id, const ExternalSubtitleTrack& track);
    void cancelSidecarTask();
    void cancelSecondarySidecarTask();
    // The (source stream, store) pairs the native readers decode: rows with a source stream that
    // need no OCR, except the caption track's store.
    std::vector<std::pair<std::int32_t, std::shared_ptr<NativeSubtitleCueStore>>> nativeSubtitleReaderStreams(
        const std::vector<std::shared_ptr<NativeSubtitleCueStore>>& stores) const;
    // Readers that need no new start for a selection: a run still going, or one that read the
    // whole program to its end.
    bool nativeSubtitleReadersCoverSelection() const;
    // The headers of a sidecar request: the ones given with the sidecar, else the load's headers
    // when the sidecar lies on the load's own origin, else none (the load's credentials never
    // travel to another host).
    HTTPHeaders sidecarRequestHeaders(const platform::URL& url, const std::optional<HTTPHeaders>& given) const;
    std::optional<std::size_t> nativeRow(long trackID) const;

    SubtitleSessionHost& host_;

    // selection
    bool hostExplicitSubtitleAction_ = false;
    std::int32_t activeEmbeddedSubtitleStreamIndex_ = -1;
    std::int32_t activeSecondaryEmbeddedSubtitleStreamIndex_ = -1;
    std::optional<long> activeSecondaryExternalSubtitleTrackID_;
    std::map<long, ExternalSubtitleTrack> externalSubtitleRegistry_;
    long nextExternalSubtitleOrdinal_ = 0;
    std::optional<long> nativeSubtitleReapplyOrdinal_;
    bool nativeSubtitleRenderingRequested_ = false;
    std::optional<bool> pendingNativeRenderingRequest_;
    std::optional<platform::TaskHandle<void>> sidecarTask_;
    std::optional<platform::TaskHandle<void>> secondarySidecarTask_;
    std::optional<platform::URL> loadedSidecarURL_;
    std::optional<platform::URL> loadedSecondarySidecarURL_;
    // The headers given with the loaded sidecars (none: the load's rule applies), carried across
    // a session-preserving reload with the URLs.
    std::optional<HTTPHeaders> loadedSidecarHeaders_;
    std::optional<HTTPHeaders> loadedSecondarySidecarHeaders_;
    std::optional<platform::TaskHandle<void>> externalNativeStoreFillTask_;

    // drainer
    std::map<SubtitleChannel, std::int32_t> subtitleDrainTargets_;
    std::optional<platform::TaskHandle<void>> subtitleDrainerTask_;
    std::map<SubtitleChannel, std::unique_ptr<EmbeddedSubtitleDecoder>> subtitleDrainDecoders_;
    std::map<SubtitleChannel, SubtitleDrainCursor> subtitleDrainCursors_;
    std::optional<double> subtitleDrainLastTickUptime_;
    std::map<SubtitleChannel, SubtitleResolutionStatement::Frontier> subtitleResolutionLastFrontier_;
    std::set<SubtitleChannel> subtitleResolutionCoverageStated_;
    std::map<SubtitleChannel, SubtitleDeliveryStatement::Outcome> subtitleDeliveryLastOutcome_;
    long nextRetainedSubtitleCueID_ = 0;
    std::map<SubtitleChannel, PGSStaleArrivalGate> pgsStaleArrivalGates_;
    SubtitleDeliveryStatement::EventBudget subtitleCueDiagnosticBudget_;

    // closed captions
    std::shared_ptr<ClosedCaptionTap> closedCaptionTap_;
    std::vector<SubtitleCue> ccCueSnapshot_;
    long ccLastSnapshotSeq_ = 0;

    // forward prefetch
    friend struct SubtitlePrefetchSupervisor;
    std::optional<platform::TaskHandle<void>> subtitleForwardPrefetchTask_;
    std::shared_ptr<Demuxer> subtitleForwardPrefetchDemuxer_;
    std::shared_ptr<SubtitleForwardPrefetcher::SideReaderReanchor> subtitleForwardPrefetchReanchor_;
    std::optional<double> subtitleForwardPrefetchActiveLead_;
    std::optional<SubtitleDrainStopReason> lastSubtitleDrainStopReason_;

    // native readers
    friend struct NativeSubtitleReaderRun;
    std::optional<platform::TaskHandle<void>> nativeSubtitleReadersTask_;
    std::shared_ptr<Demuxer> nativeSubtitleReadersDemuxer_;
    bool nativeSubtitleReadersRunToEOF_ = false;
    std::optional<platform::TaskHandle<void>> nativeSubtitleReaderDeferralTask_;
    std::optional<double> nativeSubtitleReaderCoverageStart_;
    std::optional<platform::TaskHandle<void>> nativeSubtitleReanchorTask_;

    // live renditions
    friend struct LiveSubtitlePoll;
    std::vector<LiveSubtitleRenditionInfo> liveSubtitleRenditions_;
    std::optional<platform::TaskHandle<void>> liveSubtitleFetchTask_;
    long liveSubtitleCueID_ = 0;

    // OCR
    std::optional<long> subtitleOCRArmedOrdinal_;
    std::optional<platform::TaskHandle<void>> subtitleOCRWorkerTask_;
    bool subtitleOCRBatchInFlight_ = false;
    std::optional<platform::TaskHandle<void>> subtitleOCRSidecarFillTask_;
    std::unique_ptr<EmbeddedSubtitleDecoder> subtitleOCRDecoder_;
    std::map<long, SubtitleDrainCursor> subtitleOCRCursors_;
    std::map<long, SubtitleOCRPendingState> subtitleOCRPendingStates_;
    std::optional<double> subtitleOCRLastTickUptime_;
};

}  // namespace halvex
