#pragma once
// The colour a video stream declares (FFmpeg's values: AVColorPrimaries, AVColorTransferCharacteristic,
// AVColorSpace, AVColorRange), kept by the software decoder to fill in what pictures leave unset.
namespace halvex {

struct ColorDescription {
    int primaries = 2;  // unspecified
    int transfer = 2;   // unspecified
    int matrix = 2;     // unspecified
    int range = 0;      // unspecified
    bool operator==(const ColorDescription&) const = default;
};

}  // namespace halvex
