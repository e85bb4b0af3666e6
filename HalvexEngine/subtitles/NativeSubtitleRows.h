#pragma once
// The small pure functions the facade's loading, reload and selection code uses around its native
// subtitle track table: finding a track's row, making the rows of bitmap tracks that need OCR,
// naming the renditions (unique within one master playlist) and finding the system player's
// legible option that stands for a rendition. Stateless; called on the main thread.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "HalvexEngine/model/TrackInfo.h"
#include "HalvexEngine/subtitles/NativeSubtitleRenditionInfo.h"
#include "HalvexEngine/subtitles/NativeSubtitleTrackEntry.h"

namespace halvex {

class NativeSubtitleRows {
public:
    // Lower-case words whose presence in a codec name marks a bitmap subtitle track.
    static const std::vector<std::string>& bitmapCodecWords();
    static bool isBitmapCodec(std::string_view codecName);

    // The first row whose stream index or external id equals the track id.
    static std::optional<std::size_t> nativeSubtitleEntryIndex(long trackID,
                                                                const std::vector<NativeSubtitleTrackEntry>& rows);

    // The row of one track: an external track by its id, a source track by its stream index.
    static NativeSubtitleTrackEntry rowOf(const TrackInfo& track);
    // One row (needsOCR) per bitmap track, in track order; none for a live load.
    static std::vector<NativeSubtitleTrackEntry> ocrCandidateTracks(const std::vector<TrackInfo>& tracks, bool isLive);

    // One rendition per row: the language's display name in the device's current locale, or
    // "Subtitle <row number from 1>"; repeated names get " 2", " 3", ...
    static std::vector<NativeSubtitleRenditionInfo> nativeSubtitleRenditionInfos(
        const std::vector<NativeSubtitleTrackEntry>& rows);
    // The same with the names of `displayLocale` ("en_US"), for callers that pin it.
    static std::vector<NativeSubtitleRenditionInfo> nativeSubtitleRenditionInfos(
        const std::vector<NativeSubtitleTrackEntry>& rows, std::string_view displayLocale);

    // Among the legible options whose tag's primary subtag matches the language (by the language
    // equivalence groups), the index of the one at position `occurrence`; none when the language
    // is absent, the occurrence negative or out of range.
    static std::optional<std::size_t> legibleOptionIndex(const std::optional<std::string>& language, long occurrence,
                                                         const std::vector<std::optional<std::string>>& optionLanguageTags);

    NativeSubtitleRows() = delete;
};

}  // namespace halvex
