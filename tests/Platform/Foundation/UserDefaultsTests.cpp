#include "Platform/Foundation/UserDefaults.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>

#include "Platform/Foundation/AtomicFile.h"
#include "tests/support/core/ByteCorruption.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/core/JSONCorruption.h"
#include "tests/support/core/Process.h"
#include "tests/support/core/TestEnvironment.h"

extern char** environ;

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
    ASSERT_TRUE(reloaded.synchronize());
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
        ASSERT_TRUE(defaults.synchronize());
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

// A write that fails is logged and not tried again in a loop: the next change, or a
// synchronize(), tries once more. The values stay set, and the first write that works has them all.
TEST(UserDefaultsTests, AFailedWriteIsLoggedAndTheNextChangeWritesAgain) {
    varnu::testing::ScratchDirectory scratch("defaults");
    const auto file = scratch / "missing-dir" / "d.json";
    std::mutex mutex;
    std::vector<std::string> lines;
    UserDefaults defaults(file, [&](const std::string& line) {
        std::lock_guard lock(mutex);
        lines.push_back(line);
    });
    const auto logged = [&] {
        std::lock_guard lock(mutex);
        for (const auto& line : lines) EXPECT_NE(line.find("could not write the settings"), std::string::npos) << line;
        return lines.size();
    };
    EXPECT_TRUE(defaults.setBool("a", true));
    EXPECT_TRUE(defaults.boolForKey("a"));
    // The setter's write failed, and so did the one synchronize() asked for (the same write,
    // when it had not begun yet).
    EXPECT_FALSE(defaults.synchronize());
    const std::size_t failures = logged();
    EXPECT_TRUE(failures == 1 || failures == 2) << failures;
    EXPECT_FALSE(defaults.synchronize());
    EXPECT_EQ(logged(), failures + 1);
    std::filesystem::create_directory(file.parent_path());
    EXPECT_TRUE(defaults.setString("b", "x"));
    EXPECT_TRUE(defaults.synchronize());
    EXPECT_EQ(logged(), failures + 1) << "a failed write was tried again before anything asked for it";
    UserDefaults reloaded(file);
    EXPECT_EQ(reloaded.stringForKey("b"), "x");
    EXPECT_TRUE(reloaded.boolForKey("a"));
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
    ASSERT_TRUE(standard.synchronize());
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
                    const std::string key = "k" + std::to_string(t) + "." + std::to_string(i);
                    defaults.setInteger(key, i);
                    EXPECT_EQ(defaults.integerForKey(key), i);  // seen at once, whatever the writer does
                    (void)defaults.integerForKey("k0.0");
                    if (i % 3 == t % 3) {
                        EXPECT_TRUE(defaults.synchronize());
                    }
                }
            });
        }
        for (auto& thread : threads) thread.join();
        ASSERT_TRUE(defaults.synchronize());
        EXPECT_EQ(UserDefaults(file).allKeys().size(), 40u);
        defaults.setInteger("k0.0", 7);
    }
    UserDefaults reloaded(file);
    EXPECT_EQ(reloaded.allKeys().size(), 40u);
    EXPECT_EQ(reloaded.integerForKey("k0.0"), 7);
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
            ASSERT_TRUE(defaults.synchronize()) << text;
            written = everythingRead(defaults);
        }
        UserDefaults reloaded(file, quiet);
        ASSERT_EQ(everythingRead(reloaded), written) << text;
    }
    EXPECT_GT(loaded, 200u);
}

}  // namespace

namespace user_defaults_tests {

using namespace std::chrono_literals;

// The store's writer, as the store would write, with a gate the test closes to hold a write under
// way, and every document written kept in order.
class HeldWriter {
public:
    UserDefaults::FileWriter writer() {
        return [this](const std::filesystem::path& file, const Data& bytes) {
            std::unique_lock lock(mutex_);
            ++begun_;
            changed_.notify_all();
            changed_.wait(lock, [&] { return open_; });
            lock.unlock();
            platform::writeFileAtomically(file, bytes);
            lock.lock();
            written_.push_back(JSON::parse(platform::stringFromData(bytes)));
            changed_.notify_all();
        };
    }
    void close() {
        std::lock_guard lock(mutex_);
        open_ = false;
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    // Whether `count` writes have begun within a few seconds.
    bool begun(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return begun_ >= count; });
    }
    std::vector<JSON> written() {
        std::lock_guard lock(mutex_);
        return written_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = true;
    int begun_ = 0;
    std::vector<JSON> written_;
};

JSON storedValue(const JSON& document, const std::string& key) { return document.at("values").at(key).at("value"); }

TEST(UserDefaultsWriter, AChangeIsReadAtOnceWhileItsWriteIsHeld) {
    varnu::testing::ScratchDirectory scratch("defaults-at-once");
    const auto file = scratch / "standard.json";
    HeldWriter disk;
    UserDefaults defaults(file, {}, disk.writer());
    disk.close();  // the disk is busy: no write ends
    EXPECT_TRUE(defaults.setString("name", "first"));
    ASSERT_TRUE(disk.begun(1));
    // The setters return with their write held, and every reader sees what they set.
    EXPECT_TRUE(defaults.setInteger("count", 2));
    EXPECT_TRUE(defaults.removeObject("name"));
    EXPECT_EQ(defaults.integerForKey("count"), 2);
    EXPECT_FALSE(defaults.contains("name"));
    EXPECT_FALSE(std::filesystem::exists(file));
    disk.open();
    ASSERT_TRUE(defaults.synchronize());
    UserDefaults reloaded(file);
    EXPECT_EQ(reloaded.integerForKey("count"), 2);
    EXPECT_FALSE(reloaded.contains("name"));
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// The changes that come while a write is under way go into one write of the latest contents; a
// value set again unchanged writes nothing.
TEST(UserDefaultsWriter, ABurstOfChangesMakesOneMoreWriteOfTheLatest) {
    varnu::testing::ScratchDirectory scratch("defaults-burst");
    const auto file = scratch / "standard.json";
    HeldWriter disk;
    UserDefaults defaults(file, {}, disk.writer());
    disk.close();
    defaults.setInteger("position", 0);
    ASSERT_TRUE(disk.begun(1));
    for (int i = 1; i <= 500; ++i) {
        defaults.setInteger("position", i);
        defaults.setString("item." + std::to_string(i % 7), std::to_string(i));
    }
    disk.open();
    ASSERT_TRUE(defaults.synchronize());
    defaults.setInteger("position", 500);  // already so
    ASSERT_TRUE(defaults.synchronize());
    const auto written = disk.written();
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(storedValue(written[0], "position"), 0);
    EXPECT_EQ(storedValue(written[1], "position"), 500);
    UserDefaults reloaded(file);
    EXPECT_EQ(reloaded.integerForKey("position"), 500);
    EXPECT_EQ(reloaded.stringForKey("item.3"), "500");
    EXPECT_EQ(reloaded.stringForKey("item.4"), "494");
    EXPECT_EQ(reloaded.allKeys().size(), 8u);
}

// The store's end waits for the write under way and writes what came after it.
TEST(UserDefaultsWriter, DestructionWritesWhatIsPending) {
    varnu::testing::ScratchDirectory scratch("defaults-destruction");
    const auto file = scratch / "standard.json";
    HeldWriter disk;
    auto defaults = std::make_unique<UserDefaults>(file, UserDefaults::Logger{}, disk.writer());
    disk.close();
    defaults->setString("first", "1");
    ASSERT_TRUE(disk.begun(1));
    defaults->setString("second", "2");
    std::thread ending([&] { defaults.reset(); });
    disk.open();
    ending.join();
    const auto written = disk.written();
    ASSERT_EQ(written.size(), 2u);
    UserDefaults reloaded(file);
    EXPECT_EQ(reloaded.stringForKey("first"), "1");
    EXPECT_EQ(reloaded.stringForKey("second"), "2");
}

constexpr const char* probeVariable = "VARNU_DEFAULTS_PROBE";
constexpr const char* probeFileVariable = "VARNU_DEFAULTS_PROBE_FILE";
constexpr int burst = 200;

// Started again with VARNU_DEFAULTS_PROBE set, this program is a process that sets values and ends
// ("exit": its normal end; "_exit": an end that skips it, after synchronizeAll(), as the app's
// second signal does), or that sets values until it is killed ("kill"). The stores are the
// process's own (standard(), under VARNU_HOME) and one never destroyed, as the app's is.
const bool probe = [] {
    const char* mode = std::getenv(probeVariable);
    const char* file = std::getenv(probeFileVariable);
    if (!mode || !file) return false;
    const std::string how(mode);
    auto* kept = new UserDefaults(file);
    if (how == "kill") {
        const std::string payload(1 << 20, 'x');
        const auto before = kept->dictionaryForKey("state");
        for (std::int64_t i = before ? (*before)["count"].get<std::int64_t>() + 1 : 1;; ++i) {
            kept->setDictionary("state", JSON{{"count", i}, {"payload", payload + std::to_string(i)}});
        }
    }
    for (int i = 1; i <= burst; ++i) {
        kept->setInteger("count", i);
        kept->setString("value." + std::to_string(i), std::string(4096, 'v'));
        UserDefaults::standard().setInteger("count", i);
    }
    if (how == "_exit") {
        UserDefaults::synchronizeAll();
        ::_exit(0);
    }
    std::exit(0);
}();

TEST(UserDefaultsWriter, TheProcessEndWritesWhatIsPending) {
    for (const std::string how : {"exit", "_exit"}) {
        varnu::testing::ScratchDirectory scratch("defaults-process-end");
        const auto file = scratch / "kept.json";
        varnu::testing::ProcessOptions options;
        // ThreadSanitizer's runtime waits a second at an exit (to catch races there), in which the
        // writer would end its writes by itself.
        const char* tsan = std::getenv("TSAN_OPTIONS");
        options.environment = {std::string(probeVariable) + "=" + how,
                               std::string(probeFileVariable) + "=" + file.string(),
                               "VARNU_HOME=" + scratch.path().string(),
                               std::string("TSAN_OPTIONS=") + (tsan ? tsan : "") + " atexit_sleep_ms=0"};
        const auto ran = varnu::testing::runProcess({"/proc/self/exe"}, options);
        ASSERT_EQ(ran.exitCode, 0) << how;
        UserDefaults kept(file);
        EXPECT_EQ(kept.integerForKey("count"), burst) << how;
        EXPECT_EQ(kept.allKeys().size(), static_cast<std::size_t>(burst + 1)) << how;
        UserDefaults standard(scratch / "Library" / "Application Support" / "Preferences" / "standard.json");
        EXPECT_EQ(standard.integerForKey("count"), burst) << how;
    }
}

// A process killed while its writer writes leaves the file of some write before, whole: it loads
// without a notice, with a state as it was set, and the killed write's temporary file goes.
TEST(UserDefaultsWriter, AKillMidWriteLeavesAWholeFile) {
    varnu::testing::ScratchDirectory scratch("defaults-kill");
    const auto file = scratch / "kept.json";
    std::mt19937 random(20261231);
    int midWrite = 0;
    std::int64_t lastCount = 0;
    const int rounds = 8;
    for (int round = 0; round < rounds; ++round) {
        const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        std::vector<std::string> environment;
        for (char** entry = environ; *entry; ++entry) environment.emplace_back(*entry);
        environment.push_back(std::string(probeVariable) + "=kill");
        environment.push_back(std::string(probeFileVariable) + "=" + file.string());
        std::vector<char*> envp;
        for (auto& entry : environment) envp.push_back(entry.data());
        envp.push_back(nullptr);
        char* argv[] = {const_cast<char*>(self.c_str()), nullptr};
        pid_t pid = 0;
        ASSERT_EQ(::posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()), 0);
        // Each round's process writes a few times past what the one before left, then is killed,
        // in most rounds as soon as a write's temporary file is seen.
        const std::int64_t target = lastCount + 2 + static_cast<std::int64_t>(random() % 4);
        const auto temporaryFile = [&] {
            std::error_code ec;
            for (std::filesystem::directory_iterator it(scratch.path(), ec), end; !ec && it != end; it.increment(ec))
                if (it->path().filename().string().rfind(".kept.json.tmp-", 0) == 0) return true;
            return false;
        };
        const bool reached = varnu::testing::eventually(
            [&] {
                // The file is always whole: a rename puts each write in place.
                auto bytes = platform::readFile(file);
                if (!bytes) return false;
                const JSON document = JSON::parse(platform::stringFromData(*bytes));
                return storedValue(document, "state")["count"].get<std::int64_t>() >= target;
            },
            60s);
        if (reached && round % 4 != 3) varnu::testing::eventually(temporaryFile, 20s);
        ::kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(reached) << round;
        ASSERT_TRUE(WIFSIGNALED(status)) << round;
        midWrite += temporaryFile();

        std::vector<std::string> lines;
        UserDefaults reloaded(file, [&](const std::string& line) { lines.push_back(line); });
        EXPECT_EQ(lines, std::vector<std::string>{}) << round;
        const auto state = reloaded.dictionaryForKey("state");
        ASSERT_TRUE(state) << round;
        const std::int64_t count = (*state)["count"].get<std::int64_t>();
        EXPECT_GE(count, target) << round;
        EXPECT_EQ((*state)["payload"], std::string(1 << 20, 'x') + std::to_string(count)) << round;
        lastCount = count;
        EXPECT_FALSE(temporaryFile()) << round;
    }
    EXPECT_GT(midWrite, 0) << "no kill of " << rounds << " came while a write was under way";
}

}  // namespace user_defaults_tests
