// The subtitle text helpers that replaced slower general ones must answer exactly as those do:
// random texts against the platform's decoder and encoder and against the regular expression
// that used to strip override blocks.
#include "HalvexEngine/subtitles/TextScanning.h"

#include <gtest/gtest.h>

#include "Platform/Foundation/Regex.h"
#include "Platform/Foundation/Text.h"

namespace halvex::subtitles_detail {
namespace {

std::uint32_t next(std::uint32_t& seed) {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
}

TEST(TextScanningTest, DecodingAndEncodingMatchThePlatform) {
    const std::vector<std::string> pieces = {"a", " ", "\n", "é", "播", "😀", "\xE2\x82", "\xFF", "\xC0\xAF",
                                             "\xED\xA0\x80", "\xF4\x90\x80\x80", "\x80", "\xF0\x9F", "\r\n"};
    std::uint32_t seed = 1;
    for (int round = 0; round < 4000; ++round) {
        std::string text;
        for (int k = 0; k < round % 10; ++k) text += pieces[next(seed) % pieces.size()];
        EXPECT_EQ(toScalars(text), platform::unicodeScalars(text)) << text;
        std::u32string scalars;
        for (int k = 0; k < round % 6; ++k) {
            static const char32_t values[] = {U'a', 0x7F, 0x80, 0x7FF, 0x800, 0xD800, 0xDFFF, 0xFFFD, 0xFFFF,
                                              0x10000, 0x10FFFF, 0x110000, 0xFFFFFFFF};
            scalars += values[next(seed) % std::size(values)];
        }
        EXPECT_EQ(toUTF8(scalars), platform::utf8(scalars));
    }
}

TEST(TextScanningTest, OverrideBlocksGoAsTheRegularExpressionRemovesThem) {
    const platform::Regex blocks("\\{[^}]*\\}");
    const std::string alphabet = "{{}}ab\n\\";
    std::uint32_t seed = 2;
    for (int round = 0; round < 4000; ++round) {
        std::string text;
        for (int k = 0; k < round % 16; ++k) text += alphabet[next(seed) % alphabet.size()];
        EXPECT_EQ(removingOverrideBlocks(text), blocks.replacingMatches(text, "")) << text;
    }
}

}  // namespace
}  // namespace halvex::subtitles_detail
