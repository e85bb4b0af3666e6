/*
 * Turns the load option enumerations into their raw strings and back, with one string table per
 * enumeration. An enumerator's numeric value is the index into its table, so writing is a plain
 * array access, and reading hands the same table to enumFromRawValue. The two directions agree as
 * long as a table keeps the declaration order of its enum.
 */
#include "HalvexEngine/model/LoadOptionEnums.h"
#include "HalvexEngine/model/RawValueTable.h"

namespace halvex {
namespace {

using detail::enumFromRawValue;

// Entry order must match the enum: DecodePath::software has the value 1 and reads entry 1,
// "software". Reordering only one of the two still compiles but swaps the meanings.
constexpr std::array<std::string_view, 2> kDecodePath{"automatic", "software"};
constexpr std::array<std::string_view, 2> kDolbyVision{"automatic", "baseLayerOnly"};
// The first text differs from its enumerator, autoMode, because auto is a C++ keyword; the raw
// value cannot be taken from the enumerator's name.
constexpr std::array<std::string_view, 2> kDeinterlaceMode{"auto", "software"};
constexpr std::array<std::string_view, 2> kFieldRate{"field", "frame"};
constexpr std::array<std::string_view, 2> kBridgeMode{"surroundCompat", "lossless"};

}  // namespace

const std::array<DecodePath, 2>& allDecodePaths() {
    // Static storage keeps the returned reference valid after the call.
    static constexpr std::array<DecodePath, 2> all{DecodePath::automatic, DecodePath::software};
    return all;
}
const std::array<DolbyVisionHandling, 2>& allDolbyVisionHandlings() {
    static constexpr std::array<DolbyVisionHandling, 2> all{DolbyVisionHandling::automatic,
                                                            DolbyVisionHandling::baseLayerOnly};
    return all;
}
const std::array<AudioBridgeMode, 2>& allAudioBridgeModes() {
    static constexpr std::array<AudioBridgeMode, 2> all{AudioBridgeMode::surroundCompat, AudioBridgeMode::lossless};
    return all;
}

// The index is not range checked, so v must be a declared enumerator. The view points at a string
// literal and never dangles.
std::string_view rawValue(DecodePath v) { return kDecodePath[static_cast<std::size_t>(v)]; }
std::string_view rawValue(DolbyVisionHandling v) { return kDolbyVision[static_cast<std::size_t>(v)]; }
std::string_view rawValue(DeinterlaceMode v) { return kDeinterlaceMode[static_cast<std::size_t>(v)]; }
std::string_view rawValue(DeinterlaceFieldRate v) { return kFieldRate[static_cast<std::size_t>(v)]; }
std::string_view rawValue(AudioBridgeMode v) { return kBridgeMode[static_cast<std::size_t>(v)]; }

std::optional<DecodePath> decodePathFromRawValue(std::string_view raw) { return enumFromRawValue<DecodePath>(kDecodePath, raw); }
std::optional<DolbyVisionHandling> dolbyVisionHandlingFromRawValue(std::string_view raw) {
    return enumFromRawValue<DolbyVisionHandling>(kDolbyVision, raw);
}
std::optional<DeinterlaceMode> deinterlaceModeFromRawValue(std::string_view raw) {
    return enumFromRawValue<DeinterlaceMode>(kDeinterlaceMode, raw);
}
std::optional<DeinterlaceFieldRate> deinterlaceFieldRateFromRawValue(std::string_view raw) {
    return enumFromRawValue<DeinterlaceFieldRate>(kFieldRate, raw);
}
std::optional<AudioBridgeMode> audioBridgeModeFromRawValue(std::string_view raw) {
    return enumFromRawValue<AudioBridgeMode>(kBridgeMode, raw);
}

}  // namespace halvex
