// The strict readers of typed records: what each accepts, and the coding path a refusal names.
#include "Platform/Foundation/JSONDecoding.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Foundation/DecodingError.h"
#include "tests/support/core/ByteCorruption.h"

namespace json_decoding_tests {

using platform::DecodingError;
using platform::JSON;

// The kind and path of the DecodingError `read` raises; nothing when it raises none.
std::optional<std::pair<DecodingError::Kind, std::string>> refusal(const std::function<void()>& read) {
    // Only a DecodingError is turned into a result. Any other exception leaves this function and
    // makes the running test fail, so a reader that throws the wrong type can't pass for a
    // refusal.
    try {
        read();
    } catch (const DecodingError& error) {
        return std::pair(error.kind(), error.codingPath());
    }
    return std::nullopt;
}

TEST(JSONDecodingTests, RequiredMembersNameWhereTheyFailed) {
    // The readers below hold this record by reference, so it has to outlive the loop that runs
    // them. Its second work carries a number as digest, which makes index 1 the one that fails.
    const JSON record = JSON::parse(R"({"id":7,"gone":null,"works":[{"digest":"d"},{"digest":5}],"top":"x"})");
    using Kind = DecodingError::Kind;
    struct Case {
        const char* name;
        std::function<void()> read;
        Kind kind;
        // The full path expected from the error. Parent "item" and member "name" give "item.name",
        // while an empty parent adds no leading dot, as in "gone". When the parent itself is no
        // object, the path stops at the parent: "list[2]", not "list[2].id".
        std::string path;
    };
    const std::vector<Case> cases = {
        {"absent", [&] { (void)platform::requiredJSONMember(record, "name", "item"); }, Kind::keyNotFound, "item.name"},
        {"null", [&] { (void)platform::requiredJSONMember(record, "gone", ""); }, Kind::valueNotFound, "gone"},
        {"no object", [&] { (void)platform::requiredJSONMember(JSON::array(), "id", "list[2]"); }, Kind::typeMismatch,
         "list[2]"},
        {"text as number", [&] { (void)platform::requiredJSONText(record, "id", ""); }, Kind::typeMismatch, "id"},
        {"element",
         [&] {
             (void)platform::decodeJSONElements<std::string>(record["works"], "works",
                                                             [](const JSON& e, const std::string& p) {
                                                                 // The path handed in already names the element, here
                                                                 // "works[1]", so passing it on as the parent yields
                                                                 // "works[1].digest". A callback that ignored it
                                                                 // would lose the index.
                                                                 return platform::requiredJSONText(e, "digest", p);
                                                             });
         },
         Kind::typeMismatch, "works[1].digest"},
        {"texts", [&] { (void)platform::decodeJSONTexts(JSON::parse(R"(["a",1])"), "tags"); }, Kind::typeMismatch,
         "tags[1]"},
        {"not an array", [&] { (void)platform::decodeJSONTexts(record, "tags"); }, Kind::typeMismatch, "tags"},
    };
    for (const auto& c : cases) {
        const auto got = refusal(c.read);
        // The two checks after this one dereference the result, so an empty one must end the test
        // here.
        ASSERT_TRUE(got) << c.name;
        EXPECT_EQ(got->first, c.kind) << c.name;
        EXPECT_EQ(got->second, c.path) << c.name;
    }
    EXPECT_EQ(platform::requiredJSONText(record, "top", ""), "x");
    // An explicit null, an absent key and a value that is no object give the same null pointer, so
    // a caller can't tell them apart through this reader.
    EXPECT_EQ(platform::optionalJSONMember(record, "gone"), nullptr);
    EXPECT_EQ(platform::optionalJSONMember(record, "absent"), nullptr);
    EXPECT_EQ(platform::optionalJSONMember(JSON("text"), "id"), nullptr);
    ASSERT_NE(platform::optionalJSONMember(record, "id"), nullptr);
}

TEST(JSONDecodingTests, NumbersAndFlagsAreReadOnlyFromTheirOwnType) {
    struct Case {
        const char* json;
        // The values expected from decodeJSONInteger and decodeJSONWholeNumber. An empty one means
        // that the reader must throw a DecodingError.
        std::optional<std::int64_t> integer, whole;
    };
    // The two readers part ways on 12.0 and -3e2: both parse as floating point, which only the
    // whole number reader takes, and only without a fraction. 9223372036854775808 is one above the
    // largest int64, and 9.3e18 lies beyond it too, so both readers refuse them rather than wrap
    // or clamp.
    const std::vector<Case> cases = {
        {"12", 12, 12},
        {"-9223372036854775808", INT64_MIN, INT64_MIN},
        {"9223372036854775807", INT64_MAX, INT64_MAX},
        {"9223372036854775808", std::nullopt, std::nullopt},
        {"12.0", std::nullopt, 12},
        {"-3e2", std::nullopt, -300},
        {"12.5", std::nullopt, std::nullopt},
        {"9.3e18", std::nullopt, std::nullopt},
        {"\"12\"", std::nullopt, std::nullopt},
        {"true", std::nullopt, std::nullopt},
    };
    // Maps a refusal to an empty value, so that one table can hold results and refusals alike.
    // Other exceptions pass through and fail the test.
    auto read = [](auto decode) -> std::optional<std::int64_t> {
        try {
            return decode();
        } catch (const DecodingError&) {
            return std::nullopt;
        }
    };
    for (const auto& c : cases) {
        const JSON value = JSON::parse(c.json);
        EXPECT_EQ(read([&] { return platform::decodeJSONInteger(value, "n"); }), c.integer) << c.json;
        EXPECT_EQ(read([&] { return platform::decodeJSONWholeNumber(value, "n"); }), c.whole) << c.json;
    }
    // The bounds are inclusive: 32767 is taken when it is also the upper limit.
    EXPECT_EQ(platform::decodeJSONInteger(JSON(32767), "n", -32768, 32767), 32767);
    EXPECT_THROW((void)platform::decodeJSONInteger(JSON(40000), "n", -32768, 32767), DecodingError);
    EXPECT_THROW((void)platform::decodeJSONInteger(JSON(-40000), "n", -32768, 32767), DecodingError);
    // The library stores 5u as an unsigned number while both bounds are negative. A check that
    // converted only the upper bound to unsigned would turn -1 into a huge limit and let 5
    // through.
    EXPECT_THROW((void)platform::decodeJSONInteger(JSON(5u), "n", -10, -1), DecodingError);
    EXPECT_TRUE(platform::requiredJSONBool(JSON::parse(R"({"on":true})"), "on", ""));
    // The number 1 is no flag for this strict reader, though readJSONBool takes it as true.
    EXPECT_THROW((void)platform::requiredJSONBool(JSON::parse(R"({"on":1})"), "on", ""), DecodingError);
    EXPECT_DOUBLE_EQ(platform::decodeJSONNumber(JSON(1.5), "at"), 1.5);
    EXPECT_THROW((void)platform::decodeJSONNumber(JSON("1.5"), "at"), DecodingError);
}

// A record decoded from damaged text: a value or a DecodingError, never a crash or another error.
TEST(JSONDecodingTests, DamagedDocumentsDecodeOrFailWithADecodingError) {
    const std::string original =
        R"({"id":7,"title":"周末","count":12.0,"on":true,"tags":["a","b"],"items":[{"name":"x","amount":3}],)"
        R"("nested":{"at":1.5,"gone":null}})";
    // Reads the members one after another and drops the values, since only the way it ends matters
    // here: it returns, or the first refusal leaves it as an exception.
    auto decode = [](const std::string& text) {
        const JSON record = platform::decodeJSONDocument(text);
        (void)platform::requiredJSONWholeNumber(record, "id", "");
        (void)platform::requiredJSONText(record, "title", "");
        (void)platform::requiredJSONWholeNumber(record, "count", "");
        (void)platform::requiredJSONBool(record, "on", "");
        (void)platform::decodeJSONTexts(platform::requiredJSONMember(record, "tags", ""), "tags");
        (void)platform::decodeJSONElements<std::int64_t>(
            platform::requiredJSONMember(record, "items", ""), "items", [](const JSON& item, const std::string& path) {
                (void)platform::requiredJSONText(item, "name", path);
                // The member is fetched first and its range checked second, so the path has to be
                // built again for the second call. Amounts outside 0 to 1000 are refused.
                return platform::decodeJSONInteger(platform::requiredJSONMember(item, "amount", path),
                                                   platform::memberCodingPath(path, "amount"), 0, 1000);
            });
        const JSON& nested = platform::requiredJSONMember(record, "nested", "");
        (void)platform::decodeJSONNumber(platform::requiredJSONMember(nested, "at", "nested"), "nested.at");
    };
    // The undamaged text has to pass, or the refusals counted below would say nothing about the
    // damage.
    decode(original);
    EXPECT_THROW(decode(""), DecodingError);
    std::mt19937 random(20261227);  // fixed: the same damage every run
    const std::vector<std::uint8_t> bytes(original.begin(), original.end());
    int refused = 0;
    for (int i = 0; i < 3000; ++i) {
        const auto damaged = varnu::testing::corruptBytes(bytes, random);
        try {
            // Only DecodingError is caught around this call, so any other exception ends the test
            // as a failure. Damage that leaves a readable record is fine and isn't counted.
            decode(std::string(damaged.begin(), damaged.end()));
        } catch (const DecodingError&) {
            ++refused;
        }
    }
    // Guards against a loop that tests nothing: at least one damaged text must have been refused.
    EXPECT_GT(refused, 0);
}

}  // namespace json_decoding_tests
