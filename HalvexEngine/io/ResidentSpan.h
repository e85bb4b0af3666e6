#pragma once
// Source bytes held in memory at a known offset: the head and the tail of a prewarmed source, and
// the HTTP byte source's retained head and tail. The bytes are immutable shared storage, so copies
// of a span cost no byte copying and are read without locks. A plain value; any thread.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace halvex {

struct ResidentSpan {
    using Bytes = std::vector<std::uint8_t>;

    std::int64_t start = 0;
    std::shared_ptr<const Bytes> bytes = std::make_shared<const Bytes>();

    ResidentSpan() = default;
    ResidentSpan(std::int64_t start, Bytes data)
        : start(start), bytes(std::make_shared<const Bytes>(std::move(data))) {}

    const Bytes& data() const { return *bytes; }
    std::int64_t length() const { return static_cast<std::int64_t>(bytes->size()); }
    std::int64_t end() const { return start + length(); }
    bool isEmpty() const { return bytes->empty(); }

    // Copies min(count, end - offset) bytes at the absolute source offset into `into`; nothing when
    // count <= 0 or the offset lies outside [start, end).
    std::optional<std::int64_t> copyBytes(std::uint8_t* into, std::int64_t count, std::int64_t offset) const {
        if (count <= 0 || offset < start || offset >= end()) return std::nullopt;
        const std::int64_t n = std::min(length() - (offset - start), count);
        std::memcpy(into, bytes->data() + (offset - start), static_cast<std::size_t>(n));
        return n;
    }

    bool operator==(const ResidentSpan& other) const { return start == other.start && *bytes == *other.bytes; }
};

}  // namespace halvex
