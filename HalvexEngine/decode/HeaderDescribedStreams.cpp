/*
 * Fills in the codec parameters of an opened MP4's streams by parsing their configuration records
 * bit by bit instead of decoding samples. describeStreamsFromHeader() works in two passes: it
 * first asks videoFillOf() or audioFillOf() for a complete answer on every stream, and writes to
 * the context once all have answered. The video path goes from the avcC record to its first
 * sequence parameter set, then to the parsed facts and the values to write; the audio path reads
 * the AAC configuration directly. An empty optional at any step means the header is not enough,
 * and it ends the whole attempt with false.
 */
#include "HalvexEngine/decode/HeaderDescribedStreams.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
}

namespace halvex {
namespace {

// Bits of a record, most significant first; reading past the end fails the reader, and every later
// read gives 0.
class PayloadBits {
public:
    // `nal`: the bytes are a NAL unit's payload, whose emulation prevention bytes are dropped.
    PayloadBits(std::span<const std::uint8_t> payload, bool nal) {
        // In a NAL unit, 00 00 03 01 is stored as 00 00 01. The zero count restarts at the dropped
        // byte, so 00 00 03 00 00 03 loses both of its 03 bytes. Without `nal` the bytes are kept
        // as they are, as an AAC configuration needs.
        bytes_.reserve(payload.size());
        int zeros = 0;
        for (const std::uint8_t byte : payload) {
            if (nal && zeros >= 2 && byte == 0x03) {
                zeros = 0;
                continue;
            }
            bytes_.push_back(byte);
            zeros = byte == 0 ? zeros + 1 : 0;
        }
    }

    // A count above 32 still moves the position by that many bits, but the older bits are shifted
    // out of the value, so such a call serves for skipping.
    std::uint32_t bits(int count) {
        std::uint32_t value = 0;
        for (int i = 0; i < count; ++i) value = (value << 1) | bit();
        return value;
    }
    bool flag() { return bit() != 0; }
    // Reads an unsigned Exp-Golomb code: count the zeros up to the first 1, then read that many
    // bits more. For 00101 there are two zeros, the remaining bits 01 give 1, and the result is 3
    // + 1 = 4. A 32nd leading zero fails the reader, which keeps the result within 32 bits.
    std::uint32_t ue() {
        int zeros = 0;
        while (!failed_ && bit() == 0) {
            if (++zeros > 31) failed_ = true;
        }
        if (failed_) return 0;
        return static_cast<std::uint32_t>((std::uint64_t{1} << zeros) - 1 + bits(zeros));
    }
    // Maps the codes 0, 1, 2, 3, 4 to 0, 1, -1, 2, -2. The largest code ue() can return, 2^32 - 2,
    // still gives a magnitude that fits in 32 signed bits.
    std::int32_t se() {
        const std::uint32_t code = ue();
        const auto magnitude = static_cast<std::int32_t>((code + 1) / 2);
        return (code & 1) ? magnitude : -magnitude;
    }
    bool failed() const { return failed_; }

private:
    std::uint32_t bit() {
        // The position stops at the end and the failure sticks, so callers can read several fields
        // and test failed() once afterwards.
        if (position_ >= bytes_.size() * 8) {
            failed_ = true;
            return 0;
        }
        // Position 10, for example, is in byte 1 and is shifted down by 5.
        const std::uint32_t value = (bytes_[position_ / 8] >> (7 - position_ % 8)) & 1;
        ++position_;
        return value;
    }

    std::vector<std::uint8_t> bytes_;
    std::size_t position_ = 0;
    bool failed_ = false;
};

// What a sequence parameter set says that the stream-info pass would carry into the parameters.
struct SequenceFacts {
    int profile = 0;
    int level = 0;
    // This and the depth below hold when the profile carries no chroma format fields: 4:2:0 at 8
    // bits.
    int chromaFormat = 1;
    int bitDepth = 8;
    bool frameMbsOnly = true;
    AVRational aspect{0, 1};
    std::optional<bool> fullRange;  // video_signal_type present
    // Set all together or not at all, so testing `primaries` is enough before reading the other
    // two.
    std::optional<int> primaries, transfer, matrix;
    std::optional<int> chromaSiting;  // top field's chroma sample location type
    bool pictureTiming = false;       // pic_struct_present_flag
    std::optional<int> reorderDepth;  // bitstream restriction's num_reorder_frames
};

// Tells whether the chroma format, bit depth and scaling list fields follow the parameter set's
// id. A wrong answer would shift every field read after them.
bool hasChromaFormatFields(std::uint32_t profile) {
    switch (profile) {
        case 100:
        case 110:
        case 122:
        case 244:
        case 44:
        case 83:
        case 86:
        case 118:
        case 128:
        case 138:
        case 139:
        case 134:
        case 135: return true;
        default: return false;
    }
}

void skipScalingList(PayloadBits& bits, int size) {
    int last = 8;
    int next = 8;
    for (int j = 0; j < size && !bits.failed(); ++j) {
        // Once `next` is 0 the list has no more deltas in the stream, though the loop runs on: a
        // first delta of -8 does that, as 8 - 8 = 0. The double modulo keeps the value in 0 to
        // 255: 8 - 20 = -12 becomes 244. Reducing the delta first keeps the sum from overflowing.
        if (next != 0) next = ((last + bits.se() % 256) % 256 + 256) % 256;  // a delta of any size
        last = next == 0 ? last : next;
    }
}

bool skipHRD(PayloadBits& bits) {
    // The stream stores the count less one. A failed read gives 0 and so a count of 1, and the
    // failure is then reported by the last line.
    const std::uint32_t count = bits.ue() + 1;
    if (count > 32) return false;
    bits.bits(8);  // bit_rate_scale, cpb_size_scale
    for (std::uint32_t i = 0; i < count && !bits.failed(); ++i) {
        bits.ue();
        bits.ue();
        bits.flag();
    }
    bits.bits(20);  // the four delay and offset lengths
    return !bits.failed();
}

// The sample aspect ratios of aspect_ratio_idc 1 to 16.
constexpr AVRational kAspects[17] = {{0, 1},   {1, 1},    {12, 11}, {10, 11}, {16, 11}, {40, 33},
                                     {24, 11}, {20, 11},  {32, 11}, {80, 33}, {18, 11}, {15, 11},
                                     {64, 33}, {160, 99}, {4, 3},   {3, 2},   {2, 1}};

std::optional<SequenceFacts> readSequence(std::span<const std::uint8_t> unit) {
    // A type of 7 in the low five bits marks a sequence parameter set. Four bytes are that header
    // byte plus profile, constraints and level.
    if (unit.size() < 4 || (unit[0] & 0x1F) != 7) return std::nullopt;
    PayloadBits bits(unit.subspan(1), true);
    SequenceFacts facts;
    const std::uint32_t profile = bits.bits(8);
    const std::uint32_t constraints = bits.bits(8);
    facts.level = static_cast<int>(bits.bits(8));
    facts.profile = static_cast<int>(profile);
    // Constraint bits are read most significant first, so 0x40 is set 1 and 0x10 is set 3.
    // Baseline, 66, with set 1 becomes 66 | 512 = 578, libavcodec's constrained baseline.
    if (profile == FF_PROFILE_H264_BASELINE && (constraints & 0x40)) facts.profile |= FF_PROFILE_H264_CONSTRAINED;
    if ((profile == FF_PROFILE_H264_HIGH_10 || profile == FF_PROFILE_H264_HIGH_422 ||
         profile == FF_PROFILE_H264_HIGH_444_PREDICTIVE) &&
        (constraints & 0x10)) {
        facts.profile |= FF_PROFILE_H264_INTRA;
    }
    bits.ue();  // seq_parameter_set_id
    if (hasChromaFormatFields(profile)) {
        facts.chromaFormat = static_cast<int>(bits.ue());
        if (facts.chromaFormat == 3) bits.flag();  // separate_colour_plane_flag
        // Depths of up to 14 bits; the chroma's must be the luma's.
        const std::uint32_t depth = bits.ue();
        // Luma has been read above and chroma is read inside this test. A stored 2 means 10 bits.
        if (depth > 6 || bits.ue() != depth) return std::nullopt;
        facts.bitDepth = static_cast<int>(depth) + 8;
        bits.flag();
        if (bits.flag()) {
            const int lists = facts.chromaFormat == 3 ? 12 : 8;
            // The first six lists are 4x4 with 16 entries, the others 8x8 with 64. Each has its
            // own presence flag, and an absent list takes no further bits.
            for (int i = 0; i < lists && !bits.failed(); ++i) {
                if (bits.flag()) skipScalingList(bits, i < 6 ? 16 : 64);
            }
        }
    }
    bits.ue();  // log2_max_frame_num_minus4
    // Type 0 has one more field, type 1 a list of offsets, and type 2 nothing. The values are
    // unused, but they have to be consumed to reach the fields behind them.
    const std::uint32_t orderType = bits.ue();
    if (orderType == 0) {
        bits.ue();
    } else if (orderType == 1) {
        bits.flag();
        bits.se();
        bits.se();
        const std::uint32_t cycle = bits.ue();
        if (cycle > 255) return std::nullopt;
        for (std::uint32_t i = 0; i < cycle && !bits.failed(); ++i) bits.se();
    }
    bits.ue();    // max_num_ref_frames
    bits.flag();  // gaps_in_frame_num_value_allowed_flag
    bits.ue();    // pic_width_in_mbs_minus1
    bits.ue();    // pic_height_in_map_units_minus1
    facts.frameMbsOnly = bits.flag();
    if (!facts.frameMbsOnly) bits.flag();
    bits.flag();  // direct_8x8_inference_flag
    // Four cropping offsets, passed over because the picture size is left as the container gave
    // it.
    if (bits.flag()) {
        for (int i = 0; i < 4; ++i) bits.ue();
    }
    // Facts returned here have no reorder depth, so videoFillOf() will turn them down.
    if (!bits.flag()) return bits.failed() ? std::nullopt : std::optional(facts);  // no VUI
    if (bits.flag()) {
        const std::uint32_t idc = bits.bits(8);
        // 255 announces an explicit 16-bit width and height; smaller values index the table, where
        // 14 is 4:3. A value in between has no known ratio, so the set is given up.
        if (idc == 255) {
            const auto num = static_cast<int>(bits.bits(16));
            facts.aspect = AVRational{num, static_cast<int>(bits.bits(16))};
        } else if (idc < 17) {
            facts.aspect = kAspects[idc];
        } else {
            return std::nullopt;
        }
    }
    if (bits.flag()) bits.flag();  // overscan
    if (bits.flag()) {
        bits.bits(3);  // video_format
        facts.fullRange = bits.flag();
        if (bits.flag()) {
            facts.primaries = static_cast<int>(bits.bits(8));
            facts.transfer = static_cast<int>(bits.bits(8));
            facts.matrix = static_cast<int>(bits.bits(8));
        }
    }
    if (bits.flag()) {
        const std::uint32_t siting = bits.ue();
        if (siting > 5) return std::nullopt;  // six sample locations
        facts.chromaSiting = static_cast<int>(siting);
        bits.ue();
    }
    if (bits.flag()) bits.bits(32 + 32 + 1);  // timing info
    const bool nalHRD = bits.flag();
    // The HRD blocks vary in length, so they are walked field by field to find where the next flag
    // starts.
    if (nalHRD && !skipHRD(bits)) return std::nullopt;
    const bool vclHRD = bits.flag();
    if (vclHRD && !skipHRD(bits)) return std::nullopt;
    if (nalHRD || vclHRD) bits.flag();  // low_delay_hrd_flag
    facts.pictureTiming = bits.flag();
    if (bits.flag()) {
        bits.flag();
        // Four fields of the bitstream restriction come before the reorder depth.
        for (int i = 0; i < 4; ++i) bits.ue();
        const std::uint32_t reorder = bits.ue();
        bits.ue();  // max_dec_frame_buffering
        if (reorder > 16) return std::nullopt;
        facts.reorderDepth = static_cast<int>(reorder);
    }
    // Reads past the end give zeros that look like ordinary fields, so a truncated set can get
    // this far and has to be refused here.
    if (bits.failed()) return std::nullopt;
    return facts;
}

// The first sequence parameter set of an avcC record.
std::optional<std::span<const std::uint8_t>> firstSequenceOf(const AVCodecParameters& p) {
    // A first byte of 1 is the avcC version. The eight-byte minimum covers the fixed fields read
    // below: the set count in byte 5 and the length in bytes 6 and 7.
    if (!p.extradata || p.extradata_size < 8 || p.extradata[0] != 1) return std::nullopt;
    const std::span<const std::uint8_t> record(p.extradata, static_cast<std::size_t>(p.extradata_size));
    if ((record[5] & 0x1F) == 0) return std::nullopt;
    // The length is big-endian: 00 19 means 25 bytes, so the record must hold at least 33.
    const std::size_t length = (std::size_t{record[6]} << 8) | record[7];
    if (length == 0 || 8 + length > record.size()) return std::nullopt;
    return record.subspan(8, length);
}

// The values for one video stream, held apart from the context until every stream has been
// accepted.
struct VideoFill {
    AVPixelFormat format = AV_PIX_FMT_NONE;
    int profile = 0;
    int level = 0;
    int bitDepth = 8;
    int delay = 0;
    AVRational aspect{0, 1};
    AVColorRange range = AVCOL_RANGE_UNSPECIFIED;
    AVColorPrimaries primaries = AVCOL_PRI_UNSPECIFIED;
    AVColorTransferCharacteristic transfer = AVCOL_TRC_UNSPECIFIED;
    AVColorSpace matrix = AVCOL_SPC_UNSPECIFIED;
    AVChromaLocation siting = AVCHROMA_LOC_LEFT;
};

std::optional<VideoFill> videoFillOf(const AVStream& stream) {
    const AVCodecParameters& p = *stream.codecpar;
    if (p.codec_id != AV_CODEC_ID_H264 || p.width <= 0 || p.height <= 0) return std::nullopt;
    // The average frame rate is not among the values filled in here, so it must already be known.
    if (stream.avg_frame_rate.num <= 0 || stream.avg_frame_rate.den <= 0) return std::nullopt;
    if (stream.disposition & AV_DISPOSITION_ATTACHED_PIC) return std::nullopt;
    const auto unit = firstSequenceOf(p);
    if (!unit) return std::nullopt;
    const auto facts = readSequence(*unit);
    // Interlace, picture timing and a missing reorder depth are what the pass learns from the
    // pictures themselves.
    if (!facts || !facts->frameMbsOnly || facts->pictureTiming || !facts->reorderDepth) return std::nullopt;
    // These are the combinations for which a pixel format is chosen below.
    if (facts->chromaFormat != 1 || (facts->bitDepth != 8 && facts->bitDepth != 10)) return std::nullopt;
    VideoFill fill;
    fill.profile = facts->profile;
    fill.level = facts->level;
    fill.bitDepth = facts->bitDepth;
    // The larger of the two wins: a container delay of 0 and a reorder depth of 2 give 2.
    fill.delay = std::max(p.video_delay, *facts->reorderDepth);
    fill.aspect = facts->aspect;
    // A range stated in the parameter set overrides the container's, as do the three colour codes
    // below; without one the container's value stays.
    fill.range = facts->fullRange ? (*facts->fullRange ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG) : p.color_range;
    fill.primaries = p.color_primaries;
    fill.transfer = p.color_trc;
    fill.matrix = p.color_space;
    if (facts->primaries) {
        const auto primaries = static_cast<AVColorPrimaries>(*facts->primaries);
        const auto transfer = static_cast<AVColorTransferCharacteristic>(*facts->transfer);
        const auto matrix = static_cast<AVColorSpace>(*facts->matrix);
        // A code libavutil has no name for becomes unspecified instead of being passed on as an
        // unknown enum value.
        fill.primaries = av_color_primaries_name(primaries) ? primaries : AVCOL_PRI_UNSPECIFIED;
        fill.transfer = av_color_transfer_name(transfer) ? transfer : AVCOL_TRC_UNSPECIFIED;
        fill.matrix = av_color_space_name(matrix) ? matrix : AVCOL_SPC_UNSPECIFIED;
    }
    if (facts->chromaSiting) {
        if (*facts->chromaSiting > 5) return std::nullopt;
        // libavutil's enum keeps 0 for unspecified, so the location types are shifted by one: type
        // 0 becomes AVCHROMA_LOC_LEFT, which is 1.
        fill.siting = static_cast<AVChromaLocation>(*facts->chromaSiting + 1);
    }
    // The formats below are plain 4:2:0 YUV, so a stream with an RGB or YCgCo matrix is left to
    // the pass.
    if (fill.matrix == AVCOL_SPC_YCGCO || fill.matrix == AVCOL_SPC_RGB) return std::nullopt;
    // Full range at 8 bits has its own pixel format; at 10 bits the range is carried by the colour
    // range field alone.
    fill.format = facts->bitDepth == 10            ? AV_PIX_FMT_YUV420P10
                  : fill.range == AVCOL_RANGE_JPEG ? AV_PIX_FMT_YUVJ420P
                                                   : AV_PIX_FMT_YUV420P;
    return fill;
}

struct AudioFill {
    int frameSize = 1024;
};

// A plain AAC-LC configuration at a rate above 24 kHz (where no implicit SBR doubles it) of one or
// two channels, matching what the track's sample entry says.
std::optional<AudioFill> audioFillOf(const AVStream& stream) {
    const AVCodecParameters& p = *stream.codecpar;
    // Two bytes hold exactly the 16 bits read below: 5 for the object type, 4 for the rate, 4 for
    // the channels and 3 flags. The bytes 11 90 (hex) read as type 2, rate index 3 (48000), two
    // channels and no flags, giving 1024 samples a frame.
    if (p.codec_id != AV_CODEC_ID_AAC || !p.extradata || p.extradata_size < 2) return std::nullopt;
    const std::span<const std::uint8_t> config(p.extradata, static_cast<std::size_t>(p.extradata_size));
    PayloadBits bits(config, false);
    const std::uint32_t objectType = bits.bits(5);
    const std::uint32_t rateIndex = bits.bits(4);
    static constexpr int kRates[6] = {96000, 88200, 64000, 48000, 44100, 32000};
    // The index is tested before the table is read; an explicitly coded rate, index 15, is turned
    // down by the same test.
    if (objectType != 2 || rateIndex > 5 || kRates[rateIndex] != p.sample_rate) return std::nullopt;
    const std::uint32_t channels = bits.bits(4);
    if (channels < 1 || channels > 2 || static_cast<int>(channels) != p.ch_layout.nb_channels) return std::nullopt;
    AudioFill fill;
    fill.frameSize = bits.flag() ? 960 : 1024;
    if (bits.flag()) return std::nullopt;  // dependsOnCoreCoder
    if (bits.flag()) return std::nullopt;  // extensionFlag
    if (bits.failed()) return std::nullopt;
    return fill;
}

}  // namespace

bool describeStreamsFromHeader(AVFormatContext& format) {
    if (!format.iformat || !format.iformat->name || !std::strstr(format.iformat->name, "mp4")) return false;
    // Without this, a context with no streams would pass the loop below and be reported as
    // described.
    if (format.nb_streams == 0) return false;
    // Every stream is judged before the first write, so that a false return leaves the context
    // untouched.
    std::vector<std::optional<VideoFill>> videos(format.nb_streams);
    std::vector<std::optional<AudioFill>> audios(format.nb_streams);
    for (unsigned i = 0; i < format.nb_streams; ++i) {
        const AVStream& stream = *format.streams[i];
        const auto type = stream.codecpar->codec_type;
        if (type == AVMEDIA_TYPE_VIDEO) {
            videos[i] = videoFillOf(stream);
            if (!videos[i]) return false;
        } else if (type == AVMEDIA_TYPE_AUDIO) {
            audios[i] = audioFillOf(stream);
            if (!audios[i]) return false;
        } else {
            return false;
        }
    }
    std::int64_t start = AV_NOPTS_VALUE;
    for (unsigned i = 0; i < format.nb_streams; ++i) {
        AVStream& stream = *format.streams[i];
        AVCodecParameters& p = *stream.codecpar;
        if (const auto& video = videos[i]) {
            p.format = video->format;
            p.profile = video->profile;
            p.level = video->level;
            p.bits_per_raw_sample = video->bitDepth;
            p.field_order = AV_FIELD_PROGRESSIVE;
            p.video_delay = video->delay;
            p.sample_aspect_ratio = video->aspect;
            p.color_range = video->range;
            p.color_primaries = video->primaries;
            p.color_trc = video->transfer;
            p.color_space = video->matrix;
            p.chroma_location = video->siting;
        } else if (const auto& audio = audios[i]) {
            p.format = AV_SAMPLE_FMT_FLTP;
            p.profile = FF_PROFILE_AAC_LOW;
            p.frame_size = audio->frameSize;
            // Saved before the uninit, which clears the layout and its count.
            const int channels = p.ch_layout.nb_channels;
            av_channel_layout_uninit(&p.ch_layout);
            av_channel_layout_default(&p.ch_layout, channels);
        }
        if (stream.start_time != AV_NOPTS_VALUE) {
            // Streams differ in time base, so their starts are compared in microseconds: 1024 at
            // 1/48000 becomes 21333. The earliest one wins.
            const std::int64_t at = av_rescale_q(stream.start_time, stream.time_base, AV_TIME_BASE_Q);
            start = start == AV_NOPTS_VALUE ? at : std::min(start, at);
        }
    }
    // A start the container already has is kept. If no stream has one either, it stays unset.
    if (format.start_time == AV_NOPTS_VALUE) format.start_time = start;
    if (format.bit_rate <= 0 && format.duration > 0 && format.pb) {
        const std::int64_t size = avio_size(format.pb);
        if (size > 0) {
            // Bytes times 8 over the duration in microseconds: 90,000,000 bytes over 120 s give
            // 6,000,000 bits per second. Floating point avoids overflow in the product.
            const double rate = static_cast<double>(size) * 8.0 * AV_TIME_BASE / static_cast<double>(format.duration);
            if (rate >= 0 && rate <= static_cast<double>(INT64_MAX)) format.bit_rate = static_cast<std::int64_t>(rate);
        }
    }
    return true;
}

}  // namespace halvex
