#pragma once
// Private to the remux library (it carries FFmpeg's AVDynamicHDRPlus): our reader of SMPTE ST 2094-40
// dynamic metadata (HDR10+, application 4) as ITU-T T.35 user data carries it, since FFmpeg 5.1 has
// no public T.35 parser. The parsed values use FFmpeg's structure with fixed denominators (window
// geometry and the targeted luminance as integers, maxSCL/average/percentiles in 1/100000, the bright
// fraction in 1/1000, peak luminance matrices in 1/15, knee points in 1/4095, Bezier anchors in
// 1/1023, saturation weight in 1/8), the way FFmpeg's own parser fills it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

extern "C" {
#include <libavutil/hdr_dynamic_metadata.h>
}

namespace halvex::st2094_40 {

// The six bytes that open an HDR10+ T.35 payload: country United States (B5), provider 0x003C,
// provider-oriented code 0x0001, application identifier 4.
inline constexpr std::uint8_t t35Prefix[6] = {0xB5, 0x00, 0x3C, 0x00, 0x01, 0x04};
inline constexpr std::size_t minimumT35Bytes = 7;
inline constexpr std::size_t maximumT35Bytes = 913;

struct Parsed {
    AVDynamicHDRPlus metadata{};
    std::size_t bits = 0;  // bits the syntax occupied, from application_version on
};

// Parses the bytes after the six-byte prefix. Nothing when the syntax runs past the end or a count
// is outside its element (num_windows 0).
std::optional<Parsed> parse(std::span<const std::uint8_t> afterPrefix);
// Every field within its syntax element and an exact multiple of its unit (see the header comment).
bool isValid(const AVDynamicHDRPlus& metadata);
// The bits the structure occupies when written by the ST 2094-40 syntax.
std::size_t bitCount(const AVDynamicHDRPlus& metadata);
// The whole T.35 test: 7 to 913 bytes, the prefix, a parse, validation, and a length of exactly
// ceil(bits / 8) + 6 bytes with zero padding bits.
bool isHDR10PlusT35(std::span<const std::uint8_t> payload);

}  // namespace halvex::st2094_40
