#pragma once
// ByteCursor: the one way this system reads untrusted binary structures (disc images, IFO, MPLS,
// ID3 tags, segment heads, boxes). A cursor is a position over a borrowed byte range with a tag
// naming the structure it reads; every read is checked against the range and advances; a read past
// the end throws ByteCursorError naming the tag path and the absolute offset, never touches a byte
// outside the range, and leaves the cursor where it was. Parsers read like box readers:
//
//     platform::ByteCursor file(bytes, "MPLS");
//     file.seek(8);
//     auto list = file.subFrom("PlayList", file.be32());      // "MPLS PlayList"
//     list.skip(6);
//     for (auto count = list.be16(); count > 0; --count) {
//         auto item = list.sub("PlayItem", list.be16());       // bounded by the item's own length
//         ...
//     }
//
// Sub-cursors share the bytes (no copies, no allocation) and report offsets in the outermost
// cursor's terms (its `baseOffset`, for example a sector's position in the image, plus the position
// inside). The bytes must outlive the cursor and every sub-cursor and span taken from it; so must
// the tags, which are kept as views: string literals, or views into the bytes being read (a box's
// four-character code). A value type: copy it to keep a position; one cursor is used by one thread
// at a time.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "Platform/Foundation/ByteCursorError.h"

namespace platform {

class ByteCursor {
public:
    // Tag paths keep this many levels; deeper sub-cursors replace the last level.
    static constexpr std::size_t maximumTagDepth = 8;

    // A cursor at position 0 over `bytes`. `baseOffset` is the absolute offset of bytes[0] in
    // whatever the bytes were read from; errors and absoluteOffset() add it.
    ByteCursor(std::span<const std::uint8_t> bytes, std::string_view tag, std::uint64_t baseOffset = 0)
        : bytes_(bytes), base_(baseOffset) {
        tags_[0] = tag;
    }

    // The tag path: the root's tag, then each sub-cursor's tag after a space ("MPLS PlayItem STN").
    std::string tag() const;
    std::size_t size() const noexcept { return bytes_.size(); }
    std::size_t position() const noexcept { return position_; }
    std::size_t remaining() const noexcept { return bytes_.size() - position_; }
    bool atEnd() const noexcept { return position_ == bytes_.size(); }
    // base + position: where the next read starts, in the outermost cursor's offsets.
    std::uint64_t absoluteOffset() const noexcept { return base_ + position_; }

    // Queries that never throw and never move, for optional parts and magic numbers.
    bool has(std::size_t count) const noexcept { return count <= remaining(); }
    bool contains(std::size_t offset, std::size_t length) const noexcept {
        return offset <= bytes_.size() && length <= bytes_.size() - offset;
    }
    // Whether the next bytes are exactly `expected` (false when fewer remain).
    bool peekEquals(std::string_view expected) const noexcept {
        if (!has(expected.size())) return false;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            if (bytes_[position_ + i] != static_cast<std::uint8_t>(expected[i])) return false;
        }
        return true;
    }

    // Integers, advancing by their width.
    std::uint8_t u8() { return take(1)[0]; }
    std::uint16_t be16() { return static_cast<std::uint16_t>(bigEndian(take(2))); }
    std::uint32_t be24() { return static_cast<std::uint32_t>(bigEndian(take(3))); }
    std::uint32_t be32() { return static_cast<std::uint32_t>(bigEndian(take(4))); }
    std::uint64_t be64() { return bigEndian(take(8)); }
    std::uint16_t le16() { return static_cast<std::uint16_t>(littleEndian(take(2))); }
    std::uint32_t le24() { return static_cast<std::uint32_t>(littleEndian(take(3))); }
    std::uint32_t le32() { return static_cast<std::uint32_t>(littleEndian(take(4))); }
    std::uint64_t le64() { return littleEndian(take(8)); }
    // An unsigned integer of `width` bytes (1 to 8; 40- and 48-bit fields), most or least
    // significant byte first. A width outside 1..8 is a programming error and throws
    // std::invalid_argument.
    std::uint64_t beUInt(std::size_t width) { return bigEndian(take(checkedWidth(width))); }
    std::uint64_t leUInt(std::size_t width) { return littleEndian(take(checkedWidth(width))); }

    // The next `count` bytes as a view into the range.
    std::span<const std::uint8_t> bytes(std::size_t count) { return take(count); }
    // A fixed-size text field: the next `count` bytes as they are (no decoding, NULs kept).
    std::string string(std::size_t count) {
        const auto field = take(count);
        return std::string(reinterpret_cast<const char*>(field.data()), field.size());
    }

    void skip(std::size_t count) {
        if (!has(count)) fail(ByteCursorError::Operation::skip, position_, count);
        position_ += count;
    }
    // Moves to `offset` from the start of this cursor's range; the end itself is allowed.
    void seek(std::size_t offset) {
        if (offset > bytes_.size()) fail(ByteCursorError::Operation::seek, offset, 0);
        position_ = offset;
    }

    // A cursor over the next `length` bytes, tagged "<this tag path> <tag>"; this cursor moves past
    // them.
    ByteCursor sub(std::string_view tag, std::size_t length) {
        if (!has(length)) fail(ByteCursorError::Operation::range, position_, length);
        ByteCursor child = childAt(tag, position_, length);
        position_ += length;
        return child;
    }
    // A cursor over [offset, offset + length) of this range; this cursor does not move.
    ByteCursor subAt(std::string_view tag, std::size_t offset, std::size_t length) const {
        if (!contains(offset, length)) fail(ByteCursorError::Operation::range, offset, length);
        return childAt(tag, offset, length);
    }
    // A cursor over [offset, end) of this range; this cursor does not move.
    ByteCursor subFrom(std::string_view tag, std::size_t offset) const {
        if (offset > bytes_.size()) fail(ByteCursorError::Operation::range, offset, 0);
        return childAt(tag, offset, bytes_.size() - offset);
    }

    // The whole range and the unread part of it.
    std::span<const std::uint8_t> data() const noexcept { return bytes_; }
    std::span<const std::uint8_t> unread() const noexcept { return bytes_.subspan(position_); }

private:
    std::span<const std::uint8_t> take(std::size_t count) {
        if (!has(count)) fail(ByteCursorError::Operation::read, position_, count);
        const auto field = bytes_.subspan(position_, count);
        position_ += count;
        return field;
    }
    static std::uint64_t bigEndian(std::span<const std::uint8_t> field) noexcept {
        std::uint64_t value = 0;
        for (auto b : field) value = (value << 8) | b;
        return value;
    }
    static std::uint64_t littleEndian(std::span<const std::uint8_t> field) noexcept {
        std::uint64_t value = 0;
        for (std::size_t i = field.size(); i > 0; --i) value = (value << 8) | field[i - 1];
        return value;
    }
    ByteCursor childAt(std::string_view tag, std::size_t offset, std::size_t length) const {
        ByteCursor child(bytes_.subspan(offset, length), tags_, depth_, base_ + offset);
        if (child.depth_ < maximumTagDepth) ++child.depth_;
        child.tags_[child.depth_ - 1] = tag;
        return child;
    }
    ByteCursor(std::span<const std::uint8_t> bytes, const std::array<std::string_view, maximumTagDepth>& tags,
               std::size_t depth, std::uint64_t baseOffset)
        : bytes_(bytes), tags_(tags), depth_(depth), base_(baseOffset) {}
    static std::size_t checkedWidth(std::size_t width);
    [[noreturn]] void fail(ByteCursorError::Operation operation, std::size_t offset, std::size_t count) const;

    std::span<const std::uint8_t> bytes_;
    std::array<std::string_view, maximumTagDepth> tags_{};  // the path, root first; depth_ of them used
    std::size_t depth_ = 1;
    std::uint64_t base_ = 0;
    std::size_t position_ = 0;
};

}  // namespace platform
