#pragma once
// A subtitle file outside the media (a sidecar) that the host hands to the engine, at load time
// in `LoadOptions.externalSubtitles` or later one at a time; the engine fetches it with the
// record's headers and decodes it when the track is selected. Public value record; any thread.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "HalvexEngine/model/TrackInfo.h"
#include "Platform/Foundation/URL.h"

namespace halvex {

struct ExternalSubtitleTrack {
    platform::URL url;                                          // a remote URL is fetched with httpHeaders
    std::optional<std::string> name;                            // display name chosen by the host
    std::optional<std::string> language;                        // a language code or locale identifier
    bool isForced = false;
    bool isHearingImpaired = false;
    bool isDefault = false;
    std::optional<std::map<std::string, std::string>> httpHeaders;
    std::optional<std::string> formatHint;                      // when the URL does not tell the format
    std::optional<std::int32_t> sourceStreamIndex;              // none: the sidecar reader chooses ("auto")

    explicit ExternalSubtitleTrack(platform::URL url, std::optional<std::string> name = std::nullopt,
                                   std::optional<std::string> language = std::nullopt, bool isForced = false,
                                   bool isHearingImpaired = false, bool isDefault = false,
                                   std::optional<std::map<std::string, std::string>> httpHeaders = std::nullopt,
                                   std::optional<std::string> formatHint = std::nullopt,
                                   std::optional<std::int32_t> sourceStreamIndex = std::nullopt)
        : url(std::move(url)),
          name(std::move(name)),
          language(std::move(language)),
          isForced(isForced),
          isHearingImpaired(isHearingImpaired),
          isDefault(isDefault),
          httpHeaders(std::move(httpHeaders)),
          formatHint(std::move(formatHint)),
          sourceStreamIndex(sourceStreamIndex) {}

    bool operator==(const ExternalSubtitleTrack&) const = default;

    // The FFmpeg subtitle codec to expect: by the hint when present (even empty), else by the
    // URL's path extension: "subrip" (srt, subrip and anything unknown), "ass" (ass, ssa),
    // "webvtt" (vtt, webvtt); case-insensitive.
    static std::string codecName(const platform::URL& url, const std::optional<std::string>& formatHint);

    // The published description: `name`, else the language's display name in the device's
    // current locale, else "External <ordinal>"; always external, never natively rendered.
    TrackInfo trackInfo(long id, long ordinal) const;
    // The same with the display names of `displayLocale` ("en_US"), for callers that pin it.
    TrackInfo trackInfo(long id, long ordinal, std::string_view displayLocale) const;
};

}  // namespace halvex
