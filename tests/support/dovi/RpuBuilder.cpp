/*
 * Turns an RpuSpec into a bit stream and wraps it as a NAL unit. The body writer walks the spec in
 * syntax order through a bit sink; nalFromBody then adds prefix, CRC and end byte, escapes the
 * result and puts the header in front, and buildRpu unescapes that to get the RBSP. The order and
 * width of the writes are the format, so moving or resizing one shifts the bits after it. Flags in
 * the spec decide which elements are coded, and a field behind a cleared flag has no effect. The
 * presets build on the spec defaults or on one another.
 */
#include "tests/support/dovi/RpuBuilder.h"

#include <stdexcept>

namespace varnu::testing {
namespace {

// Appends bits from the most significant end of each byte. used_ counts the bits written, so used_
// % 8 is the position in the last byte and 0 means that the next bit opens a new one.
class BitSink {
public:
    // Takes only the low `count` bits, so a value too wide for its field loses its high bits
    // without an error. A count of 0 writes nothing.
    void bits(std::uint64_t value, int count) {
        for (int i = count - 1; i >= 0; --i) bit(((value >> i) & 1u) != 0);
    }
    void bit(bool b) {
        // The new byte starts as zero, so a false bit only has to advance the counter.
        if (used_ % 8 == 0) bytes_.push_back(0);
        if (b) bytes_.back() |= static_cast<std::uint8_t>(0x80u >> (used_ % 8));
        ++used_;
    }
    // Exp-Golomb code: value + 1 in binary, preceded by one zero for each bit after its first. 4
    // becomes 5, binary 101, and is written as 00101; 0 is the single bit 1.
    void ue(std::uint64_t value) {
        const std::uint64_t code = value + 1;
        int length = 0;
        while ((code >> (length + 1)) != 0) ++length;
        bits(0, length);
        bits(code, length + 1);
    }
    // Maps signed values onto ue() by alternating signs: 0, 1, -1, 2, -2 become 0, 1, 2, 3, 4.
    void se(std::int64_t value) { ue(value > 0 ? static_cast<std::uint64_t>(2 * value - 1) : static_cast<std::uint64_t>(-2 * value)); }
    void alignZero() {
        while (used_ % 8 != 0) bit(false);
    }
    bool aligned() const { return used_ % 8 == 0; }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t used_ = 0;
};

// Only the integer part carries a sign; the fraction goes out as raw bits. Any data type other
// than 0 drops the integer and writes 32 bits of the fraction field.
void coefficient(BitSink& sink, const RpuSpec& spec, const RpuCoefficient& c) {
    if (spec.coefficientDataType == 0) {
        sink.se(c.integer);
        sink.bits(c.fraction, spec.coefficientLog2Denom);
    } else {
        sink.bits(c.fraction, 32);
    }
}

// Same layout as coefficient(), but the integer part uses the unsigned code: 1 is written as 010
// in both, while 2 is 011 here and 00100 there.
void unsignedCoefficient(BitSink& sink, const RpuSpec& spec, std::uint64_t integer, std::uint64_t fraction) {
    if (spec.coefficientDataType == 0) {
        sink.ue(integer);
        sink.bits(fraction, spec.coefficientLog2Denom);
    } else {
        sink.bits(fraction, 32);
    }
}

void extBlocks(BitSink& sink, const std::vector<RpuExtBlock>& blocks) {
    sink.ue(blocks.size());
    // An empty list is just the one-bit count, with no alignment after it.
    if (blocks.empty()) return;
    sink.alignZero();  // dm_alignment_zero_bit
    for (const auto& block : blocks) {
        // The length counts payload bytes without the level byte. A level 1 block takes 5 bits for
        // the length 5, 8 for the level and 40 for the payload, so the next block need not start
        // on a byte boundary.
        sink.ue(block.payload.size());
        sink.bits(static_cast<std::uint64_t>(block.level), 8);
        for (auto byte : block.payload) sink.bits(byte, 8);
    }
}

// rpu_data() without the CRC: header, mapping, NLQ, display management, alignment.
std::vector<std::uint8_t> rpuDataBody(const RpuSpec& s) {
    BitSink sink;
    sink.bits(static_cast<std::uint64_t>(s.rpuType), 6);
    sink.bits(static_cast<std::uint64_t>(s.rpuFormat), 11);
    // For another type only the 17 header bits are written, plus any extra bits; with none,
    // alignment makes that 3 bytes.
    if (s.rpuType == 2) {
        sink.bits(static_cast<std::uint64_t>(s.vdrRpuProfile), 4);
        sink.bits(static_cast<std::uint64_t>(s.vdrRpuLevel), 4);
        sink.bit(s.vdrSeqInfoPresent);
        if (s.vdrSeqInfoPresent) {
            sink.bit(s.chromaResamplingExplicitFilter);
            sink.bits(static_cast<std::uint64_t>(s.coefficientDataType), 2);
            if (s.coefficientDataType == 0) sink.ue(static_cast<std::uint64_t>(s.coefficientLog2Denom));
            sink.bits(static_cast<std::uint64_t>(s.vdrRpuNormalizedIdc), 2);
            sink.bit(s.blVideoFullRange);
            // The default format 18 is 0x012, which has none of these bits set, so the presets do
            // code the bit depths and the residual flags.
            if ((s.rpuFormat & 0x700) == 0) {
                sink.ue(static_cast<std::uint64_t>(s.blBitDepthMinus8));
                sink.ue(static_cast<std::uint64_t>(s.elBitDepthMinus8));
                sink.ue(static_cast<std::uint64_t>(s.vdrBitDepthMinus8));
                sink.bit(s.spatialResamplingFilter);
                sink.bits(static_cast<std::uint64_t>(s.reservedZero3Bits), 3);
                sink.bit(s.elSpatialResamplingFilter);
                sink.bit(s.disableResidual);
            }
        }
        sink.bit(s.dmPresent);
        sink.bit(s.usePrevVdrRpu);
        // Reusing an earlier mapping codes its id alone: pivots, curves and NLQ values in the spec
        // are then ignored.
        if (s.usePrevVdrRpu) {
            sink.ue(static_cast<std::uint64_t>(s.prevVdrRpuId));
        } else {
            sink.ue(static_cast<std::uint64_t>(s.vdrRpuId));
            sink.ue(static_cast<std::uint64_t>(s.mappingColorSpace));
            sink.ue(static_cast<std::uint64_t>(s.mappingChromaFormatIdc));
            for (int cmp = 0; cmp < 3; ++cmp) {
                // Each component needs at least two pivots, since the unsigned subtraction would
                // wrap below that. Nine pivots are coded as 7.
                sink.ue(s.pivots[cmp].size() - 2);
                // The width follows the base layer depth: 2 means 10 bits, so a pivot value can be
                // at most 1023.
                for (auto pivot : s.pivots[cmp]) sink.bits(pivot, s.blBitDepthMinus8 + 8);
            }
            if ((s.rpuFormat & 0x700) == 0 && !s.disableResidual) sink.bits(static_cast<std::uint64_t>(s.nlqMethodIdc), 3);
            sink.ue(static_cast<std::uint64_t>(s.numXPartitionsMinus1));
            sink.ue(static_cast<std::uint64_t>(s.numYPartitionsMinus1));

            // vdr_rpu_data_payload: rpu_data_mapping(0, 0) then rpu_data_nlq(0, 0).
            for (int cmp = 0; cmp < 3; ++cmp) {
                // The piece count is not coded; a reader derives it from the pivots. A mismatch
                // would shift everything after it, so it throws here and no body is returned.
                if (s.curves[cmp].size() != s.pivots[cmp].size() - 1) throw std::logic_error("one piece per pivot interval");
                for (const auto& piece : s.curves[cmp]) {
                    sink.ue(static_cast<std::uint64_t>(piece.mappingIdc));
                    if (piece.mappingIdc == 0) {
                        sink.ue(static_cast<std::uint64_t>(piece.polyOrderMinus1));
                        if (piece.polyOrderMinus1 == 0) sink.bit(false);  // linear_interp_flag
                        // The number of coefficients is implied by the order just written, so the
                        // vector must hold polyOrderMinus1 + 2 of them, as polynomial() ensures.
                        for (const auto& c : piece.polyCoefficients) coefficient(sink, s, c);
                    } else {
                        sink.bits(static_cast<std::uint64_t>(piece.mmrOrderMinus1), 2);
                        coefficient(sink, s, piece.mmrConstant);
                        // The order implies the number of rows in the same way, with 7
                        // coefficients in each.
                        for (const auto& row : piece.mmrCoefficients)
                            for (const auto& c : row) coefficient(sink, s, c);
                    }
                }
            }
            // NLQ values follow the curves of all three components, not each component's own
            // curves.
            if (!s.disableResidual) {
                for (int cmp = 0; cmp < 3; ++cmp) {
                    const auto& n = s.nlq[cmp];
                    // This width comes from the enhancement layer depth, not from the base layer
                    // depth used for the pivots.
                    sink.bits(n.offset, s.elBitDepthMinus8 + 8);
                    unsignedCoefficient(sink, s, n.vdrInMaxInt, n.vdrInMax);
                    if (s.nlqMethodIdc == 0) {
                        unsignedCoefficient(sink, s, n.slopeInt, n.slope);
                        unsignedCoefficient(sink, s, n.thresholdInt, n.threshold);
                    }
                }
            }
        }
        // Stands outside the mapping branch, so display management is coded even when an earlier
        // mapping is reused.
        if (s.dmPresent) {
            sink.ue(static_cast<std::uint64_t>(s.affectedDmMetadataId));
            sink.ue(static_cast<std::uint64_t>(s.currentDmMetadataId));
            sink.ue(static_cast<std::uint64_t>(s.sceneRefreshFlag));
            // The cast keeps the two's complement pattern: -1754 goes out as 0xF926.
            for (auto c : s.yccToRgbCoef) sink.bits(static_cast<std::uint16_t>(c), 16);
            for (auto o : s.yccToRgbOffset) sink.bits(o, 32);
            for (auto c : s.rgbToLmsCoef) sink.bits(static_cast<std::uint16_t>(c), 16);
            sink.bits(s.signalEotf, 16);
            sink.bits(s.signalEotfParam0, 16);
            sink.bits(s.signalEotfParam1, 16);
            sink.bits(s.signalEotfParam2, 32);
            sink.bits(static_cast<std::uint64_t>(s.signalBitDepth), 5);
            sink.bits(static_cast<std::uint64_t>(s.signalColorSpace), 2);
            sink.bits(static_cast<std::uint64_t>(s.signalChromaFormat), 2);
            sink.bits(static_cast<std::uint64_t>(s.signalFullRangeFlag), 2);
            sink.bits(static_cast<std::uint64_t>(s.sourceMinPq), 12);
            sink.bits(static_cast<std::uint64_t>(s.sourceMaxPq), 12);
            sink.bits(static_cast<std::uint64_t>(s.sourceDiagonal), 10);
            extBlocks(sink, s.extBlocks);
            // An absent second list writes nothing, while one that is present but empty still
            // writes its count bit.
            if (s.secondExtBlocks) extBlocks(sink, *s.secondExtBlocks);
        }
    }
    for (bool b : s.extraBitsBeforeCrc) sink.bit(b);
    sink.alignZero();  // rpu_alignment_zero_bit
    return sink.bytes();
}

// Packs the fields in order and fills up with zero bits, so the payload is exactly lengthBytes
// long and the length coded by extBlocks matches. Three 12-bit fields in 5 bytes leave 4 padding
// bits.
RpuExtBlock block(int level, int lengthBytes, const std::vector<std::pair<std::uint64_t, int>>& fields) {
    BitSink sink;
    int used = 0;
    for (const auto& [value, width] : fields) {
        sink.bits(value, width);
        used += width;
    }
    // Without this check an oversized list would give a payload longer than the block's declared
    // size.
    if (used > lengthBytes * 8) throw std::logic_error("extension block fields longer than the block");
    for (; used < lengthBytes * 8; ++used) sink.bit(false);
    return {level, sink.bytes()};
}

RpuCurvePiece polynomial(std::vector<RpuCoefficient> coefficients) {
    RpuCurvePiece piece;
    piece.mappingIdc = 0;
    // Two coefficients give 0, a linear piece, and three give 1. The size has to be read before
    // the move below takes the vector's contents.
    piece.polyOrderMinus1 = static_cast<int>(coefficients.size()) - 2;
    piece.polyCoefficients = std::move(coefficients);
    return piece;
}

// Derives coefficients from the seed by plain arithmetic, so a seed gives the same curve on each
// run and different seeds tell components apart.
RpuCurvePiece mmr(int orderMinus1, std::int64_t seed) {
    RpuCurvePiece piece;
    piece.mappingIdc = 1;
    piece.mmrOrderMinus1 = orderMinus1;
    piece.mmrConstant = {-1, static_cast<std::uint64_t>(8123456 + seed)};
    for (int order = 0; order <= orderMinus1; ++order) {
        std::array<RpuCoefficient, 7> row;
        for (int j = 0; j < 7; ++j) {
            const std::int64_t k = seed * 31 + order * 7 + j;
            // For a non-negative k the integer part stays within -2 to 2: seed 1 starts at k = 31,
            // giving 1 - 2 = -1. The mask keeps the fraction within the default 23 bits.
            row[j] = {(k % 5) - 2, static_cast<std::uint64_t>((k * 2654435761u) & 0x7FFFFF)};
        }
        piece.mmrCoefficients.push_back(row);
    }
    return piece;
}

}  // namespace

RpuExtBlock extLevel1(int minPq, int maxPq, int avgPq) {
    return block(1, 5, {{minPq, 12}, {maxPq, 12}, {avgPq, 12}});
}

RpuExtBlock extLevel2(int targetMaxPq, int trimSlope, int trimOffset, int trimPower, int trimChromaWeight,
                      int trimSaturationGain, int msWeight) {
    // Six 12-bit fields and one of 13 make 85 bits, so 3 zero bits complete the 11 bytes. The mask
    // reduces a negative msWeight to 13-bit two's complement: -1 becomes 0x1FFF.
    return block(2, 11,
                 {{targetMaxPq, 12},
                  {trimSlope, 12},
                  {trimOffset, 12},
                  {trimPower, 12},
                  {trimChromaWeight, 12},
                  {trimSaturationGain, 12},
                  {static_cast<std::uint64_t>(msWeight) & 0x1FFF, 13}});
}

RpuExtBlock extLevel5(int left, int right, int top, int bottom) {
    return block(5, 7, {{left, 13}, {right, 13}, {top, 13}, {bottom, 13}});
}

RpuExtBlock extLevel6(int maxDisplayMastering, int minDisplayMastering, int maxCll, int maxFall) {
    return block(6, 8, {{maxDisplayMastering, 16}, {minDisplayMastering, 16}, {maxCll, 16}, {maxFall, 16}});
}

RpuExtBlock extLevel9(int sourcePrimaryIndex) { return block(9, 1, {{sourcePrimaryIndex, 8}}); }

RpuExtBlock extLevel11(int contentType, int whitepoint, bool referenceMode) {
    // The mode flag is the top bit of the third byte; the rest of that byte and the whole fourth
    // are zero.
    return block(11, 4, {{contentType, 8}, {whitepoint, 8}, {referenceMode ? 1 : 0, 1}, {0, 7}, {0, 8}});
}

RpuExtBlock extLevel254(int dmMode, int dmVersionIndex) { return block(254, 2, {{dmMode, 8}, {dmVersionIndex, 8}}); }

RpuSpec profile81Spec() {
    RpuSpec s;
    s.vdrRpuProfile = 1;
    s.blVideoFullRange = false;
    s.disableResidual = true;
    // Deltas of the luma pivots as they appear in graded streams, chroma over one interval.
    s.pivots[0] = {63, 69, 230, 256, 256, 37, 16, 8, 7};
    s.pivots[1] = {0, 1023};
    s.pivots[2] = {0, 1023};
    // Added up, the nine luma values give 63, 132, 362, 618, 874, 911, 927, 935 and 942: eight
    // intervals, so eight pieces.
    for (std::size_t i = 0; i + 1 < s.pivots[0].size(); ++i) {
        const auto k = static_cast<std::uint64_t>(i);
        // Quadratic pieces that differ by index, so a swapped or repeated piece shows. Each
        // fraction stays below 8388608, the limit of 23 bits.
        s.curves[0].push_back(polynomial({{0, 1200 + k * 7919}, {1, k * 104729 % 8388608}, {-1, 8388607 - k * 31}}));
    }
    // Chroma has a single interval and so one piece each: order 3 with 21 coefficients after the
    // constant here, order 2 with 14 below.
    s.curves[1].push_back(mmr(2, 1));
    s.curves[2].push_back(mmr(1, 2));
    s.yccToRgbCoef = {9575, 0, 14742, 9575, -1754, -4383, 9575, 17372, 0};
    s.yccToRgbOffset = {67108864, 536870912, 536870912};
    s.rgbToLmsCoef = {7222, 8771, 390, 2654, 12430, 1300, 0, 422, 15962};
    s.signalEotf = 65535;
    s.signalEotfParam0 = 0;
    s.signalEotfParam1 = 0;
    s.signalEotfParam2 = 0;
    s.signalBitDepth = 12;
    s.signalColorSpace = 0;
    s.signalChromaFormat = 0;
    s.signalFullRangeFlag = 1;
    s.sourceMinPq = 62;
    s.sourceMaxPq = 3079;
    s.sourceDiagonal = 42;
    s.extBlocks = {extLevel1(0, 2828, 1229), extLevel2(2081, 2048, 2048, 2048, 2048, 2048, 0),
                   extLevel5(0, 0, 280, 280), extLevel6(1000, 1, 1000, 400)};
    return s;
}

RpuSpec profile7Spec(bool fullEnhancementLayer) {
    RpuSpec s = profile81Spec();
    s.disableResidual = false;
    s.elSpatialResamplingFilter = true;
    s.nlqMethodIdc = 0;
    for (int cmp = 0; cmp < 3; ++cmp) {
        if (fullEnhancementLayer) {
            // Values follow the member order of RpuNlq, and those with + cmp differ by component
            // so that a mix-up shows. With 23 fraction bits, 4194304 is one half and 1677721 about
            // 0.2.
            s.nlq[cmp] = {static_cast<std::uint16_t>(512 + cmp), 1, static_cast<std::uint64_t>(4194304 + cmp), 0,
                          static_cast<std::uint64_t>(1677721 + cmp), 0, static_cast<std::uint64_t>(33554 + cmp)};
        } else {
            // The minimal layer has a maximum of exactly 1 and zero for offset, slope and
            // threshold.
            s.nlq[cmp] = {0, 1, 0, 0, 0, 0, 0};
        }
    }
    return s;
}

// The NLQ values stay in the spec but are no longer coded once the residual is off. Either
// argument therefore builds the same bytes as profile81Spec().
RpuSpec profile7ConvertedTo81Spec(bool fullEnhancementLayer) {
    RpuSpec s = profile7Spec(fullEnhancementLayer);
    s.disableResidual = true;
    s.elSpatialResamplingFilter = false;
    return s;
}

RpuSpec profile5Spec() {
    RpuSpec s;
    s.vdrRpuProfile = 0;
    s.blVideoFullRange = true;
    s.disableResidual = true;
    s.mappingColorSpace = 2;  // IPT
    // Steps again, adding up to 0, 128, 384, 768 and 1023, which makes the four intervals filled
    // below with linear pieces.
    s.pivots[0] = {0, 128, 256, 384, 255};
    s.pivots[1] = {0, 1023};
    s.pivots[2] = {0, 1023};
    for (int i = 0; i < 4; ++i) s.curves[0].push_back(polynomial({{0, static_cast<std::uint64_t>(i * 3)}, {1, 17}}));
    s.curves[1].push_back(mmr(2, 7));
    s.curves[2].push_back(mmr(2, 9));
    s.yccToRgbCoef = {8192, 799, 1681, 8192, -933, 1091, 8192, 267, -5545};
    s.yccToRgbOffset = {0, 134217728, 134217728};
    s.rgbToLmsCoef = {17081, -349, -349, -349, 17081, -349, -349, -349, 17081};
    s.signalEotf = 65535;
    s.signalBitDepth = 12;
    s.signalColorSpace = 2;
    s.signalFullRangeFlag = 1;
    s.sourceMinPq = 0;
    s.sourceMaxPq = 4095;
    s.extBlocks = {extLevel1(0, 2081, 1024), extLevel9(0), extLevel11(1, 0, true)};
    // The level 254 block goes into a list of its own, with a separate count and alignment after
    // the first list.
    s.secondExtBlocks = std::vector<RpuExtBlock>{extLevel254(0, 2)};
    return s;
}

// Starts from all ones, takes each byte from its top bit and applies no final inversion, so empty
// input returns 0xFFFFFFFF. Running it over data followed by its CRC, high byte first, gives 0.
std::uint32_t referenceCrc32(const std::uint8_t* data, std::size_t size) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) {
        for (int bit = 7; bit >= 0; --bit) {
            const bool in = ((data[i] >> bit) & 1u) != 0;
            // The top bit has to be read before the shift discards it.
            const bool top = (crc & 0x80000000u) != 0;
            crc <<= 1;
            if (in != top) crc ^= 0x04C11DB7u;
        }
    }
    return crc;
}

std::vector<std::uint8_t> referenceEscape(const std::vector<std::uint8_t>& rbsp) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < rbsp.size(); ++i) {
        const std::size_t n = out.size();
        // Looks back at the output, not the input, so an inserted 3 ends the run of zeros: five
        // zero bytes become 00 00 03 00 00 03 00.
        if (n >= 2 && out[n - 1] == 0 && out[n - 2] == 0 && rbsp[i] <= 3) out.push_back(3);
        out.push_back(rbsp[i]);
    }
    return out;
}

std::vector<std::uint8_t> referenceUnescape(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> out;
    int zeros = 0;
    for (std::size_t i = 0; i < size; ++i) {
        // Drops a 3 after two zeros whatever byte follows it. Resetting the count means that two
        // new zeros are needed before another 3 is dropped.
        if (zeros >= 2 && data[i] == 3) {
            zeros = 0;
            continue;
        }
        out.push_back(data[i]);
        zeros = data[i] == 0 ? zeros + 1 : 0;
    }
    return out;
}

std::vector<std::uint8_t> nalFromBody(const std::vector<std::uint8_t>& body, std::uint8_t header0, std::uint8_t header1) {
    std::vector<std::uint8_t> rbsp{0x19};
    rbsp.insert(rbsp.end(), body.begin(), body.end());
    // The CRC covers the body alone, not the 0x19 prefix, and is appended high byte first.
    const std::uint32_t crc = referenceCrc32(body.data(), body.size());
    for (int shift = 24; shift >= 0; shift -= 8) rbsp.push_back(static_cast<std::uint8_t>(crc >> shift));
    rbsp.push_back(0x80);
    std::vector<std::uint8_t> nal{header0, header1};
    // Escaping comes after the CRC is in place, because the CRC bytes can themselves complete a
    // run of zeros. The two header bytes are left out of it.
    const auto escaped = referenceEscape(rbsp);
    nal.insert(nal.end(), escaped.begin(), escaped.end());
    return nal;
}

BuiltRpu buildRpu(const RpuSpec& spec) {
    const auto body = rpuDataBody(spec);
    BuiltRpu built;
    built.nal = nalFromBody(body, spec.nalHeader0, spec.nalHeader1);
    // Skips the two header bytes, then undoes the escaping to recover prefix, body, CRC and end
    // byte.
    built.rbsp = referenceUnescape(built.nal.data() + 2, built.nal.size() - 2);
    return built;
}

}  // namespace varnu::testing
