#pragma once
// A small MSB-first bit writer with Exp-Golomb codes, for building parameter sets and metadata
// payloads in the suites, plus NAL escaping. Header-only test helper.
#include <cstdint>
#include <vector>

namespace varnu::testing {

class BitWriter {
public:
    BitWriter& bits(std::uint64_t value, int count) {
        for (int i = count - 1; i >= 0; --i) bit(((value >> i) & 1u) != 0);
        return *this;
    }
    BitWriter& bit(bool b) {
        if (used_ % 8 == 0) bytes_.push_back(0);
        if (b) bytes_.back() |= static_cast<std::uint8_t>(0x80u >> (used_ % 8));
        ++used_;
        return *this;
    }
    BitWriter& ue(std::uint64_t value) {
        const std::uint64_t code = value + 1;
        int length = 0;
        while ((code >> (length + 1)) != 0) ++length;
        bits(0, length);
        return bits(code, length + 1);
    }
    BitWriter& se(std::int64_t value) {
        return ue(value > 0 ? static_cast<std::uint64_t>(2 * value - 1) : static_cast<std::uint64_t>(-2 * value));
    }
    // rbsp_stop_one_bit and zero alignment.
    BitWriter& trailing() {
        bit(true);
        while (used_ % 8 != 0) bit(false);
        return *this;
    }
    BitWriter& alignZero() {
        while (used_ % 8 != 0) bit(false);
        return *this;
    }
    std::size_t bitCount() const { return used_; }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t used_ = 0;
};

// Emulation prevention: 03 after two zero bytes before any byte of 03 or less.
inline std::vector<std::uint8_t> escapeNAL(const std::vector<std::uint8_t>& rbsp) {
    std::vector<std::uint8_t> out;
    int zeros = 0;
    for (auto byte : rbsp) {
        if (zeros >= 2 && byte <= 3) {
            out.push_back(3);
            zeros = 0;
        }
        out.push_back(byte);
        zeros = byte == 0 ? zeros + 1 : 0;
    }
    return out;
}

}  // namespace varnu::testing
