#pragma once
// How a remux session presents the source's video to the system player: the init segment's sample
// entry tag, the CODECS / SUPPLEMENTAL-CODECS / VIDEO-RANGE of the master playlist, the fate of the
// Dolby Vision configuration record, and whether profile 7 RPUs are converted to 8.1 on the fly. One
// value computed once per session (right after the demuxer opens) from the video stream and the
// session's Dolby Vision settings; its fields then flow into the producer, the muxer and the
// provider. Pure apart from its log lines (category session); any thread.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "HalvexEngine/model/LoadOptionEnums.h"
#include "HalvexEngine/remux/produce/DoviConfigPolicy.h"
#include "HalvexEngine/remux/serve/HLSVideoRange.h"

struct AVStream;

namespace halvex {

// The Dolby Vision variant of the source.
enum class DVVariant {
    none,
    profile5,
    profile81,
    profile84,
    profile7,
    profile82,
    av1Profile10,
    av1Profile101,
    av1Profile104,
    av1Profile102,
    unknown,
};

struct CodecRoute {
    std::optional<std::string> codecTagOverride;  // "hvc1", "dvh1", "av01", "dav1" or "avc1"
    HLSVideoRange videoRange = HLSVideoRange::sdr;
    std::string primaryCodecs;
    std::optional<std::string> supplementalCodecs;
    DoviConfigPolicy doviConfig = DoviConfigPolicy::keep;
    bool convertP7ToProfile81 = false;
    DVVariant dvVariant = DVVariant::none;
    bool operator==(const CodecRoute&) const = default;
};

// The session's Dolby Vision settings the route reads (set from LoadOptions and the display).
struct CodecRouteSettings {
    bool dvModeAvailable = false;  // the display path can present Dolby Vision
    bool keepDvh1TagWithoutDV = false;
    bool forceDolbyVisionOnNonDVDisplay = false;
    DolbyVisionHandling dolbyVisionHandling = DolbyVisionHandling::automatic;
    std::optional<int> dolbyVisionRPUProfile;  // what the first RPU reads, when 7 or 8
    bool operator==(const CodecRouteSettings&) const = default;
};

// What the route reads of the video stream: its codec parameters and, as FFmpeg 5.1 keeps it in the
// stream's side data, its Dolby Vision configuration record. Codec id and colour values are FFmpeg's.
struct CodecRouteInput {
    int codecID = 0;
    std::vector<std::uint8_t> extradata;
    // The record's eight bytes: version major, minor, dv_profile, dv_level, RPU present, EL present,
    // BL present, dv_bl_signal_compatibility_id.
    std::optional<std::array<std::uint8_t, 8>> doviRecord;
    int bitsPerRawSample = 0;
    int profile = 0;
    int level = 0;
    int colorPrimaries = 2;
    int colorTransfer = 2;
    int colorSpace = 2;

    static CodecRouteInput from(const AVStream& stream);
};

class CodecRouteBuilder {
public:
    explicit CodecRouteBuilder(CodecRouteSettings settings) : settings_(std::move(settings)) {}

    // Throws HLSVideoEngineError::unsupportedDVProfile for a Dolby Vision profile it cannot route
    // (HEVC with a record of a profile other than 5, 7, 8; AV1 with one other than 10 unless the
    // record is disregarded). Missing or short records, extradata and parameters never fail.
    CodecRoute makeCodecRoute(const CodecRouteInput& input) const;
    CodecRoute makeCodecRoute(const AVStream& stream) const { return makeCodecRoute(CodecRouteInput::from(stream)); }

    // The first Dolby Vision configuration entry of at least 8 bytes in the stream's side data.
    static std::optional<std::array<std::uint8_t, 8>> doviRecord(const AVStream& stream);

    // "avc1.PPCCLL" from an avcC record, else the first SPS, else the profile and level.
    static std::string avc1CodecString(const CodecRouteInput& input);
    static std::optional<std::string> avc1CodecString(std::span<const std::uint8_t> avcC);
    static std::optional<std::string> avc1CodecStringFromSPS(std::span<const std::uint8_t> sps);
    static std::string avc1CodecString(int profile, int level);
    // The HEVC CODECS value from an hvcC record, else "hvc1.2.4.L" + level.
    static std::string hevcCodecString(const CodecRouteInput& input, int level);
    static std::optional<std::string> hevcCodecString(std::span<const std::uint8_t> hvcC, const std::string& tag);

    const CodecRouteSettings& settings() const { return settings_; }

private:
    CodecRoute h264Route(const CodecRouteInput& input) const;
    CodecRoute av1Route(const CodecRouteInput& input) const;
    CodecRoute hevcRoute(const CodecRouteInput& input) const;
    CodecRouteSettings settings_;
};

}  // namespace halvex
