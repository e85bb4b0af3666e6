// The RPU library against RPUs built element by element by the suite's own encoder: each profile
// reads back field by field and writes back byte for byte; conversions give exactly the RPU the
// encoder builds for the target profile; malformed units are refused with the reason.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Dovi/dovi.h"
#include "tests/support/dovi/RpuBuilder.h"

namespace {

using varnu::testing::BuiltRpu;
using varnu::testing::RpuCoefficient;
using varnu::testing::RpuSpec;
using varnu::testing::buildRpu;

// The deleters pair each kind of object with the library function that frees it, so nothing leaks
// when an ASSERT leaves a test or helper early.
struct RpuFree {
    void operator()(DoviRpuOpaque* rpu) const { dovi_rpu_free(rpu); }
};
struct HeaderFree {
    void operator()(const DoviRpuDataHeader* header) const { dovi_rpu_free_header(header); }
};
struct MappingFree {
    void operator()(const DoviRpuDataMapping* mapping) const { dovi_rpu_free_data_mapping(mapping); }
};
struct DmFree {
    void operator()(const DoviVdrDmData* dm) const { dovi_rpu_free_vdr_dm_data(dm); }
};
struct DataFree {
    void operator()(const DoviData* data) const { dovi_data_free(data); }
};
using Rpu = std::unique_ptr<DoviRpuOpaque, RpuFree>;
using Header = std::unique_ptr<const DoviRpuDataHeader, HeaderFree>;
using Mapping = std::unique_ptr<const DoviRpuDataMapping, MappingFree>;
using Dm = std::unique_ptr<const DoviVdrDmData, DmFree>;
using Data = std::unique_ptr<const DoviData, DataFree>;

// A refused unit comes back as an empty pointer. Callers that care about the reason pass `status`;
// for the others the library gets a null pointer there.
Rpu parse(const std::vector<std::uint8_t>& nal, DoviStatus* status = nullptr) {
    return Rpu(dovi_parse_unspec62_nalu_with_status(nal.data(), nal.size(), status));
}

// The bytes are copied out before `data` frees the library's buffer. A failed write gives an empty
// vector, which the comparisons with a built unit then report as a difference.
std::vector<std::uint8_t> write(DoviRpuOpaque* rpu) {
    Data data(dovi_write_unspec62_nalu(rpu));
    if (!data) return {};
    return {data->data, data->data + data->len};
}

// The 8.1 fixture with its coefficients stored as the bits of 32-bit floats, so the integer part
// is zero throughout and the fraction field carries the whole value.
RpuSpec floatCoefficients() {
    RpuSpec s = varnu::testing::profile81Spec();
    s.coefficientDataType = 1;
    for (auto& curve : s.curves)
        for (auto& piece : curve) {
            // 0x3F800000 is 1.0 as a float. Adding the old fraction to the bit pattern keeps
            // fractions that differed different, so a coefficient read into the wrong slot is
            // still noticed.
            for (auto& c : piece.polyCoefficients) c = {0, 0x3F800000u + c.fraction};
            piece.mmrConstant = {0, 0xBF000000u};
            for (auto& row : piece.mmrCoefficients)
                for (auto& c : row) c = {0, 0x3E000000u + c.fraction};
        }
    return s;
}

// The curves, pivots and NLQ values of the full-layer fixture stay in the spec, but the unit
// refers to an earlier mapping instead. The expectation helpers therefore look at `usePrevVdrRpu`
// before they compare any of them.
RpuSpec reusingPreviousMapping() {
    RpuSpec s = varnu::testing::profile7Spec(true);
    s.usePrevVdrRpu = true;
    // Not zero, so a reader that leaves the id at a default fails the comparison.
    s.prevVdrRpuId = 3;
    return s;
}

// Only the flag changes: the display management values stay in the spec, and `expectRpuMatches`
// expects the library to return no such data at all.
RpuSpec withoutDisplayManagement() {
    RpuSpec s = varnu::testing::profile81Spec();
    s.dmPresent = false;
    return s;
}

// What a spec must read back as. A null `elType` is an expectation too: the library must then
// report no enhancement layer type.
struct ProfileCase {
    std::string name;
    RpuSpec spec;
    int guessedProfile;
    const char* elType;
};

// The reused-mapping case is built from the FEL fixture and yet expects a null type: the header of
// such a unit must report no NLQ data. Its profile is still expected to be 7.
std::vector<ProfileCase> profileCases() {
    return {
        {"profile 8.1", varnu::testing::profile81Spec(), 8, nullptr},
        {"profile 7 MEL", varnu::testing::profile7Spec(false), 7, "MEL"},
        {"profile 7 FEL", varnu::testing::profile7Spec(true), 7, "FEL"},
        {"profile 5 with a second extension-block list", varnu::testing::profile5Spec(), 5, nullptr},
        {"float coefficients", floatCoefficients(), 8, nullptr},
        {"previous mapping reused", reusingPreviousMapping(), 7, nullptr},
        {"no display management", withoutDisplayManagement(), 8, nullptr},
    };
}

// An ASSERT here, as in the other helpers, returns from this helper only; the test that called it
// goes on with its next check.
void expectHeaderMatches(const RpuSpec& s, const DoviRpuDataHeader& h) {
    EXPECT_EQ(h.nal_header[0], s.nalHeader0);
    EXPECT_EQ(h.nal_header[1], s.nalHeader1);
    EXPECT_EQ(h.rpu_nal_prefix, 0x19);
    EXPECT_EQ(h.rpu_type, s.rpuType);
    EXPECT_EQ(h.rpu_format, s.rpuFormat);
    EXPECT_EQ(h.vdr_rpu_profile, s.vdrRpuProfile);
    EXPECT_EQ(h.vdr_rpu_level, s.vdrRpuLevel);
    EXPECT_EQ(h.vdr_seq_info_present_flag, s.vdrSeqInfoPresent);
    EXPECT_EQ(h.chroma_resampling_explicit_filter_flag, s.chromaResamplingExplicitFilter);
    EXPECT_EQ(h.coefficient_data_type, s.coefficientDataType);
    // The denominator is compared for fixed-point coefficients only; with the float type the
    // spec's value says nothing about what the header holds.
    if (s.coefficientDataType == 0) {
        EXPECT_EQ(h.coefficient_log2_denom, static_cast<std::uint32_t>(s.coefficientLog2Denom));
    }
    EXPECT_EQ(h.vdr_rpu_normalized_idc, s.vdrRpuNormalizedIdc);
    EXPECT_EQ(h.bl_video_full_range_flag, s.blVideoFullRange);
    EXPECT_EQ(h.bl_bit_depth_minus8, static_cast<std::uint32_t>(s.blBitDepthMinus8));
    EXPECT_EQ(h.el_bit_depth_minus8, static_cast<std::uint32_t>(s.elBitDepthMinus8));
    EXPECT_EQ(h.vdr_bit_depth_minus8, static_cast<std::uint32_t>(s.vdrBitDepthMinus8));
    EXPECT_EQ(h.spatial_resampling_filter_flag, s.spatialResamplingFilter);
    EXPECT_EQ(h.reserved_zero_3bits, s.reservedZero3Bits);
    EXPECT_EQ(h.el_spatial_resampling_filter_flag, s.elSpatialResamplingFilter);
    EXPECT_EQ(h.disable_residual_flag, s.disableResidual);
    EXPECT_EQ(h.vdr_dm_metadata_present_flag, s.dmPresent);
    EXPECT_EQ(h.use_prev_vdr_rpu_flag, s.usePrevVdrRpu);
    // With a reused mapping the comparison ends here. The spec still holds the ids, pivots and NLQ
    // settings of its base fixture, and comparing those would demand values the unit does not
    // carry.
    if (s.usePrevVdrRpu) {
        EXPECT_EQ(h.prev_vdr_rpu_id, static_cast<std::uint32_t>(s.prevVdrRpuId));
        EXPECT_FALSE(h.nlq_present);
        return;
    }
    EXPECT_EQ(h.vdr_rpu_id, static_cast<std::uint32_t>(s.vdrRpuId));
    EXPECT_EQ(h.mapping_color_space, static_cast<std::uint32_t>(s.mappingColorSpace));
    EXPECT_EQ(h.mapping_chroma_format_idc, static_cast<std::uint32_t>(s.mappingChromaFormatIdc));
    for (int cmp = 0; cmp < 3; ++cmp) {
        // The field counts pivots less two: the pivots {0, 1023} give 0. The count is asserted
        // before the loop so that the values are compared only when both sides have the same
        // number.
        ASSERT_EQ(h.num_pivots_minus2[cmp] + 2, s.pivots[cmp].size());
        for (std::size_t i = 0; i < s.pivots[cmp].size(); ++i) EXPECT_EQ(h.pred_pivot_value[cmp][i], s.pivots[cmp][i]);
    }
    // NLQ data goes with an active residual, so the two flags must be opposite. The method is
    // compared only where that data is expected.
    EXPECT_EQ(h.nlq_present, !s.disableResidual);
    if (!s.disableResidual) {
        EXPECT_EQ(h.nlq_method_idc, s.nlqMethodIdc);
    }
    // Zero stands for a single partition in each direction. A unit with two is refused, as the
    // malformed cases check.
    EXPECT_EQ(h.num_x_partitions_minus1, 0u);
    EXPECT_EQ(h.num_y_partitions_minus1, 0u);
}

// Walks the pieces of the spec, not of the library's result. That the library found as many is
// settled by the pivot count in `expectHeaderMatches`, since a curve has one piece fewer than it
// has pivots.
void expectMappingMatches(const RpuSpec& s, const DoviRpuDataMapping& m) {
    for (int cmp = 0; cmp < 3; ++cmp) {
        const auto& curve = m.curves[cmp];
        for (std::size_t p = 0; p < s.curves[cmp].size(); ++p) {
            const auto& piece = s.curves[cmp][p];
            SCOPED_TRACE("component " + std::to_string(cmp) + " piece " + std::to_string(p));
            ASSERT_EQ(curve.mapping_idc[p], static_cast<std::uint32_t>(piece.mappingIdc));
            // The mapping kind decides which fields mean anything: 0 is a polynomial, anything
            // else is treated as MMR. The fields of the other kind are not compared.
            if (piece.mappingIdc == 0) {
                ASSERT_EQ(curve.poly_order_minus1[p], static_cast<std::uint32_t>(piece.polyOrderMinus1));
                // A polynomial has one coefficient more than its order, constant first:
                // `polyOrderMinus1` of 0 is a first-order piece with two coefficients.
                for (std::size_t i = 0; i < piece.polyCoefficients.size(); ++i) {
                    EXPECT_EQ(curve.poly_coef_int[p][i], piece.polyCoefficients[i].integer);
                    EXPECT_EQ(curve.poly_coef[p][i], piece.polyCoefficients[i].fraction);
                }
            } else {
                ASSERT_EQ(curve.mmr_order_minus1[p], piece.mmrOrderMinus1);
                EXPECT_EQ(curve.mmr_constant_int[p], piece.mmrConstant.integer);
                EXPECT_EQ(curve.mmr_constant[p], piece.mmrConstant.fraction);
                // One row for each order, with seven coefficients in a row; the constant stands
                // apart and was compared above.
                for (std::size_t order = 0; order < piece.mmrCoefficients.size(); ++order)
                    for (int j = 0; j < 7; ++j) {
                        EXPECT_EQ(curve.mmr_coef_int[p][order][j], piece.mmrCoefficients[order][j].integer);
                        EXPECT_EQ(curve.mmr_coef[p][order][j], piece.mmrCoefficients[order][j].fraction);
                    }
            }
        }
    }
    EXPECT_EQ(m.nlq_present, !s.disableResidual);
    // The NLQ values may still be filled in when the residual is disabled, so they are left out.
    // `ConvertedProfile7KeepsItsMappingAndDisplayManagement` relies on this to compare curves
    // alone.
    if (s.disableResidual) return;
    for (int cmp = 0; cmp < 3; ++cmp) {
        EXPECT_EQ(m.nlq.nlq_offset[cmp], s.nlq[cmp].offset);
        EXPECT_EQ(m.nlq.vdr_in_max_int[cmp], s.nlq[cmp].vdrInMaxInt);
        EXPECT_EQ(m.nlq.vdr_in_max[cmp], s.nlq[cmp].vdrInMax);
        EXPECT_EQ(m.nlq.linear_deadzone_slope_int[cmp], s.nlq[cmp].slopeInt);
        EXPECT_EQ(m.nlq.linear_deadzone_slope[cmp], s.nlq[cmp].slope);
        EXPECT_EQ(m.nlq.linear_deadzone_threshold_int[cmp], s.nlq[cmp].thresholdInt);
        EXPECT_EQ(m.nlq.linear_deadzone_threshold[cmp], s.nlq[cmp].threshold);
    }
}

// Blocks must come in the same order as in the spec. Count and length are asserted, not just
// expected, because the indexing and the memcmp after them would otherwise read past the shorter
// side.
void expectBlocksMatch(const std::vector<varnu::testing::RpuExtBlock>& expected, const DoviExtBlockList& list) {
    ASSERT_EQ(list.num_ext_blocks, expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(list.blocks[i].level, expected[i].level);
        ASSERT_EQ(list.blocks[i].length, expected[i].payload.size());
        EXPECT_EQ(0, std::memcmp(list.blocks[i].payload, expected[i].payload.data(), expected[i].payload.size()));
    }
}

void expectDmMatches(const RpuSpec& s, const DoviVdrDmData& d) {
    EXPECT_EQ(d.affected_dm_metadata_id, static_cast<std::uint32_t>(s.affectedDmMetadataId));
    EXPECT_EQ(d.current_dm_metadata_id, static_cast<std::uint32_t>(s.currentDmMetadataId));
    EXPECT_EQ(d.scene_refresh_flag, static_cast<std::uint32_t>(s.sceneRefreshFlag));
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(d.ycc_to_rgb_coef[i], s.yccToRgbCoef[i]);
        EXPECT_EQ(d.rgb_to_lms_coef[i], s.rgbToLmsCoef[i]);
    }
    for (int i = 0; i < 3; ++i) EXPECT_EQ(d.ycc_to_rgb_offset[i], s.yccToRgbOffset[i]);
    EXPECT_EQ(d.signal_eotf, s.signalEotf);
    EXPECT_EQ(d.signal_eotf_param0, s.signalEotfParam0);
    EXPECT_EQ(d.signal_eotf_param1, s.signalEotfParam1);
    EXPECT_EQ(d.signal_eotf_param2, s.signalEotfParam2);
    EXPECT_EQ(d.signal_bit_depth, s.signalBitDepth);
    EXPECT_EQ(d.signal_color_space, s.signalColorSpace);
    EXPECT_EQ(d.signal_chroma_format, s.signalChromaFormat);
    EXPECT_EQ(d.signal_full_range_flag, s.signalFullRangeFlag);
    EXPECT_EQ(d.source_min_pq, s.sourceMinPq);
    EXPECT_EQ(d.source_max_pq, s.sourceMaxPq);
    EXPECT_EQ(d.source_diagonal, s.sourceDiagonal);
    expectBlocksMatch(s.extBlocks, d.ext_blocks);
    // Whether there is a second list is itself checked, so a library that invents an empty one or
    // drops a real one fails even though the contents are compared only when the spec has one.
    EXPECT_EQ(d.has_second_ext_block_list, s.secondExtBlocks.has_value());
    if (s.secondExtBlocks) expectBlocksMatch(*s.secondExtBlocks, d.second_ext_blocks);
}

// Compares a parsed or converted RPU with a spec through the library's getters. Presence is
// checked both ways: a mapping or display management block that should not be there fails just as
// a missing one does. These two use EXPECT with a guard, so one missing part does not hide
// differences in the other.
void expectRpuMatches(const RpuSpec& spec, const DoviRpuOpaque* rpu) {
    Header header(dovi_rpu_get_header(rpu));
    ASSERT_TRUE(header);
    expectHeaderMatches(spec, *header);
    Mapping mapping(dovi_rpu_get_data_mapping(rpu));
    EXPECT_EQ(mapping != nullptr, !spec.usePrevVdrRpu);
    if (mapping) expectMappingMatches(spec, *mapping);
    Dm dm(dovi_rpu_get_vdr_dm_data(rpu));
    EXPECT_EQ(dm != nullptr, spec.dmPresent);
    if (dm) expectDmMatches(spec, *dm);
}

TEST(DoviRpu, EachProfileReadsBackFieldByFieldAndWritesBackByteForByte) {
    for (const auto& c : profileCases()) {
        SCOPED_TRACE(c.name);
        const BuiltRpu built = buildRpu(c.spec);
        // Starts as an error so that DOVI_OK below proves the parser set it.
        DoviStatus status = DOVI_ERROR_INVALID_ARGUMENT;
        Rpu rpu = parse(built.nal, &status);
        ASSERT_TRUE(rpu) << dovi_status_description(status);
        EXPECT_EQ(status, DOVI_OK);
        expectRpuMatches(c.spec, rpu.get());
        Header header(dovi_rpu_get_header(rpu.get()));
        EXPECT_EQ(header->guessed_profile, c.guessedProfile);
        if (c.elType) {
            ASSERT_NE(header->el_type, nullptr);
            EXPECT_STREQ(header->el_type, c.elType);
        } else {
            EXPECT_EQ(header->el_type, nullptr);
        }
        // Comparing whole units also covers what the getters do not show, such as the CRC, the
        // escaping and the closing byte.
        EXPECT_EQ(write(rpu.get()), built.nal);
    }
}

TEST(DoviRpu, EmulationPreventionIsRemovedOnReadAndPutBackOnWrite) {
    RpuSpec spec = varnu::testing::profile81Spec();
    // As 32-bit values, two zeros and a one give 32 + 32 + 31 zero bits in a row.
    spec.yccToRgbOffset = {0, 0, 1};  // 95 zero bits: start-code emulation the NAL must escape
    const BuiltRpu built = buildRpu(spec);
    // The unit is the payload behind a two-byte NAL header, so any size beyond that comes from
    // inserted escape bytes. Without this check a changed fixture could let the test pass with
    // nothing escaped.
    ASSERT_GT(built.nal.size(), built.rbsp.size() + 2) << "the fixture must contain an escaped sequence";
    Rpu rpu = parse(built.nal);
    ASSERT_TRUE(rpu);
    Dm dm(dovi_rpu_get_vdr_dm_data(rpu.get()));
    EXPECT_EQ(dm->ycc_to_rgb_offset[0], 0u);
    // An escape byte left in the data would shift the bits after it, and this 1 would not come
    // out.
    EXPECT_EQ(dm->ycc_to_rgb_offset[2], 1u);
    EXPECT_EQ(write(rpu.get()), built.nal);
}

// Zero bytes may follow a NAL unit in a byte stream. They are not part of it, so the unit written
// back must equal the one without padding.
TEST(DoviRpu, ParsesAUnitFollowedByTrailingZeroBytes) {
    BuiltRpu built = buildRpu(varnu::testing::profile81Spec());
    auto padded = built.nal;
    padded.insert(padded.end(), {0, 0, 0});
    Rpu rpu = parse(padded);
    ASSERT_TRUE(rpu);
    EXPECT_EQ(write(rpu.get()), built.nal);
}

// The spec that a profile 5 unit must match after conversion. Whatever is not assigned here, the
// extension blocks and the source PQ range among it, keeps its profile 5 value, so the comparison
// also demands that the conversion leaves it alone.
RpuSpec profile5AsProfile81() {
    RpuSpec s = varnu::testing::profile5Spec();
    s.vdrRpuProfile = 1;
    s.blVideoFullRange = false;
    s.mappingColorSpace = 0;
    s.mappingChromaFormatIdc = 0;
    for (int cmp = 0; cmp < 3; ++cmp) {
        // One piece across the whole range with coefficients 0 and 1 maps a value to itself: 0 + 1
        // × 512 is 512. The original curves are dropped entirely.
        s.pivots[cmp] = {0, 1023};
        varnu::testing::RpuCurvePiece identity;
        identity.mappingIdc = 0;
        identity.polyOrderMinus1 = 0;
        identity.polyCoefficients = {RpuCoefficient{0, 0}, RpuCoefficient{1, 0}};
        s.curves[cmp] = {identity};
    }
    s.yccToRgbCoef = {9567, 0, 13792, 9567, -1539, -5344, 9567, 17597, 0};
    s.yccToRgbOffset = {16777216u, 134217728u, 134217728u};
    s.rgbToLmsCoef = {6752, 8584, 1048, 2732, 11804, 1848, 396, 1236, 14752};
    s.signalColorSpace = 0;
    s.signalFullRangeFlag = 0;
    return s;
}

// The expected result is a spec, not bytes, so that one description serves both the field
// comparison and the unit the encoder builds.
struct ConversionCase {
    std::string name;
    RpuSpec input;
    std::uint8_t mode;
    RpuSpec expected;
    int expectedProfile;
};

TEST(DoviRpu, ConversionsGiveExactlyTheRpuOfTheTargetProfile) {
    // The FEL to MEL case expects the plain MEL fixture, so the two profile 7 fixtures may differ
    // only in what that conversion rewrites. The 8.1 case checks that converting to the profile a
    // unit already has succeeds and changes nothing.
    const std::vector<ConversionCase> cases = {
        {"7 FEL to 8.1", varnu::testing::profile7Spec(true), DOVI_CONVERT_TO_PROFILE81, varnu::testing::profile7ConvertedTo81Spec(true), 8},
        {"7 MEL to 8.1", varnu::testing::profile7Spec(false), DOVI_CONVERT_TO_PROFILE81, varnu::testing::profile7ConvertedTo81Spec(false), 8},
        {"7 FEL reusing its mapping to 8.1", reusingPreviousMapping(), DOVI_CONVERT_TO_PROFILE81,
         [] {
             // The reference to the earlier mapping must survive, with the id that
             // `reusingPreviousMapping` put into the input.
             RpuSpec s = varnu::testing::profile7ConvertedTo81Spec(true);
             s.usePrevVdrRpu = true;
             s.prevVdrRpuId = 3;
             return s;
         }(),
         8},
        {"5 to 8.1", varnu::testing::profile5Spec(), DOVI_CONVERT_TO_PROFILE81, profile5AsProfile81(), 8},
        {"7 FEL to MEL", varnu::testing::profile7Spec(true), DOVI_CONVERT_TO_MEL, varnu::testing::profile7Spec(false), 7},
        {"8.1 stays 8.1", varnu::testing::profile81Spec(), DOVI_CONVERT_TO_PROFILE81, varnu::testing::profile81Spec(), 8},
        {"no conversion", varnu::testing::profile7Spec(true), DOVI_CONVERT_NONE, varnu::testing::profile7Spec(true), 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rpu rpu = parse(buildRpu(c.input).nal);
        ASSERT_TRUE(rpu);
        ASSERT_EQ(dovi_convert_rpu_with_mode(rpu.get(), c.mode), DOVI_OK);
        expectRpuMatches(c.expected, rpu.get());
        Header header(dovi_rpu_get_header(rpu.get()));
        EXPECT_EQ(header->guessed_profile, c.expectedProfile);
        const auto written = write(rpu.get());
        // Field checks alone would miss a stale CRC or a field the getters do not expose; equality
        // with the encoder's own unit does not.
        EXPECT_EQ(written, buildRpu(c.expected).nal);
        // Reading the written bytes again checks the unit on its own, apart from the state the
        // conversion left in `rpu`.
        Rpu reread = parse(written);
        ASSERT_TRUE(reread) << "the converted unit must parse again";
        expectRpuMatches(c.expected, reread.get());
    }
}

// Measures the result against the input spec, not against the fixture for converted units, so a
// mistake in that fixture cannot hide a lost curve or display management value.
TEST(DoviRpu, ConvertedProfile7KeepsItsMappingAndDisplayManagement) {
    const RpuSpec fel = varnu::testing::profile7Spec(true);
    Rpu rpu = parse(buildRpu(fel).nal);
    ASSERT_TRUE(rpu);
    ASSERT_EQ(dovi_convert_rpu_with_mode(rpu.get(), DOVI_CONVERT_TO_PROFILE81), DOVI_OK);
    Header header(dovi_rpu_get_header(rpu.get()));
    EXPECT_TRUE(header->disable_residual_flag);
    EXPECT_FALSE(header->nlq_present);
    EXPECT_EQ(header->el_type, nullptr);
    Mapping mapping(dovi_rpu_get_data_mapping(rpu.get()));
    ASSERT_TRUE(mapping);
    EXPECT_FALSE(mapping->nlq_present);
    // The input's curves with the residual switched off: the helper then expects no NLQ data and
    // stops before its values, while the curves are still compared with the original ones.
    RpuSpec curvesOnly = fel;
    curvesOnly.disableResidual = true;
    expectMappingMatches(curvesOnly, *mapping);
    Dm dm(dovi_rpu_get_vdr_dm_data(rpu.get()));
    ASSERT_TRUE(dm);
    expectDmMatches(fel, *dm);
}

// A profile the library cannot convert still has to parse, so that the refusal comes from the
// conversion. Both refusals run on the same RPU before it is written, and the bytes must match the
// input after the two of them.
TEST(DoviRpu, RefusedConversionsLeaveTheRpuUnchanged) {
    RpuSpec unknownProfile = varnu::testing::profile81Spec();
    unknownProfile.vdrRpuProfile = 3;
    const BuiltRpu built = buildRpu(unknownProfile);
    Rpu rpu = parse(built.nal);
    ASSERT_TRUE(rpu);
    EXPECT_EQ(dovi_convert_rpu_with_mode(rpu.get(), DOVI_CONVERT_TO_PROFILE81), DOVI_ERROR_UNSUPPORTED);
    EXPECT_EQ(dovi_convert_rpu_with_mode(rpu.get(), 9), DOVI_ERROR_UNKNOWN_MODE);
    EXPECT_EQ(write(rpu.get()), built.nal);
    EXPECT_EQ(dovi_convert_rpu_with_mode(nullptr, DOVI_CONVERT_TO_PROFILE81), DOVI_ERROR_INVALID_ARGUMENT);
}

struct MalformedCase {
    std::string name;
    std::vector<std::uint8_t> nal;
    DoviStatus expected;
};

// Strips the prefix byte in front and the CRC and stop-bit byte at the end, which take up five
// bytes. `nalFromBody` puts a fresh set around whatever body it is given.
std::vector<std::uint8_t> bodyOf(const BuiltRpu& built) {
    return {built.rbsp.begin() + 1, built.rbsp.end() - 5};
}

// Collects units that each break one rule and then runs them through one loop. The expected reason
// matters as much as the refusal, so a case should trip no earlier check than the one it is meant
// for.
TEST(DoviRpu, MalformedUnitsAreRefusedWithTheirReason) {
    const BuiltRpu good = buildRpu(varnu::testing::profile81Spec());
    const auto body = bodyOf(good);
    std::vector<MalformedCase> cases;
    cases.push_back({"empty", {}, DOVI_ERROR_INVALID_ARGUMENT});
    cases.push_back({"one byte", {0x7C}, DOVI_ERROR_INVALID_ARGUMENT});
    {
        auto nal = good.nal;
        // The type is the six bits below the top one: 0x40 gives 32, where the 0x7C of a proper
        // unit gives 62.
        nal[0] = 0x40;  // a VPS
        cases.push_back({"another NAL type", nal, DOVI_ERROR_NOT_UNSPEC62});
        nal = good.nal;
        // The type bits still read 62, so only the forbidden bit can be the cause.
        nal[0] |= 0x80;
        cases.push_back({"forbidden bit set", nal, DOVI_ERROR_NOT_UNSPEC62});
        nal = good.nal;
        // The last byte still has its top bit set but is no longer the 0x80 that closes a unit.
        nal.back() = 0x81;
        cases.push_back({"no stop bit", nal, DOVI_ERROR_NO_TRAILING_BITS});
        // Three units that grow by one byte: the first lacks the closing byte, the second has it
        // but no prefix, and the third has the prefix but no body. The last two count as
        // truncated.
        cases.push_back({"header only", {0x7C, 0x01}, DOVI_ERROR_NO_TRAILING_BITS});
        cases.push_back({"stop bit only", {0x7C, 0x01, 0x80}, DOVI_ERROR_TRUNCATED});
        cases.push_back({"prefix without body", {0x7C, 0x01, 0x19, 0x80}, DOVI_ERROR_TRUNCATED});
        nal = good.nal;
        nal[2] = 0x18;
        cases.push_back({"another prefix", nal, DOVI_ERROR_BAD_PREFIX});
        nal = good.nal;
        // XOR changes exactly one bit whatever the byte was. The CRC is left as it is, so it no
        // longer fits the body.
        nal[nal.size() / 2] ^= 0x10;
        cases.push_back({"one bit flipped", nal, DOVI_ERROR_CRC_MISMATCH});
    }
    // The cut body gets a matching CRC, so the parser is reached and runs out of bits; cutting the
    // finished unit would be refused earlier for another reason.
    cases.push_back({"body cut in half", varnu::testing::nalFromBody({body.begin(), body.begin() + body.size() / 2}),
                     DOVI_ERROR_TRUNCATED});
    {
        RpuSpec s = withoutDisplayManagement();
        // Nine bits, some of them set, are more than the seven at most that alignment to a byte
        // needs, so they cannot pass for padding.
        s.extraBitsBeforeCrc = {true, false, true, true, false, false, true, false, true};
        cases.push_back({"bits after the last element", buildRpu(s).nal, DOVI_ERROR_TRAILING_DATA});
        s = varnu::testing::profile81Spec();
        s.numXPartitionsMinus1 = 1;
        cases.push_back({"two partitions", buildRpu(s).nal, DOVI_ERROR_UNSUPPORTED});
        s = varnu::testing::profile81Spec();
        s.rpuType = 1;
        cases.push_back({"another rpu_type", buildRpu(s).nal, DOVI_ERROR_UNSUPPORTED});
        s = varnu::testing::profile81Spec();
        s.pivots[1] = {0, 100, 100, 100, 100, 100, 100, 100, 100, 100};
        // Ten pivots need nine pieces; filling them in keeps the unit consistent, which leaves the
        // number of pivots as the thing to refuse.
        s.curves[1].assign(9, s.curves[0][0]);
        cases.push_back({"ten pivots", buildRpu(s).nal, DOVI_ERROR_UNSUPPORTED});
        s = varnu::testing::profile81Spec();
        // 9 + 8 is 17 bits.
        s.blBitDepthMinus8 = 9;
        cases.push_back({"17-bit base layer", buildRpu(s).nal, DOVI_ERROR_INVALID_VALUE});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts as success, so the reason compared below must have been set by the parser.
        DoviStatus status = DOVI_OK;
        Rpu rpu = parse(c.nal, &status);
        EXPECT_FALSE(rpu);
        EXPECT_EQ(status, c.expected) << dovi_status_description(status);
    }
    // The length is not zero, so the null pointer itself must be refused.
    EXPECT_EQ(dovi_parse_unspec62_nalu(nullptr, 10), nullptr);
}

TEST(DoviRpu, EveryStatusHasADescriptionAndFreeFunctionsTakeNull) {
    // Relies on the codes being consecutive, with this error the lowest and DOVI_OK the highest. A
    // code added below it is covered only once the loop starts from there.
    for (int status = DOVI_ERROR_UNKNOWN_MODE; status <= DOVI_OK; ++status)
        EXPECT_STRNE(dovi_status_description(status), "unknown status") << status;
    EXPECT_STREQ(dovi_status_description(42), "unknown status");
    // Called directly because unique_ptr never runs its deleter on null, so the other tests do not
    // exercise this.
    dovi_rpu_free(nullptr);
    dovi_data_free(nullptr);
    dovi_rpu_free_header(nullptr);
    dovi_rpu_free_data_mapping(nullptr);
    dovi_rpu_free_vdr_dm_data(nullptr);
    EXPECT_EQ(dovi_rpu_get_header(nullptr), nullptr);
    EXPECT_EQ(dovi_write_unspec62_nalu(nullptr), nullptr);
}

}  // namespace
