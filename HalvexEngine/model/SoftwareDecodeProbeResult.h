#pragma once
// The result of the facade's software-decode trial: what opened, how many packets and frames went
// through, and the first frame's pixel format and size. Plain value.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace halvex {

struct SoftwareDecodeProbeResult {
    static constexpr std::size_t maxFrameTimes = 240;

    std::string codecName;  // "unknown" when FFmpeg has none
    std::int32_t codecID = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool openSucceeded = false;
    std::optional<std::string> openError;
    long packetsRead = 0;
    long packetsFedToDecoder = 0;
    long framesDecoded = 0;
    std::optional<std::string> firstFramePixelFormat;
    long firstFrameWidth = 0;
    long firstFrameHeight = 0;
    std::optional<std::string> firstError;
    std::vector<double> frameTimesSeconds;

    bool operator==(const SoftwareDecodeProbeResult&) const = default;

    // "<four characters> (0x<upper-case hex>)", bytes outside printable ASCII shown as ".".
    static std::string pixelFormatText(std::uint32_t fourCC);
};

}  // namespace halvex
