#include "HalvexEngine/remux/repair/RBSPBitReader.h"

namespace halvex {

std::uint64_t RBSPBitReader::readBits(unsigned n) {
    if (failed_) return 0;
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
        if (++zeros >= 32) {
            failed_ = true;
            return 0;
        }
    }
    const auto suffix = readBits(zeros);
    if (failed_) return 0;
    return static_cast<std::uint32_t>((std::uint64_t{1} << zeros) - 1 + suffix);
}

std::int64_t RBSPBitReader::readSE() {
    const std::uint64_t k = readUE();
    return (k & 1u) ? static_cast<std::int64_t>((k + 1) / 2) : -static_cast<std::int64_t>(k / 2);
}

}  // namespace halvex
