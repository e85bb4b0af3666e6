// The native route's pure rules: buffer figures, the live-join notes, codec names, the receiver URL,
// the audible readback line, the feeder verdict and the revive gate.
#include <gtest/gtest.h>

#include <cmath>

#include "HalvexEngine/native/NativeHostRecords.h"
#include "HalvexEngine/native/NativeRouteDecisions.h"
#include "Platform/Media/FourCharCode.h"

namespace halvex {
namespace {

using platform::fourCharCode;

TEST(NativeRecords, BufferedEndAndNearestRange) {
    const SecondsRanges one{{10, 20}};
    // A playhead 0.5 s ahead of the range's start still counts as inside it and gets the end, 20.
    // At 8.5 it is 1.5 s short, so no range covers it and the playhead itself comes back, as it
    // does past the end at 25.
    EXPECT_EQ(bufferedEnd(one, 9.5), 20);
    EXPECT_EQ(bufferedEnd(one, 8.5), 8.5);
    EXPECT_EQ(bufferedEnd(one, 25), 25);
    // An unreadable playhead gives 0, so NaN never reaches the caller's arithmetic.
    EXPECT_EQ(bufferedEnd(one, NAN), 0);
    const SecondsRanges two{{10, 20}, {30, 40}};
    // 25 lies 5 s from both ranges, and the tie goes to the earlier one: 20 - 25 = -5, negative
    // for a range behind the playhead. Inside a range there is no offset, only the count.
    EXPECT_EQ(nearestLoadedRange(two, 25), (NearestLoadedRange{2, -5.0}));
    EXPECT_EQ(nearestLoadedRange(two, 15), (NearestLoadedRange{2, std::nullopt}));
    // A range with an infinite end is left out of both the count and the search, leaving one range
    // that starts 30 - 25 = 5 s ahead.
    EXPECT_EQ(nearestLoadedRange({{10, INFINITY}, {30, 40}}, 25), (NearestLoadedRange{1, 5.0}));
}

TEST(NativeRecords, RangeNotesAndHoldOverSentence) {
    LiveJoinBufferReading reading;
    reading.aheadSeconds = 1.2;
    // With media ahead of the playhead there is nothing to explain, so no note is made.
    EXPECT_FALSE(reading.rangeNote());
    reading.aheadSeconds = 0;
    reading.playheadSeconds = 12.5;
    reading.itemStatus = 0;
    EXPECT_EQ(*reading.rangeNote(),
              "the item holds no loaded range at all, so nothing has been placed on its axis since it was mounted "
              "(playhead 12.50s), and the item's own status has not left unknown, so AVPlayer has not accepted the "
              "media at all");
    // The same reading is reused: aheadSeconds is still 0, so a note is still due. The sign of the
    // offset picks the wording, -5 becoming "ended 5.00s BEHIND", and an infinite playhead is put
    // in words instead of being formatted as a number.
    reading.playheadSeconds = INFINITY;
    reading.loadedRangeCount = 2;
    reading.nearestRangeOffsetSeconds = -5;
    reading.itemStatus = 1;
    EXPECT_EQ(*reading.rangeNote(),
              "the item holds 2 loaded range(s) but none at the playhead: the nearest ended 5.00s BEHIND it (playhead "
              "an unreadable position), on an item AVPlayer has accepted (status readyToPlay)");
    // The flag only adds the clause about the rate having rolled; the delay is printed with two
    // decimals either way.
    EXPECT_EQ(liveJoinHoldOverSentence(true, 0.4),
              "HV#440 live join: the hold was over and the rate had rolled by the time the buffer reading came back "
              "0.40s later, so no decision was taken on it");
    EXPECT_EQ(liveJoinHoldOverSentence(false, 1),
              "HV#440 live join: the hold was over by the time the buffer reading came back 1.00s later, so no "
              "decision was taken on it");
}

TEST(NativeRecords, CodecNamesAndFloatText) {
    EXPECT_EQ(codecName(fourCharCode("dvh1")), "hevc");
    EXPECT_EQ(codecName(fourCharCode("avc3")), "h264");
    EXPECT_EQ(codecName(fourCharCode("mp4v")), "mpeg4");
    // A code with no family name comes back as its own four characters, so a log still shows what
    // the track was.
    EXPECT_EQ(codecName(fourCharCode("apcn")), "apcn");
    EXPECT_FALSE(codecName(std::nullopt));
    EXPECT_EQ(floatDescription(1.0f), "1.0");
    EXPECT_EQ(floatDescription(0.75f), "0.75");
}

TEST(NativeRecords, ReceiverURLSwapsTheHostAndFindsTheMediaPlaylist) {
    const auto url = *platform::URL::parse("http://127.0.0.1:5123/abc/master.m3u8?t=1");
    EXPECT_EQ(AirPlayPlaylistDecision::receiverURL(url, "192.0.2.7", AirPlayPlaylistDecision::ReceiverPlaylist::media)
                  ->absoluteString(),
              "http://192.0.2.7:5123/abc/media.m3u8?t=1");
    EXPECT_EQ(AirPlayPlaylistDecision::receiverURL(url, "192.0.2.7", AirPlayPlaylistDecision::ReceiverPlaylist::master)
                  ->absoluteString(),
              "http://192.0.2.7:5123/abc/master.m3u8?t=1");
    // With no directory in the path and no query, only the host and the file name change, and no
    // stray "?" is added.
    EXPECT_EQ(AirPlayPlaylistDecision::receiverURL(*platform::URL::parse("http://127.0.0.1:1/master.m3u8"), "h",
                                                   AirPlayPlaylistDecision::ReceiverPlaylist::media)
                  ->absoluteString(),
              "http://h:1/media.m3u8");
}

TEST(NativeRecords, AudibleReadbackStatements) {
    using Option = AudibleSelectionReadback::Option;
    // Six options overrun the four that the line spells out, hence "+2 more". The third has
    // neither name nor tag, to exercise both placeholders.
    const std::vector<Option> options{{"English", "en-US"}, {"French", "fr"}, {"", std::nullopt},
                                      {"D", "de"},          {"E", "es"},      {"F", "it"}};
    // "eng" and "en-US" are different spellings of one language and must not be reported as a
    // mismatch; French, below, must.
    const auto matching = AudibleSelectionReadback::statement("eng", true, true, options, options[0]);
    EXPECT_EQ(matching.find("MISMATCH"), std::string::npos);
    EXPECT_EQ(matching,
              "[HalvexEngine] HV#458 audible readback: served=eng, master, options=6, resolved=\"English\" (en-US), "
              "all=[\"English\" (en-US) \"French\" (fr) \"unnamed\" (no tag) \"D\" (de) +2 more]");
    EXPECT_NE(AudibleSelectionReadback::statement("eng", true, true, options, options[1])
                  .find(", MISMATCH (served eng, resolved fr), "),
              std::string::npos);
    EXPECT_EQ(AudibleSelectionReadback::statement(std::nullopt, true, false, {}, std::nullopt),
              "[HalvexEngine] HV#458 audible readback: served=none, master, no audible group, as declared");
}

TEST(NativeRecords, FeederVerdictAndReviveGate) {
    // The last two arguments are compared by their difference: here a lead of 0.15 s gives 0,
    // while 0.1 s gives 1. With the first two flags swapped, a lead of 2 s gives 2 and 1 s gives
    // 0.
    EXPECT_EQ(AudioLookaheadState::feederVerdict(false, true, false, 10.15, 10.0), 0);
    EXPECT_EQ(AudioLookaheadState::feederVerdict(false, true, false, 10.1, 10.0), 1);
    EXPECT_EQ(AudioLookaheadState::feederVerdict(true, false, false, 12.0, 10.0), 2);
    EXPECT_EQ(AudioLookaheadState::feederVerdict(true, false, false, 11.0, 10.0), 0);
    // A NaN time cannot be compared, yet neither case falls back to verdict 0.
    EXPECT_EQ(AudioLookaheadState::feederVerdict(true, false, true, NAN, 10.0), 2);
    EXPECT_EQ(AudioLookaheadState::feederVerdict(false, true, false, NAN, 10.0), 1);
    ItemDeathReviveGate gate;
    // The gate keeps state between calls, so their order matters: three attempts within 0.4 s use
    // up the allowance and the fourth is refused. By 20 the count has started afresh, so attempts
    // reads 1, not 4.
    EXPECT_TRUE(gate.admit(10.0));
    EXPECT_TRUE(gate.admit(10.2));
    EXPECT_TRUE(gate.admit(10.4));
    EXPECT_FALSE(gate.admit(10.6));
    EXPECT_TRUE(gate.admit(20));
    EXPECT_EQ(gate.attempts, 1);
    NativeLegibleDeselectPin pin;
    // Five reasserts pass, at 100 to 102 in half-second steps. The sixth, at 102.6, is refused,
    // and by 104 there is room again.
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(pin.reassert(100 + i * 0.5));
    EXPECT_FALSE(pin.reassert(102.6));
    EXPECT_TRUE(pin.reassert(104));
}

}  // namespace
}  // namespace halvex
