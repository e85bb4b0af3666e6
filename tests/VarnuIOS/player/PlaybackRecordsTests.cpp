// The snapshot records, their labels, the dynamic-range hint of an Emby item, and the carry-over
// of audio and subtitle streams across a route or version switch.
#include <gtest/gtest.h>

#include "HalvexEngine/model/AudioDelivery.h"
#include "HalvexEngine/model/PlaybackPhase.h"
#include "HalvexEngine/model/PlaybackState.h"
#include "HalvexEngine/model/VideoFormat.h"
#include "HalvexEngine/model/VideoRoute.h"
#include "VarnuIOS/model/emby/EmbyMediaItem.h"
#include "VarnuIOS/model/emby/EmbyPlaybackStream.h"
#include "VarnuIOS/player/EmbyStreamCarryover.h"
#include "VarnuIOS/player/SubtitleOverlayLayout.h"
#include "VarnuIOS/player/VarnuPlaybackSnapshot.h"

namespace varnu {
namespace {

// Covers the conversions from engine values to the app's records. The labels are compared as exact
// strings, so renaming one breaks this test and whatever else compares them, such as the
// controller tests on `phase` and `videoRoute`.
TEST(VarnuPlaybackRecords, StatesFormatsAndLabels) {
    EXPECT_EQ(VarnuPlaybackState::from(halvex::PlaybackState::error("boom")), VarnuPlaybackState::failed("boom"));
    // The message is part of equality: two failures with different texts are different states.
    EXPECT_NE(VarnuPlaybackState::failed("a"), VarnuPlaybackState::failed("b"));
    EXPECT_EQ(VarnuPlaybackState::from(halvex::PlaybackState::seeking()), VarnuPlaybackState::seeking());
    EXPECT_EQ(varnuVideoFormat(halvex::VideoFormat::hlg), VarnuVideoFormat::hlg);
    EXPECT_EQ(varnuVideoFormat(halvex::VideoFormat::dolbyVision), VarnuVideoFormat::dolbyVision);
    EXPECT_EQ(varnuVideoFormatFromRawValue("dolbyVision"), VarnuVideoFormat::dolbyVision);
    // Raw values match by exact case, and an unknown or empty string gives no format instead of a
    // default one.
    EXPECT_FALSE(varnuVideoFormatFromRawValue("DolbyVision"));
    EXPECT_FALSE(varnuVideoFormatFromRawValue(""));
    EXPECT_EQ(rawValue(VarnuVideoFormat::hdr10Plus), "hdr10Plus");
    struct Case {
        // The flag of `stalled` picks between two labels, and an error's text follows the colon as
        // it is, so an empty text still leaves `error:`.
        halvex::PlaybackPhase phase;
        std::string label;
    } phases[] = {
        {halvex::PlaybackPhase::stalled(true), "stalled-reconnecting"},
        {halvex::PlaybackPhase::stalled(false), "stalled"},
        {halvex::PlaybackPhase::error(""), "error:"},
        {halvex::PlaybackPhase::error("x"), "error:x"},
        {halvex::PlaybackPhase::rebuffering(), "rebuffering"},
        {halvex::PlaybackPhase::idle(), "idle"},
    };
    for (const auto& c : phases) EXPECT_EQ(phaseLabel(c.phase), c.label);
    EXPECT_EQ(routeLabel(halvex::VideoRoute::remoteBypass), "remoteBypass");
    EXPECT_EQ(audioDeliveryLabel(halvex::AudioDelivery::droppedNoPipeline), "droppedNoPipeline");
    VarnuPlaybackSnapshot a, b;
    // Code 0 is a value of its own and not the same as no code, so setting it makes the snapshots
    // differ.
    b.errorUnderlyingCode = 0;
    EXPECT_NE(a, b);
    EXPECT_EQ(a.phase, "idle");
    EXPECT_EQ(a.videoRoute, "none");
}

// Evidence from the stream is tried with a bare item, then the item alone with a null stream. The
// more specific class wins: a `dvhe` codec gives Dolby Vision although the range type says HDR10,
// and an HLG transfer gives HLG although the profile says HDR.
TEST(VarnuPlaybackRecords, DynamicRangeHintOfAnItem) {
    // The arguments are codec, profile, range type and transfer, in that order; an empty one gives
    // no hint, so each stream below shows which field decides.
    auto stream = [](std::string codec, std::string profile, std::string rangeType, std::string transfer) {
        EmbyPlaybackStream s;
        s.codec = std::move(codec);
        s.profile = std::move(profile);
        s.videoRangeType = std::move(rangeType);
        s.colorTransfer = std::move(transfer);
        return s;
    };
    auto item = [](std::string name, std::string path, bool hasHDR) {
        EmbyMediaItem i;
        i.name = std::move(name);
        i.path = std::move(path);
        i.hasHDR = hasHDR;
        return i;
    };
    const auto dv = stream("dvhe", "", "HDR10", "");
    const auto hlg = stream("hevc", "main10 HDR", "", "arib-std-b67 HLG");
    const auto pq = stream("hevc", "", "", "smpte2084");
    const auto pqCase = stream("hevc", "", "PQ", "");
    EXPECT_EQ(indicatesHDR(&dv, item("", "", false)), DynamicRangeClass::dolbyVision);
    EXPECT_EQ(indicatesHDR(&hlg, item("", "", false)), DynamicRangeClass::hlg);
    EXPECT_EQ(indicatesHDR(&pq, item("", "", false)), DynamicRangeClass::hdr);
    EXPECT_EQ(indicatesHDR(&pqCase, item("", "", false)), DynamicRangeClass::hdr);
    // The file name alone is enough here: `DoVi` in the path gives Dolby Vision even though the
    // item's HDR flag is off.
    EXPECT_EQ(indicatesHDR(nullptr, item("Film", "/m/Film.DoVi.mkv", false)), DynamicRangeClass::dolbyVision);
    EXPECT_EQ(indicatesHDR(nullptr, item("Film", "/m/Film.mkv", true)), DynamicRangeClass::hdr);
    EXPECT_EQ(indicatesHDR(nullptr, item("Film", "/m/Film.mkv", false)), DynamicRangeClass::sdr);
    EXPECT_TRUE(looksLikeDolbyVision("Dolby Vision Profile 8"));
    // The word "dolby" also occurs in names of audio formats, so it does not count by itself.
    EXPECT_FALSE(looksLikeDolbyVision("dolby digital"));
}

// Builds a subtitle track from the fields the carry-over compares; whatever a test leaves out
// stays empty or unforced.
EmbyPlaybackStream subtitle(std::int64_t index, std::string title, std::string language = "", std::string codec = "",
                            bool forced = false) {
    EmbyPlaybackStream s;
    s.index = index;
    s.type = "Subtitle";
    s.title = std::move(title);
    s.language = std::move(language);
    s.codec = std::move(codec);
    s.isForced = forced;
    return s;
}

// Choosing a track when the list may lack the old index: an index that is present is kept, a
// negative one keeps subtitles off, and otherwise the Chinese track with the lowest rank is taken.
TEST(EmbyStreamCarryover, ChineseSubtitlePreference) {
    const std::vector<EmbyPlaybackStream> named{subtitle(3, "简体中文"), subtitle(4, "简体")};
    // Index 9 is not in the list. The title of track 4 has rank 0 and that of track 3 rank 1, so 4
    // wins although it comes second.
    EXPECT_EQ(carriedStreamIndex(9, named, false), 4);
    EXPECT_EQ(carriedStreamIndex(3, named, true), 3);   // an index the list has wins
    EXPECT_FALSE(carriedStreamIndex(-1, named, true));  // subtitles explicitly off stay off
    EXPECT_FALSE(carriedStreamIndex(9, {}, false));
    const std::vector<EmbyPlaybackStream> codes{subtitle(5, "", "chi"), subtitle(6, "", "zh_CN"),
                                                subtitle(7, "", "zh-Hant")};
    // With no titles the language codes decide: `zh_CN` names simplified Chinese, so track 6 goes
    // before the plain `chi` of track 5 and the traditional `zh-Hant` of track 7.
    EXPECT_EQ(carriedStreamIndex(9, codes, false), 6);
    const std::vector<EmbyPlaybackStream> none{subtitle(8, "English", "eng"), subtitle(9, "Français", "fre")};
    EXPECT_EQ(carriedStreamIndex(1, none, false), 8);  // no Chinese: the first track comes on
    // A lower rank is preferred. Simplified titles come before traditional ones, Chinese names
    // before their English wording, and 100 marks a title that is not Chinese.
    struct Rank {
        std::string title;
        int rank;
    } ranks[] = {{"简体", 0},        {"简体中文", 1}, {"简英双语", 2},
                 {"繁体", 3},        {"繁英", 4},     {"Chinese Simplified", 5},
                 {"Traditional", 6}, {"中文", 7},     {"English", 100}};
    for (const auto& r : ranks) EXPECT_EQ(chineseSubtitleRank(subtitle(0, r.title)), r.rank) << r.title;
}

// Language is compared first, then the forced flag and the codec among tracks of that language.
// Without a language the title key decides, then the codec; if nothing matches, there is no
// result.
TEST(EmbyStreamCarryover, BestMatchInANewList) {
    // Three-letter codes and regional tags shrink to one short code, so `ger` and `de-DE` compare
    // equal. `und` becomes empty and counts as no language.
    EXPECT_EQ(normalizedLanguage("ger"), "de");
    EXPECT_EQ(normalizedLanguage("de-DE"), "de");
    EXPECT_EQ(normalizedLanguage("zh_CN"), "zh");
    EXPECT_EQ(normalizedLanguage("und"), "");
    // The key ignores case, spaces and punctuation but keeps Chinese characters, so differently
    // written titles still meet.
    EXPECT_EQ(titleMatchKey("Chinese (Simplified)"), titleMatchKey("chinese simplified"));
    EXPECT_EQ(titleMatchKey("中文 - 简体!"), "中文简体");
    EXPECT_FALSE(bestMatch(subtitle(1, "x", "eng"), {}));
    EXPECT_EQ(bestMatch(subtitle(1, "", "ger", "srt"), {subtitle(10, "", "fre"), subtitle(11, "", "de-DE")}), 11);
    // Candidates of the language but other codecs: the first with the same forced flag.
    EXPECT_EQ(bestMatch(subtitle(1, "", "eng", "srt"),
                        {subtitle(20, "", "en", "ass", true), subtitle(21, "", "en", "pgs"),
                         subtitle(22, "", "en", "srt", true)}),
              21);
    // Both candidates are forced like the old track, so the codec settles it: `srt` picks 22 over
    // the earlier 20.
    EXPECT_EQ(bestMatch(subtitle(1, "", "eng", "srt", true),
                        {subtitle(20, "", "en", "ass", true), subtitle(22, "", "en", "srt", true)}),
              22);
    // No language: the title key, then the codec.
    EXPECT_EQ(bestMatch(subtitle(1, "Signs & Songs", "und", "ass"),
                        {subtitle(30, "", "", "ass"), subtitle(31, "signs songs")}),
              31);
    // Neither title says anything, and two empty titles are no match, or track 30 would win. The
    // codec decides, without regard to case.
    EXPECT_EQ(bestMatch(subtitle(1, "", "und", "ASS"), {subtitle(30, "", "", "srt"), subtitle(32, "", "", "ass")}), 32);
    // An empty codec matches nothing either, so the result is empty and not simply the first
    // track.
    EXPECT_FALSE(bestMatch(subtitle(1, "", "und", ""), {subtitle(30, "", "", "srt")}));
}

}  // namespace
}  // namespace varnu

namespace varnu {
namespace {

// Sets the id and the times and leaves the body alone, as choosing active cues depends on time.
halvex::SubtitleCue cue(long id, double start, double end) {
    halvex::SubtitleCue c;
    c.id = id;
    c.startTime = start;
    c.endTime = end;
    return c;
}

// Plain geometry and brightness, called without a window: which cues are active at a time, how far
// text stays above the bottom edge, where image cues land, and how strongly HDR subtitles are
// lifted.
TEST(SubtitleOverlayLayout, ActiveCuesPaddingAndFrames) {
    using L = SubtitleOverlayLayout;
    // The start counts as inside and the end does not, so cues that follow each other never
    // overlap. The order of the list is kept: cue 2 stays before cue 3, which starts earlier.
    auto active = L::activeCues({cue(1, 0, 5), cue(2, 5, 9), cue(3, 4, 6)}, 5);
    ASSERT_EQ(active.size(), 2u);
    EXPECT_EQ(active[0].id, 2);  // starts at the position; cue 1 ends there
    EXPECT_EQ(active[1].id, 3);
    EXPECT_TRUE(L::usesHDRCanvas(VarnuVideoFormat::hlg));
    EXPECT_FALSE(L::usesHDRCanvas(VarnuVideoFormat::unknown));
    EXPECT_EQ(L::bottomPadding(1000, 0, 0, 30, 0, false), 64);
    // The extra 300 is added to the base padding: 64 + 300 = 364.
    EXPECT_EQ(L::bottomPadding(1000, 0, 0, 30, 300, false), 364);
    // On a view only 300 high, 364 would push the text out at the top; the limit is 242.
    EXPECT_EQ(L::bottomPadding(300, 0, 0, 30, 300, true), 300 - 50 - 8);  // capped by the height
    EXPECT_EQ(L::bottomPadding(40, 0, 20, 30, 0, false), 28);             // too short: B + 8
    // A cue without a size still gets a frame of 1 by 1, so no empty frame reaches the drawing.
    auto tiny = L::imageFrame(platform::CGRect{{0.5, 0.5}, {0, 0}}, 400, 300, 20, 10, 0);
    EXPECT_EQ(tiny.size, (platform::CGSize{1, 1}));
    // In a view 300 high this cue is 6 high with its centre at 3, above the inset of 20. The
    // centre, not the top edge, is what moves to 20.
    auto high = L::imageFrame(platform::CGRect{{0.1, 0.0}, {0.8, 0.02}}, 400, 300, 20, 10, 0);
    EXPECT_DOUBLE_EQ(high.origin.y + high.size.height / 2, 20);  // moved down to the top inset
    // For HDR formats the gain is held between 1 and 1.45: 3 drops to 1.45, 1.2 passes and 0.5
    // rises to 1. For SDR a request of 3 gives 1.
    EXPECT_DOUBLE_EQ(L::gain(3, VarnuVideoFormat::hdr10), 1.45);
    EXPECT_DOUBLE_EQ(L::gain(1.2, VarnuVideoFormat::dolbyVision), 1.2);
    EXPECT_DOUBLE_EQ(L::gain(3, VarnuVideoFormat::sdr), 1);
    EXPECT_DOUBLE_EQ(L::gain(0.5, VarnuVideoFormat::hlg), 1);
}

// Alignments are numbered like a numeric keypad: 8 is top centre, 1 bottom left, 7 top left. Each
// call places a label of 100 by 40 in a view of 1000 by 600, with a top inset of 30 and a bottom
// offset of 64.
TEST(SubtitleOverlayLayout, PlacementOfCanvasLabels) {
    using L = SubtitleOverlayLayout;
    halvex::SubtitleTextPlacement top;
    top.alignment = 8;
    auto p = L::placedOrigin(top, 100, 40, 1000, 600, 30, 64);
    // Centred: (1000 - 100) / 2 = 450.
    EXPECT_DOUBLE_EQ(p.x, 450);
    EXPECT_DOUBLE_EQ(p.y, 44);  // 14 below the top inset
    halvex::SubtitleTextPlacement bottomLeft;
    bottomLeft.alignment = 1;
    p = L::placedOrigin(bottomLeft, 100, 40, 1000, 600, 30, 64);
    EXPECT_DOUBLE_EQ(p.x, 14);
    EXPECT_DOUBLE_EQ(p.y, 600 - 64 - 40);
    halvex::SubtitleTextPlacement corner;
    corner.alignment = 7;
    // An explicit position is a fraction of the view and replaces the margins and the inset, so y
    // is 0 and not 44. Its x of 1.0 would start the label at 1000, outside the view, so it is
    // pulled back to 1000 - 100 = 900.
    corner.position = platform::CGPoint{1.0, 0.0};
    p = L::placedOrigin(corner, 100, 40, 1000, 600, 30, 64);
    EXPECT_DOUBLE_EQ(p.x, 900);  // right edge touches the view's right edge
    EXPECT_DOUBLE_EQ(p.y, 0);
    // Without a placement the label goes to the bottom centre, at 600 - 64 - 40 = 496.
    p = L::placedOrigin(std::nullopt, 100, 40, 1000, 600, 30, 64);
    EXPECT_DOUBLE_EQ(p.x, 450);
    EXPECT_DOUBLE_EQ(p.y, 600 - 64 - 40);
    // With no extra offset this is the same 64 that `bottomPadding` gives, so canvas labels and
    // plain text share one baseline.
    EXPECT_DOUBLE_EQ(L::canvasBottomOffset(1000, 0, 0, 30, 0), 64);
}

}  // namespace
}  // namespace varnu
