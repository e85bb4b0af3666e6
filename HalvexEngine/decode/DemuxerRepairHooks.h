#pragma once
// What the demuxer calls of the remux pipeline while it opens a source, as injectable functions so
// that the demuxer's room includes nothing of the remux rooms above it (the remux pipeline links the
// demuxer). The session or facade that creates a Demuxer hands it standardDemuxerRepairHooks()
// (HalvexEngine/remux/repair/StandardDemuxerRepairHooks.h); tests hand it fakes. Every member may be
// empty: the demuxer then skips that step.
//
// Calls, in the order the demuxer makes them at open, each on the opening thread, under no lock of
// the demuxer's and never concurrently for one demuxer:
//
//  1. auditRecordlessDolbyVision(stream, url, headers)
//     When: after stream information was found, only when the open profile audits recordless Dolby
//     Vision and the demuxer's audit source (URL and HTTP headers) is set; `stream` is the best
//     video stream. What it does: for untagged 10-bit 4:2:0 HEVC without a Dolby Vision
//     configuration record, reads the first RPUs of the source on its own connection and, when they
//     read profile 5, attaches a record to the stream's side data (the stream is modified in place).
//     Returns true when a record was attached. Blocks for network reads (up to 4 video packets);
//     never throws; logs its outcome.
//
//  2. makeCompositionRepair(stream, streamIndex, formatName, firstIndexTimestamp)
//     When: once per open, for the best video stream that is not discarded, unless the reader label
//     is "extract" or the byte source cannot seek. `formatName` is the input format's name (a comma
//     list such as "mov,mp4,m4a,3gp,3g2,mj2"); `firstIndexTimestamp` is the timestamp of the stream's
//     first index entry, AV_NOPTS_VALUE without entries. Returns the H.264 timestamp-repair session
//     (MP4/MOV composition offsets, else Matroska slot order) or null when neither applies. Pure apart
//     from allocating the session's parser; never throws.
//
// The session returned by (2) is then driven by the demuxer as H264TimestampRepairSession states;
// readRepairedPacket() and settleRepairSession() below are that protocol written once, for the
// demuxer's read and settle operations. They and this struct are header-only, so the demuxer's
// library uses them without linking the remux library; the standard hooks and the session factory
// live in it (called by whoever creates the demuxer).
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "HalvexEngine/decode/H264TimestampRepairSession.h"
#include "HalvexEngine/ffmpeg/PacketHandle.h"
#include "Platform/Concurrency/CancellationError.h"

struct AVStream;

namespace halvex {

struct DemuxerRepairHooks {
    using HTTPHeaders = std::map<std::string, std::string>;

    std::function<bool(AVStream& stream, const std::string& url, const HTTPHeaders& headers)> auditRecordlessDolbyVision;
    std::function<std::unique_ptr<H264TimestampRepairSession>(
        const AVStream& stream, int streamIndex, std::string_view formatName, std::int64_t firstIndexTimestamp)>
        makeCompositionRepair;
};

// The repaired read: the session's ready packets first, then container packets offered to it; at the
// end of input the session finishes and drains. `readPacket` gives the next container packet, null at
// the end, and throws on a read failure (the exception passes through). `shouldContinue` is asked each
// time the session takes a packet and the loop goes on; when it says stop, CancellationError is
// thrown. Without a session it is readPacket(). Null at the end of everything.
template <class ReadPacket>
PacketHandle readRepairedPacket(H264TimestampRepairSession* session, ReadPacket&& readPacket,
                                const std::function<bool()>& shouldContinue = {}) {
    if (!session) return readPacket();
    while (true) {
        if (PacketHandle ready = session->nextReadyPacket()) return ready;
        PacketHandle packet = readPacket();
        if (!packet) {
            session->finishInput();
            return session->nextReadyPacket();
        }
        if (!session->offer(packet)) return packet;
        if (shouldContinue && !shouldContinue()) throw platform::CancellationError();
    }
}

// Reads and offers packets until the session is settled: finishInput() at the end of the source,
// putBack() for the first packet the session did not take.
template <class ReadPacket>
void settleRepairSession(H264TimestampRepairSession& session, ReadPacket&& readPacket) {
    while (!session.isSettled()) {
        PacketHandle packet = readPacket();
        if (!packet) {
            session.finishInput();
            return;
        }
        if (!session.offer(packet)) {
            session.putBack(std::move(packet));
            return;
        }
    }
}

}  // namespace halvex
