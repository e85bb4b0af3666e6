#pragma once
// An IOReader over an immutable in-memory byte buffer. Owned by its creator; read and seek are safe
// against each other (one lock over the position). close() does nothing; the interface defaults
// apply to cancel, independent readers and disc recognition.
#include <mutex>
#include <vector>

#include "HalvexEngine/io/IOReader.h"

namespace halvex {

class DataIOReader final : public IOReader {
public:
    explicit DataIOReader(std::vector<std::uint8_t> data) : data_(std::move(data)) {}

    std::int32_t read(std::uint8_t* buffer, std::int32_t size) override;
    // Seeking past the end clamps to the end; a negative target fails and leaves the position.
    std::int64_t seek(std::int64_t offset, std::int32_t whence) override;
    void close() override {}

    const std::vector<std::uint8_t>& data() const { return data_; }

private:
    const std::vector<std::uint8_t> data_;
    std::int64_t position_ = 0;
    std::mutex lock_;
};

}  // namespace halvex
