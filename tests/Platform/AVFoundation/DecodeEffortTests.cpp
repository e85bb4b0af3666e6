// How much a video decoder does, driven through what its pictures meet at the sink on a clock the
// test moves: a decoder falling behind decodes more cheaply first, leaves pictures out only when
// that is not enough, and is restored to whole pictures once it is ahead again.
#include "Platform/AVFoundation/DecodeEffort.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform::hls {
namespace {

using Level = DecodeEffort::Level;

std::string name(Level level) {
    constexpr const char* kNames[] = {"full", "lighter", "lightest", "leaveOut"};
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
    struct Step {
        double lead;
        bool takenAtOnce;
        Level expected;
    };
    // The lead falls by 0.15 s a second (a decoder keeping some 90% of the pace), then comes back.
    const std::vector<Step> steps = {
        {0.72, false, Level::full},     // the sink full: ahead
        {0.60, true, Level::full},      // taken at once, still well ahead
        {0.34, true, Level::lighter},   // short of the pace: the loop filter goes where it costs one picture
        {0.40, true, Level::lighter},   // a picture a little further ahead does not restore it
        {0.19, true, Level::lightest},  // still falling: every picture but key pictures
        {0.22, true, Level::lightest},
        {0.09, true, Level::leaveOut},  // nearly spent: the pictures nothing refers to go
        {0.15, true, Level::leaveOut},
        {0.26, true, Level::lightest},  // caught up: every picture decoded again, still cheaply
        {0.30, true, Level::lightest},
        {0.50, false, Level::full},  // waited for room well ahead: whole pictures again
        {0.45, true, Level::full},
    };
    Film film;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Level level = film.hand(steps[i].lead, steps[i].takenAtOnce);
        EXPECT_EQ(name(level), name(steps[i].expected)) << "step " << i << ", lead " << steps[i].lead;
        film.now += Film::kDuration;
    }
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
    EXPECT_EQ(name(film.hand(0.3)), "lightest");
    EXPECT_EQ(name(film.hand(0.3, false)), "full");
    // A sink whose pictures reach the screen sooner than the falling-behind lead: its own lead.
    film.sinkLead = 0.05;
    EXPECT_EQ(name(film.hand(0.07)), "lightest");
    EXPECT_EQ(name(film.hand(0.04)), "leaveOut");
}

}  // namespace
}  // namespace platform::hls
