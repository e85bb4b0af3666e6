#pragma once
// Builds Dolby Vision RPU NAL units for the suites, element by element from the published RPU syntax
// (rpu_data_header, vdr_rpu_data_payload, vdr_dm_data_payload, rpu_data_crc32), with a bit writer,
// CRC and emulation prevention of its own, so that the library under test is checked against an
// independent encoding rather than against itself.
//
// `RpuSpec` names every element; the presets give typical RPUs of each profile. Plain values.
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace varnu::testing {

struct RpuCoefficient {
    std::int64_t integer = 0;   // se(v) integer part (fixed point only)
    std::uint64_t fraction = 0; // coefficient_log2_denom bits (32 float bits for float coefficients)
    bool operator==(const RpuCoefficient&) const = default;
};

struct RpuCurvePiece {
    int mappingIdc = 0;  // 0 polynomial, 1 MMR
    int polyOrderMinus1 = 0;
    std::vector<RpuCoefficient> polyCoefficients;  // polyOrderMinus1 + 2 of them
    int mmrOrderMinus1 = 0;
    RpuCoefficient mmrConstant;
    std::vector<std::array<RpuCoefficient, 7>> mmrCoefficients;  // mmrOrderMinus1 + 1 rows
};

struct RpuNlq {
    std::uint16_t offset = 0;
    std::uint64_t vdrInMaxInt = 1, vdrInMax = 0;
    std::uint64_t slopeInt = 0, slope = 0;
    std::uint64_t thresholdInt = 0, threshold = 0;
};

struct RpuExtBlock {
    int level = 0;
    std::vector<std::uint8_t> payload;  // ext_block_length bytes, fields and alignment bits
};

struct RpuSpec {
    std::uint8_t nalHeader0 = 0x7C, nalHeader1 = 0x01;
    int rpuType = 2;
    int rpuFormat = 18;
    int vdrRpuProfile = 1, vdrRpuLevel = 0;
    bool vdrSeqInfoPresent = true;
    bool chromaResamplingExplicitFilter = false;
    int coefficientDataType = 0;
    int coefficientLog2Denom = 23;
    int vdrRpuNormalizedIdc = 1;
    bool blVideoFullRange = false;
    int blBitDepthMinus8 = 2, elBitDepthMinus8 = 2, vdrBitDepthMinus8 = 4;
    bool spatialResamplingFilter = false;
    int reservedZero3Bits = 0;
    bool elSpatialResamplingFilter = false;
    bool disableResidual = true;
    bool dmPresent = true;
    bool usePrevVdrRpu = false;
    int prevVdrRpuId = 0;
    int vdrRpuId = 0, mappingColorSpace = 0, mappingChromaFormatIdc = 0;
    std::array<std::vector<std::uint16_t>, 3> pivots;  // num_pivots_minus2 + 2 values per component
    int nlqMethodIdc = 0;
    int numXPartitionsMinus1 = 0, numYPartitionsMinus1 = 0;
    std::array<std::vector<RpuCurvePiece>, 3> curves;  // one piece per pivot interval
    std::array<RpuNlq, 3> nlq;                          // coded when disableResidual is false

    int affectedDmMetadataId = 0, currentDmMetadataId = 0, sceneRefreshFlag = 1;
    std::array<std::int16_t, 9> yccToRgbCoef{};
    std::array<std::uint32_t, 3> yccToRgbOffset{};
    std::array<std::int16_t, 9> rgbToLmsCoef{};
    std::uint16_t signalEotf = 65535, signalEotfParam0 = 0, signalEotfParam1 = 0;
    std::uint32_t signalEotfParam2 = 0;
    int signalBitDepth = 12, signalColorSpace = 0, signalChromaFormat = 0, signalFullRangeFlag = 1;
    int sourceMinPq = 62, sourceMaxPq = 3696, sourceDiagonal = 42;
    std::vector<RpuExtBlock> extBlocks;
    std::optional<std::vector<RpuExtBlock>> secondExtBlocks;

    // Bits appended after the last element, before the alignment and CRC (to build malformed RPUs).
    std::vector<bool> extraBitsBeforeCrc;
};

// Level 1, 2, 5, 6, 9, 11 and 254 blocks from their fields, padded with zero bits.
RpuExtBlock extLevel1(int minPq, int maxPq, int avgPq);
RpuExtBlock extLevel2(int targetMaxPq, int trimSlope, int trimOffset, int trimPower, int trimChromaWeight,
                      int trimSaturationGain, int msWeight);
RpuExtBlock extLevel5(int left, int right, int top, int bottom);
RpuExtBlock extLevel6(int maxDisplayMastering, int minDisplayMastering, int maxCll, int maxFall);
RpuExtBlock extLevel9(int sourcePrimaryIndex);
RpuExtBlock extLevel11(int contentType, int whitepoint, bool referenceMode);
RpuExtBlock extLevel254(int dmMode, int dmVersionIndex);

// Typical RPUs: 8.1 (polynomial luma over several pivots, MMR chroma), 7 with a full or a minimal
// enhancement layer (the same mapping plus NLQ parameters), 5 (full-range IPT base, MMR chroma).
RpuSpec profile81Spec();
RpuSpec profile7Spec(bool fullEnhancementLayer);
RpuSpec profile5Spec();
// What profile7Spec(fullEnhancementLayer) becomes when converted to 8.1: no residual, no NLQ, no
// enhancement-layer resampling; mapping and display management unchanged.
RpuSpec profile7ConvertedTo81Spec(bool fullEnhancementLayer);

struct BuiltRpu {
    std::vector<std::uint8_t> rbsp;  // 0x19 prefix, rpu_data, CRC32, 0x80
    std::vector<std::uint8_t> nal;   // the two header bytes and the escaped RBSP
};

BuiltRpu buildRpu(const RpuSpec& spec);

// The CRC of rpu_data (MPEG-2 CRC-32), written bit by bit.
std::uint32_t referenceCrc32(const std::uint8_t* data, std::size_t size);
// Emulation prevention, the straightforward way.
std::vector<std::uint8_t> referenceEscape(const std::vector<std::uint8_t>& rbsp);
std::vector<std::uint8_t> referenceUnescape(const std::uint8_t* data, std::size_t size);
// Rebuilds a NAL from an RBSP body (the bytes between the prefix and the CRC): recomputes the CRC and
// escapes, so a changed body passes the CRC check and reaches the syntax parser.
std::vector<std::uint8_t> nalFromBody(const std::vector<std::uint8_t>& body, std::uint8_t header0 = 0x7C,
                                      std::uint8_t header1 = 0x01);

}  // namespace varnu::testing
