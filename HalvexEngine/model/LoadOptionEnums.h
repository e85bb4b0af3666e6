#pragma once
// The option enumerations of LoadOptions. Those with raw values convert to and from them; an
// unknown string gives nothing.
#include <array>
#include <optional>
#include <string_view>

namespace halvex {

// The host's preference for the software decode path.
enum class DecodePath { automatic, software };
// Whether Dolby Vision is presented, or only the source's base layer.
enum class DolbyVisionHandling { automatic, baseLayerOnly };
// Which deinterlacer interlaced video uses.
enum class DeinterlaceMode { autoMode, software };  // raw values "auto", "software"
// Hardware deinterlacer output: one picture per field (double rate) or per frame.
enum class DeinterlaceFieldRate { field, frame };
// How a live join waits for its startup cushion (no raw values).
enum class LiveJoinProfile { standard, fastZap };
// How the audio bridge re-encodes audio that the remux output does not stream-copy.
enum class AudioBridgeMode { surroundCompat, lossless };

const std::array<DecodePath, 2>& allDecodePaths();
const std::array<DolbyVisionHandling, 2>& allDolbyVisionHandlings();
const std::array<AudioBridgeMode, 2>& allAudioBridgeModes();  // surroundCompat, lossless

std::string_view rawValue(DecodePath value);
std::string_view rawValue(DolbyVisionHandling value);
std::string_view rawValue(DeinterlaceMode value);
std::string_view rawValue(DeinterlaceFieldRate value);
std::string_view rawValue(AudioBridgeMode value);

std::optional<DecodePath> decodePathFromRawValue(std::string_view raw);
std::optional<DolbyVisionHandling> dolbyVisionHandlingFromRawValue(std::string_view raw);
std::optional<DeinterlaceMode> deinterlaceModeFromRawValue(std::string_view raw);
std::optional<DeinterlaceFieldRate> deinterlaceFieldRateFromRawValue(std::string_view raw);
std::optional<AudioBridgeMode> audioBridgeModeFromRawValue(std::string_view raw);

}  // namespace halvex
