#pragma once
// Who delivered a packet to a subtitle packet store: the pump (the remux session's packet loop or
// the software path's reader, which sees every packet in reading order) or the forward
// prefetcher (which reads subtitle packets ahead on a side demuxer). Plain enumeration.
#include <string_view>

namespace halvex {

enum class SubtitlePacketWriter { pump, prefetch };

inline std::string_view rawValue(SubtitlePacketWriter writer) {
    return writer == SubtitlePacketWriter::pump ? "pump" : "prefetch";
}

}  // namespace halvex
