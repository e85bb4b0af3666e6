/*
 * Checks two readers of local bytes, one over a vector in memory and one over a file on disk,
 * against the read and seek calls they share. Their test data holds each byte's own offset, so the
 * first byte of a read shows where the reader stood. The two differ past the end: the memory
 * reader clamps a seek to its size, the file reader goes there and then reads 0 bytes. The file
 * tests also cover what is tied to an open file: its size, its identity and the state after close.
 */
#include "HalvexEngine/io/DataIOReader.h"
#include "HalvexEngine/io/FileIOReader.h"

#include <gtest/gtest.h>

#include <fstream>
#include <numeric>

#include <sys/stat.h>

#include "tests/support/core/TestEnvironment.h"

extern "C" {
#include <libavformat/avio.h>
}

namespace halvex::local_readers_tests {
namespace {

// The count wraps after 255, so a value names a single offset only in data of up to 256 bytes; the
// largest here is 100.
std::vector<std::uint8_t> bytes(std::size_t n) {
    std::vector<std::uint8_t> out(n);
    std::iota(out.begin(), out.end(), 0);
    return out;
}

TEST(DataIOReaderTest, ReadsAndClampsSeeksPastTheEnd) {
    DataIOReader reader(bytes(10));
    std::uint8_t buffer[16];
    EXPECT_EQ(reader.read(buffer, 4), 4);
    EXPECT_EQ(buffer[3], 3);
    // The position after the first read is 4, so 2 further on is 6, and only 4 of the 16 bytes
    // asked for are left.
    EXPECT_EQ(reader.seek(2, IOReader::seekCur), 6);
    EXPECT_EQ(reader.read(buffer, 16), 4);
    EXPECT_EQ(buffer[0], 6);
    EXPECT_EQ(reader.seek(20, IOReader::seekSet), 10);
    EXPECT_EQ(reader.read(buffer, 1), 0);
    EXPECT_EQ(reader.seek(-3, IOReader::seekEnd), 7);
    EXPECT_EQ(reader.seek(-1, IOReader::seekSet), -1);
    EXPECT_EQ(reader.read(buffer, 1), 1);
    EXPECT_EQ(buffer[0], 7);  // the failed seek left the position alone
    // This whence asks for the size: the answer is 10 although the position is 8.
    EXPECT_EQ(reader.seek(0, AVSEEK_SIZE), 10);
}

// A bad argument gives -1, which keeps it apart from the 0 that means the end of the data.
TEST(DataIOReaderTest, RefusesBadArgumentsAndForeignWhence) {
    DataIOReader reader(bytes(10));
    std::uint8_t buffer[1];
    EXPECT_EQ(reader.read(nullptr, 1), -1);
    EXPECT_EQ(reader.read(buffer, 0), -1);
    EXPECT_EQ(reader.seek(0, AVSEEK_FORCE), -1);
    EXPECT_EQ(reader.seek(0, AVSEEK_FORCE | SEEK_SET), -1);
    EXPECT_FALSE(reader.makeIndependentReader());
    EXPECT_TRUE(reader.discImageProbeEnabled());
}

class FileIOReaderTest : public ::testing::Test {
protected:
    // The stream is closed, and so flushed, when this returns; a reader opened on the path finds
    // all n bytes.
    std::filesystem::path write(const std::string& name, std::size_t n) {
        auto path = scratch_ / name;
        std::ofstream out(path, std::ios::binary);
        auto data = bytes(n);
        out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
        return path;
    }
    varnu::testing::ScratchDirectory scratch_{"file-io-reader"};
};

TEST_F(FileIOReaderTest, ReadsSeeksAndReportsItsFixedSize) {
    auto path = write("a.bin", 100);
    auto reader = FileIOReader::open(path);
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->seek(0, AVSEEK_SIZE), 100);
    std::uint8_t buffer[64];
    // 10 before the end of 100 is 90, so the read of 64 comes back short with the last 10 bytes.
    EXPECT_EQ(reader->seek(-10, IOReader::seekEnd), 90);
    EXPECT_EQ(reader->read(buffer, 64), 10);
    EXPECT_EQ(buffer[0], 90);
    EXPECT_EQ(reader->read(buffer, 64), 0);
    EXPECT_EQ(reader->seek(-50, IOReader::seekCur), 50);
    EXPECT_EQ(reader->seek(500, IOReader::seekSet), 500);  // past the end is allowed
    EXPECT_EQ(reader->read(buffer, 8), 0);
    // From 500 back by 600 would be -100, and a target before the start fails.
    EXPECT_EQ(reader->seek(-600, IOReader::seekCur), -1);
    EXPECT_EQ(reader->seek(0, AVSEEK_FORCE), -1);
    EXPECT_EQ(reader->read(buffer, 0), -1);

    {
        // The block closes the stream, so the 10 new bytes are in the file before the size is
        // asked again. The answer stays 100, the size at opening.
        std::ofstream grow(path, std::ios::binary | std::ios::app);
        grow << "more bytes";
    }
    EXPECT_EQ(reader->seek(0, AVSEEK_SIZE), 100);
    reader->close();
    EXPECT_EQ(reader->read(buffer, 1), -1);
}

TEST_F(FileIOReaderTest, IndependentReaderHasItsOwnPosition) {
    auto reader = FileIOReader::open(write("b.bin", 20));
    ASSERT_TRUE(reader);
    std::uint8_t buffer[4];
    ASSERT_EQ(reader->read(buffer, 4), 4);
    // The new reader starts at 0 while the first goes on at 4. If the two shared one file offset,
    // the first check would read a 4.
    auto other = reader->makeIndependentReader();
    ASSERT_TRUE(other);
    ASSERT_EQ(other->read(buffer, 1), 1);
    EXPECT_EQ(buffer[0], 0);
    ASSERT_EQ(reader->read(buffer, 1), 1);
    EXPECT_EQ(buffer[0], 4);
}

TEST_F(FileIOReaderTest, IdentityNamesTheOpenFileAndItsVersion) {
    auto path = write("d.bin", 8);
    auto reader = FileIOReader::open(path);
    ASSERT_TRUE(reader);
    const auto identity = reader->fileIdentity();
    ASSERT_TRUE(identity);
    struct stat attributes {};
    ASSERT_EQ(::stat(path.c_str(), &attributes), 0);
    EXPECT_EQ(identity->inode, static_cast<std::uint64_t>(attributes.st_ino));
    EXPECT_EQ(identity->device, static_cast<std::uint64_t>(attributes.st_dev));

    // Another file renamed over the path: the open reader still names the file it reads.
    auto replacement = write("e.bin", 8);
    // After the rename the path leads to the other file, so an identity looked up by path would
    // change here.
    std::filesystem::rename(replacement, path);
    EXPECT_EQ(reader->fileIdentity(), identity);
    EXPECT_NE(FileIOReader::open(path)->fileIdentity()->inode, identity->inode);

    // The same file modified: a new modification time.
    std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + std::chrono::seconds(5));
    auto reopened = FileIOReader::open(path);
    EXPECT_NE(reopened->fileIdentity()->modificationNanoseconds, identity->modificationNanoseconds);
    reader->close();
    EXPECT_FALSE(reader->fileIdentity());
    EXPECT_FALSE(DataIOReader(bytes(4)).fileIdentity());
}

TEST_F(FileIOReaderTest, MissingFileGivesNothing) {
    EXPECT_FALSE(FileIOReader::open(scratch_ / "missing.bin"));
}

TEST_F(FileIOReaderTest, OpensFileURLsOnly) {
    // The space in the name makes the path pass through URL escaping and back.
    auto path = write("c d.bin", 3);
    auto reader = FileIOReader::open(platform::URL::fileURL(path));
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->size(), 3);
    EXPECT_FALSE(FileIOReader::open(*platform::URL::parse("https://example.com/c.bin")));
}

}  // namespace
}  // namespace halvex::local_readers_tests
