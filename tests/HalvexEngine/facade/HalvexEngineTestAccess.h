#pragma once
// The facade suites' window into HalvexEngine's stored fields: arranging a state the public
// operations reach only through a real load (a host in place, a stashed seek, open seek slots)
// and reading what an operation did to them. Tests only.
#include <memory>
#include <utility>

#include "HalvexEngine/HalvexEngine.h"
#include "HalvexEngine/subtitles/session/SubtitleSession.h"

namespace halvex {

class HalvexEngineTestAccess {
public:
    explicit HalvexEngineTestAccess(HalvexEngine& engine) : e(engine) {}

    // Writes a published value without its follow-up work (the plain ones and the raw store of the
    // six with follow-ups).
    template <class T, class V>
    static void write(EnginePublished<T>& field, V&& value) {
        field.set(T(std::forward<V>(value)));
    }
    template <class T, class V>
    static void writeRaw(FollowedPublished<T>& field, V&& value) {
        field.storeWithoutFollowUp(T(std::forward<V>(value)));
    }

    std::uint64_t& loadGeneration() { return e.loadGeneration_; }
    std::uint64_t& seekEventCounter() { return e.seekEventCounter_; }
    std::optional<HalvexEngine::PendingPreReadySeek>& pendingPreReadySeek() { return e.pendingPreReadySeek_; }
    bool& programmaticSeekInFlight() { return e.programmaticSeekInFlight_; }
    bool& nativeScrubSeekInFlight() { return e.nativeScrubSeekInFlight_; }
    bool& deferredSeekInFlight() { return e.deferredSeekInFlight_; }
    std::optional<double>& programmaticSeekTarget() { return e.programmaticSeekTarget_; }
    std::optional<double>& nativeScrubSeekTarget() { return e.nativeScrubSeekTarget_; }
    std::optional<double>& deferredSeekTarget() { return e.deferredSeekTarget_; }
    std::optional<HalvexEngine::SeekTicket>& ticket(HalvexEngine::SeekSlot slot) { return e.seekTicket(slot); }
    std::optional<HalvexEngine::PendingScrubLanding>& pendingScrubLanding() { return e.pendingScrubLanding_; }
    bool& hasTransportRolled() { return e.hasTransportRolled_; }
    ReaderNetworkPhase readerStall() const { return e.readerStall_; }
    std::shared_ptr<SideReaderLinkGate>& sideReaderLinkGate() { return e.sideReaderLinkGate_; }
    std::shared_ptr<NativeAVPlayerHost>& nativeHost() { return e.nativeHost_; }
    std::shared_ptr<SoftwarePlaybackHost>& softwareHost() { return e.softwareHost_; }
    std::shared_ptr<AudioPlaybackHost>& audioHost() { return e.audioHost_; }
    std::shared_ptr<AudioAVPlayerHost>& audioAVPlayerHost() { return e.audioAVPlayerHost_; }
    bool& audioAVPlayerActive() { return e.audioAVPlayerActive_; }
    std::shared_ptr<HLSVideoEngine>& nativeVideoSession() { return e.nativeVideoSession_; }
    std::shared_ptr<IOReader>& customReader() { return e.customReader_; }
    bool& isCustomSource() { return e.isCustomSource_; }
    bool& customSourceIsSeekable() { return e.customSourceIsSeekable_; }
    std::optional<platform::URL>& loadedURL() { return e.loadedURL_; }
    std::optional<int>& activeDiscTitleID() { return e.activeDiscTitleID_; }
    double& sourceStartSeconds() { return e.sourceStartSeconds_; }
    std::chrono::system_clock::time_point& stallRecoveryWindowUntil() { return e.stallRecoveryWindowUntil_; }
    int& stallRecoveryReasserts() { return e.stallRecoveryReasserts_; }
    std::shared_ptr<AtomicBool>& playIntentMirror() { return e.playIntentMirror_; }
    std::shared_ptr<AtomicOptionalDouble>& recoverySeekTargetMirror() { return e.recoverySeekTargetMirror_; }
    std::optional<double>& pendingRecoverySeekClockTarget() { return e.pendingRecoverySeekClockTarget_; }
    bool& isBackgrounded() { return e.isBackgrounded_; }
    bool& resumeAfterInterruption() { return e.resumeAfterInterruption_; }
    std::optional<BackgroundTeardownSelection>& backgroundTeardownSelection() { return e.backgroundTeardownSelection_; }
    std::uint64_t backgroundGraceAssertion() const { return e.backgroundGraceAssertion_; }
    bool graceWindowArmed() const { return static_cast<bool>(e.backgroundGraceTask_); }
    std::optional<float>& desiredRate() { return e.desiredRate_; }
    std::optional<float>& desiredVolume() { return e.desiredVolume_; }
    bool& nextLoadRequestsInPlaceItemHandover() { return e.nextLoadRequestsInPlaceItemHandover_; }
    std::vector<HalvexEngine::BoundSurface>& boundSurfaces() { return e.boundSurfaces_; }
    std::vector<HalvexEngine::SecondsRange>& residentPlaylistRanges() { return e.residentPlaylistRanges_; }
    PresentationAxisMap& presentationAxis() { return e.presentationAxis_; }
    bool& displayAxisIsItemAxis() { return e.displayAxisIsItemAxis_; }
    double& sourcePresentationOrigin() { return e.sourcePresentationOrigin_; }
    bool& startupContinuesAcrossReroute() { return e.startupContinuesAcrossReroute_; }
    std::uint64_t& startupGeneration() { return e.startupGeneration_; }
    double& sourceVideoPixelAspectRatio() { return e.sourceVideoPixelAspectRatio_; }
    const ItemDeathReviveGate& itemDeathReviveGate() const { return e.itemDeathReviveGate_; }
    const ItemDeathReviveGate& stallReloadReviveGate() const { return e.stallReloadReviveGate_; }
    RerouteVerdictMemory& rerouteVerdictMemory() { return e.rerouteVerdictMemory_; }
    const NativeLegibleDeselectPin& nativeLegibleDeselectPinBurst() const { return e.nativeLegibleDeselectPinBurst_; }
    const SubtitleDeliveryStatement::EventBudget& subtitleCueDiagnosticBudget() const {
        return e.subtitleSession_->subtitleCueDiagnosticBudget();
    }
    double subtitleCueRetentionSeconds() const { return e.subtitleCueRetentionSeconds_; }
    std::int32_t activeEmbeddedSubtitleStreamIndex() const { return e.activeEmbeddedSubtitleStreamIndex_; }
    int liveAcceptedItemGeneration() const { return e.liveAcceptedItemGeneration_; }
    std::size_t lifecycleObserverCount() const { return e.lifecycleObservers_->count(); }
    platform::TaskHandle<>& audioSessionCategoryTask() { return e.audioSessionCategoryTask_; }
    platform::TaskHandle<>& audioSessionDeactivationTask() { return e.audioSessionDeactivationTask_; }

    // -- subtitles

    // -- external playback and now playing
    bool& airPlayActive() { return e.airPlayActive_; }
    bool& airPlayServedMasterToReceiver() { return e.airPlayServedMasterToReceiver_; }
    bool& externalPlaybackEdgeHeld() { return e.externalPlaybackEdgeHeld_; }
    const platform::MediaDictionary& pendingVideoNowPlayingInfo() const { return e.pendingVideoNowPlayingInfo_; }
    const platform::MediaDictionary& pendingAudioNowPlayingInfo() const { return e.pendingAudioNowPlayingInfo_; }
    bool& sessionPreservingReloadInFlight() { return e.sessionPreservingReloadInFlight_; }
    std::set<std::string>& airPlayReceiversRefusingHDRMaster() { return e.airPlayReceiversRefusingHDRMaster_; }
    platform::TaskHandle<>& airPlayProgressWatchdog() { return e.airPlayProgressWatchdog_; }

    // -- diagnostics and recording
    std::shared_ptr<HLSVideoEngine> nativeVideoSession() const { return e.nativeVideoSession_; }
    std::shared_ptr<SoftwarePlaybackHost> softwareHost() const { return e.softwareHost_; }
    std::vector<int> scrubThumbnailSegments() const {
        std::vector<int> indices;
        for (const auto& entry : e.scrubThumbnailExtractors_) indices.push_back(entry.first);
        return indices;
    }
    std::vector<std::weak_ptr<FrameExtractor>> scrubThumbnailExtractors() const {
        std::vector<std::weak_ptr<FrameExtractor>> extractors;
        for (const auto& entry : e.scrubThumbnailExtractors_) extractors.push_back(entry.second);
        return extractors;
    }
    bool audioDelayReanchorInFlight() const { return e.audioDelayReanchorInFlight_; }
    void setLoadedOptionsForTest(LoadOptions options) { e.setLoadedOptions(std::move(options)); }
    bool memoryProbeRunning() const { return static_cast<bool>(e.memoryProbeTask_); }
    bool placementVerificationRunning() const {
        return static_cast<bool>(e.placementVerificationTask_) && !e.placementVerificationTask_.isFinished();
    }
    bool audibleReadbackRunning() const { return static_cast<bool>(e.audibleReadbackTask_); }
    double& checkedRangeSkewForTesting() { return e.checkedRangeSkewForTesting_; }
    double& liveItemAxisOffsetSeconds() { return e.liveItemAxisOffsetSeconds_; }
    std::optional<std::chrono::system_clock::time_point>& liveRejoinAuditUntil() { return e.liveRejoinAuditUntil_; }

    // -- live edge and outages
    std::optional<LiveWindow>& liveWindow() { return e.liveWindow_; }
    PlaybackClock& playbackClock() { return *e.clock_; }
    void setLoadedOptions(const LoadOptions& options) { e.setLoadedOptions(options); }
    void setLive(bool live) { write(e.isLive, live); }
    void updateLiveEdgeVerdict(double edge) { e.updateLiveEdgeVerdict(edge); }
    void applyLiveResumeClamp() { e.applyLiveResumeClamp(); }
    bool liveOutageWindowExpired() { return e.liveOutageWindowExpired(); }
    void endLiveOutageWait() { e.endLiveOutageWait(); }
    void hostEndFailureSink(int count) { e.hostEndFailureSink(count); }
    void hostEndOfMediaSink() { e.hostEndOfMediaSink(); }
    bool liveOutageSourceGivenUp() const { return e.liveOutageSourceGivenUp_; }
    bool liveOutageWatchRunning() const {
        return static_cast<bool>(e.liveOutageResumeWatcher_) && !e.liveOutageResumeWatcher_.isFinished();
    }
    platform::TaskHandle<>& itemDeathConfirmTask() { return e.itemDeathConfirmTask_; }
    double liveBehindWhenLastAdvancing() const { return e.liveBehindWhenLastAdvancing_; }
    const std::shared_ptr<IOReader>& customReader() const { return e.customReader_; }

    // -- audio tap and Atmos
    platform::TaskHandle<>& atmosConfirmationTask() { return e.atmosConfirmationTask_; }
    std::shared_ptr<Demuxer>& atmosConfirmationDemuxer() { return e.atmosConfirmationDemuxer_; }
    std::set<std::int32_t>& confirmedAtmosStreamIndices() { return e.confirmedAtmosStreamIndices_; }
    std::optional<platform::URL>& confirmedAtmosSource() { return e.confirmedAtmosSource_; }
    void publishAudioTracksForAtmos(std::vector<TrackInfo> tracks) {
        e.publishAudioTracks(std::move(tracks), std::nullopt);
    }
    void setLoadedOptionsForTap(const LoadOptions& options) { e.setLoadedOptions(options); }
    void setBackendForTap(PlaybackBackend backend) { e.setPlaybackBackend(backend); }
    void setRenderedPositionForTap(double seconds) { e.renderedPositionMirror_->setValue(seconds); }
    std::shared_ptr<AudioTapController>& audioTapController() { return e.audioTapController_; }

private:
    HalvexEngine& e;
};

}  // namespace halvex
