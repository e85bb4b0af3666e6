/*
 * Reads bit fields and Exp-Golomb codes from a byte span, and holds two helpers for SEI bytes: one
 * removes emulation prevention, the other reads a type or size. The reader methods all go through
 * readBits, so its failure flag covers them too.
 */
#include "HalvexEngine/remux/repair/RBSPBitReader.h"

namespace halvex {

std::uint64_t RBSPBitReader::readBits(unsigned n) {
    if (failed_) return 0;
    // Tested before a bit is consumed, so a failed read leaves position_ where it was.
    if (n > 64 || n > bitsLeft()) {
        failed_ = true;
        return 0;
    }
    std::uint64_t value = 0;
    for (unsigned i = 0; i < n; ++i, ++position_) {
        value = (value << 1) | ((bytes_[position_ >> 3] >> (7 - (position_ & 7))) & 1u);
    }
    return value;
}

std::uint32_t RBSPBitReader::readUE() {
    unsigned zeros = 0;
    while (true) {
        const auto bit = readBits(1);
        if (failed_) return 0;
        if (bit) break;
        // With at most 31 zeros the largest result is 2^32 - 2, which still fits the return type.
        if (++zeros >= 32) {
            failed_ = true;
            return 0;
        }
    }
    const auto suffix = readBits(zeros);
    if (failed_) return 0;
    // Bits 00101: two zeros, suffix 01, so 4 - 1 + 1 = 4.
    return static_cast<std::uint32_t>((std::uint64_t{1} << zeros) - 1 + suffix);
}

std::int64_t RBSPBitReader::readSE() {
    const std::uint64_t k = readUE();
    return (k & 1u) ? static_cast<std::int64_t>((k + 1) / 2) : -static_cast<std::int64_t>(k / 2);
}

std::optional<std::vector<std::uint8_t>> unescapeSEI(std::span<const std::uint8_t> payload) {
    std::vector<std::uint8_t> out;
    out.reserve(payload.size());
    int zeros = 0;
    for (std::size_t i = 0; i < payload.size(); ++i) {
        const std::uint8_t byte = payload[i];
        if (zeros >= 2) {
            if (byte <= 0x02) return std::nullopt;
            if (byte == 0x03) {
                if (i + 1 == payload.size()) return std::nullopt;
                // 00 00 03 04 keeps its 03.
                if (payload[i + 1] <= 0x03) {
                    zeros = 0;
                    continue;
                }
            }
        }
        out.push_back(byte);
        zeros = byte == 0 ? zeros + 1 : 0;
    }
    return out;
}

std::uint64_t seiValue(platform::ByteCursor& messages) {
    std::uint64_t value = 0;
    std::uint8_t byte = messages.u8();
    // FF FF 05 gives 255 + 255 + 5 = 515.
    for (; byte == 0xFF; byte = messages.u8()) value += 0xFF;
    return value + byte;
}

}  // namespace halvex
