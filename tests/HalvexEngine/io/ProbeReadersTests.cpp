#include "HalvexEngine/io/DataIOReader.h"
#include "HalvexEngine/io/ProbeIOReader.h"

#include <gtest/gtest.h>

#include "Platform/Concurrency/ManualClock.h"

namespace halvex {
namespace {

// Returns one byte more than asked: a reader that breaks the contract.
class OverreadingReader final : public IOReader {
public:
    std::int32_t read(std::uint8_t*, std::int32_t size) override { return size + 1; }
    std::int64_t seek(std::int64_t, std::int32_t) override { return 0; }
    void close() override {}
    bool discImageProbeEnabled() const override { return false; }
};

std::optional<ProbeError::Code> failureCode(const ProbeControl& control) {
    try {
        if (auto f = control.failure()) std::rethrow_exception(f);
    } catch (const ProbeError& e) {
        return e.code();
    } catch (...) {
    }
    return std::nullopt;
}

TEST(ProbeIOReaderTest, ShortensReadsToTheByteBudgetThenRefuses) {
    platform::ManualClock clock;
    auto control = ProbeControl::make(ProbeLimits{1000, 10, 10, 60}, nullptr, clock);
    ProbeIOReader reader(std::make_shared<DataIOReader>(std::vector<std::uint8_t>(5000, 7)), control);
    std::vector<std::uint8_t> buffer(600);
    EXPECT_EQ(reader.read(buffer.data(), 600), 600);
    EXPECT_EQ(reader.read(buffer.data(), 600), 400);
    EXPECT_EQ(reader.read(buffer.data(), 600), -1);
    EXPECT_EQ(failureCode(*control), ProbeError::Code::inputLimit);
    EXPECT_EQ(control->inputBytes(), 1000);
    EXPECT_EQ(reader.seek(0, IOReader::seekSet), -1);  // the control has failed
}

TEST(ProbeIOReaderTest, OverreadingInnerReaderFailsTheProbe) {
    platform::ManualClock clock;
    auto control = ProbeControl::make(std::nullopt, ProbeCancellation::make(), clock);
    ProbeIOReader reader(std::make_shared<OverreadingReader>(), control);
    std::uint8_t buffer[8];
    EXPECT_EQ(reader.read(buffer, 4), -1);
    EXPECT_EQ(failureCode(*control), ProbeError::Code::invalidReaderResult);
    EXPECT_FALSE(reader.discImageProbeEnabled());
}

TEST(ProbeIOReaderTest, SeeksPassThroughWhileTheControlStands) {
    platform::ManualClock clock;
    auto control = ProbeControl::make(ProbeLimits{10, 1, 1, 5}, nullptr, clock);
    ProbeIOReader reader(std::make_shared<DataIOReader>(std::vector<std::uint8_t>(50)), control);
    EXPECT_EQ(reader.seek(0, IOReader::seekSize), 50);
    EXPECT_EQ(reader.seek(20, IOReader::seekSet), 20);
    clock.advance(std::chrono::seconds(5));
    EXPECT_EQ(reader.seek(0, IOReader::seekSet), -1);
    EXPECT_EQ(failureCode(*control), ProbeError::Code::timedOut);
}

}  // namespace
}  // namespace halvex
