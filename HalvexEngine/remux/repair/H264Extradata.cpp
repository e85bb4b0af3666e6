/*
 * Pulls H.264 parameter sets out of raw extradata and turns an SPS into a picture size. Extradata
 * is told apart as avcC or Annex-B by its first byte, and either form yields a whole NAL unit with
 * its header byte, which is what the SPS parser expects. That parser strips the emulation bytes
 * first and then reads field after field, since each position depends on the fields before it.
 * Nothing is kept between calls.
 */
#include "HalvexEngine/remux/repair/H264Extradata.h"

#include "HalvexEngine/remux/repair/NALUnitWalker.h"
#include "HalvexEngine/remux/repair/RBSPBitReader.h"
#include "Platform/Foundation/ByteCursor.h"

namespace halvex {
namespace {

// The type is the low five bits of the header byte: 0x67 gives 7 (SPS), 0x65 gives 5 (IDR slice).
// An empty unit gives -1, which matches no type, so callers need no length check of their own.
int nalType(std::span<const std::uint8_t> unit) { return unit.empty() ? -1 : unit[0] & 0x1F; }

// Profiles whose SPS carries the chroma, bit depth and scaling matrix fields. A wrong answer here
// shifts the bit position of everything read afterwards.
bool hasChromaFormatFields(std::uint64_t profileIdc) {
    switch (profileIdc) {
        case 100: case 110: case 122: case 244: case 44: case 83: case 86: case 118: case 128: case 138:
        case 139: case 134: case 135:
            return true;
        default:
            return false;
    }
}

// The values are thrown away but still have to be decoded, because they decide the length: once
// `next` becomes 0 the list codes no further deltas and the remaining rounds read nothing.
void skipScalingList(RBSPBitReader& reader, int size) {
    std::int64_t last = 8;
    std::int64_t next = 8;
    for (int j = 0; j < size; ++j) {
        if (next != 0) {
            const std::int64_t delta = reader.readSE();
            if (reader.failed()) return;
            // The second modulo brings negative sums into 0...255: last 8 and delta -10 give -2,
            // then 254. A delta of -8 gives 0 and ends the list.
            next = ((last + delta) % 256 + 256) % 256;
        }
        last = next == 0 ? last : next;
    }
}

}  // namespace

std::optional<H264Extradata::Bytes> H264Extradata::firstSPS(std::span<const std::uint8_t> extradata) {
    if (extradata.size() < 2) return std::nullopt;
    // An avcC record opens with version 1, whereas an Annex-B start code opens with a zero byte.
    if (extradata[0] == 1) {
        if (extradata.size() <= 8) return std::nullopt;
        platform::ByteCursor record(extradata, "avcC");
        // Byte 5 holds the SPS count in its low five bits, and a 16-bit length and the unit
        // follow. With E1 00 19 there, the count is 1 and 25 bytes are taken from offset 8.
        record.seek(5);
        if ((record.u8() & 0x1F) == 0) return std::nullopt;  // numOfSequenceParameterSets
        const std::size_t length = record.be16();
        if (!record.has(length)) return std::nullopt;
        const auto sps = record.bytes(length);
        if (nalType(sps) != 7) return std::nullopt;
        return Bytes(sps.begin(), sps.end());
    }
    // The Annex-B path needs a PPS as well: an SPS alone yields nothing.
    auto sets = annexBParameterSets(extradata);
    if (!sets) return std::nullopt;
    return std::move(sets->first);
}

std::optional<std::pair<H264Extradata::Bytes, H264Extradata::Bytes>> H264Extradata::annexBParameterSets(
    std::span<const std::uint8_t> data) {
    std::optional<Bytes> sps;
    std::optional<Bytes> pps;
    walkNALUnits(data, VideoNALFraming::annexB(), [&](std::span<const std::uint8_t> unit) {
        // The `!sps` and `!pps` guards keep the first unit of each type, so later repeats do not
        // replace it.
        if (!sps && nalType(unit) == 7) sps = Bytes(unit.begin(), unit.end());
        if (!pps && nalType(unit) == 8) pps = Bytes(unit.begin(), unit.end());
        return !(sps && pps);
    });
    if (!sps || !pps) return std::nullopt;
    return std::make_pair(std::move(*sps), std::move(*pps));
}

H264Extradata::Bytes H264Extradata::removeEmulationPrevention(std::span<const std::uint8_t> payload) {
    Bytes out;
    out.reserve(payload.size());
    int zeros = 0;
    for (std::size_t i = 0; i < payload.size(); ++i) {
        const std::uint8_t byte = payload[i];
        if (zeros >= 2 && byte == 0x03 && i + 1 < payload.size() && payload[i + 1] <= 0x03) {
            out.push_back(payload[i + 1]);
            ++i;
            // The byte after the dropped 03 has been copied already, so it starts the new zero
            // count. Thus 00 00 03 00 00 03 01 becomes 00 00 00 00 01, with both 03 bytes removed.
            zeros = payload[i] == 0 ? 1 : 0;
            continue;
        }
        out.push_back(byte);
        zeros = byte == 0 ? zeros + 1 : 0;
    }
    return out;
}

std::optional<H264Extradata::SPSInfo> H264Extradata::parseSPS(std::span<const std::uint8_t> sps) {
    if (sps.size() < 2 || nalType(sps) != 7) return std::nullopt;
    const Bytes rbsp = removeEmulationPrevention(sps.subspan(1));
    RBSPBitReader reader(rbsp);
    const std::uint64_t profileIdc = reader.readBits(8);
    reader.skipBits(16);  // constraint flags and level_idc
    reader.readUE();      // seq_parameter_set_id
    // Profiles without the field imply 4:2:0, which is value 1.
    std::uint32_t chromaFormatIdc = 1;
    if (hasChromaFormatFields(profileIdc)) {
        chromaFormatIdc = reader.readUE();
        if (chromaFormatIdc == 3) reader.skipBits(1);  // separate_colour_plane_flag
        reader.readUE();                                // bit_depth_luma_minus8
        reader.readUE();                                // bit_depth_chroma_minus8
        reader.skipBits(1);                             // qpprime_y_zero_transform_bypass_flag
        if (reader.readFlag()) {                        // seq_scaling_matrix_present_flag
            // Six 4x4 lists come first, then two 8x8 lists, or six of them for 4:4:4.
            const int lists = chromaFormatIdc == 3 ? 12 : 8;
            for (int i = 0; i < lists && !reader.failed(); ++i) {
                if (reader.readFlag()) skipScalingList(reader, i < 6 ? 16 : 64);
            }
        }
    }
    reader.readUE();  // log2_max_frame_num_minus4
    const std::uint32_t picOrderCntType = reader.readUE();
    if (picOrderCntType == 0) {
        reader.readUE();  // log2_max_pic_order_cnt_lsb_minus4
    } else if (picOrderCntType == 1) {
        reader.skipBits(1);  // delta_pic_order_always_zero_flag
        reader.readSE();     // offset_for_non_ref_pic
        reader.readSE();     // offset_for_top_to_bottom_field
        const std::uint32_t cycle = reader.readUE();
        // The count comes from the stream and can be huge, so a failed read has to end the loop.
        for (std::uint32_t i = 0; i < cycle && !reader.failed(); ++i) reader.readSE();
    }
    reader.readUE();     // max_num_ref_frames
    reader.skipBits(1);  // gaps_in_frame_num_value_allowed_flag
    const std::uint64_t widthInMbsMinus1 = reader.readUE();
    const std::uint64_t heightInMapUnitsMinus1 = reader.readUE();
    const bool frameMbsOnly = reader.readFlag();
    if (!frameMbsOnly) reader.skipBits(1);  // mb_adaptive_frame_field_flag
    reader.skipBits(1);                     // direct_8x8_inference_flag
    std::uint64_t cropLeft = 0, cropRight = 0, cropTop = 0, cropBottom = 0;
    if (reader.readFlag()) {
        cropLeft = reader.readUE();
        cropRight = reader.readUE();
        cropTop = reader.readUE();
        cropBottom = reader.readUE();
    }
    // This one check covers the reads above, so a truncated SPS never yields a size built from
    // missing fields.
    if (reader.failed()) return std::nullopt;
    // Without frame_mbs_only a map unit spans two macroblock rows, and the vertical crop unit
    // doubles too. For 4:2:0, 68 rows less a bottom crop of 4 give 1088 - 2 * 4 = 1080; as fields,
    // 34 units and a crop of 2 give 1088 - 4 * 2 = 1080.
    const std::int64_t fieldFactor = frameMbsOnly ? 1 : 2;
    std::int64_t cropUnitX = 1;
    std::int64_t cropUnitY = 2 - (frameMbsOnly ? 1 : 0);
    if (chromaFormatIdc == 1) {
        cropUnitX = 2;
        cropUnitY = 2 * (2 - (frameMbsOnly ? 1 : 0));
    } else if (chromaFormatIdc == 2) {
        cropUnitX = 2;
    }
    // Every term is below 2^33 times a small factor: no overflow in 64 bits.
    const std::int64_t width = static_cast<std::int64_t>(widthInMbsMinus1 + 1) * 16 -
                               cropUnitX * static_cast<std::int64_t>(cropLeft + cropRight);
    const std::int64_t height = static_cast<std::int64_t>(heightInMapUnitsMinus1 + 1) * fieldFactor * 16 -
                                cropUnitY * static_cast<std::int64_t>(cropTop + cropBottom);
    // Cropping can exceed the coded size, so the range is checked before narrowing to int.
    if (width < 1 || height < 1 || width > INT32_MAX || height > INT32_MAX) return std::nullopt;
    return SPSInfo{static_cast<int>(width), static_cast<int>(height), frameMbsOnly};
}

bool H264Extradata::containsIDRSlice(std::span<const std::uint8_t> annexB) {
    bool found = false;
    walkNALUnits(annexB, VideoNALFraming::annexB(), [&](std::span<const std::uint8_t> unit) {
        // `found` is overwritten for each unit, so the walk has to end at the first match or a
        // later unit would clear it.
        found = nalType(unit) == 5;
        return !found;
    });
    return found;
}

}  // namespace halvex
