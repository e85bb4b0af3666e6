#pragma once
// A bit reader over RBSP bytes (emulation prevention already removed): bits most significant first,
// Exp-Golomb codes, and a sticky failure once a read would run past the end, so a parser checks
// `failed()` once per structure. Used by the H.264 parameter-set reader and the ST 2094-40 reader.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "Platform/Foundation/ByteCursor.h"

namespace halvex {

class RBSPBitReader {
public:
    explicit RBSPBitReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    // n from 0 to 64; 0 and a failure afterwards when fewer than n bits are left.
    std::uint64_t readBits(unsigned n);
    bool readFlag() { return readBits(1) != 0; }
    void skipBits(unsigned n) { (void)readBits(n); }
    // ue(v): at most 31 leading zero bits (32 fail); value = bits + 2^zeros - 1.
    std::uint32_t readUE();
    // se(v) from a ue(v) code k: (k + 1) / 2 for odd k, -(k / 2) for even k.
    std::int64_t readSE();

    bool failed() const { return failed_; }
    std::size_t bitPosition() const { return position_; }
    std::size_t bitsLeft() const { return bytes_.size() * 8 - position_; }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t position_ = 0;
    bool failed_ = false;
};

// An SEI unit's payload as RBSP: 00 00 03 before 00..03 loses the 03; start-code emulation (00 00 00,
// 00 00 01, 00 00 02) or a trailing 00 00 03 makes the unit invalid.
std::optional<std::vector<std::uint8_t>> unescapeSEI(std::span<const std::uint8_t> payload);
// An SEI message's type or size: a run of 0xFF bytes, each adding 255, then a final byte.
std::uint64_t seiValue(platform::ByteCursor& messages);

}  // namespace halvex
