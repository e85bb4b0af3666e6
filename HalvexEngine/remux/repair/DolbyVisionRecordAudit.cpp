/*
 * Finds the Dolby Vision profile by parsing the RPU units inside video packets and compares it
 * with what the container says. One packet is examined by rpuProfile(); readFirstRPU() repeats
 * that over a source's video packets until one answers or the packet budget is spent. Two
 * decisions build on this: rpuCorrection() checks a profile 5 record that sits beside HDR colour
 * tags, and auditRecordless() attaches a record to an untagged HEVC stream. Both test the stream's
 * parameters first, so the extra open and reads are spent only on streams that could need them.
 */
#include "HalvexEngine/remux/repair/DolbyVisionRecordAudit.h"

#include "HalvexEngine/log/EngineLog.h"
#include "HalvexEngine/remux/repair/DoviHandles.h"
#include "HalvexEngine/remux/repair/NALUnitWalker.h"
#include "HalvexEngine/remux/repair/RepairedPacketSource.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dovi_meta.h>
#include <libavutil/pixfmt.h>
}

namespace halvex {
namespace {

// A view into the stream's own memory, valid while the stream lives. The size is checked before
// the cast because a negative int would become a huge length.
std::span<const std::uint8_t> extradataOf(const AVStream& stream) {
    const AVCodecParameters& p = *stream.codecpar;
    if (!p.extradata || p.extradata_size <= 0) return {};
    return {p.extradata, static_cast<std::size_t>(p.extradata_size)};
}

// An entry smaller than the struct is skipped, since reading the record's fields would run past
// its end; the result is then the same as for no record.
const AVDOVIDecoderConfigurationRecord* configurationRecord(const AVStream& stream) {
    for (int i = 0; i < stream.nb_side_data; ++i) {
        const AVPacketSideData& side = stream.side_data[i];
        if (side.type == AV_PKT_DATA_DOVI_CONF && side.data && side.size >= sizeof(AVDOVIDecoderConfigurationRecord))
            return reinterpret_cast<const AVDOVIDecoderConfigurationRecord*>(side.data);
    }
    return nullptr;
}

// Counts an entry of any size, unlike configurationRecord(), so the recordless audit does not add
// a record to a stream that already carries this side data.
bool hasConfigurationSideData(const AVStream& stream) {
    for (int i = 0; i < stream.nb_side_data; ++i)
        if (stream.side_data[i].type == AV_PKT_DATA_DOVI_CONF) return true;
    return false;
}

}  // namespace

DolbyVisionRecordAudit::RPUProfile DolbyVisionRecordAudit::rpuProfile(std::span<const std::uint8_t> packet,
                                                                      int nalLengthSize, bool isAnnexB) {
    RPUProfile result;
    // Four bytes or fewer leave no room for a unit behind a four-byte length or start code.
    if (packet.size() <= 4) return result;
    const auto framing = isAnnexB ? VideoNALFraming::annexB() : VideoNALFraming::lengthPrefixed(nalLengthSize);
    walkNALUnits(packet, framing, [&](std::span<const std::uint8_t> unit) {
        if (!dovi::isRpuUnit(unit)) return true;
        const auto rpu = dovi::parse(unit);
        const auto header = rpu ? dovi::header(rpu) : nullptr;
        if (!header) return true;  // an RPU that does not parse is passed over
        result = {header->guessed_profile, true};
        return false;
    });
    return result;
}

DolbyVisionRecordAudit::RPUProfile DolbyVisionRecordAudit::readFirstRPU(RepairedPacketSource& source,
                                                                        int maxVideoPackets) {
    const int video = source.bestVideoStreamIndex();
    const AVStream* stream = source.stream(video);
    if (!stream) return {};
    const auto extradata = extradataOf(*stream);
    // An hvcC record starts with version 1, while Annex-B extradata starts with a zero byte. The
    // size test guards the read of byte 21, whose low two bits hold the length size minus one:
    // 0xFF gives 3 + 1 = 4.
    const bool hvcC = extradata.size() >= 22 && extradata[0] == 1;
    const int lengthSize = hvcC ? (extradata[21] & 3) + 1 : 0;
    int seen = 0;
    try {
        while (seen < maxVideoPackets) {
            PacketHandle packet = source.nextRepairedPacket();
            if (!packet) break;
            // Packets of other streams do not use up the budget: with a limit of 4, any number of
            // audio packets may pass between the four video packets examined.
            if (packet->stream_index != video) continue;
            ++seen;
            const std::span<const std::uint8_t> payload(packet->data, packet->data ? static_cast<std::size_t>(packet->size) : 0);
            const auto profile = rpuProfile(payload, lengthSize, !hvcC);
            if (profile.found) return profile;
        }
    } catch (...) {
        // A read error or a cancellation ends the search: not found.
    }
    return {};
}

DolbyVisionRecordAudit::RPUProfile DolbyVisionRecordAudit::readFirstRPU(const std::string& url,
                                                                        const HTTPHeaders& headers,
                                                                        int maxVideoPackets, std::stop_token stop) {
    // A stop requested beforehand avoids the open altogether.
    if (stop.stop_requested()) return {};
    try {
        auto source = RepairedPacketSourceOpening::open({url, headers, DemuxerOpenProfile::subtitles()});
        if (!source) return {};
        // If the stop came during the open, the callback runs at once in this constructor. It must
        // be declared after the source: it is then destroyed first, and its destructor waits for a
        // callback running on another thread, so cancel() never meets a destroyed source.
        std::stop_callback onStop(stop, [&source] { source->cancel(); });
        return readFirstRPU(*source, maxVideoPackets);
    } catch (...) {
        return {};
    }
}

// Profile 5 codes its picture in a colour space of its own, so BT.2020 tags beside it contradict
// the record. Profile 5 with transfer 16 and matrix 9 passes; the same record with matrix 2
// (unspecified) does not.
bool DolbyVisionRecordAudit::isProfile5WithHDRTags(int codecID, int profile, bool isRecordless, int transfer,
                                                   int matrix) {
    return codecID == AV_CODEC_ID_HEVC && !isRecordless && profile == 5 &&
           (transfer == AVCOL_TRC_SMPTE2084 || transfer == AVCOL_TRC_ARIB_STD_B67) &&
           (matrix == AVCOL_SPC_BT2020_NCL || matrix == AVCOL_SPC_BT2020_CL);
}

// Works in two passes. The first source is opened only for its stream parameters and is closed
// when the try block ends; the RPU is then read through a second one, within 16 video packets. A
// record of 5 over an RPU of 8 returns 8, while an RPU of 5 confirms the record and returns
// nothing.
std::optional<int> DolbyVisionRecordAudit::rpuCorrection(const std::string& url, const HTTPHeaders& extraHeaders) {
    bool worthReading = false;
    try {
        auto source = RepairedPacketSourceOpening::open({url, extraHeaders, DemuxerOpenProfile{}});
        const AVStream* stream = source ? source->stream(source->bestVideoStreamIndex()) : nullptr;
        if (stream) {
            const auto* record = configurationRecord(*stream);
            const AVCodecParameters& p = *stream->codecpar;
            worthReading = isProfile5WithHDRTags(p.codec_id, record ? record->dv_profile : 0, record == nullptr,
                                                 p.color_trc, p.color_space);
        }
    } catch (...) {
        return std::nullopt;
    }
    if (!worthReading) return std::nullopt;
    const auto first = readFirstRPU(url, extraHeaders, 16);
    if (first.found && (first.profile == 7 || first.profile == 8)) return first.profile;
    return std::nullopt;
}

bool DolbyVisionRecordAudit::auditRecordless(AVStream& stream, const std::string& url, const HTTPHeaders& headers) {
    const AVCodecParameters& p = *stream.codecpar;
    if (hasConfigurationSideData(stream) || p.codec_id != AV_CODEC_ID_HEVC || p.format != AV_PIX_FMT_YUV420P10LE ||
        p.color_primaries != AVCOL_PRI_UNSPECIFIED || p.color_trc != AVCOL_TRC_UNSPECIFIED ||
        p.color_space != AVCOL_SPC_UNSPECIFIED) {
        return false;
    }
    // Reads through a separate source opened from the URL, so the read position of the stream
    // being audited is not moved.
    const auto first = readFirstRPU(url, headers, 4);
    if (first.found && first.profile == 5) {
        // FFmpeg 5.1's record is the eight fields of AVDOVIDecoderConfigurationRecord, written through
        // those fields rather than as raw bytes of a newer, longer layout.
        auto* record = reinterpret_cast<AVDOVIDecoderConfigurationRecord*>(
            av_stream_new_side_data(&stream, AV_PKT_DATA_DOVI_CONF, sizeof(AVDOVIDecoderConfigurationRecord)));
        // The side data belongs to the stream once it is added, so the record is not freed here.
        if (!record) return false;
        *record = AVDOVIDecoderConfigurationRecord{};
        record->dv_version_major = 1;
        record->dv_version_minor = 0;
        record->dv_profile = 5;
        record->dv_level = 6;
        record->rpu_present_flag = 1;
        record->el_present_flag = 0;
        record->bl_present_flag = 1;
        // Compatibility 0 declares that the base layer cannot be shown as ordinary HDR10, HLG or
        // SDR, which is true of profile 5.
        record->dv_bl_signal_compatibility_id = 0;
        EngineLog::emit("[HalvexEngine] HV#recordless: DV profile 5 from the first RPU, container has no record",
                        EngineLog::Category::engine);
        return true;
    }
    const std::string what = first.found ? "reads profile " + std::to_string(first.profile) : "could not be read";
    EngineLog::emit("[HalvexEngine] HV#recordless: untagged 10-bit HEVC with no DV record, RPU " + what +
                        "; left as it was",
                    EngineLog::Category::engine);
    return false;
}

}  // namespace halvex
