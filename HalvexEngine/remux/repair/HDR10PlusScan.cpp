/*
 * Decides whether a packet carries HDR10+ metadata, and runs that test over a source until a hit,
 * a limit or the end of the packets stops the scan. The packet test looks at side data first, then
 * takes one bitstream route by codec: SEI messages for H.264 and HEVC, metadata OBUs for AV1. Both
 * routes strip their wrapping and hand the bare T.35 bytes to the same check. The scan derives the
 * NAL framing once from the stream's extradata and reuses it for each packet; its result keeps the
 * counts reached when it ended.
 */
#include "HalvexEngine/remux/repair/HDR10PlusScan.h"

#include <vector>

#include "HalvexEngine/remux/repair/NALUnitWalker.h"
#include "HalvexEngine/remux/repair/RBSPBitReader.h"
#include "HalvexEngine/remux/repair/RepairedPacketSource.h"
#include "HalvexEngine/remux/repair/ST209440Reader.h"
#include "Platform/Concurrency/SystemClock.h"
#include "Platform/Foundation/ByteCursor.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

namespace halvex {
namespace {

constexpr int kUserDataRegisteredT35 = 4;
constexpr int kObuMetadata = 5;
// The same number as the SEI constant but from another code space: this is an AV1 metadata type,
// the other an SEI payload type.
constexpr std::uint64_t kMetadataTypeT35 = 4;

// The size FFmpeg's allocator gives an AVDynamicHDRPlus (its size is not part of the ABI).
std::size_t dynamicHDRPlusSize() {
    // Computed once, on the first call; C++ makes concurrent first callers wait for it.
    static const std::size_t size = [] {
        std::size_t allocated = 0;
        AVDynamicHDRPlus* probe = av_dynamic_hdr_plus_alloc(&allocated);
        av_free(probe);
        return allocated;
    }();
    return size;
}

// Walks the SEI messages of one SEI RBSP; true at the first T.35 message that is HDR10+. The walk
// ends at the trailing bits (a last byte 0x80) or at a message that runs past the end.
bool seiCarriesHDR10Plus(std::span<const std::uint8_t> rbsp) {
    platform::ByteCursor messages(rbsp, "SEI");
    try {
        while (!messages.atEnd()) {
            if (messages.remaining() == 1 && messages.unread()[0] == 0x80) return false;
            const std::uint64_t type = seiValue(messages);
            const std::uint64_t size = seiValue(messages);
            // Compared in 64 bits before the cast below, so a huge declared size cannot be cut
            // down to a small one.
            if (size > messages.remaining()) return false;
            const auto payload = messages.bytes(static_cast<std::size_t>(size));
            if (type == kUserDataRegisteredT35 && isHDR10PlusT35Payload(payload)) return true;
        }
    } catch (const platform::ByteCursorError&) {
        // A type or size cut short by the end of the unit.
    }
    return false;
}

bool bitstreamSEICarriesHDR10Plus(std::span<const std::uint8_t> payload, bool isHEVC, VideoNALFraming framing) {
    if (!framing.isAnnexB() && (framing.lengthSize < 1 || framing.lengthSize > 4)) return false;
    bool hit = false;
    walkNALUnits(
        payload, framing,
        [&](std::span<const std::uint8_t> unit) {
            if (unit[0] & 0x80) return false;  // forbidden bit
            std::size_t headerSize = 1;
            bool isSEI = false;
            if (isHEVC) {
                if (unit.size() < 2 || (unit[1] & 0x07) == 0) return false;  // nuh_temporal_id_plus1 of 0
                const int type = (unit[0] >> 1) & 0x3F;
                // 39 is a prefix SEI and 40 a suffix SEI; a first byte of 0x4E, for example, gives
                // 0x4E >> 1 = 39.
                isSEI = type == 39 || type == 40;
                headerSize = 2;
            } else {
                isSEI = (unit[0] & 0x1F) == 6;
                if (isSEI && (unit[0] & 0x60) != 0) return false;  // an SEI never has a nal_ref_idc
            }
            if (!isSEI) return true;
            const auto rbsp = unescapeSEI(unit.subspan(headerSize));
            // A unit that cannot be unescaped counts as no hit, and the walk goes on to the next
            // unit.
            hit = rbsp && seiCarriesHDR10Plus(*rbsp);
            return !hit;
        },
        /*annexBMustBeginWithStartCode=*/true);
    return hit;
}

// LEB128 as AV1 codes sizes and metadata types: at most 8 bytes.
std::optional<std::uint64_t> readLEB128(platform::ByteCursor& cursor) {
    std::uint64_t value = 0;
    for (int i = 0; i < 8 && cursor.has(1); ++i) {
        const std::uint8_t byte = cursor.u8();
        // Seven bits per byte, lowest group first: 0x80 0x01 gives 0 + (1 << 7) = 128. Eight bytes
        // fill at most 56 bits, so the value cannot overflow.
        value |= std::uint64_t{byte & 0x7Fu} << (7 * i);
        if (!(byte & 0x80)) return value;
    }
    return std::nullopt;
}

bool obuCarriesHDR10Plus(std::span<const std::uint8_t> payload) {
    platform::ByteCursor obus(payload, "OBUs");
    while (!obus.atEnd()) {
        const std::uint8_t header = obus.u8();
        if ((header & 0x80) || (header & 0x01)) return false;  // forbidden bit, reserved bit
        // A header of 0x2A, for example, means type 5 (metadata), no extension byte and a size
        // field.
        const int type = (header >> 3) & 0x0F;
        if (header & 0x04) {  // extension byte, its low three bits reserved
            if (!obus.has(1) || (obus.u8() & 0x07)) return false;
        }
        std::size_t size = obus.remaining();
        if (header & 0x02) {  // has size
            const auto declared = readLEB128(obus);
            // The bound of 2^32 keeps the casts to size_t lossless even where size_t has 32 bits.
            if (!declared || *declared >= (std::uint64_t{1} << 32) || !obus.has(static_cast<std::size_t>(*declared))) return false;
            size = static_cast<std::size_t>(*declared);
        }
        platform::ByteCursor obu = obus.sub("OBU", size);
        if (type != kObuMetadata) continue;
        const auto metadataType = readLEB128(obu);
        if (!metadataType) return false;
        if (*metadataType != kMetadataTypeT35) continue;
        // Zero bytes may follow the trailing bits: a payload ending in 80 00 00 loses the two
        // zeros here and the 0x80 before the T.35 check. An OBU with another ending is skipped,
        // and the search continues with the next one.
        auto t35 = obu.unread();
        while (!t35.empty() && t35.back() == 0) t35 = t35.first(t35.size() - 1);
        if (t35.empty() || t35.back() != 0x80) continue;  // trailing bits
        if (isHDR10PlusT35Payload(t35.first(t35.size() - 1))) return true;
    }
    return false;
}

}  // namespace

bool isHDR10PlusT35Payload(std::span<const std::uint8_t> payload) { return st2094_40::isHDR10PlusT35(payload); }

bool packetCarriesHDR10Plus(const AVPacket& packet, int codecID, std::optional<VideoNALFraming> framing) {
    const bool isH264 = codecID == AV_CODEC_ID_H264;
    const bool isHEVC = codecID == AV_CODEC_ID_HEVC;
    const bool isAV1 = codecID == AV_CODEC_ID_AV1;
    // This gate stands before the side data loop too, so side data on a packet of another codec is
    // ignored.
    if (!isH264 && !isHEVC && !isAV1 && codecID != AV_CODEC_ID_VP9) return false;
    for (int i = 0; i < packet.side_data_elems; ++i) {
        const AVPacketSideData& side = packet.side_data[i];
        if (side.type != AV_PKT_DATA_DYNAMIC_HDR10_PLUS || !side.data) continue;
        // The cast is reached only when the block has exactly the size this libavutil allocates. A
        // block of another size is passed over, and the bitstream may still give a hit.
        if (side.size == dynamicHDRPlusSize() &&
            st2094_40::isValid(*reinterpret_cast<const AVDynamicHDRPlus*>(side.data)))
            return true;
    }
    if (!packet.data || packet.size <= 0) return false;
    const std::span<const std::uint8_t> payload(packet.data, static_cast<std::size_t>(packet.size));
    if (isH264 || isHEVC) return framing && bitstreamSEICarriesHDR10Plus(payload, isHEVC, *framing);
    if (isAV1) return obuCarriesHDR10Plus(payload);
    return false;  // VP9 carries HDR10+ only beside the bitstream
}

HDR10PlusScanResult scanForHDR10Plus(RepairedPacketSource& source, int streamIndex, const HDR10PlusDetectionOptions& options) {
    return scanForHDR10Plus(source, streamIndex, options, platform::systemClock());
}

HDR10PlusScanResult scanForHDR10Plus(RepairedPacketSource& source, int streamIndex, const HDR10PlusDetectionOptions& options,
                                     const platform::Clock& clock) {
    HDR10PlusScanResult result;
    const AVStream* stream = source.stream(streamIndex);
    if (!stream || stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) return result;
    // Set only once the stream is accepted; the invalidStream return above leaves the source's
    // selection as it was.
    source.setEnabledStreams({streamIndex});
    const auto start = clock.uptime();
    const auto elapsedSeconds = [&] { return std::chrono::duration<double>(clock.uptime() - start).count(); };
    const AVCodecParameters& parameters = *stream->codecpar;
    const std::span<const std::uint8_t> extradata(parameters.extradata,
                                                  parameters.extradata ? static_cast<std::size_t>(parameters.extradata_size) : 0);
    const bool isHEVC = parameters.codec_id == AV_CODEC_ID_HEVC;
    const std::optional<VideoNALFraming> framing = VideoNALFraming::fromExtradata(isHEVC, extradata);
    const auto finish = [&](HDR10PlusScanOutcome outcome) {
        result.outcome = outcome;
        return result;
    };
    // Counts packets of every stream, unlike result.packets, so the loop stays bounded even if the
    // source still delivers other streams.
    std::int64_t packetsRead = 0;
    while (true) {
        if (result.packets >= options.maxPackets) return finish(HDR10PlusScanOutcome::packetLimit);
        if (result.bytes >= options.maxBytes) return finish(HDR10PlusScanOutcome::byteLimit);
        if (elapsedSeconds() >= options.timeBudget) return finish(HDR10PlusScanOutcome::timeBudget);
        PacketHandle packet;
        try {
            packet = source.nextRepairedPacket();
        } catch (...) {
            return finish(HDR10PlusScanOutcome::endOfStream);
        }
        // The read itself may take long; a packet that arrives after the budget is dropped
        // uncounted.
        if (elapsedSeconds() >= options.timeBudget) return finish(HDR10PlusScanOutcome::timeBudget);
        if (!packet) return finish(HDR10PlusScanOutcome::endOfStream);
        ++packetsRead;
        if (packet->stream_index == streamIndex) {
            if (packet->size < 0) return finish(HDR10PlusScanOutcome::badPacket);
            // The packet that would exceed the limit is neither counted nor tested. With maxBytes
            // 1000 and 900 bytes read, a packet of 150 ends the scan at 900, while one of exactly
            // 100 is still tested and the next round ends it. The subtraction stays positive
            // because the loop's head has already checked the total.
            if (packet->size > options.maxBytes - result.bytes) return finish(HDR10PlusScanOutcome::byteLimit);
            ++result.packets;
            result.bytes += packet->size;
            // A hit returns before the time check below, so found wins even if the budget ran out
            // during the test.
            if (packetCarriesHDR10Plus(*packet, parameters.codec_id, framing)) return finish(HDR10PlusScanOutcome::found);
        }
        if (elapsedSeconds() >= options.timeBudget) return finish(HDR10PlusScanOutcome::timeBudget);
        // With maxPackets at 100 the scan ends after 800 packets read, however few of them
        // belonged to the video stream.
        if (packetsRead >= 8 * static_cast<std::int64_t>(options.maxPackets)) return finish(HDR10PlusScanOutcome::packetLimit);
    }
}

}  // namespace halvex
