#include "Platform/Foundation/UserDefaults.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <thread>

#include "Platform/Foundation/AtomicFile.h"
#include "tests/support/core/ByteCorruption.h"
#include "tests/support/core/JSONCorruption.h"
#include "tests/support/core/TestEnvironment.h"

using platform::Data;
using platform::JSON;
using platform::UserDefaults;

namespace {

void writeText(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::string readText(const std::filesystem::path& path) {
    auto bytes = platform::readFile(path);
    return bytes ? platform::stringFromData(*bytes) : std::string();
}

// What every getter reads of every key: the loaded state as one comparable text.
std::string everythingRead(const UserDefaults& defaults) {
    std::string out;
    for (const auto& key : defaults.allKeys()) {
        out += key + "|" + std::to_string(defaults.boolForKey(key)) + "|" +
               std::to_string(defaults.integerForKey(key)) + "|" + std::to_string(defaults.doubleForKey(key)) + "|" +
               defaults.stringForKey(key).value_or("-") + "|" +
               std::to_string(defaults.dataForKey(key).value_or(Data()).size()) + "|" +
               std::to_string(defaults.stringArrayForKey(key).value_or(std::vector<std::string>()).size()) + "|" +
               defaults.dictionaryForKey(key).value_or(JSON()).dump() + "|" +
               defaults.arrayForKey(key).value_or(JSON()).dump() + "|" +
               std::to_string(defaults.storedBool(key).value_or(false)) + "|" +
               std::to_string(defaults.storedNumber(key).value_or(-1)) + "\n";
    }
    return out;
}

TEST(UserDefaultsTests, EveryKindSurvivesAReload) {
    varnu::testing::ScratchDirectory scratch("defaults");
    auto file = scratch / "standard.json";
    Data bytes = {0, 1, 2, 0xff, 'x'};
    JSON dictionary = JSON::parse(R"({"a":[1,2],"b":{"c":"中"}})");
    {
        UserDefaults defaults(file);
        EXPECT_TRUE(defaults.setBool("flag", true));
        EXPECT_TRUE(defaults.setInteger("varnu.emby.cloud.updated.42", 1704067200123));
        EXPECT_TRUE(defaults.setDouble("ratio", 1.0));
        EXPECT_TRUE(defaults.setString("name", "社区/user"));
        EXPECT_TRUE(defaults.setData("varnu.emby.player-preferences", bytes));
        EXPECT_TRUE(defaults.setData("empty", Data{}));
        EXPECT_TRUE(defaults.setStringArray("varnu.emby.recent-searches", {"a", "b c"}));
        EXPECT_TRUE(defaults.setDictionary("dict", dictionary));
    }
    UserDefaults reloaded(file);
    EXPECT_TRUE(reloaded.boolForKey("flag"));
    EXPECT_EQ(reloaded.integerForKey("varnu.emby.cloud.updated.42"), 1704067200123);
    EXPECT_EQ(reloaded.doubleForKey("ratio"), 1.0);
    EXPECT_EQ(reloaded.stringForKey("ratio"), "1");
    EXPECT_EQ(reloaded.stringForKey("name"), "社区/user");
    EXPECT_EQ(reloaded.dataForKey("varnu.emby.player-preferences"), bytes);
    EXPECT_EQ(reloaded.dataForKey("empty"), Data{});
    EXPECT_EQ(reloaded.stringArrayForKey("varnu.emby.recent-searches"), (std::vector<std::string>{"a", "b c"}));
    EXPECT_EQ(reloaded.dictionaryForKey("dict"), dictionary);
    EXPECT_EQ(reloaded.allKeys().size(), 8u);
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(UserDefaultsTests, AnArrayKeepsItsElementsAsStoredAndReadsAsNothingElse) {
    varnu::testing::ScratchDirectory scratch("defaults-array");
    auto file = scratch / "standard.json";
    const JSON order = JSON::parse(R"([7, 3, "x", 1.5])");
    {
        UserDefaults defaults(file);
        EXPECT_TRUE(defaults.setArray("varnu.site.category-order", order));
        EXPECT_FALSE(defaults.setArray("not-an-array", JSON::object()));
        EXPECT_TRUE(defaults.setStringArray("names", {"a"}));
    }
    UserDefaults reloaded(file);
    EXPECT_EQ(reloaded.arrayForKey("varnu.site.category-order"), order);
    EXPECT_EQ(reloaded.arrayForKey("names"), JSON::parse(R"(["a"])"));
    EXPECT_FALSE(reloaded.arrayForKey("not-an-array"));
    EXPECT_FALSE(reloaded.stringArrayForKey("varnu.site.category-order"));
    EXPECT_EQ(reloaded.integerForKey("varnu.site.category-order"), 0);
    EXPECT_FALSE(reloaded.stringForKey("varnu.site.category-order"));
}

TEST(UserDefaultsTests, ConvertsBetweenKindsLikeThePlatform) {
    UserDefaults defaults("");
    defaults.setString("digits", "12");
    defaults.setString("yes", "YES");
    defaults.setString("word", "abc");
    defaults.setString("decimal", "2.75");
    defaults.setDouble("double", -2.75);
    defaults.setBool("bool", true);
    defaults.setInteger("int", 0);
    defaults.setData("data", {1});
    EXPECT_EQ(defaults.integerForKey("digits"), 12);
    EXPECT_EQ(defaults.integerForKey("decimal"), 2);
    EXPECT_EQ(defaults.integerForKey("double"), -2);
    EXPECT_EQ(defaults.integerForKey("bool"), 1);
    EXPECT_EQ(defaults.integerForKey("word"), 0);
    EXPECT_EQ(defaults.integerForKey("missing"), 0);
    EXPECT_EQ(defaults.integerForKey("data"), 0);
    EXPECT_TRUE(defaults.boolForKey("digits"));
    EXPECT_TRUE(defaults.boolForKey("yes"));
    EXPECT_FALSE(defaults.boolForKey("word"));
    defaults.setString("zeros", " -007");
    defaults.setString("true", "true");
    defaults.setString("no", "no");
    EXPECT_TRUE(defaults.boolForKey("zeros"));
    EXPECT_TRUE(defaults.boolForKey("true"));
    EXPECT_FALSE(defaults.boolForKey("no"));
    EXPECT_FALSE(defaults.boolForKey("int"));
    EXPECT_FALSE(defaults.boolForKey("missing"));
    EXPECT_EQ(defaults.doubleForKey("decimal"), 2.75);
    EXPECT_EQ(defaults.stringForKey("bool"), "1");
    EXPECT_EQ(defaults.stringForKey("int"), "0");
    EXPECT_FALSE(defaults.stringForKey("data"));
    EXPECT_FALSE(defaults.dataForKey("digits"));
    EXPECT_FALSE(defaults.stringArrayForKey("digits"));
    EXPECT_FALSE(defaults.dictionaryForKey("digits"));
    EXPECT_FALSE(defaults.setDouble("nan", std::nan("")));
    EXPECT_FALSE(defaults.setDictionary("array", JSON::array()));
    EXPECT_FALSE(defaults.contains("nan"));
}

TEST(UserDefaultsTests, AStoredBoolIsReadWithoutConversion) {
    varnu::testing::ScratchDirectory scratch("defaults");
    {
        UserDefaults defaults(scratch / "standard.json");
        defaults.setBool("on", true);
        defaults.setBool("off", false);
        defaults.setInteger("zero", 0);
        defaults.setInteger("one", 1);
        defaults.setDouble("double", 0.0);
        defaults.setString("no", "no");
        defaults.setString("yes", "YES");
        defaults.setStringArray("list", {"true"});
    }
    UserDefaults reloaded(scratch / "standard.json");
    EXPECT_EQ(reloaded.storedBool("on"), std::optional<bool>(true));
    EXPECT_EQ(reloaded.storedBool("off"), std::optional<bool>(false));
    for (const char* other : {"zero", "one", "double", "no", "yes", "list", "missing"}) {
        EXPECT_EQ(reloaded.storedBool(other), std::nullopt) << other;
    }
}

TEST(UserDefaultsTests, AStoredNumberIsReadWithoutConversion) {
    varnu::testing::ScratchDirectory scratch("defaults");
    {
        UserDefaults defaults(scratch / "standard.json");
        defaults.setInteger("integer", 3);
        defaults.setDouble("double", 1.25);
        defaults.setString("text", "1.5");
        defaults.setBool("flag", true);
    }
    UserDefaults reloaded(scratch / "standard.json");
    EXPECT_EQ(reloaded.storedNumber("integer"), std::optional<double>(3));
    EXPECT_EQ(reloaded.storedNumber("double"), std::optional<double>(1.25));
    for (const char* other : {"text", "flag", "missing"}) {
        EXPECT_EQ(reloaded.storedNumber(other), std::nullopt) << other;
    }
}

TEST(UserDefaultsTests, RemovingAKeyPersists) {
    varnu::testing::ScratchDirectory scratch("defaults");
    auto file = scratch / "d.json";
    {
        UserDefaults defaults(file);
        defaults.setString("a", "1");
        defaults.setString("b", "2");
        EXPECT_TRUE(defaults.removeObject("a"));
        EXPECT_TRUE(defaults.removeObject("never-set"));
    }
    UserDefaults reloaded(file);
    EXPECT_FALSE(reloaded.contains("a"));
    EXPECT_EQ(reloaded.stringForKey("b"), "2");
}

TEST(UserDefaultsTests, ALeftoverTemporaryFileFromACrashChangesNothing) {
    varnu::testing::ScratchDirectory scratch("defaults");
    auto file = scratch / "standard.json";
    {
        UserDefaults defaults(file);
        defaults.setInteger("count", 3);
    }
    // a write that died before its rename: half a document in a temporary file
    auto leftover = scratch / ".standard.json.tmp-AbC123";
    writeText(leftover, R"({"version":1,"values":{"count":{"type":"integer","va)");
    UserDefaults reloaded(file);
    EXPECT_EQ(reloaded.integerForKey("count"), 3);
    EXPECT_FALSE(std::filesystem::exists(leftover));
    EXPECT_TRUE(reloaded.setInteger("count", 4));
    EXPECT_EQ(UserDefaults(file).integerForKey("count"), 4);
}

TEST(UserDefaultsTests, ACorruptFileStartsEmptyIsKeptAsideAndLogged) {
    varnu::testing::ScratchDirectory scratch("defaults");
    auto file = scratch / "standard.json";
    const char* corrupt[] = {"{not json", "[1,2]", R"({"values":3})", ""};
    for (const char* text : corrupt) {
        writeText(file, text);
        std::vector<std::string> lines;
        UserDefaults defaults(file, [&](const std::string& line) { lines.push_back(line); });
        EXPECT_TRUE(defaults.allKeys().empty()) << text;
        ASSERT_EQ(lines.size(), 1u) << text;
        EXPECT_NE(lines[0].find("not a settings document"), std::string::npos);
        auto aside = file;
        aside += ".corrupt";
        EXPECT_EQ(readText(aside), text);
        defaults.setBool("fresh", true);
        EXPECT_EQ(readText(aside), text);  // the next write leaves the kept copy alone
        std::filesystem::remove(file);
    }
}

TEST(UserDefaultsTests, AnUnreadableEntryIsSkippedAndTheRestLoad) {
    varnu::testing::ScratchDirectory scratch("defaults");
    auto file = scratch / "standard.json";
    writeText(file, R"({"version":1,"values":{"good":{"type":"string","value":"x"},
        "odd":{"type":"float128","value":1},"baddata":{"type":"data","value":"***"}}})");
    std::vector<std::string> lines;
    UserDefaults defaults(file, [&](const std::string& line) { lines.push_back(line); });
    EXPECT_EQ(defaults.stringForKey("good"), "x");
    EXPECT_FALSE(defaults.contains("odd"));
    EXPECT_FALSE(defaults.contains("baddata"));
    EXPECT_EQ(lines.size(), 2u);
}

// An entry whose value is not of its own kind (a file edited by hand or damaged on disk) is
// skipped like one of an unknown kind: the getters, which read each kind as it is written, threw
// from the app's settings for such a value ("bool" holding 1, "string" holding a number).
TEST(UserDefaultsTests, AnEntryOfTheWrongKindIsSkippedAndTheRestLoad) {
    varnu::testing::ScratchDirectory scratch("defaults");
    auto file = scratch / "standard.json";
    const char* values[] = {R"({"type":"bool","value":1})",          R"({"type":"bool","value":"yes"})",
                            R"({"type":"integer","value":"12"})",    R"({"type":"double","value":[1]})",
                            R"({"type":"string","value":5})",        R"({"type":"string","value":null})",
                            R"({"type":"data","value":7})",          R"({"type":"stringArray","value":[1]})",
                            R"({"type":"stringArray","value":"a"})", R"({"type":"dictionary","value":[]})",
                            R"({"type":"array","value":{}})"};
    for (const char* value : values) {
        writeText(file,
                  std::string(R"({"version":1,"values":{"good":{"type":"string","value":"x"},"bad":)") + value + "}}");
        std::vector<std::string> lines;
        UserDefaults defaults(file, [&](const std::string& line) { lines.push_back(line); });
        EXPECT_EQ(defaults.stringForKey("good"), "x") << value;
        EXPECT_FALSE(defaults.contains("bad")) << value;
        EXPECT_NO_THROW(everythingRead(defaults)) << value;
        ASSERT_EQ(lines.size(), 1u) << value;
        EXPECT_NE(lines[0].find("skipped the unreadable entry \"bad\""), std::string::npos) << value;
    }
}

TEST(UserDefaultsTests, AFailedWriteIsReportedAndLogged) {
    varnu::testing::ScratchDirectory scratch("defaults");
    std::vector<std::string> lines;
    UserDefaults defaults(scratch / "missing-dir" / "d.json", [&](const std::string& line) { lines.push_back(line); });
    EXPECT_FALSE(defaults.setBool("a", true));
    EXPECT_TRUE(defaults.boolForKey("a"));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("could not write"), std::string::npos);
}

TEST(UserDefaultsTests, TheStandardStoreLivesUnderApplicationSupport) {
    varnu::testing::ScratchDirectory scratch("defaults");
    const char* old = std::getenv("VARNU_HOME");
    std::string saved = old ? old : "";
    ::setenv("VARNU_HOME", scratch.path().c_str(), 1);
    UserDefaults& standard = UserDefaults::standard();
    if (old) ::setenv("VARNU_HOME", saved.c_str(), 1);
    else ::unsetenv("VARNU_HOME");
    EXPECT_EQ(standard.file(), scratch / "Library" / "Application Support" / "Preferences" / "standard.json");
    EXPECT_EQ(&standard, &UserDefaults::standard());
    EXPECT_TRUE(standard.setString("k", "v"));
    EXPECT_EQ(UserDefaults(standard.file()).stringForKey("k"), "v");
}

TEST(UserDefaultsTests, ConcurrentWritersLoseNothing) {
    varnu::testing::ScratchDirectory scratch("defaults");
    auto file = scratch / "d.json";
    {
        UserDefaults defaults(file);
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < 10; ++i) {
                    defaults.setInteger("k" + std::to_string(t) + "." + std::to_string(i), i);
                    (void)defaults.integerForKey("k0.0");
                }
            });
        }
        for (auto& thread : threads) thread.join();
    }
    EXPECT_EQ(UserDefaults(file).allKeys().size(), 40u);
}

// A settings file damaged on disk (a cut write of another program, a flipped bit, a hand edit,
// a value of another kind) loads as far as it is a document and never crashes the app; what loads
// is exactly what the next write keeps, and the store still takes new values.
TEST(UserDefaultsTests, CorruptedFilesLoadWhatTheyHoldAndStayWritable) {
    varnu::testing::ScratchDirectory scratch("defaults");
    const auto file = scratch / "standard.json";
    {
        UserDefaults defaults(file);
        defaults.setBool("flag", true);
        defaults.setInteger("count", -9223372036854775807LL);
        defaults.setDouble("ratio", 0.25);
        defaults.setString("name", "社区/user\n");
        defaults.setData("bytes", Data{0, 1, 2, 0xff});
        defaults.setStringArray("list", {"a", "", "中"});
        defaults.setDictionary("dictionary", JSON::parse(R"({"a":[1,2],"b":{"c":"中"}})"));
        defaults.setArray("array", JSON::parse(R"([1,"x",null,{"k":true}])"));
    }
    const std::string good = readText(file);
    std::vector<std::string> damaged;
    std::mt19937 random(20261229);
    for (int round = 0; round < 300; ++round) {
        if (round % 2) {
            const auto bytes = varnu::testing::corruptBytes(std::vector<std::uint8_t>(good.begin(), good.end()),
                                                            random);
            damaged.emplace_back(bytes.begin(), bytes.end());
        } else {
            damaged.push_back(varnu::testing::corruptJSONText(good, random));
        }
    }
    varnu::testing::forEachValueSwapped(JSON::parse(good),
                                        [&](const JSON& changed) { damaged.push_back(changed.dump()); });
    std::size_t loaded = 0, round = 0;
    for (const auto& text : damaged) {
        writeText(file, text);
        std::vector<std::string> lines;
        const auto quiet = [&](const std::string& line) { lines.push_back(line); };
        std::string written;
        {
            UserDefaults defaults(file, quiet);
            everythingRead(defaults);
            if (!defaults.allKeys().empty()) ++loaded;
            // Every eighth file takes a write (each is a synced file) and is read again.
            if (round++ % 8) continue;
            ASSERT_TRUE(defaults.setString("fresh", "value")) << text;
            written = everythingRead(defaults);
        }
        UserDefaults reloaded(file, quiet);
        ASSERT_EQ(everythingRead(reloaded), written) << text;
    }
    EXPECT_GT(loaded, 200u);
}

}  // namespace
