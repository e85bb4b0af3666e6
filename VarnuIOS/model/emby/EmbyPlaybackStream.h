#pragma once
// EmbyPlaybackStream: one stream of a media source (video, audio or subtitle) with the facts the
// version labels, track menus and dynamic-range badges read. Identity: `type` + "-" + `index`.
//
// Two readings: fromServerObject() reads one "MediaStreams" entry of a server answer and never
// fails (a missing key or a value of another kind gives the field's default); fromJSON() reads the
// app's stored form (all 22 field names as keys, each may be missing or null and then takes its
// default, but a value of another JSON type fails the stream). toJSON() writes all 22 keys.
// A plain value; any thread.
#include <cstdint>
#include <optional>
#include <string>

#include "Platform/Foundation/JSON.h"

namespace varnu {

struct EmbyPlaybackStream {
    std::int64_t index = -1;
    std::string type;  // "Video", "Audio" or "Subtitle" as the server writes it
    std::string codec;
    std::string title;
    std::string language;
    std::string displayTitle;
    bool isDefault = false;
    bool isForced = false;
    bool isExternal = false;
    std::string profile;
    std::string videoRange;
    std::string videoRangeType;
    std::string colorTransfer;
    std::string colorSpace;
    std::int64_t bitDepth = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;
    bool isAtmos = false;
    std::int64_t channels = 0;
    std::string channelLayout;
    double averageFrameRate = 0;
    double realFrameRate = 0;

    bool operator==(const EmbyPlaybackStream&) const = default;

    std::string id() const;  // "Audio-1"

    // The menu label: the display title, else the title, else the language and the upper-cased
    // codec (empty ones left out) joined by " · "; empty when all four are empty.
    std::string displayLabel() const;

    // One "MediaStreams" entry of a server answer; isAtmos is derived from the codec, profile,
    // title and display title ("atmos" or "joc", any case).
    static EmbyPlaybackStream fromServerObject(const platform::JSON& object);

    platform::JSON toJSON() const;
    static std::optional<EmbyPlaybackStream> fromJSON(const platform::JSON& object);
};

}  // namespace varnu
