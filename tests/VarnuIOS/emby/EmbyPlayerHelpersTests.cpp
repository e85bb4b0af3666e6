// The helpers the Emby player screen uses from the detail screens' subsystem: subtitle files read
// into cues (encodings, both readers, timestamps, order, a deterministic corruption loop), the
// per-item content preferences, the lock screen's now-playing information and the local media
// selection, and the outside metadata query of a name of long separator runs.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <random>
#include <string>
#include <vector>

#include "Platform/Foundation/UserDefaults.h"
#include "Platform/System/NowPlayingInfoCenter.h"
#include "VarnuIOS/emby/library/EmbyMetadataFallback.h"
#include "VarnuIOS/emby/library/EmbyRemoteControls.h"
#include "VarnuIOS/model/emby/EmbyContentPreferenceStore.h"
#include "VarnuIOS/model/emby/ExternalSubtitleCue.h"
#include "VarnuIOS/model/emby/LocalMediaSelection.h"
#include "VarnuIOS/model/emby/ZeroRerid.h"
#include "tests/support/core/TestEnvironment.h"

namespace varnu::testing {
namespace {

using Cues = std::vector<ExternalSubtitleCue>;

std::string hex(std::string_view digits) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
        bytes.push_back(static_cast<char>(std::stoi(std::string(digits.substr(i, 2)), nullptr, 16)));
    return bytes;
}

// UTF-16 of an ASCII text, with or without a byte-order mark.
std::string utf16(std::string_view ascii, bool little, bool mark) {
    std::string bytes;
    if (mark) bytes += little ? std::string("\xFF\xFE", 2) : std::string("\xFE\xFF", 2);
    for (char c : ascii) {
        if (little) {
            bytes.push_back(c);
            bytes.push_back('\0');
        } else {
            bytes.push_back('\0');
            bytes.push_back(c);
        }
    }
    return bytes;
}

TEST(ExternalSubtitleCueTest, Timestamps) {
    const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
        {"00:01:02,500", 62500},
        {"0:00:03.25", 3250},
        {" 01:02.5 align:start", 62500},
        {"12", std::nullopt},
        {"1:x", std::nullopt},
        {"x:05", 5000},
        {"7:9:00:01.5", 32401500},
        {"::07", std::nullopt},
        {"99999999999999:00:00", std::nullopt},  // beyond 64 bits of milliseconds: dropped, never wrapped
        {"inf:00", 0},                           // minutes that are no finite number count as 0
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(ExternalSubtitleCue::parseTimestamp(text), value) << text;
}

TEST(ExternalSubtitleCueTest, SrtAndWebVttBlocks) {
    const std::string srt =
        "1\r\n00:00:07,000 --> 00:00:08,000\r\nLater\r\n\r\n"
        "2\r00:00:05,000 --> 00:00:04,000\rBackwards but kept\r\r"
        "3\n00:00:05,000 --> 00:00:06,000\n<i>Hi</i>\n\n"
        "4\n00:00:05,000 --> 00:00:09,000\nSame start\nsecond line\n\n"
        "5\nno timing here\n\n"
        "6\n00:00:01,000 --> nonsense\nDropped\n\n"
        "7\n00:00:02,000 --> 00:00:03,000\n<b></b>\n";
    const Cues expected = {
        {1, 5000, 4000, "Backwards but kept"},
        {2, 5000, 6000, "Hi"},
        {3, 5000, 9000, "Same start\nsecond line"},
        {0, 7000, 8000, "Later"},
    };
    EXPECT_EQ(ExternalSubtitleCue::parse(srt), expected);

    const std::string vtt = "WEBVTT\n\nNOTE a note\n\nintro\n00:00:01.000 --> 00:00:02.000 line:0\nHello\n";
    EXPECT_EQ(ExternalSubtitleCue::parse(vtt), (Cues{{2, 1000, 2000, "Hello"}}));
    EXPECT_TRUE(ExternalSubtitleCue::parse(std::string("WEBVTT\n")).empty());
    EXPECT_TRUE(ExternalSubtitleCue::parse(std::string()).empty());
}

TEST(ExternalSubtitleCueTest, AssAndSsaDialogue) {
    const std::string ass =
        "[Script Info]\nTitle: x\n\n[Events]\n"
        "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
        "Dialogue: 0,0:00:01.00,0:00:02.50,Default,,0,0,0,,{\\i1}Hello\\Nworld\n"
        "Dialogue: 0,0:00:03.00,0:00:03.00,Default,,0,0,0,,Same start and end\n"
        "Dialogue: 0,0:00:00.50,0:00:01.00,Default,,0,0,0,,{\\pos(1,2)}Early,\\hwith, commas\n"
        "Dialogue: 0,0:00:04.00,0:00:05.00,Default,,0,0,0,,{\\b1}\n";
    EXPECT_EQ(ExternalSubtitleCue::parse(ass),
              (Cues{{1, 500, 1000, "Early, with, commas"}, {0, 1000, 2500, "Hello\nworld"}}));
    // An SSA file without an events header: the last field keeps its commas.
    const std::string ssa =
        "Dialogue: Marked=0,0:00:01.00,0:00:02.00,Default,NTP,0000,0000,0000,!Effect,Plain, with comma\n";
    EXPECT_EQ(ExternalSubtitleCue::parse(ssa), (Cues{{0, 1000, 2000, "Plain, with comma"}}));
    // A format line naming fewer fields: the text is its own field, not the remainder.
    const std::string reordered = "Format: Start, End, Text\nDialogue: 0:00:01.00,0:00:02.00,Short, rest\n";
    EXPECT_EQ(ExternalSubtitleCue::parse(reordered), (Cues{{0, 1000, 2000, "Short"}}));
}

TEST(ExternalSubtitleCueTest, EncodingsFoundAndRefused) {
    const std::string srt = "1\n00:00:01,000 --> 00:00:02,500\nHello\n";
    const Cues hello = {{0, 1000, 2500, "Hello"}};
    EXPECT_EQ(ExternalSubtitleCue::parse(utf16(srt, true, true)), hello);
    EXPECT_EQ(ExternalSubtitleCue::parse(utf16(srt, false, true)), hello);
    EXPECT_EQ(ExternalSubtitleCue::parse(utf16(srt, true, false)), hello);
    EXPECT_EQ(ExternalSubtitleCue::parse(utf16(srt, false, false)), hello);
    // Big5 text, which GB 18030 would also read (as private-use characters).
    const std::string big5 = hex(
        "310a30303a30303a30312c303030202d2d3e2030303a30303a30322c3530300ab36fac4fa440add3b4fab8d5a672b9f50a");
    EXPECT_EQ(ExternalSubtitleCue::parse(big5), (Cues{{0, 1000, 2500, "這是一個測試字幕"}}));
    // GB 18030 of an even length, which is no UTF-16.
    const std::string gb = hex(
        "310a30303a30303a30312c303030202d2d3e2030303a30303a30322c3530300ad5e2cac7d2bbb8f6b2e2cad4d7d6c4bb0a0a");
    EXPECT_EQ(ExternalSubtitleCue::parse(gb), (Cues{{0, 1000, 2500, "这是一个测试字幕"}}));
    EXPECT_EQ(ExternalSubtitleCue::parse(std::string("1\n00:00:01,000 --> 00:00:02,000\nCaf\xE9\n")),
              (Cues{{0, 1000, 2000, "Café"}}));
    try {
        ExternalSubtitleCue::parse(std::string("\x81", 1));
        FAIL() << "bytes of no listed encoding were read";
    } catch (const ZeroRerid& error) {
        EXPECT_EQ(error.localizedDescription(), "字幕文件编码无法识别");
    }
}

TEST(ExternalSubtitleCueTest, CorruptedFilesNeverStopTheReader) {
    const std::vector<std::string> seeds = {
        "1\n00:00:01,000 --> 00:00:02,500\nHello\n\n2\n00:00:03,000 --> 00:00:04,000\n<i>World</i>\n",
        "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
        "Dialogue: 0,0:00:01.00,0:00:02.50,Default,,0,0,0,,{\\i1}Hello\\Nworld\n",
    };
    std::mt19937 random(20240611);
    for (const auto& seed : seeds) {
        for (int round = 0; round < 2000; ++round) {
            std::string bytes = seed;
            const int edits = 1 + static_cast<int>(random() % 6);
            for (int e = 0; e < edits && !bytes.empty(); ++e) {
                const std::size_t at = random() % bytes.size();
                switch (random() % 3) {
                    case 0: bytes[at] = static_cast<char>(random() % 256); break;
                    case 1: bytes.erase(at, 1 + random() % 4); break;
                    default: bytes.resize(at); break;
                }
            }
            try {
                const Cues cues = ExternalSubtitleCue::parse(bytes);
                for (std::size_t i = 1; i < cues.size(); ++i)
                    ASSERT_LE(cues[i - 1].startMilliseconds, cues[i].startMilliseconds);
            } catch (const ZeroRerid&) {
                // no encoding reads it: the one allowed failure
            }
        }
    }
}

// A file's text of many unclosed override blocks or tags is read in one pass: a search for the
// block's or tag's end from each opening held the player's subtitle load for minutes.
TEST(ExternalSubtitleCueTest, AMegabyteOfUnclosedBlocksAndTagsReadsAsItsText) {
    // A block ends at the first close after its opening; a tag holds something ("<>" is none).
    EXPECT_EQ(ExternalSubtitleCue::parse(std::string("Dialogue: 0,0:00:01.00,0:00:02.00,,,0,0,0,,{a{b}c}d{}e{\n")),
              (Cues{{0, 1000, 2000, "c}de{"}}));
    EXPECT_EQ(ExternalSubtitleCue::parse(std::string("1\n00:00:01,000 --> 00:00:02,000\n<>x<<a>y<\n")),
              (Cues{{0, 1000, 2000, "<>xy<"}}));
    const std::string opens(1024 * 1024, '{'), angles(1024 * 1024, '<');
    const std::string ass = "Dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,{\\i1}" + opens + "\n";
    EXPECT_EQ(ExternalSubtitleCue::parse(ass), (Cues{{0, 1000, 2000, opens}}));
    const std::string srt = "1\n00:00:01,000 --> 00:00:02,000\n<i>" + angles + "\n";
    EXPECT_EQ(ExternalSubtitleCue::parse(srt), (Cues{{0, 1000, 2000, angles}}));
}

// A name of a long run of separators is read in one pass: the release tail's search started again
// inside the run at each of its places and held the outside metadata's query for minutes; a run
// before a release word is still cut whole.
TEST(MetadataQueryNameTest, ALongRunOfSeparatorsInANameIsReadInOnePass) {
    const std::string run(200'000, ' ');
    auto movie = [](std::string name) {
        EmbyMediaItem item;
        item.type = "Movie";
        item.name = std::move(name);
        return item;
    };
    EXPECT_EQ(MetadataQuery::make(movie("Film" + run + "x")), (MetadataQuery{"movie", "Film" + run + "x", 0, "", ""}));
    EXPECT_EQ(MetadataQuery::make(movie("Film" + run + "-[1080p] cut")), (MetadataQuery{"movie", "Film", 0, "", ""}));
}

// The release tail is cut to the name's end across line breaks: stopped at a break, the search
// started again at each later year, and a name of 20,000 years on one line before a break held
// the query for seconds.
TEST(MetadataQueryNameTest, AReleaseTailWithALineBreakIsCutInOnePass) {
    auto movie = [](std::string name) {
        EmbyMediaItem item;
        item.type = "Movie";
        item.name = std::move(name);
        return item;
    };
    EXPECT_EQ(MetadataQuery::make(movie("Film 1080p\nsecond line")), (MetadataQuery{"movie", "Film", 0, "", ""}));
    std::string years;
    for (int i = 0; i < 20'000; ++i) years += " 2160p";
    EXPECT_EQ(MetadataQuery::make(movie("Film" + years + "\nx")), (MetadataQuery{"movie", "Film", 0, "", ""}));
}

TEST(EmbyContentPreferenceStoreTest, PerItemEntriesWithDefaults) {
    ScratchDirectory scratch{"content-preferences"};
    platform::UserDefaults defaults(scratch.path() / "settings.json");
    EmbyContentPreferenceStore store{&defaults};
    EXPECT_EQ(store.preference("never-seen"), (EmbyContentPlaybackPreference{-1, -1, false, 1.0f, "aspect"}));
    const EmbyContentPlaybackPreference chosen{2, 5, true, 1.5f, "fill"};
    store.save(chosen, "item-1");
    EXPECT_EQ(store.preference("item-1"), chosen);
    EXPECT_TRUE(defaults.contains("varnu.emby.content-preference.item-1"));
    EXPECT_EQ(store.preference("item-2"), EmbyContentPlaybackPreference{});
    defaults.setData("varnu.emby.content-preference.item-3", platform::dataFromString("not json"));
    EXPECT_EQ(store.preference("item-3"), EmbyContentPlaybackPreference{});
    EXPECT_TRUE(defaults.contains("varnu.emby.content-preference.item-3"));  // stays until the next save
    store.save(chosen, "");
    EXPECT_TRUE(defaults.contains("varnu.emby.content-preference."));
}

class FixedClock : public NowPlayingClock {
public:
    double currentTimeSeconds() const override { return 12.5; }
    double rate() const override { return 1.25; }
};

TEST(EmbyRemoteControlsTest, NowPlayingInformationUpdatedAndCleared) {
    platform::NowPlayingInfoCenter center;
    EmbyRemoteControls controls(&center);
    controls.updateNowPlaying("Harbor", 7200);
    EXPECT_EQ(*center.nowPlayingInfo(), (platform::JSON{{"MPMediaItemPropertyTitle", "Harbor"},
                                                        {"MPMediaItemPropertyPlaybackDuration", 7200.0},
                                                        {"MPNowPlayingInfoPropertyElapsedPlaybackTime", 0},
                                                        {"MPNowPlayingInfoPropertyPlaybackRate", 0}}));
    auto withOther = *center.nowPlayingInfo();
    withOther["other"] = "kept";
    center.setNowPlayingInfo(withOther);
    auto clock = std::make_shared<FixedClock>();
    controls.player = clock;
    controls.updateNowPlaying("Lantern", 60);
    EXPECT_EQ(center.nowPlayingInfo()->at("MPMediaItemPropertyTitle"), "Lantern");
    EXPECT_EQ(center.nowPlayingInfo()->at("MPNowPlayingInfoPropertyElapsedPlaybackTime"), 12.5);
    EXPECT_EQ(center.nowPlayingInfo()->at("MPNowPlayingInfoPropertyPlaybackRate"), 1.25);
    EXPECT_EQ(center.nowPlayingInfo()->at("other"), "kept");

    platform::RemoteCommand play;
    controls.targets.emplace_back(&play, play.addTarget([] {}));
    controls.detach();
    EXPECT_EQ(center.nowPlayingInfo(), std::nullopt);
    EXPECT_EQ(play.targetCount(), 0u);
    EXPECT_TRUE(controls.targets.empty());
    EXPECT_TRUE(controls.player.expired());
    EmbyRemoteControls fresh(&center);
    center.setNowPlayingInfo(platform::JSON{{"x", 1}});
    fresh.detach();
    EXPECT_EQ(center.nowPlayingInfo(), std::nullopt);
}

TEST(LocalMediaSelectionTest, EachPickIsANewSelection) {
    const auto url = *platform::URL::parse("file:///media/film.mkv");
    LocalMediaSelection first(url), second(url);
    EXPECT_EQ(first.url, second.url);
    EXPECT_NE(first.id, second.id);
    EXPECT_NE(first, second);
}

}  // namespace
}  // namespace varnu::testing
