/*
 * Turns one decoded 10-bit Dolby Vision frame into an 8-bit sRGB still, using the metadata
 * attached to the frame. Each output pixel picks its nearest source sample, passes it through the
 * reshaping curves, and goes from the signal's own colour space through PQ-coded and then linear
 * LMS to linear BT.2020. There ToneCurve compresses luminance towards 100 nits, and the result is
 * moved to BT.709 and gamma-encoded. Curves, matrices and tone curve are prepared once per frame,
 * before the pixel loop. The PQ functions work on a linear scale where 1.0 is 10000 nits.
 */
#include "HalvexEngine/software/DolbyVisionStillConverter.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "HalvexEngine/software/private/SoftwareHostText.h"

extern "C" {
#include <libavutil/dovi_meta.h>
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

namespace halvex::DolbyVisionStillConverter {

using software_text::fixed;
using software_text::log;

namespace {

// PQ codes, from 0 to 1, of 100, 0.05 and 1000 nits: the white and black of the output, and the
// source peak assumed when the metadata gives no usable one.
constexpr double pq100Nits = 0.508078421517399;
constexpr double pq005Nits = 0.04611139622863499;
constexpr double pq1000Nits = 0.751827096247041;

// A zero denominator yields 0, so an unset matrix entry does not spread infinities or NaN through
// the pixel maths.
double rational(const AVRational& value) { return value.den == 0 ? 0 : static_cast<double>(value.num) / value.den; }

// Converts one component's curve from the metadata's integers to doubles. Pivots are code values
// divided by maxCode, so 1023 becomes 1.0 at 10 bits; coefficients are fixed point, so with a
// denominator of 2^23 the integer 4194304 becomes 0.5. Fewer than two pivots enclose no piece, and
// the empty curve returned then makes evaluate hand its input back.
ReshapeCurve makeCurve(const AVDOVIReshapingCurve& source, double maxCode, double denominator) {
    ReshapeCurve curve;
    if (source.num_pivots < 2) return curve;
    const int pivots = std::min<int>(source.num_pivots, AV_DOVI_MAX_PIECES + 1);
    for (int i = 0; i < pivots; ++i) curve.pivots.push_back(source.pivots[i] / maxCode);
    // N pivots bound N - 1 pieces, and every per-piece list gets one entry per round. The lists
    // must stay the same length because evaluate indexes them all with one piece number.
    for (int piece = 0; piece < pivots - 1; ++piece) {
        curve.isMMR.push_back(source.mapping_idc[piece] == AV_DOVI_MAPPING_MMR);
        // Coefficients above the piece's order stay 0, so evaluate can use the same quadratic for
        // both orders.
        std::vector<double> poly{source.poly_coef[piece][0] / denominator, 0, 0};
        if (source.poly_order[piece] >= 1) poly[1] = source.poly_coef[piece][1] / denominator;
        if (source.poly_order[piece] >= 2) poly[2] = source.poly_coef[piece][2] / denominator;
        curve.poly.push_back(poly);
        curve.mmrOrder.push_back(source.mmr_order[piece]);
        curve.mmrConst.push_back(source.mmr_constant[piece] / denominator);
        std::vector<std::vector<double>> orders(3, std::vector<double>(7));
        for (int order = 0; order < 3; ++order) {
            for (int k = 0; k < 7; ++k) orders[order][k] = source.mmr_coef[piece][order][k] / denominator;
        }
        curve.mmrCoef.push_back(orders);
    }
    return curve;
}

// A number as the metadata dump writes it: the shortest text that reads back the same, with a
// fraction ("1.0", "0.5", "-0.00390625").
std::string dumpNumber(double value) {
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value);
    std::string out(text, result.ptr);
    // Text that already has a point or an exponent is left alone, and the n catches inf and nan,
    // so only whole numbers such as 1 gain the suffix.
    if (out.find_first_of(".eEn") == std::string::npos) out += ".0";
    return out;
}

// The format callable has to return a std::string, since the separator joined to it is a plain
// character pointer.
template <class T, class Format>
std::string dumpList(const std::vector<T>& values, Format format) {
    std::string out = "[";
    for (std::size_t i = 0; i < values.size(); ++i) out += (i ? ", " : "") + format(values[i]);
    return out + "]";
}

std::string quoted(double value, int decimals) { return "\"" + fixed(value, decimals) + "\""; }

// The clamp also clips colours that the BT.709 conversion pushed below 0 or above 1, and keeps a
// negative base away from pow.
double srgb(double value) {
    value = std::clamp(value, 0.0, 1.0);
    return value <= 0.0031308 ? 12.92 * value : 1.055 * std::pow(value, 1 / 2.4) - 0.055;
}

}  // namespace

// Picks the piece that holds the value, then applies either its quadratic or its MMR polynomial.
// MMR reads all three components i, ct and cp, and uses the value itself only to choose the piece.
double ReshapeCurve::evaluate(double value, double i, double ct, double cp) const {
    if (pivots.size() < 2) return value;
    const double v = std::clamp(value, pivots.front(), pivots.back());
    // Starts at the last piece because a value equal to the last pivot is below no pivot. With
    // pivots 0, 0.25 and 1, an input of 0.25 selects piece 1, and so does 1.
    std::size_t piece = pivots.size() - 2;
    for (std::size_t k = 0; k + 1 < pivots.size(); ++k) {
        if (v < pivots[k + 1]) {
            piece = k;
            break;
        }
    }
    if (!isMMR[piece]) return poly[piece][0] + v * (poly[piece][1] + v * poly[piece][2]);
    const std::array<double, 7> terms{i, ct, cp, i * ct, i * cp, ct * cp, i * ct * cp};
    double result = mmrConst[piece];
    const int orders = std::min(std::max(mmrOrder[piece], 1), 3);
    // Each order adds the same seven terms raised to that power with its own coefficients. The
    // order is held to 1 to 3, the rows that makeCurve fills.
    for (int order = 1; order <= orders; ++order) {
        for (int k = 0; k < 7; ++k) result += mmrCoef[piece][order - 1][k] * std::pow(terms[k], order);
    }
    return result;
}

// True only for a single polynomial piece equal to 0 + 1 * v + 0 * v^2 within rounding. The size
// test comes first, so the piece 0 entries exist when they are read.
bool ReshapeCurve::isIdentity() const {
    return pivots.size() == 2 && !isMMR[0] && std::fabs(poly[0][0]) < 1e-9 && std::fabs(poly[0][1] - 1) < 1e-9 &&
           std::fabs(poly[0][2]) < 1e-9;
}

// PQ code to linear light. Code 1 gives 0.1640625 / 0.1640625 = 1, which is 10000 nits. The matrix
// output passed in is not clamped, so the limits here keep negative codes at 0 and the denominator
// positive for codes above 1.
double pqEOTF(double code) {
    const double e = std::pow(std::max(code, 0.0), 0.012683313515655966);
    const double numerator = std::max(e - 0.8359375, 0.0);
    const double denominator = std::max(18.8515625 - 18.6875 * e, 1e-6);
    return std::pow(numerator / denominator, 6.277394636015326);
}

// The inverse of pqEOTF: linear 1 returns code 1, and linear 0.01 (100 nits) returns about 0.508.
double pqInverseEOTF(double linear) {
    const double l = std::pow(std::max(linear, 0.0), 0.1593017578125);
    return std::pow((0.8359375 + 18.8515625 * l) / (1 + 18.6875 * l), 78.84375);
}

// Takes the source black and peak as 12-bit PQ codes and places the target range within them. For
// 0 and 3079 the range is about 0.752, maxLum 0.676, minLum 0.061 and the knee ks 0.348.
ToneCurve ToneCurve::make(int sourceMinPQ, int sourceMaxPQ) {
    ToneCurve curve;
    const double minPQ = sourceMinPQ / 4095.0;
    const double maxPQ = sourceMaxPQ / 4095.0;
    curve.srcMin = std::clamp(minPQ, 0.0, 1.0);
    // A peak of 0, or one not clearly above the source black, keeps this 1000-nit default, while a
    // code beyond 4095 is held to 1.
    double srcMax = pq1000Nits;
    if (maxPQ > 0 && maxPQ <= 1 && maxPQ > curve.srcMin + 0.0001) {
        srcMax = maxPQ;
    } else if (maxPQ > 1 && curve.srcMin + 0.0001 < 1) {
        srcMax = 1;
    }
    curve.srcRange = srcMax - curve.srcMin;
    curve.maxLum = std::clamp((pq100Nits - curve.srcMin) / curve.srcRange, 0.0, 1.0);
    curve.minLum = std::max((pq005Nits - curve.srcMin) / curve.srcRange, 0.0);
    // The knee never lies above maxLum. A source no brighter than 100 nits has maxLum 1 and a knee
    // of 0.991, so the division by 1 - ks in map stays finite.
    curve.ks = std::min(curve.maxLum, std::max((curve.maxLum - 0.5) * 1.982, 0.0));
    return curve;
}

// Maps linear luminance to display luminance, where 1.0 means 100 nits. The curve is applied to
// the PQ code normalised to the source range.
double ToneCurve::map(double linear) const {
    const double code = pqInverseEOTF(linear);
    double e = std::clamp((code - srcMin) / srcRange, 0.0, 1.0);
    if (ks < 1 && e > ks) {
        const double t = (e - ks) / (1 - ks);
        const double t2 = t * t;
        const double t3 = t2 * t;
        // A Hermite spline from the knee to the source peak: it leaves ks with slope 1, so it
        // joins the untouched part smoothly, and reaches maxLum with slope 0.
        e = (2 * t3 - 3 * t2 + 1) * ks + (t3 - 2 * t2 + t) * (1 - ks) + (3 * t2 - 2 * t3) * maxLum;
    }
    // Lifts black to minLum, with an effect that fades out towards the peak. A source whose black
    // already lies above 0.05 nits has minLum 0 and is not lifted.
    e = e + minLum * std::pow(1 - e, 4);
    return pqEOTF(srcMin + srcRange * e) / 0.01;
}

// Returns null for another pixel format, a frame without Dolby Vision metadata, or unusable
// dimensions or planes. A maxWidth of 0 or less, or one not below the frame's width, keeps the
// source width.
std::shared_ptr<const platform::CGImage> convert(const AVFrame& frame, int maxWidth, std::pair<int, int> sampleAspect) {
    // The sampling below reads 16-bit words from three planes with chroma halved both ways, which
    // fits this layout only.
    if (frame.format != AV_PIX_FMT_YUV420P10LE) return nullptr;
    const AVFrameSideData* side = av_frame_get_side_data(&frame, AV_FRAME_DATA_DOVI_METADATA);
    if (!side || !side->data) return nullptr;
    const auto* metadata = reinterpret_cast<const AVDOVIMetadata*>(side->data);
    const AVDOVIRpuDataHeader* header = av_dovi_get_header(metadata);
    const AVDOVIDataMapping* mapping = av_dovi_get_mapping(metadata);
    const AVDOVIColorMetadata* color = av_dovi_get_color(metadata);
    const double maxCode = std::pow(2.0, header->bl_bit_depth) - 1;
    const int W = frame.width;
    const int H = frame.height;
    if (maxCode < 1 || W <= 0 || H <= 0 || !frame.data[0] || !frame.data[1] || !frame.data[2]) return nullptr;
    const int w = maxWidth > 0 && maxWidth < W ? maxWidth : W;
    const double ratioWidth = std::max(sampleAspect.first, 1);
    const double ratioHeight = std::max(sampleAspect.second, 1);
    // Pixel shape is corrected in the height alone. A 1440x1080 frame with 4:3 samples and no
    // width limit gives 1080 * 3 / 4 = 810 rows; an unknown 0:1 aspect counts as square.
    const int h = std::max(1,
                           static_cast<int>(std::lround(static_cast<double>(H) * w * ratioHeight / (ratioWidth * W))));

    const double denominator = std::pow(2.0, header->coef_log2_denom);
    std::array<ReshapeCurve, 3> curves;
    for (int c = 0; c < 3; ++c) curves[c] = makeCurve(mapping->curves[c], maxCode, denominator);
    const bool reshape = !(curves[0].isIdentity() && curves[1].isIdentity() && curves[2].isIdentity());
    const ToneCurve tone = ToneCurve::make(color->source_min_pq, color->source_max_pq);
    std::array<double, 9> ycc{};
    std::array<double, 3> offset{};
    std::array<double, 9> lms{};
    for (int k = 0; k < 9; ++k) {
        ycc[k] = rational(color->ycc_to_rgb_matrix[k]);
        lms[k] = rational(color->rgb_to_lms_matrix[k]);
    }
    for (int k = 0; k < 3; ++k) offset[k] = rational(color->ycc_to_rgb_offset[k]);
    if (std::getenv("HALVEX_DV_DUMP")) {
        log("[DVStill] srcPQ min=" + std::to_string(color->source_min_pq) +
            " max=" + std::to_string(color->source_max_pq) + " coefDenom=" + fixed(denominator, 0) +
            " reshape=" + (reshape ? "true" : "false"));
        log("[DVStill] offset=" + dumpList(std::vector<double>(offset.begin(), offset.end()), dumpNumber) +
            " ycc2rgb=" + dumpList(std::vector<double>(ycc.begin(), ycc.end()), dumpNumber));
        static constexpr const char* curveNames[] = {"I", "Ct", "Cp"};
        for (int c = 0; c < 3; ++c) {
            const ReshapeCurve& curve = curves[c];
            log(std::string("[DVStill] curve[") + curveNames[c] +
                "] pivots=" + dumpList(curve.pivots, [](double v) { return quoted(v, 4); }) +
                " mmr=" + dumpList(curve.isMMR, [](bool v) { return std::string(v ? "true" : "false"); }) + " poly=" +
                dumpList(curve.poly,
                         [](const std::vector<double>& coefficients) {
                             return dumpList(coefficients, [](double v) { return quoted(v, 5); });
                         }) +
                " identity=" + (curve.isIdentity() ? "true" : "false"));
        }
    }
    // K x LMS: linear LMS to linear BT.2020 RGB.
    constexpr std::array<double, 9> K{3.06441879,  -2.16597676, 0.10155818,  -0.65612108, 1.78554118,
                                      -0.12943749, 0.01736321,  -0.04725154, 1.03004253};
    // Folding both matrices into one here leaves a single matrix product per pixel for the step
    // from LMS to RGB.
    std::array<double, 9> toRGB{};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            for (int k = 0; k < 3; ++k) toRGB[r * 3 + c] += K[r * 3 + k] * lms[k * 3 + c];
        }
    }

    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w) * h * 4);
    const auto sample = [&](int plane, int x, int y) {
        // linesize counts bytes, so the row offset is added before the cast to 16-bit samples.
        const auto* row = reinterpret_cast<const std::uint16_t*>(frame.data[plane] + static_cast<std::ptrdiff_t>(y) *
                                                                                         frame.linesize[plane]);
        return row[x] / maxCode;
    };
    for (int y = 0; y < h; ++y) {
        // Nearest-neighbour choice: going from 2160 rows to 540, output row 1 reads source row 4.
        const int ys = std::min(y * H / h, H - 1);
        for (int x = 0; x < w; ++x) {
            const int xs = std::min(x * W / w, W - 1);
            double i = sample(0, xs, ys), ct = sample(1, xs / 2, ys / 2), cp = sample(2, xs / 2, ys / 2);
            if (reshape) {
                // All three curves must see the unreshaped components, since MMR mixes them, so
                // the results are stored only after the last evaluation.
                const double ri = curves[0].evaluate(i, i, ct, cp);
                const double rct = curves[1].evaluate(ct, i, ct, cp);
                const double rcp = curves[2].evaluate(cp, i, ct, cp);
                i = ri, ct = rct, cp = rcp;
            }
            const std::array<double, 3> centred{i - offset[0], ct - offset[1], cp - offset[2]};
            std::array<double, 3> pq{};
            for (int r = 0; r < 3; ++r) {
                pq[r] = ycc[r * 3] * centred[0] + ycc[r * 3 + 1] * centred[1] + ycc[r * 3 + 2] * centred[2];
            }
            std::array<double, 3> linear{pqEOTF(pq[0]), pqEOTF(pq[1]), pqEOTF(pq[2])};
            std::array<double, 3> rgb{};
            for (int r = 0; r < 3; ++r) {
                rgb[r] = toRGB[r * 3] * linear[0] + toRGB[r * 3 + 1] * linear[1] + toRGB[r * 3 + 2] * linear[2];
            }
            const double Y = 0.2627 * rgb[0] + 0.678 * rgb[1] + 0.0593 * rgb[2];
            const double Yt = tone.map(Y);
            // One factor for all channels changes brightness but keeps their ratios. Near-black
            // pixels become 0 instead of dividing by a vanishing luminance.
            const double scale = Y <= 1e-6 ? 0 : Yt / Y;
            for (double& channel : rgb) channel *= scale;
            const double m = std::max({rgb[0], rgb[1], rgb[2]});
            if (m > 1 && Yt < m) {
                // Pulls an over-range colour towards the grey of its own luminance just until the
                // largest channel is 1. With m = 1.5 and Yt = 0.5 the factor is 0.5, and 1.5 moves
                // to 1.0. Luminance holds because the weights above sum to 1.
                const double factor = (m - 1) / (m - Yt);
                for (double& channel : rgb) channel += (Yt - channel) * factor;
            }
            // Changes linear BT.2020 primaries to BT.709. Saturated colours can leave the range
            // here, and srgb clips them.
            const double r709 = 1.660491 * rgb[0] - 0.587641 * rgb[1] - 0.07285 * rgb[2];
            const double g709 = -0.12455 * rgb[0] + 1.1329 * rgb[1] - 0.008349 * rgb[2];
            const double b709 = -0.018151 * rgb[0] - 0.100579 * rgb[1] + 1.11873 * rgb[2];
            std::uint8_t* out = pixels.data() + (static_cast<std::size_t>(y) * w + x) * 4;
            // Adding 0.5 before truncating rounds to nearest, and as srgb returns at most 1 the
            // largest result is 255.
            out[0] = static_cast<std::uint8_t>(std::trunc(srgb(r709) * 255 + 0.5));
            out[1] = static_cast<std::uint8_t>(std::trunc(srgb(g709) * 255 + 0.5));
            out[2] = static_cast<std::uint8_t>(std::trunc(srgb(b709) * 255 + 0.5));
            out[3] = 255;
        }
    }
    return platform::CGImage::make(w, h, static_cast<std::size_t>(w) * 4, std::move(pixels));
}

}  // namespace halvex::DolbyVisionStillConverter
