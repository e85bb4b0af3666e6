#pragma once
// Ownership of one FFmpeg packet: allocated through makePacket() and freed by the handle, both
// counted in the PacketCensus. A packet has one owner at a time; handing it on is a move. The engine
// owns its packets through this handle; every other FFmpeg object it holds lives in a handle of
// Platform/FFmpeg/FFmpegHandles.h.
#include <memory>

struct AVPacket;

namespace halvex {

struct PacketFree {
    void operator()(AVPacket* packet) const;  // counts the free, then av_packet_free
};
using PacketHandle = std::unique_ptr<AVPacket, PacketFree>;

// A new, empty packet (av_packet_alloc), counted; null when allocation fails.
PacketHandle makePacket();
// Takes over a packet someone else allocated and counts it as allocated now (a packet read from
// FFmpeg through a context the engine does not count itself). Null stays null.
PacketHandle adoptPacket(AVPacket* packet);

}  // namespace halvex
