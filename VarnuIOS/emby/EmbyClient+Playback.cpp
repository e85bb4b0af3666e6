// PlaybackInfo: the request with its device profile, one version per media source, the disc guard,
// the order of versions and the source the player loads.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>

#include "Platform/Concurrency/CancellationHandler.h"
#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/JSONEncoder.h"
#include "Platform/Foundation/URL.h"
#include "Platform/Foundation/UUID.h"
#include "Platform/Network/URLRequest.h"
#include "VarnuIOS/emby/EmbyClient.h"
#include "VarnuIOS/emby/EmbyPlaybackInfoBody.h"
#include "VarnuIOS/emby/EmbyPlaybackResolution.h"
#include "VarnuIOS/emby/private/EmbyRequests.h"
#include "VarnuIOS/model/emby/EmbyDiscIndex.h"
#include "VarnuIOS/model/emby/EmbyMediaItem.h"
#include "VarnuIOS/model/emby/EmbyPlaybackSource.h"
#include "VarnuIOS/model/emby/EmbySession.h"
#include "VarnuIOS/model/emby/ZeroRerid.h"
#include "VarnuIOS/model/portal/PortalJSONReaders.h"

namespace varnu {

using namespace platform;

namespace {

std::string playbackTextValue(const JSON& object, const char* key) { return jsonString(jsonValue(object, key), ""); }

}  // namespace

std::optional<EmbyPlaybackVariant> EmbyClient::playbackVariant(const JSON& source, std::size_t index, const EmbyMediaItem& item,
                                                               const EmbySession& session, const std::string& playSessionID, bool useProfileV2,
                                                               bool preferDirectStream) const {
    const std::string path = playbackTextValue(source, "Path");
    const std::string container = playbackTextValue(source, "Container");
    const std::string videoType = playbackTextValue(source, "VideoType");
    const std::string sourceID = playbackTextValue(source, "Id");
    bool disc = EmbyDiscIndex::isDiscSource(path, container, videoType);
    if (!disc && path.empty() && container.empty()) disc = itemIsDiscImage(item);

    std::optional<EmbyPlaybackDecision> decision;
    if (disc && sourceID.empty()) return std::nullopt;
    try {
        if (disc && !useProfileV2) {
            URL address = urlWithQuery(makeURL(session.serverURL, "Videos/" + emby::pathSegment(item.id) + "/stream.iso"),
                                       {{"Static", "true"}, {"MediaSourceId", sourceID}, {"PlaySessionId", playSessionID}});
            decision = EmbyPlaybackDecision{address.absoluteString(), "DirectPlay", "iso"};
        } else {
            const bool matroskaDemand = !disc && usesDirectPlayProfile(item, useProfileV2);
            decision = resolvePlaybackURL(item.id, source, item.container, playSessionID, session.userID, session.deviceID, preferDirectStream,
                                          matroskaDemand);
        }
        if (!decision) return std::nullopt;
        URL url = authenticatedPlaybackURL(decision->address, session);
        EmbyPlaybackVariant variant;
        variant.url = url.absoluteString();
        variant.mediaSourceID = sourceID;
        variant.liveStreamID = playbackTextValue(source, "LiveStreamId");
        variant.method = decision->method;
        variant.container = decision->container;
        variant.name = playbackTextValue(source, "Name");
        if (variant.name.empty()) variant.name = "媒体源 " + std::to_string(index + 1);
        variant.sourceBitrate = jsonInt64(jsonValue(source, "Bitrate"));
        for (const JSON* stream : jsonObjectList(jsonValue(source, "MediaStreams")))
            variant.streams.push_back(EmbyPlaybackStream::fromServerObject(*stream));
        variant.sourcePath = path;
        return variant;
    } catch (const std::exception&) {
        // An address that cannot be made, or one off the restricted origin: this source is skipped.
        return std::nullopt;
    }
}

namespace {

// The versions of a playback info answer, sorted, and its play session id (a new one when the
// answer names none); fails when no version can be played.
std::string resolvedVersions(const EmbyClient& client, const JSON& answer, const EmbyMediaItem& item,
                             const EmbySession& session, bool useProfileV2, bool preferDirectStream,
                             bool directPlayProfile, std::vector<EmbyPlaybackVariant>& variants) {
    std::string playSessionID = playbackTextValue(answer, "PlaySessionId");
    if (playSessionID.empty()) playSessionID = UUID().uuidString();

    auto sources = jsonObjectList(jsonValue(answer, "MediaSources"));
    for (std::size_t i = 0; i < sources.size(); ++i) {
        if (auto variant = client.playbackVariant(*sources[i], i, item, session, playSessionID, useProfileV2,
                                                  preferDirectStream))
            variants.push_back(std::move(*variant));
    }
    if (variants.empty())
        throw ZeroRerid::message(directPlayProfile ? "Emby 未返回 MKV 原文件 Direct Play 地址" : "Emby 未返回可用的 HLS 转码地址");

    // A disc item plays only a disc: a Matroska file or an HLS stream of the same name never
    // stands in for it.
    if (itemIsDiscImage(item)) {
        std::erase_if(variants, [](const EmbyPlaybackVariant& v) { return !EmbyDiscIndex::isDiscSource(v.sourcePath, v.container, ""); });
        if (variants.empty()) throw ZeroRerid::message("Emby 未返回当前原盘媒体源，已阻止同名 MKV 或 M3U8 错配");
    }
    std::stable_sort(variants.begin(), variants.end(), [&](const EmbyPlaybackVariant& a, const EmbyPlaybackVariant& b) {
        return variantPrecedes(a, b, item, preferDirectStream);
    });

    return playSessionID;
}

Task<std::vector<EmbyPlaybackMarker>> awaitedChapters(platform::TaskHandle<std::vector<EmbyPlaybackMarker>> chapters) {
    co_return co_await chapters.value();
}

}  // namespace

Task<EmbyPlaybackSource> EmbyClient::playbackSource(EmbySession session, EmbyMediaItem item, bool preferDirectStream,
                                                    bool useProfileV2, std::optional<double> timeout,
                                                    bool includeChapters) {
    co_await resumeOn(executor_);
    const bool directPlayProfile = usesDirectPlayProfile(item, useProfileV2);
    URL url = makeURL(session.serverURL, "Items/" + emby::pathSegment(item.id) + "/PlaybackInfo");
    JSON body = directPlayProfile ? directPlaybackInfoBody(item.id, session.userID)
                                  : playbackInfoBody(item.id, session.userID, preferDirectStream);
    URLRequest request = standardRequest(session, url, "POST", timeout.value_or(emby::requestTimeout));
    request.httpBody = JSONEncoder().encode(body);
    request.setValue("application/json; charset=utf-8", "Content-Type");
    // The chapters do not depend on the playback info: asked beside it, they cost the start no
    // second round trip to the server. They are still taken only once the versions are sorted,
    // and a start that fails or is cancelled first lets them go.
    std::optional<platform::TaskHandle<std::vector<EmbyPlaybackMarker>>> chapters;
    if (includeChapters) chapters = platform::spawn(executor_, chapterMarkers(session, item.id));
    std::vector<EmbyPlaybackVariant> variants;
    std::string playSessionID;
    std::exception_ptr failure;
    try {
        JSON answer = co_await send(std::move(request), timeout ? EmbyURLSession::routePlayback : EmbyURLSession::main);
        playSessionID = resolvedVersions(*this, answer, item, session, useProfileV2, preferDirectStream,
                                         directPlayProfile, variants);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (chapters) {
            chapters->cancel();
            try {
                (void)co_await chapters->value();
            } catch (...) {
            }
        }
        std::rethrow_exception(failure);
    }

    std::vector<EmbyPlaybackMarker> markers;
    if (chapters) {
        try {
            // A start cancelled while the chapters are on their way lets them go at once.
            auto handle = *chapters;
            std::function<void()> letGo = [handle] { handle.cancel(); };
            auto waiting = awaitedChapters(handle);
            markers = co_await platform::withTaskCancellationHandler(std::move(waiting), std::move(letGo));
        } catch (...) {
            if (emby::isCancellation(std::current_exception())) throw;
            markers.clear();
        }
    }

    // The first version is played, with the answer's session, every version and the markers.
    EmbyPlaybackSource answerSource;
    answerSource.playSessionID = playSessionID;
    answerSource.markers = std::move(markers);
    answerSource.variants = std::move(variants);
    co_return answerSource.variants.front().playbackSource(answerSource);
}

}  // namespace varnu
