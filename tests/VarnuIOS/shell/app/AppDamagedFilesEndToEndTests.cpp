// The app's own program started over a home whose every kept file was damaged while it was closed,
// against a fake portal (a signed-in member) and a fake Emby server of one film, its window walked
// in Chromium with real input. A first start signs in to the Emby server, shows its shelf and quits;
// a start over the temporary files a write cut short would leave beside them finds everything as
// it was; then, for each damage (every file under the home emptied, cut in the middle, overwritten with
// random bytes or with a JSON document of another shape, or replaced by a folder: the settings,
// the keychain items, the catalog summary and its sync record, the hero selection, the poster
// misses, the diagnostics), the next start shows its six tabs, tells of the settings' damage
// once, signs in to the server afresh, and quits with status 0; and the start after that finds the
// member still signed in to the server: what was written over the damage was kept. So it is over
// files of mode 0000 (the app run as another user when the suite runs as root, whom no mode stops),
// over a whole settings file whose every value is damaged, and over files in place of its folders.
#include <nlohmann/json.hpp>

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

#include "Platform/Foundation/Base64.h"
#include "tests/VarnuIOS/shell/app/AppProgramTest.h"

namespace app_damaged_files_end_to_end_tests {

using namespace varnu::testing;
using namespace varnu::testing::page;
using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

using varnu::testing::readTextFile;

namespace {

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

void overwriteWith(const fs::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// What is done to every kept file while the app is closed.
struct Damage {
    std::string name;
    std::function<void(const fs::path& file)> apply;
};

std::vector<Damage> damages() {
    return {
        {"zero bytes", [](const fs::path& file) { overwriteWith(file, ""); }},
        {"cut in the middle",
         [](const fs::path& file) {
             const std::string bytes = readTextFile(file);
             overwriteWith(file, bytes.substr(0, bytes.size() / 2));
         }},
        {"random bytes",
         [](const fs::path& file) {
             std::mt19937 random(static_cast<unsigned>(fs::file_size(file)));
             std::string bytes(std::max<std::uintmax_t>(fs::file_size(file), 64), '\0');
             for (auto& byte : bytes) byte = static_cast<char>(random());
             overwriteWith(file, bytes);
         }},
        {"JSON of another shape", [](const fs::path& file) { overwriteWith(file, R"({"values":[1,2,3],"id":null})"); }},
        {"a folder in its place",
         [](const fs::path& file) {
             fs::remove(file);
             fs::create_directory(file);
             fs::permissions(file, fs::perms::owner_all);
         }},
    };
}

class AppDamagedFilesEndToEnd : public AppProgramTest {
protected:
    AppDamagedFilesEndToEnd() : AppProgramTest("app-damaged-files") {}

    void SetUp() override {
        AppProgramTest::SetUp();
        emby.addItem(filmItem());
    }

    // Starts the app's program, runs `steps` at its window and quits it: a failure when it gave no
    // window, when the steps threw (with the app's log) or when it did not end with status 0.
    ::testing::AssertionResult startWalkAndQuit(const std::function<void(HeadlessChromium&)>& steps) {
        const std::string url = launch();
        if (url.empty()) return ::testing::AssertionFailure() << "the app gave no window's address";
        ::testing::AssertionResult quitting = ::testing::AssertionFailure();
        const std::string failure = browse(url, [&](HeadlessChromium& browser) {
            steps(browser);
            quitting = quit();
        });
        if (!failure.empty()) return ::testing::AssertionFailure() << failure << "\napp log:\n" << readTextFile(appLog);
        return quitting;
    }

    static void seeSignedIn(HeadlessChromium& browser) {
        see(browser, present("mainShell") + "&&" + present("tab.watch"), "the app, signed in", 60s);
    }
    // The watch tab's film shelf, which the app shows only to a member signed in to the Emby server.
    static void seeStillSignedInToEmby(HeadlessChromium& browser) {
        tap(browser, "tab.watch");
        see(browser, present("libraryRow.lib-films.poster.0"), "the film shelf, still signed in", 60s);
    }

    // Each tab shows its screen.
    static void walkTheTabs(HeadlessChromium& browser) {
        seeSignedIn(browser);
        tapThroughTheTabs(browser);
    }

    // Every file the app keeps under the home (the scratch folder of its media sessions aside).
    std::vector<fs::path> keptFiles() const {
        std::vector<fs::path> files;
        for (const auto& entry : fs::recursive_directory_iterator(home / "Library"))
            if (entry.is_regular_file()) files.push_back(entry.path());
        return files;
    }

    // Runs the app as `anotherUser` when the suite runs as root, on a home of that user's own in the
    // system's temporary folder (the scratch root is root's alone), removed at the end.
    void runAsAnotherUserWhenRoot() {
        if (::geteuid() != 0) return;
        std::string pattern = (fs::temp_directory_path() / "varnu-app-home-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        ownHome = pattern;
        home = ownHome;
        ASSERT_EQ(::chown(home.c_str(), anotherUser, anotherUser), 0) << home;
        // A user for whom a file's mode counts: root reads a file of mode 0000 all the same.
        programPrefix = {"/usr/bin/setpriv", "--reuid=" + std::to_string(anotherUser),
                         "--regid=" + std::to_string(anotherUser), "--clear-groups", "--"};
    }
    void TearDown() override {
        if (!ownHome.empty()) {
            std::error_code ignored;
            fs::remove_all(ownHome, ignored);
        }
    }

    static constexpr uid_t anotherUser = 65534;
    fs::path ownHome;
    fs::path good = scratch.path() / "good-home";
};

}  // namespace

TEST_F(AppDamagedFilesEndToEnd, EveryDamagedFileStillLetsTheAppStartAndKeepWhatComesNext) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    // The first start: a member signed in to the Emby server, whose shelf the watch tab shows.
    ASSERT_TRUE(startWalkAndQuit([&](HeadlessChromium& browser) {
        seeSignedIn(browser);
        signInToEmby(browser);
    }));
    fs::copy(home, good, fs::copy_options::recursive);
    const auto files = keptFiles();
    std::vector<std::string> names;
    for (const auto& file : files) names.push_back(fs::relative(file, home).string());
    auto holds = [&](const std::string& part) {
        return std::any_of(names.begin(), names.end(),
                           [&](const auto& name) { return name.find(part) != std::string::npos; });
    };
    ASSERT_TRUE(holds("Preferences/standard.json") && holds("Keychains/") && holds("hero-artwork/") &&
                holds("mobile-summary/"))
        << ::testing::PrintToString(names);

    // A write cut short (the app killed while it wrote): beside every kept file, the temporary file
    // that write left, holding half of the file. The next start reads the files as they were: the
    // member is still signed in to the server, and nothing is taken for damage.
    for (const auto& file : files) {
        const std::string bytes = readTextFile(file);
        const std::string name = file.filename().string();
        const std::string temporary = file.extension() == ".item" ? name + ".tmp.Xq3vZ1" : "." + name + ".tmp-Xq3vZ1";
        overwriteWith(file.parent_path() / temporary, bytes.substr(0, bytes.size() / 2));
    }
    ASSERT_TRUE(startWalkAndQuit([&](HeadlessChromium& browser) {
        walkTheTabs(browser);
        seeStillSignedInToEmby(browser);
    }));
    EXPECT_EQ(readTextFile(appLog).find("damaged"), std::string::npos) << readTextFile(appLog);
    EXPECT_EQ(readTextFile(appLog).find("is not a settings document"), std::string::npos) << readTextFile(appLog);
    EXPECT_FALSE(fs::exists(home / "Library/Application Support/Preferences/.standard.json.tmp-Xq3vZ1"))
        << "the settings' leftover of a cut write is removed at the start";

    int shots = 0;
    for (const auto& damage : damages()) {
        SCOPED_TRACE(damage.name);
        fs::remove_all(home);
        fs::copy(good, home, fs::copy_options::recursive);
        for (const auto& file : files) damage.apply(file);

        ASSERT_TRUE(startWalkAndQuit([&](HeadlessChromium& browser) {
            walkTheTabs(browser);
            settle(browser);
            std::printf("[damaged files] %s: %s\n", damage.name.c_str(),
                        screenshot(browser, "damaged-files-home-" + std::to_string(shots++)).string().c_str());
            // The damaged session is none: the member signs in again, and the shelf comes.
            signInToEmby(browser);
        }));
        EXPECT_EQ(occurrences(readTextFile(appLog), "is not a settings document"), 1u) << readTextFile(appLog);
        // The damaged keychain items (the Emby session, the portal's cookies) are told of once each.
        EXPECT_EQ(occurrences(readTextFile(appLog), "the keychain item com.varnu.ios.emby/session is damaged"), 1u)
            << readTextFile(appLog);
        EXPECT_EQ(occurrences(readTextFile(appLog), "the keychain item com.varnu.ios.portal/portal-cookies is damaged"),
                  1u)
            << readTextFile(appLog);

        // The start after: still signed in to the server.
        ASSERT_TRUE(startWalkAndQuit([&](HeadlessChromium& browser) {
            seeSignedIn(browser);
            seeStillSignedInToEmby(browser);
        }));
        EXPECT_EQ(readTextFile(appLog).find("is not a settings document"), std::string::npos) << readTextFile(appLog);
    }
}

namespace {

// A value of the settings document turned into another of the same kind tag by `edit`, which
// takes and gives the value's text (a data value's decoded bytes).
json editedValue(const json& entry, const std::function<std::string(const std::string&)>& edit) {
    json edited = entry;
    const std::string type = entry.value("type", "");
    if (type == "data") {
        const auto bytes = platform::base64Decode(entry["value"].get<std::string>());
        const std::string text = bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
        const std::string changed = edit(text);
        edited["value"] = platform::base64Encode(
            std::span(reinterpret_cast<const std::uint8_t*>(changed.data()), changed.size()));
    } else if (type == "string") {
        edited["value"] = edit(entry["value"].get<std::string>());
    } else if (type == "dictionary" || type == "array") {
        const auto parsed = json::parse(edit(entry["value"].dump()), nullptr, false);
        if (type == "dictionary")
            edited["value"] = parsed.is_object() ? parsed : json::object({{"values", json::array({1, 2})}});
        if (type == "array")
            edited["value"] = parsed.is_array() ? parsed : json::array({json::object({{"id", nullptr}}), 7});
    }
    return edited;
}

// The ways every value of a good settings document is damaged, the document itself staying whole.
std::vector<std::pair<std::string, std::function<json(const json& entry)>>> valueDamages() {
    return {
        {"each value's text cut in the middle",
         [](const json& entry) {
             return editedValue(entry, [](const std::string& text) { return text.substr(0, text.size() / 2); });
         }},
        {"each value a JSON document of another shape",
         [](const json& entry) {
             return editedValue(entry, [](const std::string&) {
                 return std::string(R"({"values":[1,2,3],"id":null,"url":7})");
             });
         }},
        {"each value random bytes",
         [](const json& entry) {
             return editedValue(entry, [](const std::string& text) {
                 std::mt19937 random(static_cast<unsigned>(text.size()));
                 std::string bytes(text.size() + 8, '\0');
                 for (auto& byte : bytes) byte = static_cast<char>(' ' + random() % 95);
                 return bytes;
             });
         }},
        {"each value stored as another kind",
         [](const json& entry) {
             const std::string type = entry.value("type", "");
             if (type == "string") return json{{"type", "integer"}, {"value", -1}};
             if (type == "integer" || type == "double" || type == "bool")
                 return json{{"type", "string"}, {"value", "x"}};
             if (type == "data") return json{{"type", "dictionary"}, {"value", json::object({{"id", nullptr}})}};
             return json{{"type", "data"}, {"value", "AAEC"}};
         }},
    };
}

}  // namespace

// A start over a settings file that is whole but whose every value was damaged (cut, replaced by a
// document of another shape, by random text, or stored as another kind): the app shows its tabs and
// the watch screen, and quits with status 0.
TEST_F(AppDamagedFilesEndToEnd, DamagedValuesInWholeSettingsStillLetTheAppStart) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    ASSERT_TRUE(startWalkAndQuit([&](HeadlessChromium& browser) {
        seeSignedIn(browser);
        signInToEmby(browser);
        walkTheTabs(browser);
    }));
    const fs::path settings = home / "Library/Application Support/Preferences/standard.json";
    const json document = json::parse(readTextFile(settings));
    ASSERT_GE(document["values"].size(), 5u) << document.dump();

    for (const auto& [name, damage] : valueDamages()) {
        SCOPED_TRACE(name);
        json damaged = document;
        for (auto& [key, entry] : damaged["values"].items()) entry = damage(entry);
        overwriteWith(settings, damaged.dump());

        ASSERT_TRUE(startWalkAndQuit([&](HeadlessChromium& browser) {
            walkTheTabs(browser);
            tap(browser, "tab.watch");
            see(browser, present("screen.watch"), "the watch screen", 60s);
        }));
    }
}

// A start over kept files whose mode was changed to 0000 (the app may read none of them): the app
// shows its tabs, keeps the unreadable settings aside with one line, signs in to the server afresh
// over the unreadable keychain item, and the start after finds the member still signed in.
TEST_F(AppDamagedFilesEndToEnd, FilesTheAppMayNotReadStillLetItStartAndKeepWhatComesNext) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    if (::geteuid() == 0 && !fs::exists("/usr/bin/setpriv"))
        GTEST_SKIP() << "root reads every file whatever its mode; util-linux's setpriv runs the app as another user";
    runAsAnotherUserWhenRoot();
    ASSERT_TRUE(startWalkAndQuit([&](HeadlessChromium& browser) {
        seeSignedIn(browser);
        signInToEmby(browser);
    }));
    const auto files = keptFiles();
    ASSERT_FALSE(files.empty());
    for (const auto& file : files) fs::permissions(file, fs::perms::none);

    ASSERT_TRUE(startWalkAndQuit([&](HeadlessChromium& browser) {
        walkTheTabs(browser);
        signInToEmby(browser);
    }));
    EXPECT_EQ(occurrences(readTextFile(appLog), "is not a settings document"), 1u) << readTextFile(appLog);

    ASSERT_TRUE(startWalkAndQuit([&](HeadlessChromium& browser) {
        seeSignedIn(browser);
        seeStillSignedInToEmby(browser);
    }));
}

// A start over a home whose app folders (the settings' and stores' Application Support, the
// caches, the keychain) are each a file: each is kept aside with one line and made anew, the tabs
// show, the member signs in to the server afresh, and the start after finds the member still signed
// in.
TEST_F(AppDamagedFilesEndToEnd, FilesInPlaceOfTheAppFoldersStillLetItStartAndKeepWhatComesNext) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    const std::vector<std::string> folders{"Library/Application Support", "Library/Caches", "Library/Keychains"};
    for (const auto& folder : folders) {
        fs::create_directories((home / folder).parent_path());
        overwriteWith(home / folder, "not a folder");
    }
    ASSERT_TRUE(startWalkAndQuit([&](HeadlessChromium& browser) {
        walkTheTabs(browser);
        signInToEmby(browser);
    }));
    for (const auto& folder : folders) {
        EXPECT_EQ(occurrences(readTextFile(appLog), (home / folder).string() + " was no folder"), 1u)
            << readTextFile(appLog);
        EXPECT_EQ(readTextFile(home / (folder + ".corrupt")), "not a folder");
    }

    ASSERT_TRUE(startWalkAndQuit([&](HeadlessChromium& browser) {
        seeSignedIn(browser);
        seeStillSignedInToEmby(browser);
    }));
    EXPECT_EQ(readTextFile(appLog).find("was no folder"), std::string::npos) << readTextFile(appLog);
}

}  // namespace app_damaged_files_end_to_end_tests
