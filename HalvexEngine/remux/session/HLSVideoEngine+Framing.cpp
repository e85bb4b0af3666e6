// Configuration-record preparation before the first producer: the framing probe of the first video
// packets, the Annex-B record checked against it, the HEVC record rebuilt from in-band parameter
// sets or stripped to its parameter-set arrays, and the AAC AudioSpecificConfig for ADTS audio.
// Packet payloads and records are untrusted: every read goes through ByteCursor.
#include <array>

#include "HalvexEngine/remux/repair/NALFraming.h"
#include "HalvexEngine/remux/session/VTProbe.h"
#include "HalvexEngine/remux/session/private/HLSVideoEngineState.h"
#include "HalvexEngine/remux/session/private/SessionPacketSources.h"
#include "Platform/Foundation/ByteCursor.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/mem.h>
}

namespace halvex {

using session::log;

namespace session {

// The end of the source and a read that throws both come back as nullopt, so a scan simply stops
// at either. Only the packet's stream, times and key flag are copied, not its payload.
std::optional<HLSVideoEngine::PacketScanSource::Packet> DemuxerScanSource::nextPacket() {
    try {
        PacketHandle packet = demuxer_.nextRepairedPacket();
        if (!packet) return std::nullopt;
        Packet out;
        out.streamIndex = packet->stream_index;
        out.pts = packet->pts;
        out.dts = packet->dts;
        out.isKeyframe = (packet->flags & AV_PKT_FLAG_KEY) != 0;
        return out;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Ends the same way as the scan source, on the end of input or on an exception. A packet without
// data is still returned, with an empty payload, so it does not look like the end.
std::optional<HLSVideoEngine::ProbePacketSource::Packet> DemuxerProbeSource::nextPacket() {
    try {
        PacketHandle packet = demuxer_.nextRepairedPacket();
        if (!packet) return std::nullopt;
        Packet out;
        out.streamIndex = packet->stream_index;
        // The bytes are copied so that the payload does not depend on the packet handle, which
        // goes out of scope on return.
        if (packet->data && packet->size > 0) out.payload.assign(packet->data, packet->data + packet->size);
        return out;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace session

namespace {

using Bytes = std::vector<std::uint8_t>;

// Whether a payload is a run of non-zero 4-byte length prefixes ending exactly at its end.
bool lengthPrefixed(const Bytes& payload) {
    // The payload 00 00 00 02 AA BB passes: length 2, two bytes skipped, nothing left. One more
    // byte at the end would make the next be32 overrun and the answer false. An empty payload
    // would pass, so the probe filters short packets out first.
    platform::ByteCursor cursor(payload, "video packet");
    try {
        while (cursor.remaining() > 0) {
            const auto length = cursor.be32();
            if (length == 0) return false;
            cursor.skip(length);
        }
        return true;
    } catch (const platform::ByteCursorError&) {
        return false;
    }
}

std::string framingText(const std::optional<VideoNALFraming>& framing) {
    if (!framing) return "inconclusive";
    if (framing->isAnnexB()) return "annexB";
    return "lengthPrefixed(size: " + std::to_string(framing->lengthSize) + ")";
}

// A view, not a copy: it is valid only as long as the parameters keep this extradata buffer. A
// null pointer or a size of zero or less gives an empty span.
std::span<const std::uint8_t> extradataOf(const AVCodecParameters& parameters) {
    if (!parameters.extradata || parameters.extradata_size <= 0) return {};
    return {parameters.extradata, static_cast<std::size_t>(parameters.extradata_size)};
}

}  // namespace

// Classifies up to maxVideoPackets packets of one stream within maxPackets reads. The source is
// rewound first but not afterwards, so it is left just after the last packet read.
std::optional<VideoNALFraming> HLSVideoEngine::probeVideoNALFraming(ProbePacketSource& source, std::int32_t streamIndex,
                                                                    int maxVideoPackets, int maxPackets) {
    source.seek(0);
    if (maxVideoPackets < 1 || maxPackets < 1) return std::nullopt;
    int inspected = 0, prefixed = 0, annexB = 0;
    for (int read = 0; read < maxPackets && inspected < maxVideoPackets; ++read) {
        auto packet = source.nextPacket();
        if (!packet) break;
        // A packet of four bytes or fewer cannot hold a prefix and any content, so it is passed
        // over and does not use up the video budget, though it does count as a read.
        if (packet->streamIndex != streamIndex || packet->payload.size() <= 4) continue;
        ++inspected;
        // The length test must come first because the two forms overlap: 00 00 01 2C is a
        // three-byte start code and also the length 300. Only the walk to the exact end of the
        // payload tells them apart.
        if (lengthPrefixed(packet->payload)) {
            ++prefixed;
        } else if (NALFraming::startsWithAnnexBStartCode(packet->payload)) {
            ++annexB;
        }
    }
    std::optional<VideoNALFraming> verdict;
    // A verdict needs votes for one form and none for the other. Three prefixed packets and one
    // that matches neither give length-prefixed; three prefixed and one Annex B leave it
    // inconclusive.
    if (prefixed > 0 && annexB == 0) verdict = VideoNALFraming::lengthPrefixed(4);
    if (annexB > 0 && prefixed == 0) verdict = VideoNALFraming::annexB();
    log("[HLSVideoEngine] video NAL framing probe: inspected=" + std::to_string(inspected) + " lengthPrefixed=" +
        std::to_string(prefixed) + " annexB=" + std::to_string(annexB) + " \u2192 " + framingText(verdict));
    return verdict;
}

// Probes the packets only when the configuration record itself is not in the expected form, then
// returns the framing found and, where one can be made, a replacement record. The parameters are
// const here, so applying the replacement is left to the caller.
HLSVideoEngine::RecordReconciliation HLSVideoEngine::reconcileConfigRecordFraming(ProbePacketSource& source,
                                                                                  std::int32_t streamIndex,
                                                                                  const AVCodecParameters& parameters,
                                                                                  bool isLive) {
    const auto record = extradataOf(parameters);
    const bool hevcAnnexB = parameters.codec_id == AV_CODEC_ID_HEVC && record.size() >= 7 &&
                            NALFraming::startsWithAnnexBStartCode(record);
    // An H.264 configuration record starts with version byte 1, so any other first byte is taken
    // as Annex B. The HEVC test above looks for a start code instead.
    const bool h264AnnexB = parameters.codec_id == AV_CODEC_ID_H264 && !record.empty() && record[0] != 1;
    // The probe seeks to the start of the source, so a live session returns here before anything
    // is read. A default result means no framing verdict and no replacement.
    if (isLive || !(hevcAnnexB || h264AnnexB)) return {};
    RecordReconciliation result;
    result.framing = probeVideoNALFraming(source, streamIndex, 4, 512);
    const std::string size = std::to_string(record.size());
    // An inconclusive probe is treated like Annex B: the record stays in Annex B form, and at most
    // an HEVC one is reduced to its parameter sets. H.264 gets no replacement on this path.
    if (!result.framing || result.framing->isAnnexB()) {
        std::string tail = ", nothing to drop";
        if (parameters.codec_id == AV_CODEC_ID_HEVC) {
            if (auto sets = NALFraming::hevcParameterSetsAnnexB(record)) {
                tail = ", dropped the non-parameter-set NALs before it does (\u2192 " + std::to_string(sets->size()) +
                       " B, HV#187)";
                // The move comes after the log text has read the size, since the sets are gone
                // from this variable afterwards.
                result.replacement = std::move(sets);
            }
        }
        log("[HLSVideoEngine] #365 the muxer will reformat this track's samples and the packets are " +
            std::string(result.framing ? "Annex B" : "not conclusively framed") +
            "; the muxer builds the config record itself out of " + size + " B of Annex B [" +
            NALFraming::summary(record) + "]" + tail);
        return result;
    }
    // Here the record is Annex B but the packets are length-prefixed. Leaving the record as it is
    // would make the muxer run its start-code conversion over packets that have no start codes. If
    // the conversion fails, the result still carries the framing but no replacement.
    if (auto converted = VTProbe::muxConfigProbe(record, parameters.codec_id, parameters.width, parameters.height)) {
        log("[HLSVideoEngine] #365 converted the Annex-B config record to a length-prefixed one: " + size +
            " B \u2192 " + std::to_string(converted->size()) +
            " B; source packets are length-prefixed, so the muxer must not run its Annex-B converter over them");
        result.replacement = std::move(converted);
    } else {
        log("[HLSVideoEngine] #365 Annex-B config record on a length-prefixed source, but no config record could be "
            "built from it (" +
            size + " B); the muxer will empty the video samples");
    }
    return result;
}

// Fills an hvcC record that has no arrays with the first VPS, SPS and PPS found in the packets. It
// returns nullopt unless all three turn up, and the packets it reads are consumed from the source.
std::optional<std::vector<std::uint8_t>> HLSVideoEngine::hvcCFromInBandParameterSets(
    ProbePacketSource& source, std::int32_t streamIndex, const AVCodecParameters& parameters, bool seekToStart) {
    const auto record = extradataOf(parameters);
    // Byte 0 is the version and byte 22 the array count, which must be 0. The low two bits of byte
    // 21 hold the length size minus one; they must be 3 because the scan below reads four-byte
    // prefixes.
    if (parameters.codec_id != AV_CODEC_ID_HEVC || record.size() < 23 || record[0] != 1 || record[22] != 0 ||
        (record[21] & 3) != 3) {
        return std::nullopt;
    }
    if (seekToStart) source.seek(0);
    std::optional<Bytes> vps, sps, pps;
    int packets = 0, videoPackets = 0;
    // Stops as soon as all three sets are held, or after 16 video packets or 512 packets in total,
    // so a source that never carries them cannot keep the scan running.
    while (packets < 512 && videoPackets < 16 && !(vps && sps && pps)) {
        auto packet = source.nextPacket();
        if (!packet) break;
        ++packets;
        if (packet->streamIndex != streamIndex) continue;
        ++videoPackets;
        platform::ByteCursor cursor(packet->payload, "video packet");
        try {
            while (cursor.remaining() >= 4) {
                const auto length = cursor.be32();
                // A zero or overlong length ends this packet only; units already taken from it are
                // kept and the scan moves on. Past this check a unit has at least one byte, so
                // unit[0] below is valid.
                if (length == 0 || length > cursor.remaining()) break;
                const auto unit = cursor.bytes(length);
                // The NAL type is the six bits below the top bit: 0x40 gives 32 (VPS), 0x42 gives
                // 33 (SPS) and 0x44 gives 34 (PPS). The first unit of each type wins.
                const int type = (unit[0] >> 1) & 0x3F;
                if (type == 32 && !vps) vps = Bytes(unit.begin(), unit.end());
                if (type == 33 && !sps) sps = Bytes(unit.begin(), unit.end());
                if (type == 34 && !pps) pps = Bytes(unit.begin(), unit.end());
            }
        } catch (const platform::ByteCursorError&) {
        }
    }
    if (!(vps && sps && pps)) {
        auto flag = [](bool found) { return std::string(found ? "true" : "false"); };
        log("[HLSVideoEngine] in-band parameter-set scan found none: packets=" + std::to_string(packets) +
            " vps=" + flag(vps.has_value()) + " sps=" + flag(sps.has_value()) + " pps=" + flag(pps.has_value()));
        return std::nullopt;
    }
    // The 22 bytes before the array count are kept as they were, so profile, level and length size
    // still come from the source's record.
    Bytes rebuilt(record.begin(), record.begin() + 22);
    rebuilt.push_back(3);
    const std::array<std::pair<int, const Bytes*>, 3> arrays{{{32, &*vps}, {33, &*sps}, {34, &*pps}}};
    for (const auto& [type, unit] : arrays) {
        // Each array is a type byte with the completeness bit set, a 16-bit count of 1, a 16-bit
        // length and the unit. A 24-byte VPS is written as A0 00 01 00 18 followed by its bytes.
        rebuilt.push_back(static_cast<std::uint8_t>(0x80 | type));
        rebuilt.push_back(0);
        rebuilt.push_back(1);
        rebuilt.push_back(static_cast<std::uint8_t>(unit->size() >> 8));
        rebuilt.push_back(static_cast<std::uint8_t>(unit->size() & 0xFF));
        rebuilt.insert(rebuilt.end(), unit->begin(), unit->end());
    }
    return rebuilt;
}

// Keeps the 22-byte header and the VPS, SPS and PPS arrays and drops the others, so arrays 32, 33,
// 34 and 39 become the first three with the count lowered from 4 to 3. Nullopt means there is no
// new record to use: nothing was dropped, or the input could not be parsed.
std::optional<std::vector<std::uint8_t>> HLSVideoEngine::canonicalHvcC(std::span<const std::uint8_t> record) {
    if (record.size() <= 22 || record[0] != 1 || record[22] == 0) return std::nullopt;
    platform::ByteCursor cursor(record, "hvcC");
    Bytes kept;
    int keptArrays = 0;
    int arrays = 0;
    try {
        cursor.skip(22);
        arrays = cursor.u8();
        for (int i = 0; i < arrays; ++i) {
            // The start is noted before the array's own header is read, so a kept array is copied
            // whole, header and units together.
            const std::size_t begin = cursor.position();
            const auto head = cursor.u8();
            const auto count = cursor.be16();
            for (int n = 0; n < count; ++n) {
                cursor.skip(cursor.be16());
            }
            const int type = head & 0x3F;
            if (type == 32 || type == 33 || type == 34) {
                kept.insert(kept.end(), record.begin() + static_cast<std::ptrdiff_t>(begin),
                            record.begin() + static_cast<std::ptrdiff_t>(cursor.position()));
                ++keptArrays;
            }
        }
    } catch (const platform::ByteCursorError&) {
        // A record that ends inside an array yields nothing, not the part gathered so far.
        return std::nullopt;
    }
    if (keptArrays == arrays) return std::nullopt;
    Bytes result(record.begin(), record.begin() + 22);
    result.push_back(static_cast<std::uint8_t>(keptArrays));
    result.insert(result.end(), kept.begin(), kept.end());
    return result;
}

// Builds the two-byte AudioSpecificConfig from the stream parameters when the source supplied
// none. Each false return leaves the parameters untouched.
bool HLSVideoEngine::synthesizeAACAudioSpecificConfig(AVCodecParameters& parameters) {
    if (parameters.codec_id != AV_CODEC_ID_AAC || (parameters.extradata && parameters.extradata_size > 0)) {
        return false;
    }
    static constexpr std::array<int, 13> rates{96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                               22050, 16000, 12000, 11025, 8000,  7350};
    int frequencyIndex = -1;
    for (std::size_t i = 0; i < rates.size(); ++i) {
        // The index in this table is the value written into the config, so the order of the rates
        // matters: 48000 is 3 and 44100 is 4. A rate outside the table makes the function return
        // false.
        if (rates[i] == parameters.sample_rate) frequencyIndex = static_cast<int>(i);
    }
    if (frequencyIndex < 0) return false;
    const int channels = parameters.ch_layout.nb_channels;
    int channelConfiguration = 0;
    // One to six channels map to themselves and eight maps to configuration 7. Seven has no entry
    // here and is refused, while an unset count is written as mono.
    if (channels < 1) {
        channelConfiguration = 1;
    } else if (channels <= 6) {
        channelConfiguration = channels;
    } else if (channels == 8) {
        channelConfiguration = 7;
    } else {
        return false;
    }
    // Profiles 0 to 3 are stored one higher as the object type, so LC, profile 1, becomes 2. Any
    // other profile, including an unknown negative one, is written as LC.
    const int objectType = parameters.profile >= 0 && parameters.profile <= 3 ? parameters.profile + 1 : 2;
    // libavcodec expects zeroed padding after extradata and frees the buffer with its own
    // allocator, hence av_mallocz. It is allocated before the old pointer is released, so a
    // failure changes nothing.
    auto* config = static_cast<std::uint8_t*>(av_mallocz(2 + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!config) return false;
    // Five bits of object type, four of rate index and four of channels, split across two bytes.
    // LC at 44100 Hz in stereo gives 0x12 0x10; at 48000 Hz it gives 0x11 0x90.
    config[0] = static_cast<std::uint8_t>((objectType << 3) | (frequencyIndex >> 1));
    config[1] = static_cast<std::uint8_t>(((frequencyIndex & 1) << 7) | (channelConfiguration << 3));
    av_freep(&parameters.extradata);
    parameters.extradata = config;
    parameters.extradata_size = 2;
    // A zero tag lets the muxer choose its own instead of carrying over the one from the source
    // container.
    parameters.codec_tag = 0;
    return true;
}

}  // namespace halvex
