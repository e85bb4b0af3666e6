#include "Platform/Foundation/JSONScanner.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/core/JSONKeyCount.h"

using platform::JSON;

namespace json_scanner_tests {

// Every key and text the scanner hands over, decoded, and the number tokens.
struct Collector {
    std::vector<std::string> texts;
    std::vector<std::string> numbers;
    int containers = 0;
    std::size_t keys = 0;
    void beginObject() { ++containers; }
    void endObject() {}
    void beginArray() { ++containers; }
    void endArray() {}
    void key(const platform::JSONText& text) {
        ++keys;
        texts.push_back(text.decoded());
    }
    void string(const platform::JSONText& text) { texts.push_back(text.decoded()); }
    void number(std::string_view token, bool) { numbers.emplace_back(token); }
    void literal(platform::JSONLiteral) {}
};

// The same from the platform reader's value: keys and texts at any depth.
void collect(const JSON& value, std::vector<std::string>& texts) {
    if (value.is_object()) {
        for (const auto& [key, member] : value.items()) {
            texts.push_back(key);
            collect(member, texts);
        }
    } else if (value.is_array()) {
        for (const auto& element : value) collect(element, texts);
    } else if (value.is_string()) {
        texts.push_back(value.get<std::string>());
    }
}

std::vector<std::string> sorted(std::vector<std::string> texts) {
    std::sort(texts.begin(), texts.end());
    return texts;
}

TEST(JSONScannerTests, AcceptsWhatThePlatformReaderAccepts) {
    using namespace std::string_literals;
    struct Case {
        std::string text;
        bool json;
    };
    const std::string deep512 = std::string(512, '[') + std::string(512, ']');
    const std::string deep513 = std::string(513, '[') + std::string(513, ']');
    const Case cases[] = {
        {R"({"a":[1,-0,2.5e-3,"x",true,false,null],"b":{}})", true},
        {" 12 ", true},
        {"\"\"", true},
        {"\xEF\xBB\xBF{}", true},  // a byte order mark before the value
        {"\xEF\xBB{}", false},
        {"\xEF{}", false},
        {"", false},
        {"  ", false},
        {"{} x", false},
        {"[1,]", false},
        {"{\"a\":1,}", false},
        {"{\"a\" 1}", false},
        {"01", false},
        {"1.", false},
        {".5", false},
        {"+1", false},
        {"-", false},
        {"1e", false},
        {"1e+", false},
        {"1E+2", true},
        {"1e400", false},  // overflows a double
        {"-1e400", false},
        {"1e-400", true},  // underflows to zero, which the reader takes
        {std::string(400, '9'), false},
        {"12345678901234567890", true},
        {"123456789012345678901234567890", true},
        {"tru", false},
        {"nul", false},
        {"truex", false},
        {"\"\\u00e9\\n\\/\\\"\"", true},
        {"\"\\ud83d\\ude00\"", true},
        {"\"\\ud83d\"", false},         // a high half alone
        {"\"\\ude00\"", false},         // a low half alone
        {"\"\\ud83d\\u0041\"", false},  // a high half before a letter
        {"\"\\u12g4\"", false},
        {"\"\\x\"", false},
        {"\"a\tb\"", false},  // a raw control character
        {"\"\xC3\xA9\"", true},
        {"\"\xC0\xAF\"", false},          // an overlong form
        {"\"\xED\xA0\x80\"", false},      // an encoded surrogate
        {"\"\xF4\x90\x80\x80\"", false},  // beyond U+10FFFF
        {"\"\xF0\x9F\x98\x80\"", true},
        {"\"\xE2\x82\"", false},  // a sequence cut short
        {"\"\xFF\"", false},
        {"\"abc", false},
        {"{\"a\":\"\\u0000\"}", true},
        {"{\"ok\":true}\0"s, false},
        {"[1,\0 2]"s, false},
        {"\"a\0b\""s, false},
        {deep512, true},
        {deep513, false},
        {"{\"a\":1,\"a\":2}", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::isJSON(c.text), c.json) << testing::PrintToString(c.text);
        EXPECT_EQ(platform::parseJSON(c.text).has_value(), c.json) << testing::PrintToString(c.text);
    }
}

TEST(JSONScannerTests, DecodesTextsAsThePlatformReaderDoes) {
    const std::string text =
        R"({"plain":"abc","esc\u0061ped":"\"\\\/\b\f\n\r\t","unicode":"\u00e9\u4e2d\ud83d\ude00 é","zero":"a\u0000b"})";
    Collector collector;
    ASSERT_TRUE(platform::scanJSON(text, collector));
    std::vector<std::string> expected;
    collect(*platform::parseJSON(text), expected);
    EXPECT_EQ(sorted(collector.texts), sorted(expected));
    EXPECT_TRUE((platform::JSONText{"esc\\u0061ped", true} == "escaped"));
    EXPECT_TRUE((platform::JSONText{"plain", false} == "plain"));
}

TEST(JSONScannerTests, CorruptedDocumentsAreJudgedAsByThePlatformReader) {
    // A deterministic corruption loop: every mutated text is JSON for the scanner exactly when it
    // is for the platform reader, and then the scanner hands over the same keys and texts.
    const std::string document =
        "{\"schemaVersion\":1,\"directory\":{\"id\":\"w1\",\"title\":\"\xE4\xBD\x9C\xE5\x93\x81\"},"
        "\"relatedItems\":[{\"Id\":\"w1-a\",\"Name\":\"x\\u00e9\\ud83d\\ude00\",\"n\":-12.5e3}],"
        "\"seasons\":[{\"IndexNumber\":1,\"episodes\":[{\"Id\":\"w1-b\"}]}],\"flags\":[true,false,null],"
        "\"overview\":\"http://host/a?b=c\"}";
    static constexpr char alphabet[] = {'\0',   ' ',    '\n',   '\t',   '{',    '}',    '[',    ']',    '"',
                                        ',',    ':',    'a',    'e',    'E',    '-',    '+',    '.',    '0',
                                        '1',    '9',    'u',    '\\',   'd',    '8',    't',    'n',    '\x01',
                                        '\xC3', '\xA9', '\xE4', '\xED', '\xF4', '\xFF', '\xEF', '\xBB', '\xBF'};
    std::uint32_t seed = 20261227;
    auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 8; };
    auto byte = [&] { return alphabet[next() % sizeof alphabet]; };
    int accepted = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string text = document;
        const int edits = 1 + static_cast<int>(next() % 3);
        for (int e = 0; e < edits; ++e) {
            const std::size_t at = next() % (text.size() + 1);
            switch (next() % 5) {
                case 0:
                    if (at < text.size()) text[at] = byte();
                    break;
                case 1: text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), byte()); break;
                case 2:
                    if (at < text.size()) text.erase(at, 1);
                    break;
                case 3: text.push_back(byte()); break;
                default: text = text.substr(0, at); break;
            }
        }
        const auto parsed = platform::parseJSON(text);
        Collector collector;
        const bool scanned = platform::scanJSON(text, collector);
        ASSERT_EQ(scanned, parsed.has_value()) << round << " " << testing::PrintToString(text);
        if (!parsed) continue;
        ++accepted;
        std::vector<std::string> expected;
        collect(*parsed, expected);
        // A key given twice keeps one member in the reader's value, where the scanner reports
        // both: what the value holds is always among what the scanner reported.
        const auto scannedTexts = sorted(collector.texts);
        const auto valueTexts = sorted(expected);
        EXPECT_TRUE(std::includes(scannedTexts.begin(), scannedTexts.end(), valueTexts.begin(), valueTexts.end()))
            << round << " " << testing::PrintToString(text);
        if (collector.keys == varnu::testing::jsonKeyCount(*parsed)) {
            EXPECT_EQ(scannedTexts, valueTexts) << round;
        }
    }
    EXPECT_GT(accepted, 1000);  // the loop reaches both sides
}

}  // namespace json_scanner_tests
