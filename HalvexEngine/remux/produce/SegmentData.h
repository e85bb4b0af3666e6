#pragma once
// The bytes of one init or media segment as the cache and the providers hand them to the loopback
// server: either a read-only memory map of a segment file (serving it neither copies it into memory
// nor keeps a second copy) or an owned buffer. Immutable and cheap to copy (shared); any thread.
// A mapped segment stays readable after its file is evicted or replaced: the map keeps the pages.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace halvex {

class SegmentData {
public:
    SegmentData();  // empty
    explicit SegmentData(std::vector<std::uint8_t> bytes);
    explicit SegmentData(const std::string& bytes);

    // The whole file mapped read-only (an empty file gives empty data). Nothing when the file
    // cannot be opened, read or mapped; `error` then says why.
    static std::optional<SegmentData> mapFile(const std::filesystem::path& file, std::string& error);

    const std::uint8_t* data() const;
    std::size_t size() const;
    bool empty() const { return size() == 0; }
    std::span<const std::uint8_t> bytes() const { return {data(), size()}; }
    std::vector<std::uint8_t> copy() const { return {data(), data() + size()}; }
    // Lets the whole pages of bytes [offset, offset + length) leave the process's memory once a
    // reader is done with them (a server that has sent them): a mapped segment reads them from its
    // file again if they are touched later, the same bytes; an owned buffer keeps them. Without it
    // a mapped segment being sent counts whole in the process's resident memory until its last
    // holder lets it go.
    void releaseResident(std::size_t offset, std::size_t length) const;

    bool operator==(const SegmentData& other) const;

    class Storage;

private:
    explicit SegmentData(std::shared_ptr<const Storage> storage);
    std::shared_ptr<const Storage> storage_;
};

}  // namespace halvex
