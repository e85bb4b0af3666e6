/*
 * Holds the failure side of the cursor, apart from the inline reads. A failed bounds check calls
 * fail(), which joins the tags into a path, makes the offsets absolute and throws an error whose
 * text describe() composes.
 */
#include "Platform/Foundation/ByteCursor.h"

#include <stdexcept>

namespace platform {
namespace {

std::string describe(const std::string& structure, ByteCursorError::Operation operation, std::uint64_t offset,
                     std::uint64_t count, std::uint64_t end) {
    const std::string where = " at offset " + std::to_string(offset) + " past end " + std::to_string(end);
    const std::string bytes = std::to_string(count) + (count == 1 ? " byte" : " bytes");
    std::string text = structure.empty() ? std::string("bytes") : structure;
    switch (operation) {
        case ByteCursorError::Operation::read: return text + ": read of " + bytes + where;
        case ByteCursorError::Operation::skip: return text + ": skip of " + bytes + where;
        case ByteCursorError::Operation::range: return text + ": range of " + bytes + where;
        case ByteCursorError::Operation::seek:
            return text + ": seek to offset " + std::to_string(offset) + " past end " + std::to_string(end);
    }
    return text + where;
}

}  // namespace

// The base class is initialised first, so describe() reads `structure` before it is moved into the
// member.
ByteCursorError::ByteCursorError(std::string structure, Operation operation, std::uint64_t offset, std::uint64_t count,
                                 std::uint64_t end)
    : Error(describe(structure, operation, offset, count, end)),
      structure_(std::move(structure)),
      operation_(operation),
      offset_(offset),
      count_(count),
      end_(end) {}

// Width 0 would yield 0 without reading, and more than 8 bytes would shift the leading ones out of
// the 64-bit result.
std::size_t ByteCursor::checkedWidth(std::size_t width) {
    if (width < 1 || width > 8) throw std::invalid_argument("ByteCursor: integer width " + std::to_string(width));
    return width;
}

std::string ByteCursor::tag() const {
    std::string path;
    for (std::size_t i = 0; i < depth_; ++i) {
        // Empty tags add no stray space; if all are empty, describe() writes "bytes" instead.
        if (tags_[i].empty()) continue;
        if (!path.empty()) path += ' ';
        path.append(tags_[i]);
    }
    return path;
}

// With base 2048 and a 12-byte range, a 4-byte read at position 10 reports offset 2058 past end
// 2060.
void ByteCursor::fail(ByteCursorError::Operation operation, std::size_t offset, std::size_t count) const {
    throw ByteCursorError(tag(), operation, base_ + offset, count, base_ + bytes_.size());
}

}  // namespace platform
