// How much a video decoder does, driven through what its pictures meet at the sink on a clock the
// test moves: a decoder falling behind decodes more cheaply first, leaves pictures out only when
// that is not enough, and is restored to whole pictures once it is ahead again.
#include "Platform/AVFoundation/DecodeEffort.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace platform::hls {
namespace {

using Level = DecodeEffort::Level;

std::string name(Level level) {
    constexpr const char* kNames[] = {"full", "lighter", "leaveOut"};
    return kNames[static_cast<int>(level)];
}

// A film of 24 pictures a second at rate 1.5, handed to a sink at the other end of a channel
// (pictures take 0.12 s to reach where they are shown).
struct Film {
    DecodeEffort effort;
    double now = 10;  // the clock, item seconds
    double rate = 1.5;
    double sinkLead = 0.12;
    static constexpr double kDuration = 1.0 / 24;

    // A picture `lead` seconds of real time ahead of its time, taken at once or after a wait.
    Level hand(double lead, bool takenAtOnce = true) {
        const double start = now + lead * rate;
        if (!takenAtOnce) effort.waitedForRoom(start, start + kDuration, now, rate);
        effort.handedOver(start, start + kDuration, now, rate, takenAtOnce, sinkLead);
        return effort.level();
    }
};

TEST(DecodeEffort, ADecoderFallingBehindDecodesMoreCheaplyBeforeItLeavesPicturesOut) {
    Film film;
    // Ahead: the sink full, each picture waits for room.
    for (int i = 0; i < 24; ++i) EXPECT_EQ(name(film.hand(0.72, false)), "full");
    // Then taken at once, the lead falling by 0.15 s a second (a decoder keeping some 90% of the
    // pace), a picture every 1/36 s, down to 0.05 s; then coming back as fast.
    std::vector<std::pair<double, std::string>> seen;
    const auto step = [&](double lead) {
        const std::string level = name(film.hand(lead));
        if (seen.empty() || seen.back().second != level) seen.emplace_back(lead, level);
        film.now += Film::kDuration;
    };
    for (double lead = 0.7; lead > 0.05; lead -= 0.15 / 36) step(lead);
    for (double lead = 0.05; lead < 0.34; lead += 0.15 / 36) step(lead);
    std::string changes;
    for (const auto& [lead, level] : seen) changes += " " + level + "@" + std::to_string(lead).substr(0, 5);
    // Short of the pace: the loop filter goes where it costs one picture, and only with the lead
    // nearly spent do pictures go; caught up, every picture is decoded again, still cheaply.
    EXPECT_EQ(changes, " full@0.700 lighter@0.345 leaveOut@0.095 lighter@0.250");
    // Waiting for room well ahead: whole pictures again, and so they stay while taken at once well
    // ahead.
    EXPECT_EQ(name(film.hand(0.5, false)), "full");
    EXPECT_EQ(name(film.hand(0.45)), "full");
}

TEST(DecodeEffort, ALeadStillGrowingAfterAStartKeepsPicturesWhole) {
    Film film;
    film.rate = 0;
    EXPECT_EQ(name(film.hand(0.25)), "full");
    film.rate = 1.5;
    // The sink filling after the start: taken at once, the lead growing from 0.21 s to 0.7 s.
    for (double lead = 0.21; lead < 0.7; lead += 0.01) {
        EXPECT_EQ(name(film.hand(lead)), "full") << "lead " << lead;
        film.now += Film::kDuration;
    }
    // A lead that stands short of the pace half a second: lighter.
    film.rate = 0;
    film.hand(0.3);
    film.rate = 1.5;
    std::vector<std::string> levels;
    for (std::size_t i = 0; i <= DecodeEffort::kTrendPictures; ++i) {
        levels.push_back(name(film.hand(0.3)));
        film.now += Film::kDuration;
    }
    EXPECT_EQ(levels.front(), "full");
    EXPECT_EQ(levels[DecodeEffort::kTrendPictures - 1], "full");
    EXPECT_EQ(levels.back(), "lighter");
}

TEST(DecodeEffort, LatePicturesLeaveOutAtOnceAndOnlyAWaitWellAheadOrForPacketsRestores) {
    Film film;
    // A picture that reached the sink past its end.
    film.effort.handedOver(9.9, 9.95, film.now, film.rate, false, film.sinkLead);
    EXPECT_EQ(name(film.effort.level()), "leaveOut");
    // Waiting for room with the picture less than two durations ahead: the sink still holds
    // pictures whose time passed, which says nothing of the decoder.
    film.effort.waitedForRoom(film.now + 0.05, film.now + 0.05 + Film::kDuration, film.now, film.rate);
    EXPECT_EQ(name(film.effort.level()), "leaveOut");
    film.effort.waitedForPackets();
    EXPECT_EQ(name(film.effort.level()), "full");
    // A picture dropped as late while it waited for room.
    film.effort.droppedLate();
    EXPECT_EQ(name(film.effort.level()), "leaveOut");
    // A paused timeline: nothing is late.
    film.rate = 0;
    film.effort.waitedForRoom(film.now, film.now + Film::kDuration, film.now, film.rate);
    EXPECT_EQ(name(film.effort.level()), "full");
}

TEST(DecodeEffort, WhereTheSinkShowsPicturesItselfOnlyALatePictureTells) {
    Film film;
    film.sinkLead = 0;
    EXPECT_EQ(name(film.hand(0.05)), "full");
    EXPECT_EQ(name(film.hand(0.01)), "full");
    film.effort.handedOver(film.now - 0.1, film.now - 0.05, film.now, film.rate, true, film.sinkLead);
    EXPECT_EQ(name(film.effort.level()), "leaveOut");
    EXPECT_EQ(name(film.hand(0.3)), "lighter");
    EXPECT_EQ(name(film.hand(0.3, false)), "full");
    // A sink whose pictures reach the screen sooner than the falling-behind lead: its own lead.
    film.sinkLead = 0.05;
    EXPECT_EQ(name(film.hand(0.07)), "lighter");
    EXPECT_EQ(name(film.hand(0.04)), "leaveOut");
}

}  // namespace
}  // namespace platform::hls
