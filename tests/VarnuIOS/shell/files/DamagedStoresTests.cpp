// The app's stores over files damaged while the app was closed, each at its default place under
// VARNU_HOME: cut short at several points, emptied, overwritten with random bytes, replaced by a
// valid record of another shape or by a folder. Each store then reads as fresh (nothing kept, no
// throw), tells of the damage on standard error, and its next write keeps what it is given, which a
// new store of the same files reads back: a damaged file never stops the member's next sign-in or
// setting from being kept. A corruption loop cuts and flips the stored bytes of the stores whose
// records hold what servers sent.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "Platform/Foundation/AtomicFile.h"
#include "Platform/Foundation/FileLocations.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/Network/HTTPCookie.h"
#include "Platform/Security/Keychain.h"
#include "VarnuIOS/emby/EmbySessionStore.h"
#include "VarnuIOS/keychain/KeychainCookieStore.h"
#include "VarnuIOS/keychain/SecureTextStore.h"
#include "VarnuIOS/model/emby/EmbySession.h"
#include "tests/support/core/ByteCorruption.h"
#include "tests/support/core/JSONCorruption.h"
#include "tests/support/core/TestEnvironment.h"

namespace damaged_stores_tests {

using namespace varnu;
using namespace varnu::testing;
namespace fs = std::filesystem;

namespace {

// What is done to a stored file while the app is closed.
struct Damage {
    std::string name;
    std::function<void(const fs::path& file, const platform::Data& good)> apply;
};

void overwrite(const fs::path& file, const platform::Data& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

platform::Data randomBytes(std::size_t count, unsigned seed) {
    std::mt19937 random(seed);
    platform::Data bytes(count);
    for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
    return bytes;
}

// The damages every store meets; `foreign` is a whole, valid record of another shape for the store.
std::vector<Damage> damages(const platform::Data& foreign) {
    auto cut = [](double share) {
        return [share](const fs::path& file, const platform::Data& good) {
            overwrite(file,
                      platform::Data(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() * share)));
        };
    };
    return {
        {"cut to one byte", [](const fs::path& file, const platform::Data& good) { overwrite(file, {good.front()}); }},
        {"cut at a quarter", cut(0.25)},
        {"cut at the half", cut(0.5)},
        {"cut one byte short",
         [](const fs::path& file, const platform::Data& good) {
             overwrite(file, {good.begin(), good.end() - 1});
         }},
        {"zero bytes", [](const fs::path& file, const platform::Data&) { overwrite(file, {}); }},
        {"random bytes",
         [](const fs::path& file, const platform::Data& good) { overwrite(file, randomBytes(good.size(), 7)); }},
        {"a record of another shape",
         [foreign](const fs::path& file, const platform::Data&) { overwrite(file, foreign); }},
        {"a folder in its place",
         [](const fs::path& file, const platform::Data& good) {
             fs::remove(file);
             fs::create_directory(file);
             overwrite(file / "inside", good);
         }},
    };
}

// Reads what the standard error stream receives while it lives.
class StandardErrorCapture {
public:
    explicit StandardErrorCapture(const fs::path& into) : path_(into) {
        std::fflush(stderr);
        saved_ = ::dup(STDERR_FILENO);
        std::FILE* file = std::fopen(path_.c_str(), "w");
        ::dup2(::fileno(file), STDERR_FILENO);
        std::fclose(file);
    }
    ~StandardErrorCapture() { restore(); }
    std::string text() {
        restore();
        return readTextFile(path_);
    }

private:
    void restore() {
        if (saved_ < 0) return;
        std::fflush(stderr);
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
        saved_ = -1;
    }
    fs::path path_;
    int saved_ = -1;
};

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

class DamagedStores : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("VARNU_HOME", home.path().c_str(), 1);
        platform::Keychain::setShared(nullptr);
    }
    void TearDown() override {
        platform::Keychain::setShared(nullptr);
        ::unsetenv("VARNU_HOME");
    }

    // The one item file of the keychain folder.
    static fs::path onlyKeychainFile() {
        std::vector<fs::path> items;
        for (const auto& entry : fs::directory_iterator(platform::Keychain::defaultDirectory()))
            if (entry.path().extension() == ".item") items.push_back(entry.path());
        if (items.size() != 1)
            throw std::runtime_error("expected one keychain item, found " + std::to_string(items.size()));
        return items.front();
    }

    ScratchDirectory home{"damaged-stores"};
};

// A keychain-backed store: what it keeps, how it is written and read back.
struct KeychainStoreCase {
    std::string name;
    std::function<void(int round)> save;               // throws when the keychain refuses
    std::function<std::optional<std::string>()> load;  // the round of what it holds; none when fresh
    std::string damageLine;                            // what it writes to standard error on a damaged item
    std::string service, account;                      // the item it keeps
};

std::vector<KeychainStoreCase> keychainStores() {
    auto emby = [](int round) {
        return EmbySession{"https://emby.example/emby", "token-" + std::to_string(round), "user-1", "Member",
                           "device-1"};
    };
    auto cookie = [](int round) {
        platform::HTTPCookie c;
        c.name = "varnu_session";
        c.value = "v" + std::to_string(round);
        c.domain = "portal.example";
        c.path = "/";
        return c;
    };
    return {
        {"the portal cookie jar",
         [cookie](int round) {
             KeychainCookieStore{"com.varnu.ios.portal", "portal-cookies"}.save({cookie(round)});
         },
         []() -> std::optional<std::string> {
             const auto cookies = KeychainCookieStore{"com.varnu.ios.portal", "portal-cookies"}.load();
             if (cookies.size() != 1 || cookies.front().value.rfind("v", 0) != 0) return std::nullopt;
             return cookies.front().value.substr(1);
         },
         "the keychain item com.varnu.ios.portal/portal-cookies is damaged", "com.varnu.ios.portal", "portal-cookies"},
        {"a downloader's password",
         [](int round) { SecureTextStore{"com.varnu.ios.downloaders"}.write("pw-" + std::to_string(round), "qb-1"); },
         []() -> std::optional<std::string> {
             const auto text = SecureTextStore{"com.varnu.ios.downloaders"}.read("qb-1");
             if (!text || text->rfind("pw-", 0) != 0) return std::nullopt;
             return text->substr(3);
         },
         "the keychain item com.varnu.ios.downloaders/qb-1 is damaged", "com.varnu.ios.downloaders", "qb-1"},
        {"the Emby session", [emby](int round) { EmbySessionStore{}.save(emby(round)); },
         []() -> std::optional<std::string> {
             const auto session = EmbySessionStore{}.load();
             if (!session || session->accessToken.rfind("token-", 0) != 0) return std::nullopt;
             return session->accessToken.substr(6);
         },
         "the keychain item com.varnu.ios.emby/session is damaged", "com.varnu.ios.emby", "session"},
    };
}

}  // namespace

TEST_F(DamagedStores, ADamagedKeychainItemReadsAsFreshAndTheNextSaveKeepsItsValue) {
    for (const auto& store : keychainStores()) {
        // The record of another shape: a whole item file of another service and account.
        fs::path foreignFile;
        {
            ScratchDirectory other{"damaged-stores-foreign"};
            platform::Keychain keychain(other.path());
            ASSERT_EQ(keychain.add({"com.varnu.ios.other", "other", platform::dataFromString("x"), std::nullopt}), 0);
            for (const auto& entry : fs::directory_iterator(other.path())) foreignFile = entry.path();
            const auto bytes = platform::readFile(foreignFile);
            ASSERT_TRUE(bytes);
            foreignFile = home.path() / "foreign.item";
            overwrite(foreignFile, *bytes);
        }
        for (const auto& damage : damages(*platform::readFile(foreignFile))) {
            SCOPED_TRACE(store.name + ", " + damage.name);
            fs::remove_all(platform::Keychain::defaultDirectory());
            platform::Keychain::setShared(nullptr);
            store.save(1);
            ASSERT_EQ(store.load(), "1");
            const fs::path file = onlyKeychainFile();
            const auto good = platform::readFile(file);
            ASSERT_TRUE(good && !good->empty());
            damage.apply(file, *good);

            // The next start: a new process keychain on the same folder.
            platform::Keychain::setShared(nullptr);
            StandardErrorCapture errors(home.path() / "stderr.txt");
            EXPECT_EQ(store.load(), std::nullopt);
            EXPECT_FALSE(fs::exists(fs::symlink_status(file))) << "the damaged item goes: it reads as none from now on";
            EXPECT_EQ(store.load(), std::nullopt);
            EXPECT_NO_THROW(store.save(2)) << "a damaged item must not refuse every later save";
            EXPECT_EQ(store.load(), "2");
            platform::Keychain::setShared(nullptr);
            EXPECT_EQ(store.load(), "2") << "what was saved over the damage is what the next start reads";
            EXPECT_EQ(occurrences(errors.text(), store.damageLine), 1u) << "the damage is told of once";
        }
    }
}

// The item files and the documents inside them (the portal's cookies, the Emby server's session)
// cut and flipped at random: a load never throws, and the next save is what the next start reads.
TEST_F(DamagedStores, CorruptedKeychainItemsNeverStopTheNextSave) {
    std::mt19937 random(20270101);
    for (const auto& store : keychainStores()) {
        SCOPED_TRACE(store.name);
        fs::remove_all(platform::Keychain::defaultDirectory());
        platform::Keychain::setShared(nullptr);
        store.save(1);
        const fs::path file = onlyKeychainFile();
        const auto goodFile = platform::readFile(file);
        std::optional<platform::KeychainItem> item;
        ASSERT_EQ(platform::Keychain::shared()->copyMatching({store.service, store.account, true, false}, &item), 0);
        const std::string document = platform::stringFromData(*item->data);
        StandardErrorCapture quiet(home.path() / "stderr.txt");  // a line for each damaged item
        for (int round = 0; round < 300; ++round) {
            SCOPED_TRACE(round);
            auto keychain = platform::Keychain::shared();
            keychain->deleteItem({store.service, store.account, false, false});
            if (round % 2 == 0) {
                overwrite(file, corruptBytes(*goodFile, random));
            } else {
                const std::string damaged = corruptJSONText(document, random);
                ASSERT_EQ(keychain->add({store.service, store.account, platform::dataFromString(damaged),
                                         platform::KeychainAccessibility::afterFirstUnlockThisDeviceOnly}),
                          0);
            }
            platform::Keychain::setShared(nullptr);
            ASSERT_NO_THROW(store.load());
            ASSERT_NO_THROW(store.save(2));
            platform::Keychain::setShared(nullptr);
            ASSERT_EQ(store.load(), "2");
        }
    }
}

TEST_F(DamagedStores, DamagedSettingsStartEmptyAreKeptAsideAndTheNextChangeIsKept) {
    const fs::path file = platform::FileLocations::applicationSupportDirectory() / "Preferences" / "standard.json";
    for (const auto& damage : damages(platform::dataFromString(R"({"version":1,"values":["varnu.tab",1]})"))) {
        SCOPED_TRACE(damage.name);
        fs::remove_all(file.parent_path());
        platform::FileLocations::createPrivateDirectory(file.parent_path());
        {
            platform::UserDefaults defaults(file);
            defaults.setString("varnu.emby.active-route", "primary");
            defaults.setInteger("varnu.library-order.legacy-owner", 100001);
            ASSERT_TRUE(defaults.synchronize());
        }
        const auto good = platform::readFile(file);
        ASSERT_TRUE(good);
        damage.apply(file, *good);
        const bool folder = fs::is_directory(file);
        const auto damaged = platform::readFile(file);

        // The next start.
        std::vector<std::string> lines;
        std::mutex mutex;
        auto logged = [&] {
            std::lock_guard lock(mutex);
            return lines;
        };
        auto logger = [&](const std::string& line) {
            std::lock_guard lock(mutex);
            lines.push_back(line);
        };
        {
            platform::UserDefaults defaults(file, logger);
            EXPECT_EQ(defaults.allKeys(), std::vector<std::string>{});
            ASSERT_EQ(logged().size(), 1u) << ::testing::PrintToString(logged());
            EXPECT_NE(logged().front().find("is not a settings document"), std::string::npos) << logged().front();
            // The damaged bytes are kept aside, not written over.
            fs::path aside = file;
            aside += ".corrupt";
            if (folder) {
                EXPECT_EQ(platform::readFile(aside / "inside"), good);
            } else {
                EXPECT_EQ(platform::readFile(aside), damaged);
            }
            defaults.setString("varnu.emby.active-route", "secondary");
            EXPECT_TRUE(defaults.synchronize()) << "the settings are written again";
        }
        platform::UserDefaults reloaded(file, logger);
        EXPECT_EQ(reloaded.stringForKey("varnu.emby.active-route"), "secondary");
        EXPECT_EQ(logged().size(), 1u) << "the damage is told of once: " << ::testing::PrintToString(logged());
    }
}

// A file in place of one of the app's folders (or of the "Library" folder above them): the folder
// is made anew at the next start, the file kept aside with one line; the store in it then keeps what
// it is given.
TEST_F(DamagedStores, AFileInPlaceOfAnAppFolderIsKeptAsideAndTheFolderMade) {
    const std::vector<std::pair<std::string, std::function<fs::path()>>> folders{
        {"Library/Application Support", [] { return platform::FileLocations::applicationSupportDirectory(); }},
        {"Library/Caches", [] { return platform::FileLocations::cachesDirectory(); }},
        {"Library/Keychains", [] { return platform::FileLocations::keychainDirectory(); }},
        {"Documents", [] { return platform::FileLocations::documentsDirectory(); }},
        {"tmp", [] { return platform::FileLocations::temporaryDirectory(); }},
        {"Library", [] { return platform::FileLocations::cachesDirectory(); }},
    };
    for (const auto& [name, folder] : folders) {
        SCOPED_TRACE(name);
        fs::remove_all(home.path() / "Library");
        fs::remove_all(home.path() / "Documents");
        fs::remove_all(home.path() / "tmp");
        fs::create_directories((home.path() / name).parent_path());
        overwrite(home.path() / name, platform::dataFromString("not a folder"));

        StandardErrorCapture errors(home.path() / "stderr.txt");
        fs::path made;
        ASSERT_NO_THROW(made = folder());
        EXPECT_TRUE(fs::is_directory(made)) << made;
        EXPECT_TRUE(fs::is_directory(home.path() / name));
        EXPECT_EQ(platform::readFile(home.path() / (name + ".corrupt")), platform::dataFromString("not a folder"));
        EXPECT_EQ(folder(), made);
        EXPECT_EQ(occurrences(errors.text(), "was no folder"), 1u);
    }
    // The keychain over its mended folder keeps the next sign-in.
    platform::Keychain::setShared(nullptr);
    for (const auto& store : keychainStores()) {
        SCOPED_TRACE(store.name);
        EXPECT_EQ(store.load(), std::nullopt);
        EXPECT_NO_THROW(store.save(3));
        platform::Keychain::setShared(nullptr);
        EXPECT_EQ(store.load(), "3");
    }
}

}  // namespace damaged_stores_tests
