// External tracks and sidecar files: the registry and its ids, the sidecar decode of each channel
// (published only while still wanted), and the native store fill of external tracks.
#include <algorithm>
#include <exception>

#include "HalvexEngine/io/CredentialHeaders.h"
#include "HalvexEngine/log/EngineLog.h"
#include "HalvexEngine/model/LoadOptions.h"
#include "HalvexEngine/subtitles/SubtitleDecoder.h"
#include "HalvexEngine/subtitles/session/SubtitleSession.h"
#include "Platform/Concurrency/CancellationHandler.h"
#include "Platform/Concurrency/MainExecutor.h"

namespace halvex {

namespace {

// Everything one decode needs, held by value, so the coroutine can run on after the call that
// built it has returned and reads no session state until it publishes.
struct SidecarJob {
    platform::URL url;
    SubtitleDecoder::HTTPHeaders headers;
    bool keepMarkup = false;
    std::optional<std::int32_t> streamIndex;
    std::optional<long> externalID;
    SubtitleChannel channel = SubtitleChannel::primary;
};

// A decode started from a bare URL has no track id and may have no stream index, so its log lines
// read "id=- stream=auto".
std::string idText(const std::optional<long>& id) { return id ? std::to_string(*id) : std::string("-"); }
std::string streamText(const std::optional<std::int32_t>& stream) {
    return stream ? std::to_string(*stream) : std::string("auto");
}

// Decodes off the main executor; publishes back on it when still wanted.
platform::Task<void> runSidecarDecode(std::weak_ptr<SubtitleSession> weak, SidecarJob job) {
    // Left unset when no stream was asked for, which is different from an empty list; a
    // streamIndex of 2 becomes the one-entry list {2}.
    std::optional<std::vector<std::optional<std::int32_t>>> streams;
    if (job.streamIndex) streams = std::vector<std::optional<std::int32_t>>{job.streamIndex};
    // Shared between the decoder and the cancellation handler: cancelling the task only reaches a
    // running decode through this flag.
    auto flag = std::make_shared<SubtitleDecoder::CancelFlag>();
    std::vector<SidecarDecodeResult> results;
    std::string failure;
    try {
        auto decode = SubtitleDecoder::decode(job.url, job.headers, job.keepMarkup, std::move(streams), flag);
        auto guarded = platform::withTaskCancellationHandler(std::move(decode), [flag] { flag->cancel(); });
        results = co_await std::move(guarded);
        // An empty result is turned into a failure here, so results.front() further down is valid
        // whenever failure is empty.
        if (results.empty()) throw SubtitleDecoderError::noSubtitleStream();
    } catch (const std::exception& error) {
        failure = error.what();
        // The text doubles as the error marker. An exception with an empty message would otherwise
        // pass for success and lead to reading results that were never filled.
        if (failure.empty()) failure = "unknown error";
    }
    const bool primary = job.channel == SubtitleChannel::primary;
    // Logged before the check whether the result is still wanted, so the failure of a cancelled or
    // replaced decode also shows in the log.
    if (!failure.empty()) {
        EngineLog::emit(std::string(primary ? "[HalvexEngine] sidecar decode failed: "
                                            : "[HalvexEngine] secondary sidecar decode failed: ") +
                        failure);
    }
    // Only a weak pointer is held across the wait, so a running decode does not keep the session
    // alive.
    auto session = weak.lock();
    // A cancelled job must leave without touching the loading flag as well as the cues: by then
    // the flag can belong to the decode that replaced it, and clearing it would end that one's
    // loading state too early.
    if (!session || platform::isCancelled() || !session->isChannelActive(job.channel)) co_return;
    // A failure ends the loading state only. The channel stays active with the empty cue list that
    // was set when the decode started.
    if (!failure.empty()) {
        (primary ? session->isLoadingSubtitles : session->isLoadingSecondarySubtitles) = false;
        co_return;
    }
    auto& first = results.front();
    if (!primary) {
        session->secondarySubtitleCues = std::move(first.cues);
        session->isLoadingSecondarySubtitles = false;
        co_return;
    }
    // Count and copy are taken before the move below, after which first.cues can no longer be
    // relied on; the copy goes to the OCR fill and the count to the log.
    const auto count = first.cues.size();
    auto ocrCues = first.cues;
    session->subtitleCues = std::move(first.cues);
    session->sidecarASSHeader = first.assHeader;
    session->isLoadingSubtitles = false;
    EngineLog::emit("[HalvexEngine] overlay fed by sidecar decode: id=" + idText(job.externalID) +
                    " stream=" + streamText(job.streamIndex) + " (" + std::to_string(count) + " cues)");
    session->startSubtitleOCRSidecarFill(job.externalID, std::move(ocrCues));
}

// Runs the jobs strictly one after another and looks for cancellation before each. The vector is
// taken by value so that it lives in the coroutine across the waits.
platform::Task<void> runFillJobs(std::vector<ExternalSubtitleFillJob> jobs) {
    for (auto& job : jobs) {
        if (platform::isCancelled()) co_return;
        auto fill = ExternalSubtitleFillJob::fillExternalNativeStores(std::move(job));
        co_await std::move(fill);
    }
}

}  // namespace

// Headers given by the caller win outright, even an empty set, which therefore means "send none".
// Only when nothing was given are they derived from the headers of the current load, its URL and
// the target; with no load there are none.
SubtitleSession::HTTPHeaders SubtitleSession::sidecarRequestHeaders(const platform::URL& url,
                                                                    const std::optional<HTTPHeaders>& given) const {
    if (given) return *given;
    const auto loaded = host_.loadedURL();
    if (!loaded) return {};
    return loadHeadersForTarget(host_.loadedOptions().httpHeaders, *loaded, url);
}

// The ordinal only grows until resetForLoad, so an id freed by removal is not handed out again
// within a load. The first track gets firstExternalTrackID and number 1, the next
// firstExternalTrackID + 1 and number 2. The registry is filled before the list is published, so a
// listed id can already be selected.
TrackInfo SubtitleSession::registerExternalSubtitleTrack(const ExternalSubtitleTrack& track) {
    const long ordinal = nextExternalSubtitleOrdinal_++;
    const long id = TrackInfo::firstExternalTrackID + ordinal;
    externalSubtitleRegistry_.insert_or_assign(id, track);
    TrackInfo info = track.trackInfo(id, ordinal + 1);
    subtitleTracks.modify([&](auto& tracks) { tracks.push_back(info); });
    return info;
}

// A track added after loading still gets its chance at the automatic choice, which does nothing if
// subtitles are on or the host has already acted. A duration of zero or less is passed as no
// limit.
TrackInfo SubtitleSession::addExternalSubtitleTrack(const ExternalSubtitleTrack& track) {
    TrackInfo info = registerExternalSubtitleTrack(track);
    const double duration = host_.duration();
    autoSelectPreferredSubtitle(host_.sourceTime(), duration > 0 ? std::optional<double>(duration) : std::nullopt);
    return info;
}

// Ids not in the registry, embedded tracks among them, are ignored. If the removed track was
// showing, the clear call also marks a host action, so no other track is chosen automatically in
// its place during this load.
void SubtitleSession::removeExternalSubtitleTrack(long id) {
    if (!externalSubtitleRegistry_.erase(id)) return;
    subtitleTracks.modify([&](auto& tracks) {
        tracks.erase(std::remove_if(tracks.begin(), tracks.end(), [&](const TrackInfo& t) { return t.id == id; }),
                     tracks.end());
    });
    if (activeSubtitleTrackIndex.get() == id) clearSubtitle();
    if (activeSecondaryExternalSubtitleTrackID_ == id) clearSecondarySubtitle();
}

void SubtitleSession::startSidecarDecode(const platform::URL& url, std::optional<HTTPHeaders> httpHeaders,
                                         std::optional<long> externalID, std::optional<std::int32_t> streamIndex) {
    cancelSidecarTask();
    // Must come before the reset to -1 below, because it reports the embedded stream being
    // replaced.
    EngineLog::emit("[HalvexEngine] sidecar decode start: id=" + idText(externalID) +
                    " stream=" + streamText(streamIndex) +
                    " replacing embedded stream=" + std::to_string(activeEmbeddedSubtitleStreamIndex_));
    releaseSubtitleDrainChannel(SubtitleChannel::primary, SubtitleDrainStopReason::sidecarSelected);
    activeEmbeddedSubtitleStreamIndex_ = -1;
    // Empty for a sidecar selected by URL alone: the channel is then active without any track
    // index.
    activeSubtitleTrackIndex = externalID;
    loadedSidecarURL_ = url;
    isSubtitleActive = true;
    subtitleCues = std::vector<SubtitleCue>{};
    resetGate(SubtitleChannel::primary);
    sidecarASSHeader = std::nullopt;
    isLoadingSubtitles = true;
    // Keeps the headers as given, absent ones included; the resolved set goes only into the job.
    loadedSidecarHeaders_ = httpHeaders;
    const auto& options = host_.loadedOptions();
    SidecarJob job{url,
                   sidecarRequestHeaders(url, httpHeaders),
                   options.preserveASSMarkup,
                   streamIndex,
                   externalID,
                   SubtitleChannel::primary};
    // The weak pointer is only usable when a shared_ptr owns the session, as make() arranges.
    // Without that the lock would fail and the decode would publish nothing.
    sidecarTask_ = platform::spawn(platform::mainExecutor(), runSidecarDecode(weak_from_this(), std::move(job)));
}

// Unlike the primary version this neither cancels the previous decode nor releases the drain
// channel; both callers do so first. A new caller has to do the same, or two sources could write
// to one cue list.
void SubtitleSession::startSecondarySidecarDecode(const platform::URL& url, std::optional<HTTPHeaders> httpHeaders,
                                                  std::optional<std::int32_t> streamIndex) {
    loadedSecondarySidecarURL_ = url;
    loadedSecondarySidecarHeaders_ = httpHeaders;
    isSecondarySubtitleActive = true;
    secondarySubtitleCues = std::vector<SubtitleCue>{};
    resetGate(SubtitleChannel::secondary);
    isLoadingSecondarySubtitles = true;
    // Markup is never kept on this channel, and no id is passed because the secondary publish path
    // does not use one.
    SidecarJob job{url,          sidecarRequestHeaders(url, httpHeaders),
                   false,        streamIndex,
                   std::nullopt, SubtitleChannel::secondary};
    secondarySidecarTask_ = platform::spawn(platform::mainExecutor(),
                                            runSidecarDecode(weak_from_this(), std::move(job)));
}

// Safe to repeat after the tracks or stores change: the earlier fill is cancelled and the job list
// is built afresh. The old handle is dropped before the early return, so with no jobs there is no
// stale task left.
void SubtitleSession::startExternalNativeStoreFill() {
    if (externalNativeStoreFillTask_) externalNativeStoreFillTask_->cancel();
    externalNativeStoreFillTask_.reset();
    auto jobs = ExternalSubtitleFillJob::externalSubtitleFillJobs(nativeSubtitleTrackTable, externalSubtitleRegistry_,
                                                                  host_.nativeSubtitleCueStores(),
                                                                  host_.loadedOptions().httpHeaders, host_.loadedURL());
    if (jobs.empty()) return;
    externalNativeStoreFillTask_ = platform::spawn(platform::mainExecutor(), runFillJobs(std::move(jobs)));
}

// Runs the same sequence for a caller that owns the task. It is not stored in
// externalNativeStoreFillTask_, so stop() and resetForLoad() do not cancel it.
platform::Task<void> SubtitleSession::runExternalSubtitleFillJobs(std::vector<ExternalSubtitleFillJob> jobs) {
    return runFillJobs(std::move(jobs));
}

}  // namespace halvex
