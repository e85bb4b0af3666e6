#include "VarnuIOS/emby/EmbyPlaybackResolution.h"

#include <nlohmann/json.hpp>

#include <array>

#include "Platform/Foundation/TextCompare.h"
#include "Platform/Foundation/URL.h"
#include "Platform/Foundation/URLComponents.h"
#include "VarnuIOS/emby/private/EmbyRequests.h"
#include "VarnuIOS/model/emby/EmbyDiscIndex.h"
#include "VarnuIOS/model/emby/EmbyMediaItem.h"
#include "VarnuIOS/model/emby/EmbyPlaybackVariant.h"
#include "VarnuIOS/model/emby/EmbyText.h"
#include "VarnuIOS/model/portal/PortalJSONReaders.h"

namespace varnu {

using namespace platform;

namespace {

constexpr std::array<std::string_view, 9> nativeFormats{"mp4", "m4v", "mov", "m3u8", "m3u", "ts", "mpegts", "m2ts", "mts"};

std::optional<std::string> acceptedFormat(std::string_view candidate) {
    std::string lowered = text::lower(candidate);
    std::string_view first = text::firstCommaPart(lowered);
    if (isAcceptedPlaybackFormat(first)) return std::string(first);
    return std::nullopt;
}

std::string textValue(const JSON& object, const char* key) { return jsonString(jsonValue(object, key), ""); }

}  // namespace

bool isNativePlaybackFormat(std::string_view format) {
    for (auto native : nativeFormats) {
        if (native == format) return true;
    }
    return false;
}

bool isAcceptedPlaybackFormat(std::string_view format) { return isNativePlaybackFormat(format) || format == "mkv" || format == "iso"; }

std::string playbackContainer(std::string_view candidateText, std::string_view fallback) {
    if (auto components = URLComponents::parse(candidateText)) {
        if (auto items = components->queryItems(); items && !items->empty()) {
            for (const auto& item : *items) {
                std::string name = text::lower(item.name);
                if (name == "container" || name == "outputcontainer" || name == "format") {
                    if (auto format = acceptedFormat(item.value.value_or(""))) return *format;
                    break;
                }
            }
        }
    }
    if (auto url = URL::parse(candidateText)) {
        if (auto format = acceptedFormat(url->pathExtension())) return *format;
    }
    if (auto format = acceptedFormat(candidateText)) return *format;
    if (auto format = acceptedFormat(fallback)) return *format;
    return {};
}

std::optional<EmbyPlaybackDecision> resolvePlaybackURL(std::string_view itemID, const JSON& source, std::string_view fallbackContainer,
                                                       std::string_view playSessionID, std::string_view userID, std::string_view deviceID,
                                                       bool preferDirectStream, bool matroskaDirectPlay) {
    const std::string sourceID = textValue(source, "Id");
    std::string containerText = textValue(source, "Container");
    if (containerText.empty()) containerText = std::string(fallbackContainer);
    const std::string format = playbackContainer(containerText, "");
    const std::string directStream = textValue(source, "DirectStreamUrl");
    const JSON* supports = jsonValue(source, "SupportsDirectPlay");
    const bool directPlaySupported = supports ? jsonBool(supports) : !format.empty();

    // Ids are written as query values, so an id holding "&" or "#" cannot change the address.
    const std::string staticText = "Videos/" + emby::pathSegment(itemID) + "/stream" + (format.empty() ? "" : "." + format) +
                                   "?Static=true&MediaSourceId=" + URLComponents::encodeQueryItemValue(sourceID) +
                                   "&PlaySessionId=" + URLComponents::encodeQueryItemValue(playSessionID);
    std::string transcodeText = textValue(source, "TranscodingUrl");
    if (transcodeText.empty()) {
        URLComponents components;
        components.setPercentEncodedPath("Videos/" + emby::pathSegment(itemID) + "/master.m3u8");
        components.setQueryItems(std::vector<URLQueryItem>{{"MediaSourceId", sourceID},
                                                           {"DeviceId", std::string(deviceID)},
                                                           {"UserId", std::string(userID)},
                                                           {"PlaySessionId", std::string(playSessionID)},
                                                           {"TranscodingProtocol", "hls"},
                                                           {"TranscodingContainer", "ts"},
                                                           {"VideoCodec", "h264"},
                                                           {"AudioCodec", "aac"},
                                                           {"MaxAudioChannels", "6"},
                                                           {"MaxStreamingBitrate", "200000000"}});
        transcodeText = components.percentEncodedPath() + "?" + components.percentEncodedQuery().value_or("");
    }

    EmbyPlaybackDecision decision;
    if (matroskaDirectPlay) {
        if (!directPlaySupported || format != "mkv" || sourceID.empty()) return std::nullopt;
        decision = {staticText, "DirectPlay", {}};
    } else if (preferDirectStream && !directStream.empty() && isNativePlaybackFormat(playbackContainer(directStream, format))) {
        decision = {directStream, "DirectStream", {}};
    } else if (directPlaySupported && isNativePlaybackFormat(format)) {
        decision = {staticText, "DirectPlay", {}};
    } else if (!directStream.empty() && isNativePlaybackFormat(playbackContainer(directStream, format))) {
        decision = {directStream, "DirectStream", {}};
    } else {
        decision = {transcodeText, "Transcode", {}};
    }

    if (decision.method == "Transcode") {
        if (text::lower(textValue(source, "TranscodingSubProtocol")) == "hls") {
            decision.container = "m3u8";
        } else {
            decision.container = playbackContainer(textValue(source, "TranscodingContainer"), "");
            if (decision.container.empty()) decision.container = playbackContainer(decision.address, "");
            if (decision.container.empty()) decision.container = format;
        }
    } else {
        decision.container = playbackContainer(decision.address, format);
        if (decision.container.empty()) decision.container = format;
    }
    return decision;
}

bool itemIsDiscImage(const EmbyMediaItem& item) {
    return EmbyDiscIndex::isDiscSource(text::comparablePath(item.path), primaryContainerName(item.container, item.path), item.videoType);
}

bool itemIsMatroska(const EmbyMediaItem& item) {
    std::string lowered = text::lower(item.container);
    for (auto part : text::split(lowered, ',')) {
        if (part == "mkv") return true;
    }
    return false;
}

bool usesDirectPlayProfile(const EmbyMediaItem& item, bool useProfileV2) { return !useProfileV2 && !itemIsDiscImage(item) && itemIsMatroska(item); }

bool variantPrecedes(const EmbyPlaybackVariant& a, const EmbyPlaybackVariant& b, const EmbyMediaItem& item, bool preferDirectStream) {
    if (itemIsDiscImage(item) && !item.path.empty()) {
        std::string own = text::comparablePath(item.path);
        bool aOwn = text::comparablePath(a.sourcePath) == own;
        bool bOwn = text::comparablePath(b.sourcePath) == own;
        if (aOwn != bOwn) return aOwn;
    }
    std::string_view preferred = preferDirectStream ? "DirectStream" : "DirectPlay";
    bool aPreferred = a.method == preferred;
    bool bPreferred = b.method == preferred;
    if (aPreferred != bPreferred) return aPreferred;
    if (a.sourceBitrate != b.sourceBitrate) return a.sourceBitrate > b.sourceBitrate;
    return localizedCaseInsensitiveCompare(a.name, b.name) == ComparisonResult::orderedAscending;
}

}  // namespace varnu
