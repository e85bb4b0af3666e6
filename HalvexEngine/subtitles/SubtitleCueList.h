#pragma once
// The operations on the facade's cue arrays (sorted by start time) that the packet-store drainer
// and the subtitle event path use: decoding a stored packet again, inserting a cue in start order
// (text duplicates dropped, a repeated bitmap replaced), cutting text cues when a new event
// starts, closing open-ended cues, removing ended cues, sorting, and picking the bitmap cues on
// screen. Pure functions of their arguments; the callers own the arrays (main thread).
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

#include "HalvexEngine/model/SubtitleCue.h"
#include "HalvexEngine/subtitles/StoredSubtitlePacket.h"
#include "Platform/FFmpeg/FFmpegHandles.h"

namespace halvex {

class SubtitleCueList {
public:
    // A cue longer than this is treated as open-ended.
    static constexpr double openEndedSpanSeconds = 3600;

    using PacketHandle = platform::ffmpeg::Packet;

    // A codec packet rebuilt from a stored one: the payload copied in, pts = dts and duration in
    // milliseconds (time base 1/1000, rounded half away from zero), the stored flags and WebVTT
    // settings. None for an empty payload, a failed allocation, or a time that is not finite or
    // does not fit 64 bits (such a packet must not reach a decoder).
    static PacketHandle packetForDecoding(const StoredSubtitlePacket& stored);

    // Decodes a stored packet with `decode` (called as decode(AVPacket*) with timestamps in the
    // time base 1/1000, returning an optional subtitle event); none when no packet can be built.
    template <class Decode>
    static auto decodeStoredSubtitlePacket(const StoredSubtitlePacket& stored, Decode&& decode)
        -> std::invoke_result_t<Decode, AVPacket*> {
        PacketHandle packet = packetForDecoding(stored);
        if (!packet) return {};
        return decode(packet.get());
    }

    // Inserts ahead of the cues with the same start. A text (or rich-text) cue whose plain text
    // equals a non-image cue of that same start is refused (false; the counter is not used). An
    // image cue with the same rectangle and picture size as an image cue of that start replaces it
    // in place. The inserted or replacing cue takes `nextID` as its id, which then goes up by 1.
    static bool insertCue(const SubtitleCue& cue, std::vector<SubtitleCue>& cues, long& nextID);

    // Non-image cues on screen strictly around t (start < t < end) end at t. Whether any changed.
    static bool trimTextCues(std::vector<SubtitleCue>& cues, double t);
    // Cues of any kind with start < t < end lasting over 3600 s end at t. Whether any changed.
    static bool clampOpenEndedCues(std::vector<SubtitleCue>& cues, double t);
    // Removes the cues that ended before t (end < t); nothing when t <= 0. Whether any went.
    static bool pruneEndedCues(std::vector<SubtitleCue>& cues, double t);
    // Stable sort by start time.
    static void sortCuesByStart(std::vector<SubtitleCue>& cues);
    // The image cues with start <= t < end, in array order.
    static std::vector<SubtitleCue> cuesShowing(double t, const std::vector<SubtitleCue>& cues);

    SubtitleCueList() = delete;
};

}  // namespace halvex
