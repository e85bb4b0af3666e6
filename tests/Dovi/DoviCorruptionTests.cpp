// Hostile input for the RPU library: deterministic corruption loops over escaped units (caught by the
// CRC or the framing) and over RPU bodies with a recomputed CRC (which reach the syntax parser). The
// library must refuse or accept each, never read out of bounds, and whatever it accepts must write,
// convert and re-read consistently. Run under ASan/UBSan in the sanitizer build.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "Dovi/dovi.h"
#include "tests/support/core/ByteCorruption.h"
#include "tests/support/dovi/RpuBuilder.h"

namespace dovi_corruption_tests {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct RpuFree {
    void operator()(DoviRpuOpaque* rpu) const { dovi_rpu_free(rpu); }
};
struct DataFree {
    void operator()(const DoviData* data) const { dovi_data_free(data); }
};
using Rpu = std::unique_ptr<DoviRpuOpaque, RpuFree>;
using Data = std::unique_ptr<const DoviData, DataFree>;

std::vector<varnu::testing::BuiltRpu> corpus() {
    return {varnu::testing::buildRpu(varnu::testing::profile81Spec()),
            varnu::testing::buildRpu(varnu::testing::profile7Spec(true)),
            varnu::testing::buildRpu(varnu::testing::profile7Spec(false)),
            varnu::testing::buildRpu(varnu::testing::profile5Spec())};
}

// Whatever parses must write, and what it writes must parse and write the same bytes again; the
// conversions must keep that true.
void expectConsistent(const Bytes& nal) {
    Rpu rpu(dovi_parse_unspec62_nalu(nal.data(), nal.size()));
    if (!rpu) return;
    for (std::uint8_t mode : {DOVI_CONVERT_NONE, DOVI_CONVERT_TO_MEL, DOVI_CONVERT_TO_PROFILE81}) {
        const int32_t result = dovi_convert_rpu_with_mode(rpu.get(), mode);
        ASSERT_TRUE(result == DOVI_OK || result == DOVI_ERROR_UNSUPPORTED) << result;
        Data first(dovi_write_unspec62_nalu(rpu.get()));
        ASSERT_TRUE(first) << "an accepted RPU must write";
        Rpu again(dovi_parse_unspec62_nalu(first->data, first->len));
        ASSERT_TRUE(again) << "a written RPU must parse";
        Data second(dovi_write_unspec62_nalu(again.get()));
        ASSERT_TRUE(second);
        ASSERT_EQ(Bytes(first->data, first->data + first->len), Bytes(second->data, second->data + second->len));
    }
}

TEST(DoviCorruption, CorruptedEscapedUnitsAreRefusedOrStayConsistent) {
    std::mt19937 random(0xD0B1u);
    int refused = 0;
    for (const auto& built : corpus()) {
        for (int i = 0; i < 3000; ++i) {
            const Bytes nal = varnu::testing::corruptBytes(built.nal, random);
            DoviStatus status = DOVI_OK;
            Rpu rpu(dovi_parse_unspec62_nalu_with_status(nal.data(), nal.size(), &status));
            if (!rpu) {
                ++refused;
                EXPECT_LT(status, 0);
                continue;
            }
            expectConsistent(nal);
        }
    }
    EXPECT_GT(refused, 11000) << "nearly every corruption must be caught by the CRC or the framing";
}

TEST(DoviCorruption, CorruptedBodiesWithAValidCrcReachTheParserAndFailCleanly) {
    std::mt19937 random(0x5EEDu);
    int refused = 0;
    int accepted = 0;
    for (const auto& built : corpus()) {
        const Bytes body(built.rbsp.begin() + 1, built.rbsp.end() - 5);
        for (int i = 0; i < 4000; ++i) {
            const Bytes nal = varnu::testing::nalFromBody(varnu::testing::corruptBytes(body, random));
            DoviStatus status = DOVI_OK;
            Rpu rpu(dovi_parse_unspec62_nalu_with_status(nal.data(), nal.size(), &status));
            if (!rpu) {
                ++refused;
                EXPECT_NE(status, DOVI_ERROR_CRC_MISMATCH);
                continue;
            }
            ++accepted;
            expectConsistent(nal);
        }
    }
    EXPECT_GT(refused, 0);
    EXPECT_GT(accepted, 0) << "changes to coefficient values leave a valid RPU";
}

TEST(DoviCorruption, EveryTruncationOfTheBodyIsRefused) {
    for (const auto& built : corpus()) {
        const Bytes body(built.rbsp.begin() + 1, built.rbsp.end() - 5);
        for (std::size_t length = 0; length < body.size(); ++length) {
            const Bytes nal = varnu::testing::nalFromBody(Bytes(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(length)));
            Rpu rpu(dovi_parse_unspec62_nalu(nal.data(), nal.size()));
            EXPECT_FALSE(rpu) << "a body cut to " << length << " of " << body.size() << " bytes";
        }
    }
}

TEST(DoviCorruption, EveryPrefixOfTheEscapedUnitIsRefused) {
    for (const auto& built : corpus()) {
        for (std::size_t length = 0; length < built.nal.size(); ++length) {
            Rpu rpu(dovi_parse_unspec62_nalu(built.nal.data(), length));
            EXPECT_FALSE(rpu) << length;
        }
    }
}

}  // namespace
}  // namespace dovi_corruption_tests
