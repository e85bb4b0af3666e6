#pragma once
// Deterministic corruption of untrusted bytes for the parsers' hostile-input loops: one to three
// edits per call among bit flips, random bytes, truncation, deletion, insertion, runs of zero bytes
// (start-code emulation, long Exp-Golomb prefixes) and runs of 0xFF (every flag set, every count at
// its widest). Seed the generator with a constant so a failure replays.
#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace varnu::testing {

inline std::vector<std::uint8_t> corruptBytes(std::vector<std::uint8_t> bytes, std::mt19937& random) {
    std::uniform_int_distribution<int> kind(0, 6);
    const auto at = [&](std::size_t size) {
        return std::uniform_int_distribution<std::size_t>(0, size ? size - 1 : 0)(random);
    };
    const int edits = 1 + static_cast<int>(random() % 3);
    for (int e = 0; e < edits && !bytes.empty(); ++e) {
        switch (kind(random)) {
            case 0: bytes[at(bytes.size())] ^= static_cast<std::uint8_t>(1u << (random() % 8)); break;
            case 1: bytes[at(bytes.size())] = static_cast<std::uint8_t>(random()); break;
            case 2: bytes.resize(at(bytes.size())); break;
            case 3: bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(at(bytes.size()))); break;
            case 4:
                bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at(bytes.size())), static_cast<std::uint8_t>(random()));
                break;
            default: {
                const auto start = at(bytes.size());
                const auto length = std::min<std::size_t>(bytes.size() - start, 1 + random() % 8);
                std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(start), length, kind(random) % 2 ? 0x00 : 0xFF);
                break;
            }
        }
    }
    return bytes;
}

}  // namespace varnu::testing
