/*
 * Pins how JSON values are written, parsed and read leniently. The encoder tests go through one
 * helper that builds a new encoder for each call, and compare its output character by character.
 * The parser tests expect an empty result for bad text, and a seeded loop of random edits checks
 * that whatever still parses survives being written and parsed again. The reader tests look up
 * members of a parsed reply by key and show which conversions between numbers, booleans and text
 * are made; a value that can't be converted gives an empty result.
 */
#include "Platform/Foundation/JSON.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <string>

#include "Platform/Foundation/JSONEncoder.h"
#include "Platform/Foundation/JSONReaders.h"

using platform::JSON;
using platform::JSONEncoder;

namespace {

// With no format given, all options keep the values of an empty OutputFormatting. An InvalidValue
// thrown by the encoder passes through to the caller, which the refusal test relies on.
std::string encode(const JSON& value, JSONEncoder::OutputFormatting format = {}) {
    JSONEncoder encoder;
    encoder.outputFormatting = format;
    return encoder.encodeToString(value);
}

TEST(JSONEncoderTests, WritesNumbersInThePlatformForm) {
    struct Case {
        double value;
        // The table fixes where the notation changes: 1e16 is still written out in full and 1e17
        // gets an exponent, while 0.0001 stays plain and 0.00001 becomes 1e-05. Whole doubles lose
        // their fraction, so 1.0 is written as 1, and exponents have a sign and at least two
        // digits.
        const char* text;
    } cases[] = {
        {0.1, "0.1"},
        {1.0, "1"},
        {-1.0, "-1"},
        {0.0, "0"},
        {-0.0, "-0"},
        {1.5, "1.5"},
        {1e21, "1e+21"},
        {1e16, "10000000000000000"},
        {1e17, "1e+17"},
        {123456789.125, "123456789.125"},
        {0.0001, "0.0001"},
        {0.00001, "1e-05"},
        {1.5e-7, "1.5e-07"},
        {2.5e300, "2.5e+300"},
        {1.0 / 3.0, "0.3333333333333333"},
        {749234567.891, "749234567.891"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {5e-324, "5e-324"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(encode(JSON(c.value)), c.text) << c.text;
        // what we write reads back to the same double
        EXPECT_EQ(JSON::parse(c.text).get<double>(), c.value) << c.text;
    }
}

TEST(JSONEncoderTests, WritesIntegersPlain) {
    EXPECT_EQ(encode(JSON(std::numeric_limits<std::int64_t>::min())), "-9223372036854775808");
    EXPECT_EQ(encode(JSON(std::numeric_limits<std::int64_t>::max())), "9223372036854775807");
    // This value doesn't fit a signed 64-bit integer, so the encoder has to treat unsigned numbers
    // separately; through int64 it would come out as -1.
    EXPECT_EQ(encode(JSON(std::numeric_limits<std::uint64_t>::max())), "18446744073709551615");
    EXPECT_EQ(encode(JSON(0)), "0");
    EXPECT_EQ(encode(JSON::parse("1700000000123")), "1700000000123");
}

TEST(JSONEncoderTests, EscapesSlashesAndControlsButKeepsUnicode) {
    struct Case {
        std::string value;
        const char* text;
    } cases[] = {
        {"https://h/a/b", R"("https:\/\/h\/a\/b")"},
        {"中文 Émby", "\"中文 Émby\""},
        {"quote\" back\\", R"("quote\" back\\")"},
        {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\x7f\""},
        {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
    };
    for (const auto& c : cases) EXPECT_EQ(encode(JSON(c.value)), c.text);
    EXPECT_EQ(encode(JSON("a/b"), {.withoutEscapingSlashes = true}), R"("a/b")");
}

TEST(JSONEncoderTests, WritesAKeyListLikeTheVersionMemoryKey) {
    JSON list = JSON::array({"emby.example.com/emby", "u1", "series|名字"});
    // Array elements keep their order, and the slash is escaped inside them as well. Text compared
    // with such a key must be built with the same options, or the slashes differ.
    EXPECT_EQ(encode(list), R"(["emby.example.com\/emby","u1","series|名字"])");
}

TEST(JSONEncoderTests, WritesNestedObjectsCompactlyAndSorted) {
    JSON value = JSON::parse(R"({"b":{"z":[1,2.0,{"y":null}],"a":true},"a":"x","B":[],"c":{}})");
    // Keys come out in byte order even without sortedKeys, so "B" stands before "a". The 2.0 in
    // the input is written as 2.
    EXPECT_EQ(encode(value), R"({"B":[],"a":"x","b":{"a":true,"z":[1,2,{"y":null}]},"c":{}})");
    EXPECT_EQ(encode(value, {.sortedKeys = true}), R"({"B":[],"a":"x","b":{"a":true,"z":[1,2,{"y":null}]},"c":{}})");
    // The pretty form indents by two spaces and puts a space on both sides of the colon.
    EXPECT_EQ(encode(JSON::parse(R"({"b":1,"a":[1]})"), {.sortedKeys = true, .prettyPrinted = true}),
              "{\n  \"a\" : [\n    1\n  ],\n  \"b\" : 1\n}");
}

TEST(JSONEncoderTests, RefusesValuesThePlatformCannotWrite) {
    EXPECT_THROW(encode(JSON(std::nan(""))), JSONEncoder::InvalidValue);
    EXPECT_THROW(encode(JSON::array({1, std::numeric_limits<double>::infinity()})), JSONEncoder::InvalidValue);
    EXPECT_THROW(encode(JSON(std::string("\xff"))), JSONEncoder::InvalidValue);
    JSON badKey = JSON::object();
    // A lone 0xC3 starts a two-byte UTF-8 sequence that never ends. Keys must be checked as
    // strictly as string values.
    badKey[std::string("\xc3")] = 1;
    EXPECT_THROW(encode(badKey), JSONEncoder::InvalidValue);
}

TEST(JSONParseTests, ReadsAnyJSONAndRefusesTheRest) {
    EXPECT_TRUE(platform::parseJSON(R"({"a":[1,"x",null]})"));
    EXPECT_EQ(platform::parseJSON("12")->get<int>(), 12);
    EXPECT_EQ(platform::parseJSON(platform::dataFromString(" true ")), JSON(true));
    // Failure is an empty result, not an exception. The list covers empty and unfinished text,
    // bytes after a complete value, a bare word, a trailing comma and a byte that is no UTF-8.
    for (const char* text : {"", "{", "{\"a\":1} x", "nope", "[1,]", "\"\xff\""}) {
        EXPECT_FALSE(platform::parseJSON(text)) << text;
    }
}

TEST(JSONParseTests, AZeroByteAnywhereMakesTheTextInvalid) {
    // A NUL is never part of JSON text: neither after the value (a second document smuggled
    // behind it), nor before it, nor inside a string.
    using namespace std::string_literals;
    // The s suffix keeps the bytes after a NUL. As plain C strings these would end there, and "1\0
    // " would shrink to the valid text "1".
    for (const std::string& text : {"{\"ok\":true}\0{\"ok\":false}"s, "{\"ok\":true}\0"s, "1\0 "s, " \0{}"s, "\0"s,
                                    "\"a\0b\""s, "[1,\0 2]"s}) {
        EXPECT_FALSE(platform::parseJSON(text)) << testing::PrintToString(text);
        EXPECT_FALSE(platform::parseJSON(platform::Data(text.begin(), text.end()))) << testing::PrintToString(text);
    }
    EXPECT_EQ(platform::parseJSON("{\"a\":\"\\u0000\"} \n"), JSON({{"a", std::string(1, '\0')}}));
}

TEST(JSONParseTests, CorruptedRepliesNeverParseWithTrailingBytes) {
    // A deterministic corruption loop over a reply: every text either fails or is exactly one
    // value with white space around it (re-encoding and parsing again gives the same value).
    const std::string reply = R"({"ok":true,"items":[1,2.5,"x\u00e9",null,false],"nested":{"a":"b"}})";
    static constexpr char alphabet[] = {'\0', ' ', '\n', '{', '}', '[', ']', '"', ',', ':', 'a', '1', '\\', '\xff'};
    std::uint32_t seed = 12345;
    // Unsigned arithmetic wraps by definition, so each run makes the same edits. The low eight
    // bits of this kind of generator repeat quickly and are shifted out.
    auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 8; };
    auto byte = [&] { return alphabet[next() % sizeof alphabet]; };
    for (int round = 0; round < 4000; ++round) {
        std::string text = reply;
        const int edits = 1 + static_cast<int>(next() % 3);
        for (int e = 0; e < edits; ++e) {
            // The position may equal the length. Inserting there appends and cutting there changes
            // nothing, but overwriting needs the bounds check below.
            const std::size_t at = next() % (text.size() + 1);
            switch (next() % 4) {
                case 0: if (at < text.size()) text[at] = byte(); break;
                case 1: text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), byte()); break;
                case 2: text.push_back(byte()); break;
                default: text = text.substr(0, at); break;
            }
        }
        auto parsed = platform::parseJSON(text);
        if (!parsed) continue;
        EXPECT_EQ(text.find('\0'), std::string::npos) << round;
        // Writing the value and parsing it again must give an equal value, which shows that the
        // accepted text was read as one complete value.
        EXPECT_EQ(platform::parseJSON(parsed->dump()), parsed) << round;
    }
}

TEST(JSONReadersTests, ReadIntegersFromNumbersBooleansAndStrictDecimalText) {
    // Fractions are cut toward zero, so 12.9 gives 12 and -12.9 gives -12. Text must be a decimal
    // integer from end to end with an optional sign: "+5" passes, while " 12", "12.0" and "-"
    // don't. Numbers outside int64 give nothing, whether they come as text, as 1e300 or as a large
    // unsigned value.
    JSON reply = JSON::parse(R"({"a":12,"b":"12","c":"-7","d":12.9,"e":-12.9,"f":true,"g":" 12","h":"1,000",
        "i":"12.0","j":"+5","k":null,"l":"9223372036854775808","m":"-9223372036854775808",
        "n":1e300,"o":{},"p":18446744073709551615,"q":"","r":"-"})");
    struct Case {
        const char* key;
        std::optional<std::int64_t> value;
    } cases[] = {
        {"a", 12}, {"b", 12}, {"c", -7}, {"d", 12}, {"e", -12}, {"f", 1}, {"g", std::nullopt},
        {"h", std::nullopt}, {"i", std::nullopt}, {"j", 5}, {"k", std::nullopt},
        {"l", std::nullopt}, {"m", std::numeric_limits<std::int64_t>::min()}, {"n", std::nullopt},
        {"o", std::nullopt}, {"p", std::nullopt}, {"q", std::nullopt}, {"r", std::nullopt},
        {"missing", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::readJSONInt64(reply, c.key), c.value) << c.key;
    EXPECT_FALSE(platform::readJSONInt64(JSON::array({1}), "a"));
}

TEST(JSONReadersTests, ReadBooleansFromNumbersAndText) {
    // Any number other than zero is true, even 0.5, where a cast to an integer first would give
    // false. Text is matched without regard to case, and unknown words such as "maybe" give no
    // value instead of false.
    JSON reply = JSON::parse(R"({"t":true,"f":false,"one":1,"zero":0,"half":0.5,"s1":"1","s0":"0",
        "st":"TRUE","sf":"false","yes":"Yes","no":"no","other":"maybe","n":null,"arr":[]})");
    struct Case {
        const char* key;
        std::optional<bool> value;
    } cases[] = {
        {"t", true}, {"f", false}, {"one", true}, {"zero", false}, {"half", true}, {"s1", true},
        {"s0", false}, {"st", true}, {"sf", false}, {"yes", true}, {"no", false},
        {"other", std::nullopt}, {"n", std::nullopt}, {"arr", std::nullopt}, {"missing", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::readJSONBool(reply, c.key), c.value) << c.key;
}

TEST(JSONReadersTests, NumberFlagsTakeBooleansAndNumbersButNoText) {
    JSON reply = JSON::parse(R"({"ok":true,"one":1,"zero":0,"text":"true","n":null})");
    EXPECT_EQ(platform::readJSONNumberFlag(reply, "ok"), true);
    EXPECT_EQ(platform::readJSONNumberFlag(reply, "one"), true);
    EXPECT_EQ(platform::readJSONNumberFlag(reply, "zero"), false);
    // Text isn't converted here, although readJSONBool does take "TRUE" from a string.
    EXPECT_FALSE(platform::readJSONNumberFlag(reply, "text"));
    EXPECT_FALSE(platform::readJSONNumberFlag(reply, "n"));
    EXPECT_FALSE(platform::readJSONNumberFlag(reply, "missing"));
}

TEST(JSONReadersTests, ReadTextAndNumbersAsText) {
    JSON reply = JSON::parse(R"({"s":"abc","i":42,"big":18446744073709551615,"d":1.0,"x":0.1,"b":true,"n":null,"o":{}})");
    EXPECT_EQ(platform::readJSONText(reply, "s"), "abc");
    // readJSONText takes strings only; a number needs readJSONTextOrNumber.
    EXPECT_FALSE(platform::readJSONText(reply, "i"));
    EXPECT_EQ(platform::readJSONTextOrNumber(reply, "s"), "abc");
    EXPECT_EQ(platform::readJSONTextOrNumber(reply, "i"), "42");
    // All twenty digits survive, which a detour through a double would not allow.
    EXPECT_EQ(platform::readJSONTextOrNumber(reply, "big"), "18446744073709551615");
    EXPECT_EQ(platform::readJSONTextOrNumber(reply, "d"), "1");
    EXPECT_EQ(platform::readJSONTextOrNumber(reply, "x"), "0.1");
    for (const char* key : {"b", "n", "o", "missing"}) EXPECT_FALSE(platform::readJSONTextOrNumber(reply, key)) << key;
}

TEST(JSONReadersTests, ReadDoublesFromNumbersAndText) {
    JSON reply = JSON::parse(R"({"a":1.25,"b":"1.25","c":"-3","d":"1e3","e":"abc","f":" 1","g":"inf","h":7,"i":false})");
    EXPECT_EQ(platform::readJSONDouble(reply, "a"), 1.25);
    EXPECT_EQ(platform::readJSONDouble(reply, "b"), 1.25);
    EXPECT_EQ(platform::readJSONDouble(reply, "c"), -3.0);
    EXPECT_EQ(platform::readJSONDouble(reply, "d"), 1000.0);
    EXPECT_EQ(platform::readJSONDouble(reply, "h"), 7.0);
    // A boolean counts as a number here, so false gives 0.0, which differs from the empty result
    // of a missing key.
    EXPECT_EQ(platform::readJSONDouble(reply, "i"), 0.0);
    // Text has to be a finite number from its first character on: a leading space and "inf" are
    // both refused.
    for (const char* key : {"e", "f", "g", "missing"}) EXPECT_FALSE(platform::readJSONDouble(reply, key)) << key;
}

}  // namespace
