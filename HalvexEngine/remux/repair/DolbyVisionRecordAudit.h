#pragma once
// Reads what a Dolby Vision source really is from its own RPUs, because containers often describe it
// wrongly: a stream may carry RPUs without a configuration record (the recordless audit supplies a
// profile 5 record), or a record that says profile 5 over RPUs that read profile 7 or 8 (the load
// path hands that profile to the remux session, whose codec route honours it). A namespace of
// functions; each opens its own source when it needs one (RepairedPacketSourceOpening), reads on the
// caller's thread, blocks for network reads, and never throws.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <stop_token>
#include <string>

struct AVStream;

namespace halvex {

class RepairedPacketSource;

class DolbyVisionRecordAudit {
public:
    using HTTPHeaders = std::map<std::string, std::string>;

    struct RPUProfile {
        int profile = 0;
        bool found = false;
        bool operator==(const RPUProfile&) const = default;
    };

    // The profile of the first readable RPU among the first `maxVideoPackets` packets of the source's
    // best video stream (opened with the "subs" profile). Not found when the source cannot be opened
    // or read, has no video, or carries no readable RPU in that window. A stop request cancels the
    // reads (not found).
    static RPUProfile readFirstRPU(const std::string& url, const HTTPHeaders& headers, int maxVideoPackets,
                                   std::stop_token stop = {});
    // The same over a source already open (its best video stream, from its next packet on).
    static RPUProfile readFirstRPU(RepairedPacketSource& source, int maxVideoPackets);

    // The RPU profile of one packet: the header of the first RPU unit that parses. Length-prefixed
    // with `nalLengthSize` bytes, or Annex-B.
    static RPUProfile rpuProfile(std::span<const std::uint8_t> packet, int nalLengthSize, bool isAnnexB);

    // HEVC with a configuration record of profile 5 over HDR colour tags: transfer 16 (PQ) or 18
    // (HLG) with matrix 9 or 10 (BT.2020). Such a record is worth checking against the first RPU.
    static bool isProfile5WithHDRTags(int codecID, int profile, bool isRecordless, int transfer, int matrix);

    // For a source whose record passes isProfile5WithHDRTags: the profile its first RPU reads when
    // that is 7 or 8; nothing otherwise (also when the source cannot be opened).
    static std::optional<int> rpuCorrection(const std::string& url, const HTTPHeaders& extraHeaders);

    // Called by the demuxer at open (DemuxerRepairHooks) with its best video stream. Only untagged
    // (primaries, transfer and matrix unspecified) 10-bit 4:2:0 HEVC without a configuration record is
    // audited: when its first RPU (within 4 video packets) reads profile 5, a record (version 1.0,
    // profile 5, level 6, RPU and base layer present, compatibility 0) is attached to the stream's
    // side data and the result is true. Logs the outcome in the engine category.
    static bool auditRecordless(AVStream& stream, const std::string& url, const HTTPHeaders& headers);

    DolbyVisionRecordAudit() = delete;
};

}  // namespace halvex
