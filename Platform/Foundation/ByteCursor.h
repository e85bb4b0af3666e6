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
// Sub-cursors share the bytes (no copies) and report offsets in the outermost cursor's terms
// (its `baseOffset`, for example a sector's position in the image, plus the position inside).
// The bytes must outlive the cursor and every sub-cursor and span taken from it. A value type:
// copy it to keep a position; one cursor is used by one thread at a time.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "Platform/Foundation/ByteCursorError.h"

namespace platform {

class ByteCursor {
public:
    // A cursor at position 0 over `bytes`. `baseOffset` is the absolute offset of bytes[0] in
    // whatever the bytes were read from; errors and absoluteOffset() add it.
    ByteCursor(std::span<const std::uint8_t> bytes, std::string tag, std::uint64_t baseOffset = 0)
        : bytes_(bytes), tag_(std::move(tag)), base_(baseOffset) {}

    // The tag path: the root's tag, then each sub-cursor's tag after a space.
    const std::string& tag() const noexcept { return tag_; }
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
    std::uint8_t u8() { return static_cast<std::uint8_t>(take(1)[0]); }
    std::uint16_t be16() { return static_cast<std::uint16_t>(beUInt(2)); }
    std::uint32_t be24() { return static_cast<std::uint32_t>(beUInt(3)); }
    std::uint32_t be32() { return static_cast<std::uint32_t>(beUInt(4)); }
    std::uint64_t be64() { return beUInt(8); }
    std::uint16_t le16() { return static_cast<std::uint16_t>(leUInt(2)); }
    std::uint32_t le24() { return static_cast<std::uint32_t>(leUInt(3)); }
    std::uint32_t le32() { return static_cast<std::uint32_t>(leUInt(4)); }
    std::uint64_t le64() { return leUInt(8); }
    // An unsigned integer of `width` bytes (1 to 8; 40- and 48-bit fields), most or least
    // significant byte first. A width outside 1..8 is a programming error and throws
    // std::invalid_argument.
    std::uint64_t beUInt(std::size_t width) {
        const auto field = take(checkedWidth(width));
        std::uint64_t value = 0;
        for (auto b : field) value = (value << 8) | b;
        return value;
    }
    std::uint64_t leUInt(std::size_t width) {
        const auto field = take(checkedWidth(width));
        std::uint64_t value = 0;
        for (std::size_t i = field.size(); i > 0; --i) value = (value << 8) | field[i - 1];
        return value;
    }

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

    // A cursor over the next `length` bytes, tagged "<this tag> <tag>"; this cursor moves past them.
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
    ByteCursor childAt(std::string_view tag, std::size_t offset, std::size_t length) const {
        std::string path;
        path.reserve(tag_.size() + 1 + tag.size());
        path.append(tag_).append(tag_.empty() ? "" : " ").append(tag);
        return ByteCursor(bytes_.subspan(offset, length), std::move(path), base_ + offset);
    }
    static std::size_t checkedWidth(std::size_t width);
    [[noreturn]] void fail(ByteCursorError::Operation operation, std::size_t offset, std::size_t count) const;

    std::span<const std::uint8_t> bytes_;
    std::string tag_;
    std::uint64_t base_ = 0;
    std::size_t position_ = 0;
};

}  // namespace platform
