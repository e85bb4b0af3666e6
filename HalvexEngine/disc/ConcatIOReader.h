#pragma once
// Presents a list of byte ranges of one disc image as one continuous, seekable byte stream: the
// VOB files of a DVD title set, or the extents of a Blu-ray title's stream files, so the demuxer
// reads a title as a single MPEG program or transport stream file. Ranges marked zero-fill
// (allocated but not recorded on the image) read as zeros.
//
// Owned by whoever made it (the demuxer for a title, a recognition step for a small file); the
// base reader is shared and stays open after this one closes. read and seek take the reader's
// lock, so one instance may be driven from several threads, one call at a time; cancel() and the
// size query take no lock. Two instances over the same base do not coordinate: each seeks the base
// before every piece it reads.
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "HalvexEngine/disc/DiscExtent.h"
#include "HalvexEngine/io/IOReader.h"

namespace halvex {

class ConcatIOReader final : public IOReader {
public:
    using Extent = DiscExtent;

    // Keeps the base and a copy of the extents; starts at position 0. Negative lengths count as 0;
    // extents that would carry the total past the largest 64-bit size are dropped.
    ConcatIOReader(std::shared_ptr<IOReader> base, std::vector<Extent> extents);

    // Bytes copied, 0 at the end, -1 for a null buffer, a size below 1, or a base failure before
    // any byte of this call was delivered. A base failure after earlier extents delivered bytes
    // returns those bytes (the failing extent is read again by the next call). A base that ends
    // early (read 0) stops the call with what it delivered.
    std::int32_t read(std::uint8_t* buffer, std::int32_t size) override;
    // seekSet / seekCur / seekEnd: the new position, clamped to the total length; -1 for a
    // negative target (position unchanged) or any other whence. seekSize: the total length.
    std::int64_t seek(std::int64_t offset, std::int32_t whence) override;
    // Does nothing: the base belongs to its owner.
    void close() override {}
    // Passed on to the base without the lock, to wake a read blocked inside it.
    void cancel() override;
    // A new reader over the base's independent reader with the same extents, at 0; nullptr when
    // the base cannot make one.
    std::shared_ptr<IOReader> makeIndependentReader() override;

    std::int64_t totalLength() const { return totalLength_; }
    const std::vector<Extent>& extents() const { return extents_; }
    const std::shared_ptr<IOReader>& base() const { return base_; }

private:
    const std::shared_ptr<IOReader> base_;
    std::vector<Extent> extents_;
    std::int64_t totalLength_ = 0;
    std::int64_t position_ = 0;
    std::mutex lock_;
};

}  // namespace halvex
