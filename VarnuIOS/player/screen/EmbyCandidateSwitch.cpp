#include "VarnuIOS/player/screen/EmbyCandidateSwitch.h"

#include "Platform/Concurrency/CancellationError.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Text.h"
#include "VarnuIOS/emby/EmbyClient.h"
#include "VarnuIOS/emby/library/EmbyModel.h"
#include "VarnuIOS/emby/model/EmbyDiscIndex.h"
#include "VarnuIOS/emby/model/EmbyPlayerPreferences.h"
#include "VarnuIOS/emby/model/ZeroRerid.h"
#include "VarnuIOS/player/EmbyStreamCarryover.h"
#include "VarnuIOS/player/HalvexPlaybackController.h"
#include "VarnuIOS/player/HalvexPlaybackHost.h"
#include "VarnuIOS/player/screen/EmbyPlayerSessionSupport.h"

namespace varnu {

using platform::Task;

std::int64_t candidateAudioIndex(const std::optional<EmbyPlaybackStream>& selected,
                                 const std::vector<EmbyPlaybackStream>& streams) {
    if (selected) {
        if (auto match = bestMatch(*selected, streams)) return *match;
    }
    for (const auto& stream : streams) {
        if (stream.isDefault) return stream.index;
    }
    return streams.empty() ? -1 : streams.front().index;
}

std::int64_t candidateSubtitleIndex(const EmbyContentPlaybackPreference& preference,
                                    const std::optional<EmbyPlaybackStream>& selected,
                                    const std::vector<EmbyPlaybackStream>& streams) {
    if (preference.subtitleSelectionStored && preference.subtitleStreamIndex < 0) return -1;
    if (selected) {
        if (auto match = bestMatch(*selected, streams)) return *match;
    }
    if (auto carried = carriedStreamIndex(preference.subtitleStreamIndex, streams, preference.subtitleSelectionStored))
        return *carried;
    return -1;
}

bool isDiscImageItem(const EmbyMediaItem& item) {
    std::string path = platform::lowercased(item.path);
    std::replace(path.begin(), path.end(), '\\', '/');
    std::string container = platform::lowercased(item.container.substr(0, item.container.find(',')));
    if (container.empty()) {
        const auto slash = path.rfind('/');
        const auto dot = path.rfind('.');
        if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) container = path.substr(dot + 1);
    }
    return EmbyDiscIndex::isDiscSource(path, container, item.videoType);
}

namespace {

// The subtitle the candidate shows: the chosen track, or none when the member turned them off.
void switchApplyCandidateSubtitle(HalvexPlaybackController& controller, std::int64_t index) {
    if (!controller.engine) return;
    if (index < 0) controller.engine->clearSubtitle();
    else controller.engine->selectSubtitleTrack(static_cast<int>(index));
}

std::map<std::string, std::string> switchGatewayHeaders(const EmbySession& session) {
    return embyStreamRequestHeaders(session);
}

// The playable form of `source` on the session's route: through the local gateway when the
// member's settings and the cache allow it, else unchanged.
Task<EmbyPlaybackSource> switchThroughGateway(std::shared_ptr<EmbyModel> model, EmbyPlaybackSource source,
                                              EmbyMediaItem item, EmbySession session) {
    const EmbyPlayerPreferences normalized = model->preferences->normalized();
    if (!normalized.localPrecacheEnabled || !model->localPrecacheState->remoteAllowed) co_return source;
    EmbyPlaybackSource routed = co_await model->localGatewaySource(std::move(source), std::move(item),
                                                                   normalized.localPrecacheSizeMB,
                                                                   switchGatewayHeaders(session),
                                                                   switchGatewayProbeSeconds);
    co_return routed;
}

EmbySession switchRequiredSession(const EmbyModel& model, const EmbyRoute& route) {
    if (!*model.session) throw ZeroRerid::message("请先连接 Emby");
    return routeAdjustedSession(**model.session, route);
}

// The answer narrowed to the version with `mediaSourceID` (the first one when it is empty), with
// the answer's markers; the answer itself when no version matches.
EmbyPlaybackSource switchSameVersion(const EmbyPlaybackSource& answer, const std::string& mediaSourceID) {
    for (const auto& variant : answer.variants) {
        if (!mediaSourceID.empty() && variant.mediaSourceID != mediaSourceID) continue;
        EmbyPlaybackSource chosen = variant.playbackSource(answer);
        chosen.markers = answer.markers;
        return chosen;
    }
    return answer;
}

void switchRequireComplete(const EmbyPlaybackSource& source) {
    if (source.mediaSourceID.empty() || source.playSessionID.empty())
        throw ZeroRerid::message("新线路没有返回完整的播放信息");
}

bool switchNeedsServerAudio(const std::exception_ptr& error) {
    return platform::localizedDescription(error).find("音频需要服务器转码") != std::string::npos;
}

// The server audio transcoding retry: playback information with the second device profile on the
// verification route, the wanted version, carried, without disc index, through the gateway, then
// one more preparation. Sets `verified` and `loadPreference` to what it prepared.
Task<std::shared_ptr<HalvexPlaybackController>> switchServerAudioRetry(
    std::shared_ptr<EmbyModel> model, std::shared_ptr<HalvexPlaybackHost> host, const EmbyCandidateRequest& request,
    EmbyPlaybackSource& verified, EmbyContentPlaybackPreference& loadPreference,
    const std::function<void(const std::string&)>& message) {
    const std::string wanted = request.source.mediaSourceID;
    const EmbySession session = switchRequiredSession(*model, request.route);
    const bool hdr = indicatesHDR(nullptr, request.item) != DynamicRangeClass::sdr;
    EmbyPlaybackSource answer = co_await model->client()->playbackSource(session, request.item, hdr, true,
                                                                         switchPlaybackInfoTimeoutSeconds, false);
    EmbyPlaybackSource source = switchSameVersion(answer, wanted);
    switchRequireComplete(source);
    source = carriedOver(source, request.route, *model->routes);
    model->discIndexStatus = std::string("原盘使用 Emby 直链");
    source = source.applyingDiscIndex(std::nullopt);
    EmbyPlaybackSource routed = co_await switchThroughGateway(model, std::move(source), request.item, session);
    routed.markers = request.source.markers;
    verified = routed;
    loadPreference = request.preference;
    loadPreference.audioStreamIndex = candidateAudioIndex(request.audio, verified.audioStreams());
    loadPreference.subtitleStreamIndex = candidateSubtitleIndex(request.preference, request.subtitle,
                                                                verified.subtitleStreams());
    message("正在验证新线路的服务器音频转码…");
    auto candidate = co_await host->prepareCandidate(verified, embyStreamRequestHeaders(*model->session),
                                                     request.positionMilliseconds, loadPreference,
                                                     candidatePreparationLimit);
    co_return candidate;
}

}  // namespace

Task<EmbyVerifiedCandidate> verifyEmbyCandidate(std::shared_ptr<EmbyModel> model,
                                                std::shared_ptr<HalvexPlaybackHost> host, EmbyCandidateRequest request,
                                                std::function<void(const std::string&)> message) {
    EmbyPlaybackSource verified = request.source;
    EmbyContentPlaybackPreference loadPreference = request.preference;
    loadPreference.audioStreamIndex = candidateAudioIndex(request.audio, verified.audioStreams());
    loadPreference.subtitleStreamIndex = candidateSubtitleIndex(request.preference, request.subtitle,
                                                                verified.subtitleStreams());

    std::shared_ptr<HalvexPlaybackController> candidate;
    std::exception_ptr firstFailure;
    try {
        candidate = co_await host->prepareCandidate(verified, embyStreamRequestHeaders(*model->session),
                                                    request.positionMilliseconds, loadPreference,
                                                    candidatePreparationLimit);
    } catch (...) {
        firstFailure = std::current_exception();
    }
    if (firstFailure) {
        if (platform::isCancellation(firstFailure) || platform::isCancelled()) std::rethrow_exception(firstFailure);
        if (request.source.discIndex || isDiscImageItem(request.item)) std::rethrow_exception(firstFailure);
        const EmbyPlaybackVariant* origin = nullptr;
        if (isLoopbackHost(request.source.url)) {
            for (const auto& variant : request.source.variants) {
                if (variant.mediaSourceID == request.source.mediaSourceID) {
                    origin = &variant;
                    break;
                }
            }
        }
        if (origin) {
            verified.url = origin->url;
            message("本次缓存读取未就绪，正在直接验证新线路…");
            candidate = co_await host->prepareCandidate(verified, embyStreamRequestHeaders(*model->session),
                                                        request.positionMilliseconds, loadPreference,
                                                        candidatePreparationLimit);
        } else if (switchNeedsServerAudio(firstFailure)) {
            candidate = co_await switchServerAudioRetry(model, host, request, verified, loadPreference, message);
        } else {
            std::rethrow_exception(firstFailure);
        }
    }

    // The tracks the candidate's engine actually offers decide the final indexes.
    const auto snapshot = *candidate->snapshot;
    const auto audio = playbackStreams(snapshot.audioTracks, "Audio", &verified);
    const auto subtitles = playbackStreams(snapshot.subtitleTracks, "Subtitle", &verified);
    EmbyContentPlaybackPreference chosen = request.preference;
    chosen.audioStreamIndex = candidateAudioIndex(request.audio, audio);
    chosen.subtitleStreamIndex = candidateSubtitleIndex(request.preference, request.subtitle, subtitles);
    if (chosen.audioStreamIndex >= 0) {
        co_await host->restoreCandidateAudioTrack(static_cast<int>(chosen.audioStreamIndex), candidate);
    }
    if (candidate->engine) switchApplyCandidateSubtitle(*candidate, chosen.subtitleStreamIndex);
    co_return EmbyVerifiedCandidate{candidate, verified, chosen};
}

Task<EmbyPlaybackSource> routeSwitchSource(std::shared_ptr<EmbyModel> model, EmbyMediaItem item,
                                           EmbyPlaybackSource current, EmbyRoute target) {
    const EmbySession session = switchRequiredSession(*model, target);
    const bool hdr = indicatesHDR(nullptr, item) != DynamicRangeClass::sdr;
    EmbyPlaybackSource answer = co_await model->client()->playbackSource(session, item, hdr, false,
                                                                         switchPlaybackInfoTimeoutSeconds, false);
    EmbyPlaybackSource source = switchSameVersion(answer, current.mediaSourceID);
    switchRequireComplete(source);
    source = carriedOver(source, target, *model->routes);
    model->discIndexStatus = std::string("原盘使用 Emby 直链");
    source = source.applyingDiscIndex(std::nullopt);
    EmbyPlaybackSource playable = co_await switchThroughGateway(model, std::move(source), item, session);
    playable.markers = current.markers;
    co_return playable;
}

Task<EmbyPlaybackSource> versionSwitchSource(std::shared_ptr<EmbyModel> model, EmbyPlaybackVariant version,
                                             EmbyMediaItem targetItem, EmbyRoute route) {
    const EmbySession session = switchRequiredSession(*model, route);
    const bool hdr = indicatesHDR(nullptr, targetItem) != DynamicRangeClass::sdr;
    EmbyPlaybackSource answer = co_await model->client()->playbackSource(session, targetItem, hdr, false,
                                                                         switchPlaybackInfoTimeoutSeconds, true);
    const EmbyPlaybackVariant* found = nullptr;
    for (const auto& candidate : answer.variants) {
        const bool sameSource = version.mediaSourceID.empty() || version.mediaSourceID == candidate.mediaSourceID;
        const bool sameMethod = version.method == "Catalog" || version.method == candidate.method;
        if (sameSource && sameMethod) {
            found = &candidate;
            break;
        }
    }
    if (!found) throw ZeroRerid::message("所选版本已不可用，请重新选择片源");
    EmbyPlaybackSource source = found->playbackSource(answer);
    source.markers = answer.markers;
    switchRequireComplete(source);
    source = carriedOver(source, route, *model->routes);
    model->discIndexStatus = std::string("原盘使用 Emby 直链");
    source = source.applyingDiscIndex(std::nullopt);
    EmbyPlaybackSource playable = co_await switchThroughGateway(model, std::move(source), targetItem, session);
    co_return playable;
}

Task<void> sendSwitchCommitReports(std::shared_ptr<EmbyModel> model, EmbySwitchCommitReports reports) {
    if (!*model->session) co_return;
    EmbyPlaybackReportInput stop;
    stop.session = routeAdjustedSession(**model->session, reports.oldRoute);
    stop.item = reports.oldItem;
    stop.source = reports.oldSource;
    stop.event = "Stop";
    stop.positionMilliseconds = reports.positionMilliseconds;
    stop.isPaused = true;
    stop.audioStreamIndex = reports.oldPreference.audioStreamIndex;
    stop.subtitleStreamIndex = reports.oldPreference.subtitleStreamIndex;
    stop.playbackRate = reports.oldPreference.playbackRate;
    co_await sendEmbyPlaybackReport(model, std::move(stop));
    if (!*model->session) co_return;
    EmbyPlaybackReportInput start;
    start.session = routeAdjustedSession(**model->session, reports.newRoute);
    start.item = reports.newItem;
    start.source = reports.committedSource;
    start.event = "Start";
    start.positionMilliseconds = reports.positionMilliseconds;
    start.isPaused = !reports.resumes;
    start.audioStreamIndex = reports.newPreference.audioStreamIndex;
    start.subtitleStreamIndex = reports.newPreference.subtitleStreamIndex;
    start.playbackRate = reports.newPreference.playbackRate;
    co_await sendEmbyPlaybackReport(model, std::move(start));
}

}  // namespace varnu
