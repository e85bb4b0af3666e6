/*
 * Wraps a reference to one engine and forwards to it, so it holds no engine state of its own and
 * two wrappers around the same engine see the same values. Accessors that return a mutable
 * reference let a test change a field in place, and nothing that depends on the field runs because
 * of it. Those that return a value or a const reference only let it look. The others call the
 * engine's own operations, so the real logic runs on whatever state was arranged before. No lock
 * is taken here, so calls belong on the thread that drives the engine.
 */
#pragma once
// The facade suites' window into HalvexEngine's stored fields: arranging a state the public
// operations reach only through a real load (a host in place, a stashed seek, open seek slots)
// and reading what an operation did to them. Tests only.
#include <memory>
#include <utility>

#include "HalvexEngine/HalvexEngine+LoadPending.h"
#include "HalvexEngine/HalvexEngine.h"
#include "HalvexEngine/facade/ExternalPlayback.h"
#include "HalvexEngine/subtitles/session/SubtitleSession.h"

namespace halvex {

class HalvexEngineTestAccess {
public:
    // Borrows the engine without owning it: the engine must outlive this object and any reference
    // taken from it.
    explicit HalvexEngineTestAccess(HalvexEngine& engine) : e(engine) {}

    // Writes a published value without its follow-up work (the plain ones and the raw store of the
    // six with follow-ups).
    template <class T, class V>
    static void write(EnginePublished<T>& field, V&& value) {
        // V is deduced apart from T, so a test may pass anything T can be constructed from: 3
        // given to a field of double is stored as 3.0. The conversion is explicit, so it also
        // narrows without a warning: 2.9 given to a field of int is stored as 2.
        field.set(T(std::forward<V>(value)));
    }
    template <class T, class V>
    static void writeRaw(FollowedPublished<T>& field, V&& value) {
        // Whatever the follow-up would have updated keeps its old value, so a test that relies on
        // such state has to arrange it separately.
        field.storeWithoutFollowUp(T(std::forward<V>(value)));
    }

    // Publishes the failure a load ended with, as the load does.
    void failLoad(std::exception_ptr error) { HalvexEngine::Pending::failLoad(e, std::move(error)); }

    // To compare before and after an operation, copy this into a plain variable. A variable
    // declared as a reference follows the field, and the comparison would then always find the two
    // equal.
    std::uint64_t& loadGeneration() { return e.loadGeneration_; }
    std::uint64_t& seekEventCounter() { return e.seek_.seekEventCounter; }
    std::optional<HalvexEngine::PendingPreReadySeek>& pendingPreReadySeek() { return e.seek_.pendingPreReadySeek; }
    // The in-flight flags, their targets and the tickets are separate fields. Setting one leaves
    // the others alone, so a test that opens a slot sets each part the operation under test will
    // read.
    bool& programmaticSeekInFlight() { return e.seek_.programmaticSeekInFlight; }
    bool& nativeScrubSeekInFlight() { return e.seek_.nativeScrubSeekInFlight; }
    bool& deferredSeekInFlight() { return e.seek_.deferredSeekInFlight; }
    std::optional<double>& programmaticSeekTarget() { return e.seek_.programmaticSeekTarget; }
    std::optional<double>& nativeScrubSeekTarget() { return e.seek_.nativeScrubSeekTarget; }
    std::optional<double>& deferredSeekTarget() { return e.seek_.deferredSeekTarget; }
    // The engine maps the slot to its ticket, and the reference is to that stored optional:
    // assigning fills the slot's ticket, and reset() empties it.
    std::optional<HalvexEngine::SeekTicket>& ticket(HalvexEngine::SeekSlot slot) { return e.seekTicket(slot); }
    std::optional<HalvexEngine::PendingScrubLanding>& pendingScrubLanding() { return e.seek_.pendingScrubLanding; }
    bool& hasTransportRolled() { return e.readiness_.hasTransportRolled; }
    ReaderNetworkPhase readerStall() const { return e.source_.readerStall; }
    std::shared_ptr<SideReaderLinkGate>& sideReaderLinkGate() { return e.subtitles_.sideReaderLinkGate; }
    // Assigning swaps the pointer and nothing more. What a host would report can be fed in by hand
    // through hostRenderedTimeSink(), hostEndFailureSink() and hostEndOfMediaSink().
    std::shared_ptr<NativeAVPlayerHost>& nativeHost() { return e.nativeHost_; }
    std::shared_ptr<SoftwarePlaybackHost>& softwareHost() { return e.softwareHost_; }
    std::shared_ptr<AudioPlaybackHost>& audioHost() { return e.audioRoute_.audioHost; }
    std::shared_ptr<AudioAVPlayerHost>& audioAVPlayerHost() { return e.audioRoute_.audioAVPlayerHost; }
    bool& audioAVPlayerActive() { return e.audioRoute_.audioAVPlayerActive; }
    std::shared_ptr<HLSVideoEngine>& nativeVideoSession() { return e.nativeVideoSession_; }
    std::shared_ptr<IOReader>& customReader() { return e.source_.customReader; }
    bool& isCustomSource() { return e.source_.isCustomSource; }
    bool& customSourceIsSeekable() { return e.source_.customSourceIsSeekable; }
    std::optional<platform::URL>& loadedURL() { return e.source_.loadedURL; }
    std::optional<int>& activeDiscTitleID() { return e.source_.activeDiscTitleID; }
    double& sourceStartSeconds() { return e.source_.sourceStartSeconds; }
    platform::Clock::Duration& stallRecoveryWindowUntil() { return e.recovery_.stallRecoveryWindowUntil; }
    int& stallRecoveryReasserts() { return e.recovery_.stallRecoveryReasserts; }
    // Setting the value through the pointer reaches everyone who shares this mirror. Replacing the
    // pointer changes only the engine's copy, and earlier holders stay on the old object.
    std::shared_ptr<AtomicBool>& playIntentMirror() { return e.mirrors_.playIntentMirror; }
    std::shared_ptr<AtomicOptionalDouble>& recoverySeekTargetMirror() { return e.seek_.recoverySeekTargetMirror; }
    std::optional<double>& pendingRecoverySeekClockTarget() { return e.seek_.pendingRecoverySeekClockTarget; }
    bool& isBackgrounded() { return e.background_.isBackgrounded; }
    bool& resumeAfterInterruption() { return e.background_.resumeAfterInterruption; }
    std::optional<BackgroundTeardownSelection>& backgroundTeardownSelection() {
        return e.background_.backgroundTeardownSelection;
    }
    std::uint64_t backgroundGraceAssertion() const { return e.background_.backgroundGraceAssertion; }
    // Tells whether the handle holds a task, not whether that task is still going: one that has
    // finished counts until the handle is cleared.
    bool graceWindowArmed() const { return static_cast<bool>(e.background_.backgroundGraceTask); }
    std::optional<float>& desiredRate() { return e.transport_.desiredRate; }
    std::optional<float>& desiredVolume() { return e.transport_.desiredVolume; }
    bool& nextLoadRequestsInPlaceItemHandover() { return e.reload_.nextLoadRequestsInPlaceItemHandover; }
    std::vector<HalvexEngine::BoundSurface>& boundSurfaces() { return e.views_.boundSurfaces; }
    std::vector<HalvexEngine::SecondsRange>& residentPlaylistRanges() { return e.views_.residentPlaylistRanges; }
    PresentationAxisMap& presentationAxis() { return e.axis_.presentationAxis; }
    double& nativeClockSeconds() { return e.axis_.nativeClockSeconds; }
    bool& displayAxisIsItemAxis() { return e.axis_.displayAxisIsItemAxis; }
    double& sourcePresentationOrigin() { return e.axis_.sourcePresentationOrigin; }
    bool& startupContinuesAcrossReroute() { return e.startupContinuesAcrossReroute_; }
    std::uint64_t& startupGeneration() { return e.startupGeneration_; }
    double& sourceVideoPixelAspectRatio() { return e.sourceFacts_.sourceVideoPixelAspectRatio; }
    // Const because the engine's own operations are meant to move the gate. The reference stays
    // tied to the live object, so a later read through it shows what an operation changed.
    const ItemDeathReviveGate& itemDeathReviveGate() const { return e.recovery_.itemDeathReviveGate; }
    const ItemDeathReviveGate& stallReloadReviveGate() const { return e.recovery_.stallReloadReviveGate; }
    RerouteVerdictMemory& rerouteVerdictMemory() { return e.recovery_.rerouteVerdictMemory; }
    const NativeLegibleDeselectPin& nativeLegibleDeselectPinBurst() const {
        return e.subtitles_.nativeLegibleDeselectPinBurst;
    }
    const SubtitleDeliveryStatement::EventBudget& subtitleCueDiagnosticBudget() const {
        // Goes through the session object, which must exist by the time this is called.
        return e.subtitleSession_->subtitleCueDiagnosticBudget();
    }
    // Lets a test work out its cue times from the constant in use instead of repeating the number.
    double subtitleCueRetentionSeconds() const { return SubtitleSession::cueRetentionSeconds; }
    std::int32_t activeEmbeddedSubtitleStreamIndex() const {
        return e.subtitleSession_->activeEmbeddedSubtitleStreamIndex();
    }
    int liveAcceptedItemGeneration() const { return e.liveAxis_.liveAcceptedItemGeneration; }
    std::size_t lifecycleObserverCount() const { return e.lifecycleObservers_->count(); }
    platform::TaskHandle<>& audioSessionCategoryTask() { return e.audioSession_.audioSessionCategoryTask; }
    platform::TaskHandle<>& audioSessionDeactivationTask() { return e.audioSession_.audioSessionDeactivationTask; }

    // -- subtitles

    // -- external playback and now playing
    bool& airPlayActive() { return e.externalPlayback_->airPlayActive_; }
    bool& airPlayServedMasterToReceiver() { return e.externalPlayback_->airPlayServedMasterToReceiver_; }
    bool& externalPlaybackEdgeHeld() { return e.externalPlayback_->externalPlaybackEdgeHeld_; }
    const platform::MediaDictionary& pendingVideoNowPlayingInfo() const {
        return e.nowPlaying_.pendingVideoNowPlayingInfo;
    }
    const platform::MediaDictionary& pendingAudioNowPlayingInfo() const {
        return e.nowPlaying_.pendingAudioNowPlayingInfo;
    }
    bool& sessionPreservingReloadInFlight() { return e.reload_.sessionPreservingReloadInFlight; }
    std::set<std::string>& airPlayReceiversRefusingHDRMaster() {
        return e.externalPlayback_->airPlayReceiversRefusingHDRMaster_;
    }
    platform::TaskHandle<>& airPlayProgressWatchdog() { return e.externalPlayback_->airPlayProgressWatchdog_; }

    // -- diagnostics and recording
    std::shared_ptr<HLSVideoEngine> nativeVideoSession() const { return e.nativeVideoSession_; }
    // Chosen when the access object is const. It returns a shared owner, so a result that is kept
    // holds the host alive after the engine has let go of it.
    std::shared_ptr<SoftwarePlaybackHost> softwareHost() const { return e.softwareHost_; }
    std::vector<int> scrubThumbnailSegments() const {
        std::vector<int> indices;
        // Both thumbnail readers walk the same container in its own order, so entry i here belongs
        // to entry i of scrubThumbnailExtractors() as long as nothing changes between the two
        // calls.
        for (const auto& entry : e.scrubThumbnails_.scrubThumbnailExtractors) indices.push_back(entry.first);
        return indices;
    }
    std::vector<std::weak_ptr<FrameExtractor>> scrubThumbnailExtractors() const {
        std::vector<std::weak_ptr<FrameExtractor>> extractors;
        // Weak pointers add no owner, so a test can keep them and see them expire once the last
        // owner drops an extractor. Shared ones would keep alive the very objects being watched.
        for (const auto& entry : e.scrubThumbnails_.scrubThumbnailExtractors) extractors.push_back(entry.second);
        return extractors;
    }
    bool audioDelayReanchorInFlight() const { return e.audioDelay_.audioDelayReanchorInFlight; }
    void setLoadedOptionsForTest(LoadOptions options) { e.setLoadedOptions(std::move(options)); }
    bool memoryProbeRunning() const { return static_cast<bool>(e.telemetry_.memoryProbeTask); }
    bool placementVerificationRunning() const {
        // Both checks are needed: no task gives false without asking isFinished(), a running one
        // gives true, a finished one false. memoryProbeRunning() and audibleReadbackRunning() test
        // only the handle and stay true for a finished task.
        return static_cast<bool>(e.telemetry_.placementVerificationTask) &&
               !e.telemetry_.placementVerificationTask.isFinished();
    }
    bool audibleReadbackRunning() const { return static_cast<bool>(e.telemetry_.audibleReadbackTask); }
    double& checkedRangeSkewForTesting() { return e.telemetry_.checkedRangeSkewForTesting; }
    // The native host's rendered-time report, as its subscription delivers it.
    void hostRenderedTimeSink(double rendered) { e.hostRenderedTimeSink(rendered); }
    double& liveItemAxisOffsetSeconds() { return e.liveAxis_.liveItemAxisOffsetSeconds; }
    std::optional<platform::Clock::Duration>& liveRejoinAuditUntil() { return e.liveAxis_.liveRejoinAuditUntil; }

    // -- live edge and outages
    std::optional<LiveWindow>& liveWindow() { return e.live_.liveWindow; }
    PlaybackClock& playbackClock() { return *e.clock_; }
    void setLoadedOptions(const LoadOptions& options) { e.setLoadedOptions(options); }
    // Changes only the published flag. The live window is separate and is set through
    // liveWindow().
    void setLive(bool live) { write(e.isLive, live); }
    void updateLiveEdgeVerdict(double edge) { e.updateLiveEdgeVerdict(edge); }
    void applyLiveResumeClamp() { e.applyLiveResumeClamp(); }
    bool liveOutageWindowExpired() { return e.liveOutageWindowExpired(); }
    void endLiveOutageWait() { e.endLiveOutageWait(); }
    void hostEndFailureSink(int count) { e.hostEndFailureSink(count); }
    void hostEndOfMediaSink() { e.hostEndOfMediaSink(); }
    bool liveOutageSourceGivenUp() const { return e.live_.liveOutageSourceGivenUp; }
    bool liveOutageWatchRunning() const {
        // As for the placement check, a watcher that has run to its end no longer counts as
        // running.
        return static_cast<bool>(e.live_.liveOutageResumeWatcher) && !e.live_.liveOutageResumeWatcher.isFinished();
    }
    platform::TaskHandle<>& itemDeathConfirmTask() { return e.recovery_.itemDeathConfirmTask; }
    double liveBehindWhenLastAdvancing() const { return e.live_.liveBehindWhenLastAdvancing; }
    // Unlike the const softwareHost(), this returns a reference and adds no owner, so looking at
    // the reader does not prolong its life.
    const std::shared_ptr<IOReader>& customReader() const { return e.source_.customReader; }

    // -- audio tap and Atmos
    platform::TaskHandle<>& atmosConfirmationTask() { return e.atmos_.atmosConfirmationTask; }
    std::shared_ptr<Demuxer>& atmosConfirmationDemuxer() { return e.atmos_.atmosConfirmationDemuxer; }
    std::set<std::int32_t>& confirmedAtmosStreamIndices() { return e.atmos_.confirmedAtmosStreamIndices; }
    std::optional<platform::URL>& confirmedAtmosSource() { return e.atmos_.confirmedAtmosSource; }
    void publishAudioTracksForAtmos(std::vector<TrackInfo> tracks) {
        // Goes through the engine's publishing operation instead of writing the track list, so the
        // work tied to publishing happens too.
        e.publishAudioTracks(std::move(tracks), std::nullopt);
    }
    void setLoadedOptionsForTap(const LoadOptions& options) { e.setLoadedOptions(options); }
    void setBackendForTap(PlaybackBackend backend) { e.setPlaybackBackend(backend); }
    // Writes into the existing mirror, so whoever already shares it sees the position. It does not
    // pass through hostRenderedTimeSink(), so that handler's work does not run.
    void setRenderedPositionForTap(double seconds) { e.mirrors_.renderedPositionMirror->setValue(seconds); }
    std::shared_ptr<AudioTapController>& audioTapController() { return e.audioTap_.audioTapController; }

private:
    // A const member function can still change the engine through this reference. What keeps the
    // read-only accessors read-only is their return type, so a new one should return a value or a
    // const reference.
    HalvexEngine& e;
};

}  // namespace halvex
