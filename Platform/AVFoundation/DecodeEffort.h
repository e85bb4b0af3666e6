#pragma once
// How much of its work a video decoder does, from how far ahead of their time (of the clock) the
// pictures it hands over go. A decoder short of processor time first decodes more cheaply (the
// pictures still shown, a little softer at block edges), and only if that is not enough leaves out
// the pictures nothing refers to (those count as dropped); once it is ahead again it decodes
// everything whole.
//
//   full      every picture decoded whole.
//   lighter   the loop filter left out on pictures nothing refers to: a picture's loss of smoothing
//             goes no further than itself. (Left out on every picture but key pictures as well, a
//             loaded machine dropped no fewer pictures: the decoder's frame threads got less done.)
//   leaveOut  as lighter, and the pictures nothing refers to are not decoded at all.
//
// The rule is fed what each picture met at the sink; it reads no clock of its own.
#include <array>
#include <cstddef>

namespace platform::hls {

class DecodeEffort {
public:
    enum class Level { full, lighter, leaveOut };

    // A picture taken at once (the decoder sets the pace) with less than this lead, in seconds of
    // real time, and no more than the lead of the pictures half a second before: the decoder is not
    // keeping up, it decodes more cheaply. (A lead still growing is a sink filling up, as after a
    // start: the decoder outpaces the clock.)
    static constexpr double kLighterLead = 0.35;
    // Under this lead the decoder decodes more cheaply, its lead growing or not.
    static constexpr double kShortLead = 0.2;
    // The pictures whose leads tell whether the lead grows (half a second at 24 a second), and by
    // how much it must have grown over them (more than the leads of pictures decoded out of order
    // differ).
    static constexpr std::size_t kTrendPictures = 12;
    static constexpr double kGrowth = 0.02;
    // A decoder leaving pictures out has caught up once a picture goes this far ahead: it goes on
    // decoding every picture (still cheaply, until it is ahead).
    static constexpr double kCaughtUpLead = 0.25;
    // Taken at once with less than this lead (or less than what the sink says a picture takes to
    // reach where it is shown, where that is shorter), the decoder is falling behind: on a loaded
    // machine the page takes about as long again to show the picture.
    static constexpr double kFallingBehindLead = 0.1;

    // What the sink did with a picture of item time [start, end) at clock time `now`, `rate` the
    // timeline's. `takenAtOnce`: the sink had room when the picture came (it did not wait);
    // `sinkLead`: how long the sink says a picture takes to reach where it is shown (0 where the
    // sink shows pictures itself: then only a late picture tells, the lead says nothing).
    void handedOver(double start, double end, double now, double rate, bool takenAtOnce, double sinkLead);
    // The picture waited for room in the sink at clock time `now` (the sink holds all it takes).
    void waitedForRoom(double start, double end, double now, double rate);
    // The picture's time passed while it waited for room: dropped.
    void droppedLate();
    // The decoder waited for packets: the pictures come late from the feed, and decoding less would
    // gain nothing.
    void waitedForPackets();

    Level level() const { return level_; }

private:
    void atLeast(Level level);
    // Notes `lead`; whether it exceeds the lead of kTrendPictures pictures before by kGrowth.
    bool growing(double lead);

    Level level_ = Level::full;
    std::array<double, kTrendPictures> recent_{};  // the latest leads, a ring
    std::size_t noted_ = 0;                        // leads noted since the timeline last stood
};

}  // namespace platform::hls
