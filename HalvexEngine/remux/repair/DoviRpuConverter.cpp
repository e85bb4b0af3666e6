/*
 * Rewrites HEVC packets from Dolby Vision profile 7 to 8.1 and reads related data from RPUs and
 * hvcC records. The conversion collects the units to keep, converts each RPU, drops enhancement
 * layer units, and builds a new buffer only when something changed. Kept units are views into the
 * old payload, so that payload must survive until the copy is finished.
 */
#include "HalvexEngine/remux/repair/DoviRpuConverter.h"

#include <cstring>

#include "HalvexEngine/remux/repair/DoviHandles.h"
#include "HalvexEngine/remux/repair/NALUnitWalker.h"
#include "Platform/Foundation/ByteCursor.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
}

namespace halvex {
namespace {

std::span<const std::uint8_t> payloadOf(const AVPacket& packet) {
    if (!packet.data || packet.size <= 0) return {};
    return {packet.data, static_cast<std::size_t>(packet.size)};
}

// One NAL unit of the rebuilt packet: a view into the old payload, or converted bytes it owns.
struct OutputUnit {
    // Unused when converted is set; otherwise it points into the packet's old buffer.
    std::span<const std::uint8_t> original;
    dovi::Data converted;
    std::span<const std::uint8_t> bytes() const {
        return converted ? std::span<const std::uint8_t>(converted->data, converted->len) : original;
    }
};

}  // namespace

std::optional<std::string> DoviRpuConverter::enhancementLayerType(const AVPacket& packet, VideoNALFraming framing) {
    std::optional<std::string> type;
    walkNALUnits(payloadOf(packet), framing, [&](std::span<const std::uint8_t> unit) {
        if (!dovi::isRpuUnit(unit)) return true;
        const auto rpu = dovi::parse(unit);
        if (!rpu) return true;
        const auto header = dovi::header(rpu);
        // The assignment copies the C string, which belongs to the header and is freed with it. An
        // RPU without a type lets the walk go on to the next.
        if (header && header->el_type) type = header->el_type;
        return !type;
    });
    return type;
}

bool DoviRpuConverter::convertPacketToProfile81(AVPacket& packet, VideoNALFraming framing) {
    const auto payload = payloadOf(packet);
    if (payload.size() <= 4) return true;
    // The rebuilt packet uses four-byte lengths, which would contradict a stream that declares
    // another size, so such packets are left alone and reported as true.
    if (!framing.isAnnexB() && framing.lengthSize != 4) return true;

    std::vector<OutputUnit> units;
    bool changed = false;
    bool failed = false;
    walkNALUnits(payload, framing, [&](std::span<const std::uint8_t> unit) {
        if (dovi::isEnhancementLayerUnit(unit)) {
            changed = true;
            return true;
        }
        if (!dovi::isRpuUnit(unit)) {
            units.push_back({unit, nullptr});
            return true;
        }
        const auto rpu = dovi::parse(unit);
        dovi::Data written;
        // The conversion changes the parsed RPU in place, and only a successful one is serialized
        // into a new unit.
        if (rpu && dovi_convert_rpu_with_mode(rpu.get(), DOVI_CONVERT_TO_PROFILE81) == DOVI_OK)
            written.reset(dovi_write_unspec62_nalu(rpu.get()));
        if (written && written->len > 0) {
            units.push_back({{}, std::move(written)});
            changed = true;
        } else {
            failed = true;  // the RPU is dropped: those frames fall back to the HDR10 base
        }
        return true;
    });
    // With no RPU and no enhancement layer the packet keeps its buffer and nothing is copied.
    if (!changed && !failed) return true;

    std::size_t total = 0;
    // Each unit costs four bytes of prefix plus its own size: units of 100 and 50 bytes give 158.
    for (const auto& unit : units) total += 4 + unit.bytes().size();
    // The packet's size is an int, so the total with padding must fit in one. This return and the
    // next leave the packet unmodified.
    if (total > static_cast<std::size_t>(INT32_MAX) - AV_INPUT_BUFFER_PADDING_SIZE) return false;
    AVBufferRef* buffer = av_buffer_alloc(total + AV_INPUT_BUFFER_PADDING_SIZE);
    if (!buffer) return false;
    std::uint8_t* out = buffer->data;
    for (const auto& unit : units) {
        const auto bytes = unit.bytes();
        if (framing.isAnnexB()) {
            const std::uint8_t startCode[4] = {0, 0, 0, 1};
            std::memcpy(out, startCode, 4);
        } else {
            const auto length = static_cast<std::uint32_t>(bytes.size());
            // The length is written big-endian: 0x00012345 becomes 00 01 23 45.
            const std::uint8_t prefix[4] = {static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
                                            static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
            std::memcpy(out, prefix, 4);
        }
        out += 4;
        if (!bytes.empty()) std::memcpy(out, bytes.data(), bytes.size());
        out += bytes.size();
    }
    // FFmpeg's bitstream readers may read past the end of the data, so the padding must exist and
    // be zero; it is not counted in the packet's size.
    std::memset(out, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    // The old buffer can be released only now, after the last unit has been copied out of it.
    av_buffer_unref(&packet.buf);
    packet.buf = buffer;
    packet.data = buffer->data;
    packet.size = static_cast<int>(total);
    // False here still means a rebuilt packet, one that lacks the RPU that failed.
    return !failed;
}

// Byte 22 holds the number of arrays. Each array has a type byte, a 16-bit unit count and then,
// for each unit, a 16-bit length and its bytes; an array with one 24-byte unit thus takes 3 + 2 +
// 24 = 29 bytes. The units are copied, so they do not depend on the extradata.
std::vector<std::vector<std::uint8_t>> DoviRpuConverter::hvcCParameterSets(std::span<const std::uint8_t> hvcC) {
    std::vector<std::vector<std::uint8_t>> units;
    if (hvcC.size() < 24 || hvcC[22] == 0) return units;
    platform::ByteCursor record(hvcC, "hvcC");
    record.seek(22);
    try {
        for (auto arrays = record.u8(); arrays > 0; --arrays) {
            record.skip(1);  // array_completeness, NAL_unit_type
            for (auto count = record.be16(); count > 0; --count) {
                const std::size_t length = record.be16();
                // An empty unit ends the whole walk, and the units already read are returned.
                if (length == 0) return units;
                const auto unit = record.bytes(length);
                units.emplace_back(unit.begin(), unit.end());
            }
        }
    } catch (const platform::ByteCursorError&) {
        // A unit past the end stops the walk; the units read so far stand.
    }
    return units;
}

}  // namespace halvex
