/*
 * Turns an Emby session, its saved routes and a playback source into what the player sends, shows
 * or loads next. Stream addresses are parsed and compared with the known routes, both to decide
 * whether credentials go with a request and to move an address to another route. Engine tracks are
 * merged with the disc catalogue into Emby streams. A playback event becomes one complete report
 * value before the model gets it, whether the caller awaits its delivery or only queues it.
 * Address helpers give back their input when a step fails, so callers need no error path.
 */
#include "VarnuIOS/player/screen/EmbyPlayerSessionSupport.h"

#include <algorithm>
#include <cstdio>

#include "Platform/Concurrency/CancellationError.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Foundation/TextCompare.h"
#include "Platform/Foundation/URL.h"
#include "Platform/Foundation/URLComponents.h"
#include "VarnuIOS/emby/EmbyClient.h"
#include "VarnuIOS/emby/library/EmbyModel.h"
#include "VarnuIOS/model/emby/EmbyPlayerPreferences.h"
#include "VarnuIOS/model/emby/EmbyStreamNames.h"
#include "VarnuIOS/model/emby/ZeroRerid.h"
#include "VarnuIOS/player/EmbyLocalPlaybackCache.h"

namespace varnu {

// --- Stream request headers -------------------------------------------------------------------------

namespace {

// A stored token or device id is the server's and the member's text; one that holds a line break
// would end the header and start another, so it is not sent at all.
bool headersSafeValue(std::string_view value) { return value.find_first_of("\r\n") == std::string_view::npos; }

// Whether `stream` is on the server's origin: the session's address, one of its saved routes, or
// the app's own stream cache gateway that stands in for it. Any other loopback address is another
// program's on this device (a server's stream file naming "127.0.0.1" means the server's own
// machine), so it gets no credentials.
bool onServersOrigin(std::string_view streamURL, const EmbySession& session, const std::vector<EmbyRoute>& routes) {
    // An address that does not parse belongs to no known origin, so the answer is false and the
    // request goes out without credentials. A saved route that does not parse merely fails to
    // match; the others are still tried.
    const auto stream = platform::URL::parse(streamURL);
    if (!stream) return false;
    const auto sameOrigin = [&](std::string_view address) {
        const auto url = platform::URL::parse(address);
        return url && stream->isSameOrigin(*url);
    };
    return sameOrigin(session.serverURL) ||
           std::any_of(routes.begin(), routes.end(), [&](const EmbyRoute& route) { return sameOrigin(route.url); }) ||
           EmbyLocalPlaybackCache::isGatewayAddress(*stream);
}

}  // namespace

std::map<std::string, std::string> embyStreamRequestHeaders(const std::optional<EmbySession>& session,
                                                            std::string_view streamURL,
                                                            const std::vector<EmbyRoute>& routes) {
    std::map<std::string, std::string> headers{{"User-Agent", std::string(EmbyClient::userAgent)}};
    if (!session) return headers;
    headers["Accept"] = "*/*";
    if (!onServersOrigin(streamURL, *session, routes)) return headers;
    // Both values are tested before either header is written, because the authorization header
    // carries both. One value with a line break therefore drops the two headers together, and the
    // request keeps only the general ones.
    if (!headersSafeValue(session->accessToken) || !headersSafeValue(session->deviceID)) return headers;
    headers["X-Emby-Token"] = session->accessToken;
    headers["X-Emby-Authorization"] = "MediaBrowser Client=\"Varnu\", Device=\"iOS\", DeviceId=\"" + session->deviceID +
                                      "\", Version=\"0.7.0\", Token=\"" + session->accessToken + "\"";
    return headers;
}

EmbySession routeAdjustedSession(EmbySession session, const EmbyRoute& route) {
    // The session came in by value, so the caller's copy keeps its old address. Token and device
    // id stay as they were.
    session.serverURL = route.url;
    return session;
}

// --- Stream addresses on another route ----------------------------------------------------------------

namespace {

// Strips slashes at both ends and leaves inner ones: "/emby/" gives "emby", and "///" gives an
// empty text. Paths in this form can be compared and joined without counting slashes.
std::string switchTrimSlashes(std::string_view text) {
    std::size_t first = text.find_first_not_of('/');
    // Text made only of slashes has no first character to keep. Leaving here also guarantees that
    // the search from the end finds something, so the length below cannot wrap.
    if (first == std::string_view::npos) return {};
    std::size_t last = text.find_last_not_of('/');
    return std::string(text.substr(first, last - first + 1));
}

}  // namespace

std::string carryStreamURL(const std::string& url, const EmbyRoute& target, const std::vector<EmbyRoute>& routes) {
    auto components = platform::URLComponents::parse(url);
    if (!components) return url;
    auto targetComponents = platform::URLComponents::parse(target.url);
    if (!targetComponents) return url;
    std::optional<platform::URLComponents> matched;
    for (const auto& route : routes) {
        auto parsed = platform::URLComponents::parse(route.url);
        if (!parsed) continue;
        // Only host and port decide the match; the scheme is not compared. The first matching
        // route wins, so with two routes on one host and port the order of the list decides which
        // base path is removed.
        if (parsed->host() == components->host() && parsed->port() == components->port()) {
            matched = std::move(parsed);
            break;
        }
    }
    if (!matched) return url;
    std::string path = switchTrimSlashes(components->path());
    const std::string prefix = switchTrimSlashes(matched->path());
    if (!prefix.empty()) {
        // The slash belongs to the comparison: with the prefix "emby", a path "emby2/videos/5"
        // must not count as lying under it. The erase then removes the prefix and that slash.
        if (!path.starts_with(prefix + "/")) return url;
        path.erase(0, prefix.size() + 1);
    }
    // Lower-casing works on a copy, so "Videos/" and "videos/" both pass while the path keeps its
    // own letters in the result.
    if (!platform::lowercased(path).starts_with("videos/")) return url;
    // Each setter can refuse its value. Returning `url`, not the components, means a half-changed
    // address never gets out.
    if (!components->setScheme(targetComponents->scheme())) return url;
    if (!components->setHost(targetComponents->host())) return url;
    if (!components->setPort(targetComponents->port())) return url;
    const std::string targetPath = switchTrimSlashes(targetComponents->path());
    std::string joined = "/";
    if (!targetPath.empty()) joined += targetPath;
    if (!path.empty()) joined += (targetPath.empty() ? "" : "/") + path;
    components->setPath(joined);
    auto rebuilt = components->string();
    return rebuilt ? *rebuilt : url;
}

EmbyPlaybackSource carriedOver(const EmbyPlaybackSource& source, const EmbyRoute& target,
                               const std::vector<EmbyRoute>& routes) {
    EmbyPlaybackSource carried = source;
    carried.url = carryStreamURL(source.url, target, routes);
    // Only the copy's list is emptied; the loop reads from `source`. Each version is rebuilt field
    // by field, so a field not named below falls back to its default. A new field that must
    // survive a route change has to be added here.
    carried.variants.clear();
    for (const auto& variant : source.variants) {
        EmbyPlaybackVariant moved;
        moved.url = carryStreamURL(variant.url, target, routes);
        moved.mediaSourceID = variant.mediaSourceID;
        moved.liveStreamID = variant.liveStreamID;
        moved.method = variant.method;
        moved.name = variant.name;
        moved.container = variant.container;
        moved.sourceBitrate = variant.sourceBitrate;
        moved.streams = variant.streams;
        moved.sourcePath = variant.sourcePath;
        carried.variants.push_back(std::move(moved));
    }
    return carried;
}

// --- Engine tracks as Emby streams ----------------------------------------------------------------------

std::string languageDisplayName(std::string_view code) { return mediaLanguageName(code); }

std::string normalizedTrackLanguage(const std::optional<std::string>& language,
                                    const std::optional<std::string>& fallback) {
    std::string raw;
    // An empty language counts as missing and gives way to the fallback. The choice is made before
    // the text is normalized, so a track marked "und" gives none whatever the fallback says.
    if (language && !language->empty()) raw = *language;
    else if (fallback) raw = *fallback;
    std::string code = platform::lowercased(platform::trimmingWhitespaceAndNewlines(raw));
    if (code == "und" || code == "unk" || code == "unknown" || code == "zxx") return {};
    return code;
}

EmbyPlaybackStream playbackStream(const VarnuPlaybackTrack& track, std::size_t ordinal,
                                  const std::vector<EmbyDiscTrack>& discTracks, const std::string& type) {
    const EmbyDiscTrack* disc = nullptr;
    for (const auto& entry : discTracks) {
        // A match between the catalogue's pid and the engine's track id is the strong link, so it
        // is looked for first.
        if (entry.pid == track.id) {
            disc = &entry;
            break;
        }
    }
    // With no matching id, tracks are paired by position: the second audio track takes the second
    // audio entry. This holds only if `discTracks` has been filtered to one kind, as
    // playbackStreams does. An ordinal beyond the list leaves the track without an entry.
    if (!disc && ordinal < discTracks.size()) disc = &discTracks[ordinal];

    EmbyPlaybackStream stream;
    stream.index = track.id;
    stream.type = type;
    // What the engine reports wins, and the catalogue only fills a gap. The default and forced
    // flags below work differently: either side can set them.
    stream.codec = !track.codec.empty() ? track.codec : (disc ? disc->codec : std::string());
    std::optional<std::string> discLanguage;
    if (disc) discLanguage = disc->language;
    stream.language = normalizedTrackLanguage(track.language, discLanguage);
    const std::string languageName = languageDisplayName(stream.language);
    const std::string name = platform::trimmingWhitespaceAndNewlines(track.name);
    const char* separator = " \u00B7 ";
    // A track with no title of its own carries the demuxer's stand-in, "<LANGUAGE> (<codec>)" or
    // "Track <n> (<codec>)": the member reads the language's name and the codec instead.
    const bool standIn = platform::lowercased(name).starts_with("track ") ||
                         (track.language && !track.language->empty() &&
                          name == platform::uppercased(*track.language) + " (" + track.codec + ")");
    // A real title gets the language name in front unless it already contains it, so a name is not
    // shown twice. Given the language name 英语, "Commentary" becomes "英语 · Commentary", while "英语
    // 5.1" stays as it is.
    if (!name.empty() && !standIn) {
        if (!languageName.empty() && !platform::localizedCaseInsensitiveContains(name, languageName))
            stream.title = languageName + separator + name;
        else stream.title = name;
    } else {
        // Without a usable title the label is built from what is known: language name and codec,
        // or whichever of the two exists. It ends up empty when both are missing.
        const std::string codec = platform::uppercased(stream.codec);
        if (!languageName.empty() && !codec.empty()) stream.title = languageName + separator + codec;
        else stream.title = languageName.empty() ? codec : languageName;
    }
    stream.displayTitle = stream.title;
    stream.isDefault = track.isDefault || (disc && disc->isDefault);
    stream.isForced = track.isForced || (disc && disc->isForced);
    stream.isExternal = track.isExternal;
    return stream;
}

std::vector<EmbyPlaybackStream> playbackStreams(const std::vector<VarnuPlaybackTrack>& tracks, const std::string& type,
                                                const EmbyPlaybackSource* source) {
    std::vector<EmbyDiscTrack> discTracks;
    // Without a source or a disc index the list stays empty, and each track is then described by
    // the engine's data alone.
    if (source && source->discIndex) {
        // Any type other than "Audio" selects the subtitle entries.
        const std::string kind = type == "Audio" ? "audio" : "subtitle";
        for (const auto& entry : source->discIndex->tracks) {
            if (platform::lowercased(entry.kind) == kind) discTracks.push_back(entry);
        }
    }
    std::vector<EmbyPlaybackStream> streams;
    streams.reserve(tracks.size());
    for (std::size_t i = 0; i < tracks.size(); ++i) streams.push_back(playbackStream(tracks[i], i, discTracks, type));
    return streams;
}

// --- Playback reports --------------------------------------------------------------------------------------

bool isStopEvent(std::string_view event) { return platform::lowercased(event) == "stop"; }

std::int64_t reportedPositionMilliseconds(const EmbyModel& model, const std::string& itemID,
                                          std::int64_t positionMilliseconds, std::string_view event) {
    std::int64_t position = positionMilliseconds;
    // With a history position of 1,200,000 ms, a "Stop" at 400 ms reports 1,200,000, while one at
    // 1,000 ms is sent as it is. The event is compared exactly here, in contrast to isStopEvent.
    if (position <= 999 && event != "Seek") {
        std::int64_t remembered = 0;
        for (const auto& entry : *model.history) {
            if (entry.item.id == itemID) {
                remembered = entry.positionMilliseconds;
                break;
            }
        }
        // The larger value is taken, so an item without history keeps its own small position: 800
        // ms against 0 stays 800.
        position = std::max(position, remembered);
    }
    // Emby counts 10,000 ticks to a millisecond, and the upper bound times 10,000 is just under
    // the largest signed 64-bit value. A negative position becomes 0.
    return std::clamp<std::int64_t>(position, 0, 922'337'203'685'477);
}

namespace {

EmbyModel::PlaybackReport sessionReportOf(const EmbyModel& model, EmbyPlaybackReportInput input) {
    EmbyModel::PlaybackReport report;
    // The derived values come first because they read the event, session, item and source that are
    // moved out further down. Moving any of these earlier would build the key, position or body
    // from emptied fields.
    report.isStop = isStopEvent(input.event);
    report.stopKey = EmbyModel::stopKey(input.session, input.source.playSessionID, input.item.id);
    report.positionMilliseconds = reportedPositionMilliseconds(model, input.item.id, input.positionMilliseconds,
                                                               input.event);
    // The stop body is made for every event, not only for a stop, and uses the corrected position,
    // so both carry the same number.
    report.stopBody = EmbyModel::stoppedReportBody(input.item, input.source, report.positionMilliseconds,
                                                   input.isPaused, input.audioStreamIndex, input.subtitleStreamIndex,
                                                   input.playbackRate);
    report.session = std::move(input.session);
    report.item = std::move(input.item);
    report.source = std::move(input.source);
    report.event = std::move(input.event);
    report.isPaused = input.isPaused;
    report.audioStreamIndex = input.audioStreamIndex;
    report.subtitleStreamIndex = input.subtitleStreamIndex;
    report.playbackRate = input.playbackRate;
    return report;
}

}  // namespace

platform::Task<void> sendEmbyPlaybackReport(std::shared_ptr<EmbyModel> model, EmbyPlaybackReportInput input) {
    // The coroutine holds its own shared pointer, which keeps the model alive until the awaited
    // report is finished.
    co_await model->issuePlaybackReport(sessionReportOf(*model, std::move(input)));
}

std::optional<platform::TaskHandle<void>> queueEmbyPlaybackReport(EmbyModel& model, EmbyPlaybackReportInput input) {
    // This is a plain function, so the report is built, history position included, and handed to
    // the model before the call returns.
    return model.queuePlaybackReport(sessionReportOf(model, std::move(input)));
}

// --- Next episode -------------------------------------------------------------------------------------

std::int64_t nextEpisodePrefetchMegabytes(std::int64_t precacheSizeMB) {
    // A normalised size of 400 gives 100; 100 would give 25 and is raised to 32; 1,024 would give
    // 256 and is cut to 128.
    return std::clamp<std::int64_t>(EmbyPlayerPreferences::clampedPrecacheSizeMB(precacheSizeMB) / 4, 32, 128);
}

std::string streamCacheIdentifier(const std::string& url) {
    auto parsed = platform::URLComponents::parse(url);
    // Text that cannot be parsed is used whole, so a query in it would remain part of the result.
    std::string path = parsed ? parsed->path() : url;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    // Trailing slashes are gone by now, so "/cache/abc/" gives "abc" and not an empty text. A bare
    // "/" still gives an empty one.
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

platform::Task<std::optional<EmbyPlaybackSource>> prepareNextEpisodeSource(std::shared_ptr<EmbyModel> model,
                                                                           EmbyMediaItem next,
                                                                           EmbyPlayerPreferences preferences) {
    std::optional<EmbyPlaybackSource> prepared;
    std::exception_ptr failure;
    try {
        prepared = co_await model->playbackSource(next, indicatesHDR(nullptr, next) != DynamicRangeClass::sdr, false);
    } catch (...) {
        failure = std::current_exception();
    }
    // Cancellation is checked before the failure and also after a success. A cancelled preparation
    // therefore prints nothing, and a source that arrives too late is dropped without warming the
    // gateway.
    if (platform::isCancelled()) co_return std::nullopt;
    if (failure) {
        // A cancellation can also arrive as an exception while this task itself is not marked
        // cancelled; it is no failure worth printing.
        if (platform::isCancellation(failure)) co_return std::nullopt;
        std::printf("[HalvexEngine] next episode preparation skipped: %s\n",
                    platform::localizedDescription(failure).c_str());
        std::fflush(stdout);
        co_return std::nullopt;
    }
    // Only a loopback address is warmed, since the prefetch works on the local gateway's streams.
    // A source that points straight at a server is returned without any preloading.
    if (isLoopbackHost(prepared->url))
        model->prefetchLocalGatewayStream(prepared->url, nextEpisodePrefetchMegabytes(preferences.localPrecacheSizeMB));
    co_return prepared;
}

std::optional<EmbyMediaItem> nextEpisode(const std::vector<EmbyMediaItem>& episodes, const EmbyMediaItem& current) {
    for (std::size_t i = 0; i < episodes.size(); ++i) {
        // The first entry with the id decides. If an id occurs twice, the episode after its first
        // occurrence is returned.
        if (episodes[i].id != current.id) continue;
        if (i + 1 < episodes.size()) return episodes[i + 1];
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace varnu
