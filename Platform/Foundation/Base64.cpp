/*
 * Maps three bytes to four six-bit characters and back. The encoder indexes the alphabet; the
 * decoder uses the inverse table, built at compile time, where one lookup rejects any character
 * outside the alphabet. Both gather a group's bits in a 32-bit word and finish a short last group
 * after the loop.
 */
#include "Platform/Foundation/Base64.h"

#include <array>

namespace platform {

namespace {

constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t invalid = 0xff;

constexpr std::array<std::uint8_t, 256> makeTable() {
    std::array<std::uint8_t, 256> table{};
    for (auto& entry : table) entry = invalid;
    for (std::size_t i = 0; i < alphabet.size(); ++i) table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
    return table;
}

constexpr std::array<std::uint8_t, 256> table = makeTable();

}  // namespace

std::string base64Encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Adding to i, rather than subtracting from size(), avoids an unsigned wrap for inputs shorter
    // than two bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        std::uint32_t n = (std::uint32_t(bytes[i]) << 16) | (std::uint32_t(bytes[i + 1]) << 8) | bytes[i + 2];
        for (int shift : {18, 12, 6, 0}) out += alphabet[(n >> shift) & 63];
    }
    if (std::size_t rest = bytes.size() - i; rest > 0) {
        // Missing bytes count as zero bits: the single byte 77 gives indices 19 and 16, so "TQ==".
        std::uint32_t n = std::uint32_t(bytes[i]) << 16;
        if (rest == 2) n |= std::uint32_t(bytes[i + 1]) << 8;
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += rest == 2 ? alphabet[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::optional<Data> base64Decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    // At most two '=' are taken off; any other stays in the body, where the table refuses it.
    if (!text.empty() && text.back() == '=') padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
    Data out;
    out.reserve(text.size() / 4 * 3);
    const std::size_t body = text.size() - padding;
    std::uint32_t n = 0;
    int filled = 0;
    for (std::size_t i = 0; i < body; ++i) {
        std::uint8_t value = table[static_cast<unsigned char>(text[i])];
        if (value == invalid) return std::nullopt;
        n = (n << 6) | value;
        if (++filled == 4) {
            out.push_back(static_cast<std::uint8_t>(n >> 16));
            out.push_back(static_cast<std::uint8_t>(n >> 8));
            out.push_back(static_cast<std::uint8_t>(n));
            n = 0;
            filled = 0;
        }
    }
    // One leftover character cannot occur, since the length is a multiple of 4 and padding at most
    // 2. Two carry 12 bits, of which 4 are dropped: "TQ" gives 1232, and 1232 >> 4 is 77.
    if (filled == 2) {
        out.push_back(static_cast<std::uint8_t>(n >> 4));
    } else if (filled == 3) {
        out.push_back(static_cast<std::uint8_t>(n >> 10));
        out.push_back(static_cast<std::uint8_t>(n >> 2));
    }
    return out;
}

}  // namespace platform
