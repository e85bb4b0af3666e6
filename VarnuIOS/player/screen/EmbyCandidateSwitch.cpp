/*
 * Finds a playable source for another route or version, proves that an engine can play it, and
 * sends the reports that hand playback over. routeSwitchSource and versionSwitchSource ask the
 * server anew, pick the version, carry it to the route, drop the disc index and pass it through
 * the local gateway where allowed. verifyEmbyCandidate takes such a source in its request,
 * prepares a candidate with at most one fallback attempt, and settles the track indexes on what
 * the engine offers. sendSwitchCommitReports then queues the old session's Stop ahead of the new
 * session's Start. Failures leave as exceptions, and -1 stands for no track throughout.
 */
#include "VarnuIOS/player/screen/EmbyCandidateSwitch.h"

#include <algorithm>

#include "Platform/Concurrency/CancellationError.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Text.h"
#include "VarnuIOS/emby/EmbyClient.h"
#include "VarnuIOS/emby/library/EmbyModel.h"
#include "VarnuIOS/model/emby/EmbyDiscIndex.h"
#include "VarnuIOS/model/emby/EmbyPlayerPreferences.h"
#include "VarnuIOS/model/emby/ZeroRerid.h"
#include "VarnuIOS/player/EmbyStreamCarryover.h"
#include "VarnuIOS/player/HalvexPlaybackController.h"
#include "VarnuIOS/player/HalvexPlaybackHost.h"
#include "VarnuIOS/player/screen/EmbyPlayerSessionSupport.h"

namespace varnu {

using platform::Task;

// The pointer refers into `routes`, so it is valid just as long as that vector lives and is not
// changed. Of several routes with the same id the first is returned; null means none has it.
const EmbyRoute* routeWithID(const std::vector<EmbyRoute>& routes, const std::string& id) {
    for (const auto& route : routes) {
        if (route.id == id) return &route;
    }
    return nullptr;
}

// Compares the stream's own index, which need not be its place in the vector, and returns a copy.
std::optional<EmbyPlaybackStream> streamWithIndex(const std::vector<EmbyPlaybackStream>& streams, std::int64_t index) {
    for (const auto& stream : streams) {
        if (stream.index == index) return stream;
    }
    return std::nullopt;
}

// Tries the best match for the selected stream, then the first stream marked default, then the
// first of all. If nothing matches and the streams are 1 and 2 with 2 as default, the answer is 2;
// with no default it is 1, and with no streams -1.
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
    // A stored choice of no subtitles wins before any matching; otherwise a selected stream that
    // finds a match would turn subtitles on again. Unlike audio, there is no fall back to a
    // default or first stream: with no match and nothing carried over, subtitles stay off.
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
    // The container may be a comma-separated list, of which the first name counts: "mkv,webm"
    // gives "mkv". Without a comma, find returns npos and substr keeps the whole string.
    std::string container = platform::lowercased(item.container.substr(0, item.container.find(',')));
    if (container.empty()) {
        const auto slash = path.rfind('/');
        const auto dot = path.rfind('.');
        // The dot must come after the last slash, or a dot in a folder name would be taken for an
        // extension. "D:\Films\A.ISO", lowered and with its slashes turned, gives "iso";
        // "/films/disc.v2/movie" leaves the container empty.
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

std::map<std::string, std::string> switchGatewayHeaders(const EmbySession& session, const EmbyPlaybackSource& source,
                                                        const std::vector<EmbyRoute>& routes) {
    return embyStreamRequestHeaders(session, source.url, routes);
}

// The playable form of `source` on the session's route: through the local gateway when the
// member's settings and the cache allow it, else unchanged.
Task<EmbyPlaybackSource> switchThroughGateway(std::shared_ptr<EmbyModel> model, EmbyPlaybackSource source,
                                              EmbyMediaItem item, EmbySession session) {
    const EmbyPlayerPreferences normalized = model->preferences->normalized();
    if (!normalized.localPrecacheEnabled || !model->localPrecacheState->remoteAllowed) co_return source;
    // The headers are built from source.url and so must be made before `source` is moved into the
    // gateway call below.
    auto headers = switchGatewayHeaders(session, source, *model->routes);
    EmbyPlaybackSource routed = co_await model->localGatewaySource(std::move(source), std::move(item),
                                                                   normalized.localPrecacheSizeMB, std::move(headers),
                                                                   switchGatewayProbeSeconds);
    co_return routed;
}

EmbySession switchRequiredSession(const EmbyModel& model, const EmbyRoute& route) {
    // Throws when nobody is connected, so callers need no check of their own. The adjusted session
    // is a separate value; the model's own session keeps its route.
    if (!*model.session) throw ZeroRerid::message("请先连接 Emby");
    return routeAdjustedSession(**model.session, route);
}

// The answer narrowed to the version with `mediaSourceID` (the first one when it is empty), with
// the answer's markers; the answer itself when no version matches.
EmbyPlaybackSource switchSameVersion(const EmbyPlaybackSource& answer, const std::string& mediaSourceID) {
    for (const auto& variant : answer.variants) {
        // An empty id skips no version, so the first one is taken. If an id is given but absent
        // from the answer, the loop ends and the whole answer is returned, so a caller cannot
        // assume that it got the version it asked for.
        if (!mediaSourceID.empty() && variant.mediaSourceID != mediaSourceID) continue;
        EmbyPlaybackSource chosen = variant.playbackSource(answer);
        chosen.markers = answer.markers;
        return chosen;
    }
    return answer;
}

// A disc image among the switch's sources: the source's own disc index, the item's file, or the
// file of the version that plays.
bool switchIsDiscSource(const EmbyPlaybackSource& source, const EmbyMediaItem& item) {
    if (source.discIndex || isDiscImageItem(item)) return true;
    for (const auto& variant : source.variants) {
        // Versions other than the one that plays are passed over, so a disc image elsewhere in the
        // list does not make this source a disc.
        if (variant.mediaSourceID != source.mediaSourceID || variant.sourcePath.empty()) continue;
        std::string path = platform::lowercased(variant.sourcePath);
        std::replace(path.begin(), path.end(), '\\', '/');
        std::string container = platform::lowercased(variant.container.substr(0, variant.container.find(',')));
        if (EmbyDiscIndex::isDiscSource(path, container, item.videoType)) return true;
    }
    return false;
}

// A disc image plays from the server's own stream: its status line says so. Any source is taken
// without the disc index of the running playback.
EmbyPlaybackSource switchWithoutDiscIndex(EmbyModel& model, const EmbyPlaybackSource& source,
                                          const EmbyMediaItem& item) {
    if (switchIsDiscSource(source, item)) model.discIndexStatus = std::string("原盘使用 Emby 直链");
    return source.applyingDiscIndex(std::nullopt);
}

void switchRequireComplete(const EmbyPlaybackSource& source) {
    // Both ids are required before a source goes any further, because the playback that follows is
    // reported to the server under them.
    if (source.mediaSourceID.empty() || source.playSessionID.empty())
        throw ZeroRerid::message("新线路没有返回完整的播放信息");
}

bool switchNeedsServerAudio(const std::exception_ptr& error) {
    // The failure is recognised by its message text, so the wording here must stay the same as
    // where the error is raised; a reworded or translated message would end the transcoding retry
    // without any other sign.
    return platform::localizedDescription(error).find("音频需要服务器转码") != std::string::npos;
}

// The server audio transcoding retry: playback information with the second device profile on the
// verification route, the wanted version, carried, without disc index, through the gateway, then
// one more preparation. Sets `verified` and `loadPreference` to what it prepared.
Task<std::shared_ptr<HalvexPlaybackController>> switchServerAudioRetry(
    std::shared_ptr<EmbyModel> model, std::shared_ptr<HalvexPlaybackHost> host, const EmbyCandidateRequest& request,
    EmbyPlaybackSource& verified, EmbyContentPlaybackPreference& loadPreference,
    const std::function<void(const std::string&)>& message) {
    // `request`, `verified`, `loadPreference` and `message` are references into the caller's
    // coroutine frame. This task must therefore be awaited by that caller before its frame ends,
    // as verifyEmbyCandidate does.
    const std::string wanted = request.source.mediaSourceID;
    const EmbySession session = switchRequiredSession(*model, request.route);
    const bool hdr = indicatesHDR(nullptr, request.item) != DynamicRangeClass::sdr;
    EmbyPlaybackSource answer = co_await model->client()->playbackSource(session, request.item, hdr, true,
                                                                         switchPlaybackInfoTimeoutSeconds, false);
    EmbyPlaybackSource source = switchSameVersion(answer, wanted);
    switchRequireComplete(source);
    source = carriedOver(source, request.route, *model->routes);
    source = switchWithoutDiscIndex(*model, source, request.item);
    EmbyPlaybackSource routed = co_await switchThroughGateway(model, std::move(source), request.item, session);
    // The markers known to the request replace those of the new answer, so the retry does not
    // change them.
    routed.markers = request.source.markers;
    verified = routed;
    loadPreference = request.preference;
    // Chosen again from the new answer's streams, since the indexes worked out for the first
    // source need not fit the transcoded one.
    loadPreference.audioStreamIndex = candidateAudioIndex(request.audio, verified.audioStreams());
    loadPreference.subtitleStreamIndex = candidateSubtitleIndex(request.preference, request.subtitle,
                                                                verified.subtitleStreams());
    message("正在验证新线路的服务器音频转码…");
    auto candidate = co_await host->prepareCandidate(
        verified, embyStreamRequestHeaders(*model->session, verified.url, *model->routes), request.positionMilliseconds,
        loadPreference, candidatePreparationLimit);
    co_return candidate;
}

}  // namespace

// Makes one attempt with the source as given and, depending on how that fails, one more: directly
// at the version's own address, or with server audio transcoding. An exception from the second
// attempt goes straight to the caller.
Task<EmbyVerifiedCandidate> verifyEmbyCandidate(std::shared_ptr<EmbyModel> model,
                                                std::shared_ptr<HalvexPlaybackHost> host, EmbyCandidateRequest request,
                                                std::function<void(const std::string&)> message) {
    EmbyPlaybackSource verified = request.source;
    EmbyContentPlaybackPreference loadPreference = request.preference;
    // These indexes are provisional: they come from the server's description of the streams and
    // serve to load the candidate. The final ones are chosen further down from the engine's
    // tracks.
    loadPreference.audioStreamIndex = candidateAudioIndex(request.audio, verified.audioStreams());
    loadPreference.subtitleStreamIndex = candidateSubtitleIndex(request.preference, request.subtitle,
                                                                verified.subtitleStreams());

    std::shared_ptr<HalvexPlaybackController> candidate;
    // C++ does not allow co_await inside a catch handler, so the exception is kept here and the
    // second attempt is made after the try block.
    std::exception_ptr firstFailure;
    try {
        candidate = co_await host->prepareCandidate(
            verified, embyStreamRequestHeaders(*model->session, verified.url, *model->routes),
            request.positionMilliseconds, loadPreference, candidatePreparationLimit);
    } catch (...) {
        firstFailure = std::current_exception();
    }
    if (firstFailure) {
        // A cancelled switch must not start another preparation, so cancellation is passed on
        // first, whether it shows in the error or just in the state of this task.
        if (platform::isCancellation(firstFailure) || platform::isCancelled()) std::rethrow_exception(firstFailure);
        // For a disc image neither fallback is tried; the first error is the one the caller sees.
        if (request.source.discIndex || isDiscImageItem(request.item)) std::rethrow_exception(firstFailure);
        const EmbyPlaybackVariant* origin = nullptr;
        // A loopback address means that the source went through the local gateway. The version
        // with the same media source id still holds its direct address; without such a version
        // `origin` stays null and the audio check below decides.
        if (isLoopbackHost(request.source.url)) {
            for (const auto& variant : request.source.variants) {
                if (variant.mediaSourceID == request.source.mediaSourceID) {
                    origin = &variant;
                    break;
                }
            }
        }
        if (origin) {
            // Just the address changes; the ids, the markers and the indexes in loadPreference
            // stay as they were for the first attempt. The headers are built again because they
            // depend on the address.
            verified.url = origin->url;
            message("本次缓存读取未就绪，正在直接验证新线路…");
            candidate = co_await host->prepareCandidate(
                verified, embyStreamRequestHeaders(*model->session, verified.url, *model->routes),
                request.positionMilliseconds, loadPreference, candidatePreparationLimit);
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
    // Starts from the member's preference, not from loadPreference, so the provisional indexes
    // cannot influence the final choice.
    EmbyContentPlaybackPreference chosen = request.preference;
    chosen.audioStreamIndex = candidateAudioIndex(request.audio, audio);
    chosen.subtitleStreamIndex = candidateSubtitleIndex(request.preference, request.subtitle, subtitles);
    // A negative index means that the engine offers no audio track to choose, so nothing is
    // restored.
    if (chosen.audioStreamIndex >= 0) {
        co_await host->restoreCandidateAudioTrack(static_cast<int>(chosen.audioStreamIndex), candidate);
    }
    if (candidate->engine) switchApplyCandidateSubtitle(*candidate, chosen.subtitleStreamIndex);
    // The three belong together: the controller, the source it was really loaded from, which may
    // differ from the request's after a fallback, and the preference with the engine's indexes.
    // Reports for the new session should use this source, not the requested one.
    co_return EmbyVerifiedCandidate{candidate, verified, chosen};
}

// Keeps the item and, where the new route still offers it, the version; changes the way to the
// server. The steps build on each other: the version is picked and its ids checked before it is
// carried to the route, and the gateway comes last because it works on the final address.
Task<EmbyPlaybackSource> routeSwitchSource(std::shared_ptr<EmbyModel> model, EmbyMediaItem item,
                                           EmbyPlaybackSource current, EmbyRoute target) {
    const EmbySession session = switchRequiredSession(*model, target);
    const bool hdr = indicatesHDR(nullptr, item) != DynamicRangeClass::sdr;
    EmbyPlaybackSource answer = co_await model->client()->playbackSource(session, item, hdr, false,
                                                                         switchPlaybackInfoTimeoutSeconds, false);
    EmbyPlaybackSource source = switchSameVersion(answer, current.mediaSourceID);
    switchRequireComplete(source);
    source = carriedOver(source, target, *model->routes);
    source = switchWithoutDiscIndex(*model, source, item);
    EmbyPlaybackSource playable = co_await switchThroughGateway(model, std::move(source), item, session);
    // The version stays the same here, so the markers of the running playback are kept;
    // versionSwitchSource takes them from the new answer instead.
    playable.markers = current.markers;
    co_return playable;
}

Task<EmbyPlaybackSource> versionSwitchSource(std::shared_ptr<EmbyModel> model, EmbyPlaybackVariant version,
                                             EmbyMediaItem targetItem, EmbyRoute route, std::string playingMethod) {
    const EmbySession session = switchRequiredSession(*model, route);
    const bool hdr = indicatesHDR(nullptr, targetItem) != DynamicRangeClass::sdr;
    EmbyPlaybackSource answer = co_await model->client()->playbackSource(session, targetItem, hdr, false,
                                                                         switchPlaybackInfoTimeoutSeconds, true);
    // A resolved version is found again with its own delivery method. A catalog version has none
    // of its own yet: it takes the version delivered the way the playback is now (a direct file
    // stays direct rather than turning into a server transcode), else the first that qualifies.
    const bool catalog = version.method == "Catalog";
    // Points into answer.variants, so `answer` must stay alive and unchanged until playbackSource
    // has been called on it.
    const EmbyPlaybackVariant* found = nullptr;
    for (const auto& candidate : answer.variants) {
        const bool sameSource = version.mediaSourceID.empty() || version.mediaSourceID == candidate.mediaSourceID;
        if (!sameSource) continue;
        if (catalog) {
            // The first qualifying version is held as a fallback while the search goes on. With
            // playingMethod "DirectStream" and an answer listing "Transcode" then "DirectStream",
            // the first is held and then replaced by the second; with an empty playingMethod the
            // first stays.
            if (!found) found = &candidate;
            if (!playingMethod.empty() && candidate.method == playingMethod) {
                found = &candidate;
                break;
            }
        } else if (version.method == candidate.method) {
            found = &candidate;
            break;
        }
    }
    // Unlike switchSameVersion, a missing version is an error here: the member picked this one, so
    // another must not start in its place.
    if (!found) throw ZeroRerid::message("所选版本已不可用，请重新选择片源");
    EmbyPlaybackSource source = found->playbackSource(answer);
    source.markers = answer.markers;
    switchRequireComplete(source);
    source = carriedOver(source, route, *model->routes);
    source = switchWithoutDiscIndex(*model, source, targetItem);
    EmbyPlaybackSource playable = co_await switchThroughGateway(model, std::move(source), targetItem, session);
    co_return playable;
}

namespace {

// Waits for the two queued reports of a hand-over: the Stop's delivery and the resume history
// refresh that follows a Stop, then the Start's delivery.
Task<void> switchAwaitCommitReports(std::shared_ptr<EmbyModel> model, std::optional<platform::TaskHandle<void>> stop,
                                    std::optional<platform::TaskHandle<void>> start) {
    // The Stop is awaited before the history refresh, so the refresh can see the position the Stop
    // delivered. The Start was queued earlier and does not wait for the refresh; just its result
    // is collected last.
    if (stop) {
        co_await stop->value();
        co_await model->refreshResumeHistory();
    }
    if (start) co_await start->value();
}

}  // namespace

// Deliberately an ordinary function, not a coroutine: both reports are queued during the call
// itself, and the returned task merely waits for them. With a co_await or co_return in this body,
// the queueing could be put off until the task is run.
Task<void> sendSwitchCommitReports(std::shared_ptr<EmbyModel> model, EmbySwitchCommitReports reports) {
    // Both reports join the chain here, before the commit's next step: the new play session's
    // Start stands right behind the old one's Stop, so its progress, seeks and track changes,
    // queued from now on, reach the server after its Start.
    std::optional<platform::TaskHandle<void>> stopTask, startTask;
    // Without a session nothing is queued, both handles stay empty, and the returned task has
    // nothing to wait for.
    if (*model->session) {
        EmbyPlaybackReportInput stop;
        // Each report goes by its own route: the Stop by the one the old session played on, the
        // Start by the new one. Both carry the same position, so the new session begins where the
        // old one ended.
        stop.session = routeAdjustedSession(**model->session, reports.oldRoute);
        stop.item = reports.oldItem;
        stop.source = reports.oldSource;
        stop.event = "Stop";
        stop.positionMilliseconds = reports.positionMilliseconds;
        stop.isPaused = true;
        stop.audioStreamIndex = reports.oldPreference.audioStreamIndex;
        stop.subtitleStreamIndex = reports.oldPreference.subtitleStreamIndex;
        stop.playbackRate = reports.oldPreference.playbackRate;
        stopTask = queueEmbyPlaybackReport(*model, std::move(stop));

        EmbyPlaybackReportInput start;
        start.session = routeAdjustedSession(**model->session, reports.newRoute);
        start.item = reports.newItem;
        start.source = reports.committedSource;
        start.event = "Start";
        start.positionMilliseconds = reports.positionMilliseconds;
        // A switch made while paused starts the new session as paused, whereas the Stop above is
        // sent as paused in either case.
        start.isPaused = !reports.resumes;
        start.audioStreamIndex = reports.newPreference.audioStreamIndex;
        start.subtitleStreamIndex = reports.newPreference.subtitleStreamIndex;
        start.playbackRate = reports.newPreference.playbackRate;
        startTask = queueEmbyPlaybackReport(*model, std::move(start));
    }
    return switchAwaitCommitReports(std::move(model), std::move(stopTask), std::move(startTask));
}

}  // namespace varnu
