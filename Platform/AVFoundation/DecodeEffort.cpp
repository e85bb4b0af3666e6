#include "Platform/AVFoundation/DecodeEffort.h"

#include <algorithm>

namespace platform::hls {

void DecodeEffort::atLeast(Level level) { level_ = std::max(level_, level); }

bool DecodeEffort::growing(double lead) {
    double& slot = recent_[noted_ % kTrendPictures];
    // Until as many pictures went, a lead since the timeline started is taken as growing.
    const bool grew = noted_ < kTrendPictures || lead > slot + kGrowth;
    slot = lead;
    ++noted_;
    return grew;
}

void DecodeEffort::handedOver(double start, double end, double now, double rate, bool takenAtOnce, double sinkLead) {
    if (rate <= 0) {
        level_ = Level::full;
        noted_ = 0;
        return;
    }
    // Past its end the sink drops the picture: the decoder is behind.
    if (end <= now) {
        level_ = Level::leaveOut;
        return;
    }
    const double lead = (start - now) / rate;
    const bool grew = growing(lead);
    if (level_ == Level::leaveOut && lead >= kCaughtUpLead) level_ = Level::lighter;
    // A picture that waited for room says nothing of the decoder's pace, nor does the lead where
    // the sink shows the pictures itself.
    if (!takenAtOnce || sinkLead <= 0) return;
    if (lead < std::min(kFallingBehindLead, sinkLead)) {
        level_ = Level::leaveOut;
    } else if (lead < kShortLead || (lead < kLighterLead && !grew)) {
        atLeast(Level::lighter);
    }
}

void DecodeEffort::waitedForRoom(double start, double end, double now, double rate) {
    // The sink holds all it takes while this picture is two of its durations ahead or more: the
    // decoder is ahead (a sink still holding pictures whose time passed is no sign of that).
    if (rate <= 0 || start - now >= 2 * (end - start)) level_ = Level::full;
    if (rate <= 0) noted_ = 0;
}

void DecodeEffort::droppedLate() { level_ = Level::leaveOut; }

void DecodeEffort::waitedForPackets() { level_ = Level::full; }

}  // namespace platform::hls
