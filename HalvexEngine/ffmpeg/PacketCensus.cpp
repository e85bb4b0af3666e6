/*
 * Keeps both packet counters behind one lock and ties them to PacketHandle: making or adopting a
 * packet counts it in, the handle's deleter counts it out.
 */
#include "HalvexEngine/ffmpeg/PacketCensus.h"

#include <mutex>

#include "HalvexEngine/ffmpeg/PacketHandle.h"

extern "C" {
#include <libavcodec/packet.h>
}

namespace halvex {
namespace {

struct Books {
    std::mutex lock;
    PacketCensus::Counts counts;
};

Books& books() {
    static Books* shared = new Books();  // never destroyed: packets may be freed during exit
    return *shared;
}

}  // namespace

void PacketCensus::noteAllocated() {
    auto& b = books();
    std::lock_guard guard(b.lock);
    ++b.counts.allocated;
}

void PacketCensus::noteFreed() {
    auto& b = books();
    std::lock_guard guard(b.lock);
    ++b.counts.freed;
}

PacketCensus::Counts PacketCensus::counts() {
    auto& b = books();
    std::lock_guard guard(b.lock);
    // Copied while the lock is held, so both numbers belong to one moment.
    return b.counts;
}

void PacketFree::operator()(AVPacket* packet) const {
    if (!packet) return;
    PacketCensus::noteFreed();
    // Clears only this local copy of the pointer.
    av_packet_free(&packet);
}

PacketHandle makePacket() {
    AVPacket* packet = av_packet_alloc();
    // A failed allocation stays uncounted; no free would ever balance it.
    if (!packet) return nullptr;
    PacketCensus::noteAllocated();
    return PacketHandle(packet);
}

PacketHandle adoptPacket(AVPacket* packet) {
    if (packet) PacketCensus::noteAllocated();
    return PacketHandle(packet);
}

}  // namespace halvex
