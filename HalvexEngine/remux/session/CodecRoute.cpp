/*
 * Turns the parameters of one video stream into the way it is presented over HLS: the sample entry
 * tag, the CODECS and SUPPLEMENTAL-CODECS strings, the video range, and what happens to the Dolby
 * Vision configuration. The stream is first copied into a plain input, and one of three codec
 * routes then combines that input with the builder's settings. A Dolby Vision record steers each
 * route, while colour tags and codec headers fill in the rest. The order of the tests inside a
 * route matters, because earlier ones return before later ones can reject the stream. A Dolby
 * Vision profile with no route ends in an exception, not in a fallback.
 */
#include "HalvexEngine/remux/session/CodecRoute.h"

#include <cstdio>

#include "HalvexEngine/log/EngineLogEmitter.h"
#include "HalvexEngine/remux/repair/H264Extradata.h"
#include "HalvexEngine/remux/session/HLSVideoEngineError.h"
#include "Platform/Foundation/ByteCursor.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace halvex {
namespace {

constexpr EngineLogEmitter codecRouteLog{EngineLog::Category::session};

// The pattern must consume exactly three ints, as the arguments are passed to snprintf unchecked.
// Longer results are cut at 95 characters.
std::string codecRouteFormat(const char* pattern, int a, int b, int c) {
    char text[96];
    std::snprintf(text, sizeof text, pattern, a, b, c);
    return text;
}

// Pads but does not limit: 6 gives "06" and 13 gives "13".
std::string twoDigits(int value) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d", value);
    return text;
}

// Keeps the low byte alone, so the result is two digits for any input. The AVC strings use upper
// case, the HEVC constraint bytes lower case.
std::string hex2(unsigned value, bool upper) {
    char text[8];
    std::snprintf(text, sizeof text, upper ? "%02X" : "%02x", value & 0xFFu);
    return text;
}

struct Record {
    int profile = 0;
    int level = 0;
    int rpu = 0;
    int el = 0;
    int bl = 0;
    int compat = 0;
};

// The indexes follow FFmpeg's AVDOVIDecoderConfigurationRecord, which holds one field per byte
// after two version bytes. They do not fit the bit-packed dvcC box of a file.
std::optional<Record> recordOf(const CodecRouteInput& input) {
    if (!input.doviRecord) return std::nullopt;
    const auto& r = *input.doviRecord;
    return Record{r[2], r[3], r[4], r[5], r[6], r[7]};
}

// dv_level printed "%02d"; 6 without a record or with level 0.
std::string levelText(const std::optional<Record>& record) {
    return twoDigits(record && record->level != 0 ? record->level : 6);
}

// Needs both a PQ or HLG transfer and a BT.2020 matrix. PQ with an unspecified matrix therefore
// counts as untagged; the primaries are not consulted.
bool hasHDRTags(const CodecRouteInput& input) {
    return (input.colorTransfer == AVCOL_TRC_SMPTE2084 || input.colorTransfer == AVCOL_TRC_ARIB_STD_B67) &&
           (input.colorSpace == AVCOL_SPC_BT2020_NCL || input.colorSpace == AVCOL_SPC_BT2020_CL);
}

// An unspecified transfer ends up as SDR, like any other that is neither PQ nor HLG.
HLSVideoRange rangeFromTransfer(int transfer) {
    if (transfer == AVCOL_TRC_SMPTE2084) return HLSVideoRange::pq;
    if (transfer == AVCOL_TRC_ARIB_STD_B67) return HLSVideoRange::hlg;
    return HLSVideoRange::sdr;
}

// FFmpeg reports an unknown profile as a negative number, which becomes 0 (Main) here.
int av1Profile(const CodecRouteInput& input) { return input.profile >= 0 && input.profile <= 2 ? input.profile : 0; }
// The value is AV1's level index, not the level itself: 8 means level 4.0. Unknown or out-of-range
// values, 31 for instance, also become 8.
int av1Level(const CodecRouteInput& input) { return input.level >= 0 && input.level <= 23 ? input.level : 8; }

// Profile 0, level index 8 and PQ with no known bit depth give "av01.0.08M.10.0.111.09.16.09.0".
// The tier is written as M whatever the stream uses.
std::string av1PlainCodecString(const CodecRouteInput& input) {
    const bool hdr = input.colorTransfer == AVCOL_TRC_SMPTE2084 || input.colorTransfer == AVCOL_TRC_ARIB_STD_B67;
    // A depth stated by the stream wins. Otherwise PQ and HLG imply 10 bits and the rest 8.
    const int depth = input.bitsPerRawSample >= 1 ? input.bitsPerRawSample : (hdr ? 10 : 8);
    std::string colour = ".01.01.01";
    if (input.colorTransfer == AVCOL_TRC_SMPTE2084) colour = ".09.16.09";
    if (input.colorTransfer == AVCOL_TRC_ARIB_STD_B67) colour = ".09.18.09";
    return codecRouteFormat("av01.%d.%02dM.%02d.0.111", av1Profile(input), av1Level(input), depth) + colour + ".0";
}

// The colour fields come from the base the record's compat value promises, not from the stream's
// own tags, so missing tags cannot make the string contradict the video range of the route. The
// depth falls back to 10.
std::string av1DolbyVisionBaseString(const CodecRouteInput& input, bool hlgBase) {
    const int depth = input.bitsPerRawSample >= 1 ? input.bitsPerRawSample : 10;
    return codecRouteFormat("av01.%d.%02dM.%02d.0.111", av1Profile(input), av1Level(input), depth) +
           (hlgBase ? ".09.18.09.0" : ".09.16.09.0");
}

// Values without a case of their own, 0 included, are treated as Profile 10 without a compatible
// base.
DVVariant av1VariantForCompat(int compat) {
    switch (compat) {
        case 4: return DVVariant::av1Profile104;
        case 2: return DVVariant::av1Profile102;
        case 1: return DVVariant::av1Profile101;
        default: return DVVariant::av1Profile10;
    }
}

const char* rangeName(HLSVideoRange range) {
    switch (range) {
        case HLSVideoRange::pq: return "PQ";
        case HLSVideoRange::hlg: return "HLG";
        case HLSVideoRange::sdr: break;
    }
    return "SDR";
}

}  // namespace

// Requires a stream whose codecpar is set. The extradata bytes are copied, and stay empty when the
// stream has none.
CodecRouteInput CodecRouteInput::from(const AVStream& stream) {
    const AVCodecParameters& p = *stream.codecpar;
    CodecRouteInput input;
    input.codecID = p.codec_id;
    if (p.extradata && p.extradata_size > 0) input.extradata.assign(p.extradata, p.extradata + p.extradata_size);
    input.doviRecord = CodecRouteBuilder::doviRecord(stream);
    input.bitsPerRawSample = p.bits_per_raw_sample;
    input.profile = p.profile;
    input.level = p.level;
    input.colorPrimaries = p.color_primaries;
    input.colorTransfer = p.color_trc;
    input.colorSpace = p.color_space;
    return input;
}

// The first entry of at least 8 bytes wins; a shorter one is passed over and the search goes on.
// That minimum covers the highest index, 7, that recordOf reads.
std::optional<std::array<std::uint8_t, 8>> CodecRouteBuilder::doviRecord(const AVStream& stream) {
    for (int i = 0; i < stream.nb_side_data; ++i) {
        const AVPacketSideData& side = stream.side_data[i];
        if (side.type != AV_PKT_DATA_DOVI_CONF || !side.data || side.size < 8) continue;
        std::array<std::uint8_t, 8> record{};
        std::copy(side.data, side.data + 8, record.begin());
        return record;
    }
    return std::nullopt;
}

// Reads the profile, constraint and level bytes that follow the version: 01 64 00 28 gives
// "avc1.640028". Annex B extradata starts with a zero byte, so it is refused here and the caller
// can look for an SPS instead.
std::optional<std::string> CodecRouteBuilder::avc1CodecString(std::span<const std::uint8_t> avcC) {
    if (avcC.size() < 4 || avcC[0] != 1) return std::nullopt;
    return "avc1." + hex2(avcC[1], true) + hex2(avcC[2], true) + hex2(avcC[3], true);
}

// Expects the NAL header first, without a start code. 67 4D 40 1F passes, since 0x67 & 0x1F is 7,
// and gives "avc1.4D401F".
std::optional<std::string> CodecRouteBuilder::avc1CodecStringFromSPS(std::span<const std::uint8_t> sps) {
    if (sps.size() < 4 || (sps[0] & 0x1F) != 7) return std::nullopt;
    return "avc1." + hex2(sps[1], true) + hex2(sps[2], true) + hex2(sps[3], true);
}

// FFmpeg keeps the constrained and intra flags above the low byte of the profile, so they are
// tested on the full value and masked out of the profile byte. Constrained Baseline, 66 plus the
// flag 512, at level 30 gives "avc1.42401E". With both values unknown the result is "avc1.640028".
std::string CodecRouteBuilder::avc1CodecString(int profile, int level) {
    unsigned profileIdc = 100;
    unsigned constraints = 0;
    if (profile > 0) {
        profileIdc = static_cast<unsigned>(profile) & 0xFFu;
        if (profile & FF_PROFILE_H264_CONSTRAINED) constraints |= 0x40;
        if (profile & FF_PROFILE_H264_INTRA) constraints |= 0x10;
    }
    const unsigned levelIdc = level > 0 ? static_cast<unsigned>(level) : 40;
    return "avc1." + hex2(profileIdc, true) + hex2(constraints, true) + hex2(levelIdc, true);
}

// Tries the sources from most to least exact: the avcC record, the first SPS in the extradata,
// then the numeric profile and level. The last step cannot fail, so a string is returned for empty
// extradata too.
std::string CodecRouteBuilder::avc1CodecString(const CodecRouteInput& input) {
    if (auto fromRecord = avc1CodecString(input.extradata)) return *fromRecord;
    if (auto sps = H264Extradata::firstSPS(input.extradata)) {
        if (auto fromSPS = avc1CodecStringFromSPS(*sps)) return *fromSPS;
    }
    return avc1CodecString(input.profile, input.level);
}

// The 13 bytes required are exactly what is read: version 1, profile byte 1, compatibility flags
// 4, constraints 6, level 1. A Main 10 record with profile byte 02, flags 20000000, constraints B0
// and five zeros, and level 150 gives "hvc1.2.4.L150.b0".
std::optional<std::string> CodecRouteBuilder::hevcCodecString(std::span<const std::uint8_t> hvcC, const std::string& tag) {
    if (hvcC.size() < 13 || hvcC[0] != 1) return std::nullopt;
    platform::ByteCursor record(hvcC, "hvcC");
    record.skip(1);  // configurationVersion
    const unsigned first = record.u8();
    std::uint32_t flags = record.be32();
    const auto constraints = record.bytes(6);
    const unsigned level = record.u8();
    static const char* const spaces[] = {"", "A", "B", "C"};
    const unsigned space = first >> 6;
    const unsigned tier = (first >> 5) & 1u;
    const unsigned profileIdc = first & 0x1Fu;
    std::uint32_t reversed = 0;
    // The codec string wants the compatibility flags in reverse bit order. The lowest bit is taken
    // first and ends up highest, so 0x20000000 (bit 29) becomes 4 (bit 2).
    for (int i = 0; i < 32; ++i, flags >>= 1) reversed = (reversed << 1) | (flags & 1u);
    char compat[16];
    std::snprintf(compat, sizeof compat, "%x", reversed);
    std::string text = tag + "." + spaces[space] + std::to_string(profileIdc) + "." + compat + "." +
                       (tier ? "H" : "L") + std::to_string(level);
    std::size_t significant = 0;  // the constraint bytes up to the last non-zero one
    for (std::size_t i = 0; i < constraints.size(); ++i)
        if (constraints[i] != 0) significant = i + 1;
    // Trailing zero bytes are left out but inner ones stay: 90 00 08 00 00 00 gives ".90.00.08",
    // and six zeros add nothing.
    for (std::size_t i = 0; i < significant; ++i) text += "." + hex2(constraints[i], false);
    return text;
}

// Without a readable hvcC record, the string assumes Main 10, Main tier, at the given level.
std::string CodecRouteBuilder::hevcCodecString(const CodecRouteInput& input, int level) {
    if (auto fromRecord = hevcCodecString(input.extradata, "hvc1")) return *fromRecord;
    return "hvc1.2.4.L" + std::to_string(level);
}

// HEVC is the default, not a checked case: a codec ID other than H.264 or AV1 goes down that
// route.
CodecRoute CodecRouteBuilder::makeCodecRoute(const CodecRouteInput& input) const {
    if (input.codecID == AV_CODEC_ID_H264) return h264Route(input);
    if (input.codecID == AV_CODEC_ID_AV1) return av1Route(input);
    return hevcRoute(input);
}

CodecRoute CodecRouteBuilder::h264Route(const CodecRouteInput& input) const {
    CodecRoute route;
    route.codecTagOverride = "avc1";
    route.primaryCodecs = avc1CodecString(input);
    route.videoRange = rangeFromTransfer(input.colorTransfer);
    route.dvVariant = DVVariant::none;
    // A record changes the configuration policy and nothing else: tag, codec string and range
    // describe the base layer either way.
    if (input.doviRecord) {
        route.doviConfig = DoviConfigPolicy::strip;
        codecRouteLog(
            "[HLSVideoEngine] AVC+DV (Profile 9) detected; no Apple AVC+DV decoder, playing Rec.709 base as plain avc1 "
            "(DV config stripped)");
    } else {
        route.doviConfig = DoviConfigPolicy::keep;
    }
    return route;
}

CodecRoute CodecRouteBuilder::av1Route(const CodecRouteInput& input) const {
    const auto record = recordOf(input);
    // Leaves supplementalCodecs unset, so a route built here announces no Dolby Vision, even where
    // the policy keeps the configuration.
    const auto plain = [&](DVVariant variant, DoviConfigPolicy policy) {
        CodecRoute route;
        route.codecTagOverride = "av01";
        route.primaryCodecs = av1PlainCodecString(input);
        route.videoRange = rangeFromTransfer(input.colorTransfer);
        route.doviConfig = policy;
        route.dvVariant = variant;
        return route;
    };
    // Compat 0 promises no separately viewable base, so such a record qualifies only when the
    // colour tags show an HDR one. Otherwise the request for the base layer is passed over and the
    // tests below decide.
    if (record && settings_.dolbyVisionHandling == DolbyVisionHandling::baseLayerOnly && record->profile == 10 &&
        (record->compat != 0 || hasHDRTags(input))) {
        codecRouteLog("[HLSVideoEngine] AV1 DV Profile " + std::to_string(record->profile) +
                      " compat=" + std::to_string(record->compat) +
                      ": presenting the base layer only (dolbyVisionHandling=baseLayerOnly), "
                      "plain av01, dvcC stripped, no SUPPLEMENTAL-CODECS");
        return plain(av1VariantForCompat(record->compat), DoviConfigPolicy::strip);
    }
    // Comes before the profile check on purpose of order: with Dolby Vision off, a record of an
    // unsupported profile plays as plain AV1 instead of throwing.
    if (!settings_.dvModeAvailable && !settings_.keepDvh1TagWithoutDV) return plain(DVVariant::none, DoviConfigPolicy::keep);
    if (!record) return plain(DVVariant::none, DoviConfigPolicy::keep);
    if (record->profile != 10) throw HLSVideoEngineError::unsupportedDVProfile(record->profile, record->compat);

    const std::string ll = levelText(record);
    CodecRoute route;
    route.videoRange = HLSVideoRange::pq;
    route.doviConfig = DoviConfigPolicy::keep;
    route.dvVariant = av1VariantForCompat(record->compat);
    switch (route.dvVariant) {
        // With no compatible base to name, Dolby Vision is the primary codec and there is no
        // supplemental string.
        case DVVariant::av1Profile10:
            route.codecTagOverride = "dav1";
            route.primaryCodecs = "dav1.10." + ll;
            break;
        // The primary string describes the base for players that ignore the supplemental one,
        // which carries the Dolby Vision form.
        case DVVariant::av1Profile101:
            route.codecTagOverride = "av01";
            route.primaryCodecs = av1DolbyVisionBaseString(input, false);
            route.supplementalCodecs = "dav1.10." + ll + "/db1p";
            break;
        case DVVariant::av1Profile104:
            route.codecTagOverride = "av01";
            route.primaryCodecs = av1DolbyVisionBaseString(input, true);
            route.supplementalCodecs = "dav1.10." + ll + "/db4h";
            route.videoRange = HLSVideoRange::hlg;
            break;
        default:  // av1Profile102: an SDR base
            codecRouteLog(
                "[HLSVideoEngine] AV1 DV Profile 10.2 (SDR base) detected; not DV-routable, playing Rec.709 base as "
                "plain av01 (DV config stripped)");
            // Discards the partly filled route, whose PQ range and keep policy would be wrong for
            // an SDR base.
            return plain(DVVariant::av1Profile102, DoviConfigPolicy::strip);
    }
    return route;
}

CodecRoute CodecRouteBuilder::hevcRoute(const CodecRouteInput& input) const {
    // A mutable copy, because the profile may be replaced below before the variant is derived from
    // it.
    auto record = recordOf(input);
    // HEVC levels are stored as thirty times the level, so the fallback of 150 stands for 5.0.
    const int hevcLevel = input.level >= 1 ? input.level : 150;
    const std::string fixedForm = "hvc1.2.4.L" + std::to_string(hevcLevel);
    const std::string fromRecord = hevcCodecString(input, hevcLevel);

    if (record && record->profile == 5 && settings_.dolbyVisionRPUProfile && *settings_.dolbyVisionRPUProfile != 5 &&
        (*settings_.dolbyVisionRPUProfile == 7 || *settings_.dolbyVisionRPUProfile == 8)) {
        const std::string n = std::to_string(*settings_.dolbyVisionRPUProfile);
        codecRouteLog("[HLSVideoEngine] HV#532: DV Profile 5 record contradicted by its own RPU (RPU reads profile " +
                      n + "); serving it as Profile " + n +
                      ", not as Profile 5. A Profile 5 RPU cannot carry a residual or an NLQ");
        // The compat value is left as the container gave it. A Profile 5 record with compat 0
        // whose RPU reads 8 thus becomes profile81 below, and its compat then selects the rewrite
        // to Profile 8.1.
        record->profile = *settings_.dolbyVisionRPUProfile;
    }

    DVVariant variant = DVVariant::none;
    if (record) {
        switch (record->profile) {
            case 5: variant = DVVariant::profile5; break;
            case 8:
                // Compat values other than 4 and 2 are taken as 8.1, including ones that are not
                // valid for Profile 8.
                variant = record->compat == 4 ? DVVariant::profile84
                          : record->compat == 2 ? DVVariant::profile82
                                                : DVVariant::profile81;
                break;
            case 7: variant = DVVariant::profile7; break;
            default: variant = DVVariant::unknown; break;
        }
        codecRouteLog("[HLSVideoEngine] DV source: profile=" + std::to_string(record->profile) +
                      " compat=" + std::to_string(record->compat) + " level=" + std::to_string(record->level) +
                      " rpu=" + std::to_string(record->rpu) + " el=" + std::to_string(record->el) +
                      " bl=" + std::to_string(record->bl) + " color_primaries=" + std::to_string(input.colorPrimaries) +
                      " color_trc=" + std::to_string(input.colorTransfer) +
                      " color_space=" + std::to_string(input.colorSpace));
    }
    const bool hdrTags = hasHDRTags(input);
    // Logs a hint and leaves the route alone. Just the automatic setting gets it, since
    // baseLayerOnly acts on the same tags below.
    if (variant == DVVariant::profile5 && hdrTags && settings_.dolbyVisionHandling == DolbyVisionHandling::automatic) {
        codecRouteLog(
            "[HLSVideoEngine] DV Profile 5 record over a BT.2020 YCbCr VUI (trc=" +
            std::to_string(input.colorTransfer) + " matrix=" + std::to_string(input.colorSpace) +
            "); a genuine Profile 5 leaves both unspecified. If the picture is green / violet the record is wrong and "
            "the base layer is HDR10: LoadOptions.dolbyVisionHandling = .baseLayerOnly presents it as such");
    }

    CodecRoute route;
    route.dvVariant = variant;
    // Profile 5 needs HDR tags to qualify; without them it continues to the dvh1 case below
    // despite the setting. Profiles outside 5, 7 and 8 also continue, and end in the exception.
    if (record && settings_.dolbyVisionHandling == DolbyVisionHandling::baseLayerOnly &&
        (record->profile == 7 || record->profile == 8 || (record->profile == 5 && hdrTags))) {
        route.codecTagOverride = "hvc1";
        route.primaryCodecs = fromRecord;
        route.doviConfig = DoviConfigPolicy::strip;
        // For 8.1 and 7 the range is PQ even if the stream has no transfer tag. Profile 8.2 and
        // Profile 5 follow the tag instead.
        if (variant == DVVariant::profile81 || variant == DVVariant::profile7) {
            route.videoRange = HLSVideoRange::pq;
        } else if (variant == DVVariant::profile84) {
            route.videoRange = HLSVideoRange::hlg;
        } else {
            route.videoRange = rangeFromTransfer(input.colorTransfer);
        }
        codecRouteLog(
            "[HLSVideoEngine] DV Profile " + std::to_string(record->profile) +
            " compat=" + std::to_string(record->compat) + ": presenting the " + rangeName(route.videoRange) +
            " base layer only (dolbyVisionHandling=baseLayerOnly), plain hvc1, dvcC stripped, no SUPPLEMENTAL-CODECS" +
            (variant == DVVariant::profile7 ? ", no P7 -> P8.1 conversion" : ""));
        return route;
    }

    const std::string ll = levelText(record);
    // Defaults for the switch, whose cases set what differs. A new case that forgets the range
    // would be announced as PQ.
    route.codecTagOverride = "hvc1";
    route.primaryCodecs = fixedForm;
    route.videoRange = HLSVideoRange::pq;
    route.doviConfig = DoviConfigPolicy::keep;
    switch (variant) {
        case DVVariant::none:
            route.primaryCodecs = fromRecord;
            route.videoRange = rangeFromTransfer(input.colorTransfer);
            break;
        case DVVariant::profile5:
            route.codecTagOverride = "dvh1";
            route.primaryCodecs = "dvh1.05." + ll;
            break;
        case DVVariant::profile81:
            // Applies when the display lacks Dolby Vision, the tag is not kept for other reasons,
            // and the caller forces it. Tag, codec string and configuration have to change
            // together, and the break keeps the 8.1 supplemental string off this route.
            if (!settings_.dvModeAvailable && !settings_.keepDvh1TagWithoutDV && settings_.forceDolbyVisionOnNonDVDisplay) {
                route.codecTagOverride = "dvh1";
                route.primaryCodecs = "dvh1.05." + ll;
                route.doviConfig = DoviConfigPolicy::rewriteToProfile5;
                codecRouteLog(
                    "[HLSVideoEngine] HV#455: serving HEVC DV Profile 8.1 as Profile 5 (dvh1 sample entry, dvcC "
                    "profile=5 compat=0, CODECS=dvh1.05." +
                    ll +
                    ") so AVPlayer composes the RPU on a display without "
                    "Dolby Vision");
                break;
            }
            route.supplementalCodecs = "dvh1.08." + ll + "/db1p";
            if (record->compat != 1) {
                route.doviConfig = DoviConfigPolicy::rewriteToProfile81;
                codecRouteLog(
                    "[HLSVideoEngine] HEVC DV Profile 8 with invalid compat=" + std::to_string(record->compat) +
                    " (\"P8.6\"); normalizing container dvcC to P8.1 (compat=1)");
            }
            break;
        case DVVariant::profile84:
            route.supplementalCodecs = "dvh1.08." + ll + "/db4h";
            route.videoRange = HLSVideoRange::hlg;
            break;
        case DVVariant::profile7:
            // The rewritten configuration and the conversion flag belong together: the stream is
            // announced as 8.1, so its Profile 7 metadata must be converted to match. Without
            // Dolby Vision the configuration is stripped, no conversion is requested, and the base
            // is served as PQ.
            if (settings_.dvModeAvailable || settings_.keepDvh1TagWithoutDV) {
                route.supplementalCodecs = "dvh1.08." + ll + "/db1p";
                route.doviConfig = DoviConfigPolicy::rewriteToProfile81;
                route.convertP7ToProfile81 = true;
            } else {
                route.doviConfig = DoviConfigPolicy::strip;
            }
            break;
        case DVVariant::profile82:
            route.primaryCodecs = fromRecord;
            route.videoRange = rangeFromTransfer(input.colorTransfer);
            route.doviConfig = DoviConfigPolicy::strip;
            codecRouteLog(
                "[HLSVideoEngine] HEVC DV Profile 8.2 (SDR base) detected; not DV-routable, playing Rec.709 base as "
                "plain "
                "hvc1 (DV config stripped)");
            break;
        default:
            // Reached for DVVariant::unknown, which is assigned only when a record exists, so the
            // dereference is valid.
            throw HLSVideoEngineError::unsupportedDVProfile(record->profile, record->compat);
    }
    return route;
}

}  // namespace halvex
