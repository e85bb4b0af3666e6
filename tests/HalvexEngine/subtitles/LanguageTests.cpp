/*
 * Checks how language tags are normalised and compared, and how an external subtitle track derives
 * its codec and display name. Canonical codes are strict and yield nothing for unknown tags,
 * whereas the equivalence groups also accept English language names and compare unknown codes
 * literally. Track information builds on a language and a locale, with a numbered fallback name
 * when neither a given name nor a language name is available.
 */
#include "HalvexEngine/subtitles/CanonicalLanguageCode.h"
#include "HalvexEngine/subtitles/ExternalSubtitleTrack.h"
#include "HalvexEngine/subtitles/LanguageEquivalence.h"

#include <gtest/gtest.h>

namespace halvex {
namespace {

TEST(CanonicalLanguageCodeTest, MapsTagsToTerminologyCodes) {
    // Each pair is a raw tag and the expected three-letter code. Surrounding white space, letter
    // case and region or script subtags do not matter, and older forms such as "ger" and "iw" end
    // up at the same code as their modern ones. Undetermined, private-use, unassigned and
    // malformed tags all give no value, not an echo of the input.
    const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> cases = {
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {" GER ", "deu"},
        {"ger", "deu"},
        {"fre", "fra"},
        {"chi", "zho"},
        {"wel", "cym"},
        {"dut", "nld"},
        {"cze", "ces"},
        {"und", std::nullopt},
        {"UND", std::nullopt},
        {"en", "eng"},
        {"eng", "eng"},
        {"en-US", "eng"},
        {"en_US", "eng"},
        {"zh-Hans-CN", "zho"},
        {"de\n", "deu"},
        {"deu", "deu"},
        {"iw", "heb"},
        {"cmn", "zho"},  // ICU canonicalises Mandarin to "zh"
        {"yue", "yue"},
        {"english", std::nullopt},
        {"e1", std::nullopt},
        {"xyz", std::nullopt},
        {"qaa", std::nullopt},
    };
    for (const auto& [tag, code] : cases) {
        // Keeps a missing tag apart from an empty one, as both are in the table. The view borrows
        // the table's string, which outlives the call.
        std::optional<std::string_view> input;
        if (tag) input = *tag;
        EXPECT_EQ(canonicalLanguageCode(input), code) << (tag ? *tag : "<none>");
    }
}

TEST(CanonicalLanguageCodeTest, HelperSteps) {
    EXPECT_EQ(language_code::alpha3Code("fr"), "fra");
    EXPECT_FALSE(language_code::alpha3Code("und"));
    EXPECT_TRUE(language_code::hasPlausiblePrimarySubtag("en_GB"));
    EXPECT_TRUE(language_code::hasPlausiblePrimarySubtag("yue-HK"));
    // Four letters are too many for a primary subtag here, and a digit rules out "e1". Only the
    // part before "-" or "_" is judged, so "en_GB" and "yue-HK" pass.
    EXPECT_FALSE(language_code::hasPlausiblePrimarySubtag("engl"));
    EXPECT_FALSE(language_code::hasPlausiblePrimarySubtag("e1"));
    EXPECT_EQ(language_code::knownThreeLetterPrefix("yue-HK"), "yue");
    EXPECT_FALSE(language_code::knownThreeLetterPrefix("xyz"));
    EXPECT_FALSE(language_code::knownThreeLetterPrefix("und"));
}

TEST(LanguageEquivalenceTest, GroupsMatchCodesAndNames) {
    ASSERT_EQ(LanguageEquivalence::groups().size(), 36u);
    for (const auto& group : LanguageEquivalence::groups()) {
        // Exactly one two-letter member per group keeps the answer of twoLetterCode unambiguous:
        // whichever member is looked up, there is a single short code to return.
        EXPECT_EQ(std::count_if(group.begin(), group.end(), [](const auto& m) { return m.size() == 2; }), 1);
    }
    EXPECT_TRUE(LanguageEquivalence::codesMatch("de", "ger"));
    EXPECT_TRUE(LanguageEquivalence::codesMatch(" German ", "DEU"));
    // "xx" belongs to no group, so this match rests on the trimmed, case-folded strings being
    // equal. Two empty strings are equal as well but must not match, or tracks without a language
    // would pair up.
    EXPECT_TRUE(LanguageEquivalence::codesMatch("xx", " XX"));
    EXPECT_FALSE(LanguageEquivalence::codesMatch("", ""));
    EXPECT_FALSE(LanguageEquivalence::codesMatch("en", "fr"));
    EXPECT_EQ(LanguageEquivalence::twoLetterCode("GER"), "de");
    EXPECT_EQ(LanguageEquivalence::twoLetterCode("chinese"), "zh");
    EXPECT_FALSE(LanguageEquivalence::twoLetterCode("xx"));
}

// Dereferences the parse result unchecked, so pass only literals that parse.
platform::URL url(std::string_view text) { return *platform::URL::parse(text); }

TEST(ExternalSubtitleTrackTest, CodecNameFromHintOrExtension) {
    // A hint that is present decides alone, even when empty: "movie.vtt" with "" becomes "subrip",
    // the fallback for unrecognised hints. Only without a hint does the path's last extension
    // count, with query and fragment ignored and a dot in a directory name not mistaken for an
    // extension.
    const std::vector<std::tuple<std::string, std::optional<std::string>, std::string>> cases = {
        {"https://h/movie.mkv", "SRT", "subrip"},
        {"https://h/movie.mkv", "SSA", "ass"},
        {"https://h/movie.mkv", "WebVTT", "webvtt"},
        {"https://h/movie.mkv", "ttml", "subrip"},
        {"https://h/movie.mkv", "pgs", "subrip"},
        {"https://h/movie.vtt", "", "subrip"},
        {"https://h/movie.ASS?token=1#x", std::nullopt, "ass"},
        {"https://h/dir.vtt/subtitle", std::nullopt, "subrip"},
        {"file:///tmp/a.en.vtt", std::nullopt, "webvtt"},
    };
    for (const auto& [u, hint, codec] : cases) {
        EXPECT_EQ(ExternalSubtitleTrack::codecName(url(u), hint), codec) << u;
    }
}

TEST(ExternalSubtitleTrackTest, TrackInfoNamesAndFlags) {
    ExternalSubtitleTrack track(url("https://h/a.srt"), "", "fr", true, true, true,
                                std::map<std::string, std::string>{{"X-Emby-Token", "t"}}, std::nullopt, 2);
    auto info = track.trackInfo(100000, 1, "en_US");
    // The track was built with an empty name, which counts as none, so the name comes from "fr" in
    // the display locale. Another locale gives another name for the same track.
    EXPECT_EQ(info.name, "French");
    EXPECT_EQ(info.codec, "subrip");
    EXPECT_EQ(info.language, "fr");
    EXPECT_TRUE(info.isExternal && info.isDefault && info.isForced && info.isHearingImpaired);
    EXPECT_FALSE(info.isNativelyRenderedSubtitle || info.isCommentary || info.isAtmos || info.assHeader);
    EXPECT_EQ(info.channels, 0);
    EXPECT_EQ(info.bitrate, 0);
    EXPECT_EQ(track.trackInfo(1, 1, "de_DE").name, "Französisch");

    ExternalSubtitleTrack bare(url("https://h/a.ass"));
    // Without a name or language the label uses the second argument, 3, and not the track ID
    // 100002. "qaa" has no display name and lands on the same label; an explicit name then beats
    // both.
    EXPECT_EQ(bare.trackInfo(100002, 3, "en_US").name, "External 3");
    bare.language = "qaa";
    EXPECT_EQ(bare.trackInfo(100002, 3, "en_US").name, "External 3");
    bare.name = "Signs";
    EXPECT_EQ(bare.trackInfo(100002, 3, "en_US").name, "Signs");
    EXPECT_EQ(bare.trackInfo(100002, 3, "en_US").codec, "ass");
}

TEST(ExternalSubtitleTrackTest, EqualityCoversEveryField) {
    ExternalSubtitleTrack a(url("https://h/a.srt"));
    ExternalSubtitleTrack b = a;
    EXPECT_EQ(a, b);
    // An index of 0 differs from an absent index, and below an empty header map differs from an
    // absent one. Equality must not treat these as the same.
    b.sourceStreamIndex = 0;
    EXPECT_NE(a, b);
    b = a;
    b.httpHeaders = std::map<std::string, std::string>{};
    EXPECT_NE(a, b);
}

}  // namespace
}  // namespace halvex
