/*
 * Pins down the small readers that turn a JSON value, or a null pointer for a missing key, into a
 * plain C++ value. Table-driven tests feed the same texts to related readers and show where they
 * differ, above all in whether texts are accepted. The remaining tests cover object lists,
 * optional integers and key lookup, including lookups on a value that is no object.
 */
#include "VarnuIOS/model/portal/PortalJSONReaders.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace varnu {
namespace {

using platform::JSON;

// Each case is the JSON text of the value under the key, or null for a missing key.

const JSON* valueOf(const char* text, JSON& storage) {
    if (!text) return nullptr;
    storage = JSON::parse(text);
    return &storage;
}

// Blank is not empty: " " is returned untrimmed. Numbers and booleans are not converted to text
// but give the fallback.
TEST(PortalJSONReadersTests, StringTakesOnlyNonEmptyTexts) {
    struct Case {
        const char* value;
        const char* result;
    } cases[] = {
        {nullptr, "fb"}, {"null", "fb"}, {R"("")", "fb"}, {R"(" ")", " "}, {R"("abc")", "abc"},
        {"12", "fb"},    {"true", "fb"}, {"{}", "fb"},     {"[]", "fb"},
    };
    for (const auto& c : cases) {
        JSON storage;
        EXPECT_EQ(jsonString(valueOf(c.value, storage), "fb"), c.result) << (c.value ? c.value : "missing");
    }
}

// The fallback replaces unreadable values only, so false stays 0 even with a fallback of 7. JSON
// numbers are cut toward zero, -12.9 to -12, but the text "12.5" is refused. The text
// 9223372036854775808 is one above the 64-bit maximum and counts as unreadable.
TEST(PortalJSONReadersTests, Int64ReadsNumbersAndStrictDecimalTexts) {
    struct Case {
        const char* value;
        std::int64_t plain;
        std::int64_t withFallback;  // fallback 7
    } cases[] = {
        {nullptr, 0, 7},
        {"null", 0, 7},
        {"1200", 1200, 1200},
        {R"("1200")", 1200, 1200},
        {R"("+12")", 12, 12},
        {R"("-12")", -12, -12},
        {R"("1,200")", 0, 7},
        {R"("12.5")", 0, 7},
        {R"(" 1200")", 0, 7},
        {R"("")", 0, 7},
        {R"("9223372036854775808")", 0, 7},
        {"12.9", 12, 12},
        {"-12.9", -12, -12},
        {"true", 1, 1},
        {"false", 0, 0},
        {"[1]", 0, 7},
        {R"({"a":1})", 0, 7},
    };
    for (const auto& c : cases) {
        JSON storage;
        const JSON* v = valueOf(c.value, storage);
        EXPECT_EQ(jsonInt64(v), c.plain) << (c.value ? c.value : "missing");
        EXPECT_EQ(jsonInt64(v, 7), c.withFallback) << (c.value ? c.value : "missing");
    }
}

// The readers differ only for texts: "YES", "True" and "1" are true for jsonBool and false for
// jsonNumberFlag. 0.5 is true for both, so a number is compared with zero before any cut to an
// integer.
TEST(PortalJSONReadersTests, BoolAcceptsTextsButNumberFlagDoesNot) {
    struct Case {
        const char* value;
        bool boolValue;
        bool flagValue;
    } cases[] = {
        {nullptr, false, false},  {"null", false, false},      {"true", true, true},     {"false", false, false},
        {"2", true, true},        {"0", false, false},         {"0.5", true, true},      {R"("YES")", true, false},
        {R"("True")", true, false}, {R"("1")", true, false},   {R"("on")", false, false}, {R"("no")", false, false},
        {"[]", false, false},     {"{}", false, false},
    };
    for (const auto& c : cases) {
        JSON storage;
        const JSON* v = valueOf(c.value, storage);
        EXPECT_EQ(jsonBool(v), c.boolValue) << (c.value ? c.value : "missing");
        EXPECT_EQ(jsonNumberFlag(v), c.flagValue) << (c.value ? c.value : "missing");
    }
}

// The list is all or nothing: the object before the stray 3 is lost as well. A lone object is not
// treated as a list of one.
TEST(PortalJSONReadersTests, ObjectListIsEmptiedByOneStrayElement) {
    JSON good = JSON::parse(R"([{"a":1},{"b":2}])");
    JSON stray = JSON::parse(R"([{"a":1},3])");
    JSON notArray = JSON::parse(R"({"a":1})");
    EXPECT_EQ(jsonObjectList(&good).size(), 2u);
    EXPECT_TRUE(jsonObjectList(&stray).empty());
    EXPECT_TRUE(jsonObjectList(&notArray).empty());
    EXPECT_TRUE(jsonObjectList(nullptr).empty());
}

// An empty optional lets a caller tell an unusable value from a real 0. The text "42" is refused
// although jsonInt64 reads such texts.
TEST(PortalJSONReadersTests, NumberInt64RefusesTexts) {
    JSON number = 42, text = "42", boolean = true;
    EXPECT_EQ(jsonNumberInt64(&number), 42);
    EXPECT_EQ(jsonNumberInt64(&boolean), 1);
    EXPECT_FALSE(jsonNumberInt64(&text).has_value());
    EXPECT_FALSE(jsonNumberInt64(nullptr).has_value());
}

TEST(PortalJSONReadersTests, ObjectAndKeyHelpers) {
    JSON object = JSON::parse(R"({"n":null,"o":{"x":1}})");
    // A key holding null counts as present, so presence alone does not mean there is a usable
    // value.
    EXPECT_TRUE(jsonHasKey(object, "n"));
    EXPECT_FALSE(jsonHasKey(object, "missing"));
    EXPECT_TRUE(jsonObject(jsonValue(object, "o")).contains("x"));
    // For a value that is no object, jsonObject gives an empty object that can be queried at once,
    // while jsonObjectOrNull reports it as a null pointer.
    EXPECT_TRUE(jsonObject(jsonValue(object, "n")).empty());
    EXPECT_EQ(jsonObjectOrNull(jsonValue(object, "n")), nullptr);
    JSON array = JSON::array();
    // Looking up a key in an array gives a null pointer, the same as a missing key, so callers
    // need no type check first.
    EXPECT_EQ(jsonValue(array, "n"), nullptr);
}

}  // namespace
}  // namespace varnu
