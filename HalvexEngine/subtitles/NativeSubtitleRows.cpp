/*
 * Turns the track list into subtitle rows, rows into named renditions, and a language with an
 * occurrence number back into the position of a player option. Rows, renditions and options are
 * tied together by their order, so the functions keep the order of their input and return indexes
 * into the list they were given.
 */
#include "HalvexEngine/subtitles/NativeSubtitleRows.h"

#include <algorithm>
#include <map>

#include "HalvexEngine/subtitles/LanguageEquivalence.h"
#include "HalvexEngine/subtitles/TextScanning.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Foundation/TextFormat.h"

namespace halvex {

const std::vector<std::string>& NativeSubtitleRows::bitmapCodecWords() {
    // Must stay lower case, since only the codec name is lowered before the comparison.
    static const std::vector<std::string> words = {"pgs", "hdmv", "dvb_sub", "dvbsub", "dvd_sub", "dvdsub", "vobsub", "xsub"};
    return words;
}

bool NativeSubtitleRows::isBitmapCodec(std::string_view codecName) {
    const std::string lowered = platform::lowercased(codecName);
    // A word may stand anywhere in the name: "dvb_subtitle" matches through "dvb_sub", while
    // "dvb_teletext" holds none of the words.
    return std::any_of(bitmapCodecWords().begin(), bitmapCodecWords().end(),
                       [&](const std::string& word) { return lowered.find(word) != std::string::npos; });
}

std::optional<std::size_t> NativeSubtitleRows::nativeSubtitleEntryIndex(long trackID,
                                                                        const std::vector<NativeSubtitleTrackEntry>& rows) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Stream indexes and external ids are searched in one pass, so if a number occurs as both,
        // the earlier row wins.
        if (rows[i].sourceStreamIndex == trackID || rows[i].externalID == trackID) return i;
    }
    return std::nullopt;
}

NativeSubtitleTrackEntry NativeSubtitleRows::rowOf(const TrackInfo& track) {
    NativeSubtitleTrackEntry row;
    if (track.isExternal) {
        row.externalID = track.id;
    } else {
        row.sourceStreamIndex = track.id;
    }
    row.language = track.language;
    row.isForced = track.isForced;
    return row;
}

std::vector<NativeSubtitleTrackEntry> NativeSubtitleRows::ocrCandidateTracks(const std::vector<TrackInfo>& tracks,
                                                                             bool isLive) {
    std::vector<NativeSubtitleTrackEntry> rows;
    if (isLive) return rows;
    for (const auto& track : tracks) {
        if (!isBitmapCodec(track.codec)) continue;
        NativeSubtitleTrackEntry row = rowOf(track);
        row.needsOCR = true;
        rows.push_back(std::move(row));
    }
    return rows;
}

std::vector<NativeSubtitleRenditionInfo> NativeSubtitleRows::nativeSubtitleRenditionInfos(
    const std::vector<NativeSubtitleTrackEntry>& rows) {
    return nativeSubtitleRenditionInfos(rows, platform::currentLocaleIdentifier());
}

std::vector<NativeSubtitleRenditionInfo> NativeSubtitleRows::nativeSubtitleRenditionInfos(
    const std::vector<NativeSubtitleTrackEntry>& rows, std::string_view displayLocale) {
    std::map<std::string, int> counts;
    std::vector<NativeSubtitleRenditionInfo> infos;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& row = rows[i];
        std::optional<std::string> localized;
        if (row.language) localized = platform::languageDisplayName(*row.language, displayLocale);
        // The number is the row's position, not a count of unnamed rows: a third row without a
        // name is "Subtitle 3" even if the first two have names.
        const std::string base = localized ? *localized : "Subtitle " + std::to_string(i + 1);
        const int count = counts[base];
        counts[base] = count + 1;
        // Counting goes by the plain base name, so three rows named "English" become "English",
        // "English 2" and "English 3".
        const std::string name = count == 0 ? base : base + " " + std::to_string(count + 1);
        infos.push_back(NativeSubtitleRenditionInfo{row.language, name, row.isForced});
    }
    return infos;
}

std::optional<std::size_t> NativeSubtitleRows::legibleOptionIndex(
    const std::optional<std::string>& language, long occurrence,
    const std::vector<std::optional<std::string>>& optionLanguageTags) {
    if (!language || occurrence < 0) return std::nullopt;
    std::vector<std::size_t> matches;
    for (std::size_t i = 0; i < optionLanguageTags.size(); ++i) {
        const auto& tag = optionLanguageTags[i];
        if (!tag || tag->empty()) continue;
        // Only the part before the first hyphen is compared, so "en-US" is tested as "en" and
        // matches "eng".
        const auto pieces = subtitles_detail::splitDroppingEmpty(*tag, "-");
        if (pieces.empty()) continue;
        // Stores the position in the full option list: tags "en-US", "de", "en-GB" with language
        // "eng" give 0 and 2, so occurrence 1 returns 2.
        if (LanguageEquivalence::codesMatch(pieces[0], *language)) matches.push_back(i);
    }
    if (static_cast<std::size_t>(occurrence) >= matches.size()) return std::nullopt;
    return matches[static_cast<std::size_t>(occurrence)];
}

}  // namespace halvex
