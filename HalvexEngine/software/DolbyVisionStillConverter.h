#pragma once
// Turns one decoded picture of a Dolby Vision stream without an SDR- or HDR10-compatible base
// layer (profile 5, profile 10 with compatibility id 0) into an 8-bit sRGB still by applying the
// stream's own metadata: the reshaping curves, the Y'CbCr-to-RGB matrix and offsets, PQ decoding,
// the LMS matrix, a BT.2390-style luminance tone curve from the source's PQ range to 100 cd/m²,
// highlight desaturation, BT.2020 to BT.709 and the sRGB transfer. Such pictures show false colours
// otherwise (their samples are not Y'CbCr). Nearest-neighbour sampling: the cost follows the output
// size. Gives no picture (never fails) when the input does not qualify.
//
// Stateless; any thread. The frame stays the caller's.
#include <memory>
#include <utility>
#include <vector>

#include "Platform/Media/CGImage.h"

struct AVFrame;

namespace halvex::DolbyVisionStillConverter {

struct ReshapeCurve {
    std::vector<double> pivots;  // normalised to 0...1
    std::vector<bool> isMMR;
    std::vector<std::vector<double>> poly;  // c0, c1, c2 per piece
    std::vector<int> mmrOrder;
    std::vector<double> mmrConst;
    std::vector<std::vector<std::vector<double>>> mmrCoef;  // 3 orders x 7 per piece

    // Evaluated at `value` with the unreshaped components for the regression terms.
    double evaluate(double value, double i, double ct, double cp) const;
    bool isIdentity() const;
};

struct ToneCurve {
    double srcMin = 0;
    double srcRange = 1;
    double maxLum = 1;
    double minLum = 0;
    double ks = 1;

    // From the metadata's 12-bit PQ codes of the source range.
    static ToneCurve make(int sourceMinPQ, int sourceMaxPQ);
    // A linear value (1.0 = 10,000 cd/m²) to the tone-mapped one in units of 100 cd/m².
    double map(double linear) const;
};

// SMPTE ST 2084: code value to linear (1.0 = 10,000 cd/m²) and back.
double pqEOTF(double code);
double pqInverseEOTF(double linear);

// The still (`maxWidth` 0 or at least the frame's: full width); none when the frame is not 10-bit
// planar 4:2:0 or carries no Dolby Vision metadata. `sampleAspect` is the pixel's (width part,
// height part); a part below 1 counts as 1.
std::shared_ptr<const platform::CGImage> convert(const AVFrame& frame, int maxWidth, std::pair<int, int> sampleAspect);

}  // namespace halvex::DolbyVisionStillConverter
