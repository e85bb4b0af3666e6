// The fragment splitter on hand-made boxes (split headers, large sizes, discarded boxes, boxes to the
// end of the stream) and on the byte stream of an ffmpeg-made fragmented MP4 fed in uneven pieces.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>

#include "HalvexEngine/remux/produce/FragmentSplitter.h"
#include "tests/support/remux/RemuxFixtures.h"

namespace halvex {
namespace fragment_splitter_tests {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Builds a plain MP4 box: a 32-bit big-endian size, the type, the payload. The size counts its own
// 8 header bytes, so a payload of 4 gives 12. The type must have four characters or the header no
// longer parses.
Bytes box(const std::string& type, const Bytes& payload) {
    const auto size = static_cast<std::uint32_t>(payload.size() + 8);
    Bytes out{static_cast<std::uint8_t>(size >> 24), static_cast<std::uint8_t>(size >> 16),
              static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size)};
    out.insert(out.end(), type.begin(), type.end());
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// The long form of a box: a size field of 1 says that the real size follows the type as 64 bits,
// which makes the header 16 bytes. A payload of 30 gives a size of 46.
Bytes largeBox(const std::string& type, const Bytes& payload) {
    const std::uint64_t size = payload.size() + 16;
    Bytes out{0, 0, 0, 1};
    out.insert(out.end(), type.begin(), type.end());
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(size >> shift));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Headers are kept one by one because their number matters. Fragment bytes are joined, since a box
// may arrive in several calls and only the order and content of the bytes are compared. The
// callbacks capture this, so a recorder must not be copied or moved.
struct Recorder {
    std::vector<Bytes> headers;
    Bytes fragments;
    FragmentSplitter splitter{[this](const Bytes& header) { headers.push_back(header); },
                              [this](const std::uint8_t* bytes, std::size_t count) {
                                  fragments.insert(fragments.end(), bytes, bytes + count);
                              }};
    // Feeds the listed pieces and then whatever is left in one last call. The pieces must not add
    // up to more than the buffer; with none listed, the whole buffer goes in at once.
    void feed(const Bytes& bytes, const std::vector<std::size_t>& pieces) {
        std::size_t offset = 0;
        for (auto piece : pieces) {
            splitter.feed(bytes.data() + offset, static_cast<std::int64_t>(piece));
            offset += piece;
        }
        splitter.feed(bytes.data() + offset, static_cast<std::int64_t>(bytes.size() - offset));
    }
};

Bytes readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(FragmentSplitter, CollectsTheInitHeaderAndPassesFragmentsThrough) {
    const auto ftyp = box("ftyp", {'i', 's', 'o', '6'});
    const auto moov = box("moov", Bytes(20, 7));
    const auto skip = box("free", Bytes(9, 1));
    const auto moof = box("moof", Bytes(12, 2));
    const auto mdat = largeBox("mdat", Bytes(30, 3));
    // The boxes are 12, 28, 17, 20 and 46 bytes long and so begin at offsets 0, 12, 40, 57 and 77
    // of 123 bytes. The "free" box belongs to neither output.
    const auto stream = concat({ftyp, moov, skip, moof, mdat});

    Recorder whole;
    whole.feed(stream, {});
    ASSERT_EQ(whole.headers.size(), 1u);
    EXPECT_EQ(whole.headers[0], concat({ftyp, moov}));
    EXPECT_EQ(whole.fragments, concat({moof, mdat}));

    // Every box header split across calls (5 bytes, then 3, and so on).
    Recorder pieces;
    // These pieces end at 5, 8, 9, 23 and so on up to 95. The ends at 5 and 58 fall inside the
    // headers of ftyp and moof, and 78, 83 and 91 all fall inside the 16-byte header of mdat.
    pieces.feed(stream, {5, 3, 1, 14, 5, 3, 19, 2, 6, 9, 11, 5, 8, 4});
    EXPECT_EQ(pieces.headers, whole.headers);
    EXPECT_EQ(pieces.fragments, whole.fragments);
}

TEST(FragmentSplitter, AnnouncesTheHeaderOnlyWhenMoovEndsAndCollectsASecondOneAfresh) {
    const auto ftyp = box("ftyp", {'i', 's', 'o', '6'});
    const auto moov = box("moov", Bytes(20, 7));
    Recorder recorder;
    recorder.feed(ftyp, {});
    EXPECT_TRUE(recorder.headers.empty());
    const auto moovBytes = moov;
    // All but the last byte of the moov: a header announced now would be one byte short.
    recorder.splitter.feed(moovBytes.data(), static_cast<std::int64_t>(moovBytes.size() - 1));
    EXPECT_TRUE(recorder.headers.empty());
    recorder.splitter.feed(moovBytes.data() + moovBytes.size() - 1, 1);
    ASSERT_EQ(recorder.headers.size(), 1u);
    recorder.feed(moov, {});
    ASSERT_EQ(recorder.headers.size(), 2u);
    // The second header is the moov alone. The collected bytes are cleared after each delivery, so
    // the earlier ftyp isn't put in front again.
    EXPECT_EQ(recorder.headers[1], moov);
}

TEST(FragmentSplitter, ABoxOfSizeZeroSwallowsTheRestInItsClass) {
    // A size of 0 means that the box runs to the end of the stream. The splitter then stops
    // looking for headers, and what it does with the box's type applies to everything that
    // follows.
    Bytes endless{0, 0, 0, 0, 'm', 'd', 'a', 't'};
    const auto tail = box("moof", Bytes(40, 5));  // inside the endless mdat: payload, not a box
    Recorder recorder;
    recorder.feed(concat({endless, tail}), {3});
    EXPECT_EQ(recorder.fragments, concat({endless, tail}));

    Bytes discarded{0, 0, 0, 0, 'u', 'u', 'i', 'd'};
    Recorder dropped;
    // The same tail after a box that is dropped: the 48 bytes that look like a moof vanish with
    // it, though a moof on its own would be passed on.
    dropped.feed(concat({discarded, tail}), {});
    EXPECT_TRUE(dropped.fragments.empty());
    EXPECT_TRUE(dropped.headers.empty());
}

TEST(FragmentSplitter, IgnoresEmptyFeeds) {
    Recorder recorder;
    recorder.splitter.feed(nullptr, 0);
    const std::uint8_t byte = 0;
    // A negative count has to be turned away before it becomes an unsigned size, where -4 would be
    // a huge length over a single byte.
    recorder.splitter.feed(&byte, -4);
    EXPECT_TRUE(recorder.headers.empty());
    EXPECT_TRUE(recorder.fragments.empty());
}

TEST(FragmentSplitter, SplitsAnFFmpegFragmentedStreamFedInUnevenPieces) {
    const auto fixture = varnu::testing::smallFMP4HLS();
    const auto init = readFile(fixture.initSegment);
    Bytes segments;
    for (const auto& segment : fixture.segments) {
        const auto bytes = readFile(segment);
        segments.insert(segments.end(), bytes.begin(), bytes.end());
    }
    const auto stream = concat({init, segments});
    // A fixed seed makes a failing round repeatable with the same standard library. The first ten
    // rounds use pieces of 1 to 16 bytes, which often cut through headers; the other ten go up to
    // 70000 and can span whole boxes.
    std::mt19937 random(17);
    for (int round = 0; round < 20; ++round) {
        std::vector<std::size_t> pieces;
        std::size_t used = 0;
        std::uniform_int_distribution<std::size_t> size(1, round < 10 ? 16 : 70000);
        // A piece is at most 70000 bytes, so stopping this far from the end keeps the sum within
        // the stream, as Recorder::feed requires. A stream no longer than that is fed in one call.
        while (used + 70000 < stream.size()) {
            pieces.push_back(size(random));
            used += pieces.back();
        }
        Recorder recorder;
        recorder.feed(stream, pieces);
        ASSERT_EQ(recorder.headers.size(), 1u) << "round " << round;
        EXPECT_EQ(recorder.headers[0], init) << "round " << round;
        // Equality with the joined segment files also shows that no box in them is dropped or
        // reordered.
        EXPECT_EQ(recorder.fragments, segments) << "round " << round;
    }
}

}  // namespace
}  // namespace fragment_splitter_tests
}  // namespace halvex
