// Truncated and corrupted copies of the fixture images: recognition, the readers and the
// inspection must end with a result or a DiscError, never a crash or an unbounded read.
#include <gtest/gtest.h>

#include "DiscTestSupport.h"
#include "HalvexEngine/disc/DiscError.h"
#include "HalvexEngine/disc/DiscRecognition.h"
#include "HalvexEngine/disc/ISO9660Reader.h"
#include "HalvexEngine/disc/UDFReader.h"
#include "tests/support/disc/DiscFixtures.h"

namespace halvex {
namespace {

using namespace disctest;

// Reads that never ask for more than the image holds plus one request.
class BoundedReader : public IOReader {
public:
    explicit BoundedReader(std::vector<std::uint8_t> data) : inner_(std::move(data)) {}
    std::int32_t read(std::uint8_t* buffer, std::int32_t size) override {
        total += size > 0 ? size : 0;
        return inner_.read(buffer, size);
    }
    std::int64_t seek(std::int64_t offset, std::int32_t whence) override { return inner_.seek(offset, whence); }
    void close() override {}
    std::int64_t total = 0;

private:
    DataIOReader inner_;
};

void exercise(std::vector<std::uint8_t> bytes) {
    const auto size = static_cast<std::int64_t>(bytes.size());
    auto reader = std::make_shared<BoundedReader>(std::move(bytes));
    try {
        if (auto result = DiscRecognition::recognize(reader, std::nullopt, std::nullopt)) {
            std::vector<std::uint8_t> buffer(1 << 16);
            for (int i = 0; i < 64 && result->reader->read(buffer.data(), 1 << 16) > 0; ++i) {
            }
        }
    } catch (const DiscError&) {
    }
    try {
        UDFReader udf(*reader);
        for (const auto& e : udf.listDirectory({})) {
            if (e.isDir) {
                try {
                    udf.listDirectory({e.name});
                } catch (const DiscError&) {
                }
            }
        }
    } catch (const DiscError&) {
    }
    try {
        ISO9660Reader iso(*reader);
        iso.files("VIDEO_TS");
    } catch (const DiscError&) {
    }
    // Directory caps bound the work: far below reading the image a hundred times over.
    EXPECT_LT(reader->total, 100 * std::max<std::int64_t>(size, 1 << 20) + (64 << 20));
}

void corruptAndExercise(const std::vector<std::uint8_t>& original, std::uint32_t seed) {
    // Structure sectors: volume descriptors (16-20), the UDF anchor (256) and the sectors after
    // them where the tools put descriptors, directories and file entries.
    const std::vector<std::pair<std::size_t, std::size_t>> areas = {{16, 24}, {256, 257}, {257, 320}};
    for (int round = 0; round < 40; ++round) {
        auto bytes = original;
        seed = seed * 1664525u + 1013904223u;
        if (round % 5 == 4) {
            bytes.resize(seed % bytes.size());
        } else {
            const auto& [first, last] = areas[round % areas.size()];
            for (int k = 0; k < 24; ++k) {
                seed = seed * 1664525u + 1013904223u;
                const std::size_t at = (first * 2048 + seed % ((last - first) * 2048)) % bytes.size();
                bytes[at] = static_cast<std::uint8_t>(seed >> 24);
            }
        }
        exercise(std::move(bytes));
    }
}

TEST(DiscCorruptionTest, CorruptedBluRayImagesNeverCrash) {
    corruptAndExercise(imageBytes(varnu::testing::bluRayImage()), 11);
}

TEST(DiscCorruptionTest, CorruptedDVDImagesNeverCrash) {
    corruptAndExercise(imageBytes(varnu::testing::dvdImage()), 29);
}

TEST(DiscCorruptionTest, CorruptedMetadataPartitionImagesNeverCrash) {
    corruptAndExercise(imageBytes(varnu::testing::udf250Image()), 43);
}

}  // namespace
}  // namespace halvex
