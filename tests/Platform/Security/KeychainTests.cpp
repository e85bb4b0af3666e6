// The keychain stand-in: the platform's status codes for every call, what copy-matching returns,
// permissions of the files and directory, persistence across instances, names that try to leave
// the directory, the locked state and concurrent use.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <set>
#include <thread>
#include <vector>

#include "Platform/Foundation/Regex.h"
#include "Platform/Security/Keychain.h"
#include "tests/support/core/TestEnvironment.h"

namespace keychain_tests {

using namespace platform;
using varnu::testing::ScratchDirectory;

namespace {

// The two flags ask copyMatching for the data and for the accessibility, in that order, so a match
// fills both. The tests pass the same query to update and deleteItem, where it serves to name the
// item.
KeychainQuery query(const std::string& service, const std::string& account) {
    return KeychainQuery{service, account, true, true};
}

// The default accessibility differs from the one add stores when none is given, so tests using
// this helper can tell a kept value from a fallback.
KeychainItem item(const std::string& service, const std::string& account, const std::string& text,
                  std::optional<KeychainAccessibility> accessibility = KeychainAccessibility::afterFirstUnlockThisDeviceOnly) {
    return KeychainItem{service, account, dataFromString(text), accessibility};
}

// Any status but success becomes nullopt, so absent, locked and damaged items look alike here;
// call copyMatching directly when the status matters. An item with empty data gives an empty
// string, not nullopt.
std::optional<std::string> read(Keychain& keychain, const std::string& service, const std::string& account) {
    std::optional<KeychainItem> result;
    if (keychain.copyMatching(query(service, account), &result) != errSecSuccess) return std::nullopt;
    // The dereference relies on query() asking for the data. With that flag off, a successful copy
    // would leave this optional empty.
    return stringFromData(*result->data);
}

// lstat reports on a symbolic link itself and not on its target. The mask drops the file type and
// keeps the permission, setuid, setgid and sticky bits: a regular file with st_mode 0100600 gives
// 0600. If lstat fails, the zeroed struct makes the result 0, so the caller's comparison fails as
// well.
unsigned mode(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// Subdirectories are listed as entries too, which matters to callers that count. The order is
// unspecified, and a missing directory throws.
std::vector<std::filesystem::path> filesIn(const std::filesystem::path& directory) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(directory)) files.push_back(entry.path());
    return files;
}

}  // namespace

// One item is taken through its whole life, so each expectation depends on the state left by the
// calls before it.
TEST(Keychain, EveryCallAnswersWithThePlatformsStatusCodes) {
    ScratchDirectory scratch("keychain");
    Keychain keychain(scratch / "Keychain");
    const auto portal = query("com.varnu.ios.portal", "portal-cookies");

    EXPECT_EQ(keychain.copyMatching(portal), errSecItemNotFound);
    EXPECT_EQ(keychain.update(portal, {dataFromString("[]"), std::nullopt}), errSecItemNotFound);
    EXPECT_EQ(keychain.deleteItem(portal), errSecItemNotFound);
    EXPECT_EQ(keychain.add(item("com.varnu.ios.portal", "portal-cookies", "[]")), errSecSuccess);
    EXPECT_EQ(keychain.add(item("com.varnu.ios.portal", "portal-cookies", "other")), errSecDuplicateItem);
    EXPECT_EQ(read(keychain, "com.varnu.ios.portal", "portal-cookies"), "[]");  // the duplicate changed nothing
    // The item exists at this point, so the error comes from the update naming neither data nor
    // accessibility.
    EXPECT_EQ(keychain.update(portal, {}), errSecParam);
    EXPECT_EQ(keychain.update(portal, {dataFromString("[{}]"), std::nullopt}), errSecSuccess);
    EXPECT_EQ(read(keychain, "com.varnu.ios.portal", "portal-cookies"), "[{}]");
    EXPECT_EQ(keychain.deleteItem(portal), errSecSuccess);
    EXPECT_EQ(keychain.copyMatching(portal), errSecItemNotFound);
    EXPECT_EQ(keychain.deleteItem(portal), errSecItemNotFound);
    // A deleted name must be free again; a leftover trace of the item would show up here as a
    // duplicate.
    EXPECT_EQ(keychain.add(item("com.varnu.ios.portal", "portal-cookies", "again")), errSecSuccess);
}

TEST(Keychain, CopyReturnsWhatTheQueryAsksFor) {
    ScratchDirectory scratch("keychain");
    Keychain keychain(scratch / "Keychain");
    ASSERT_EQ(keychain.add(item("svc", "acct", "secret")), errSecSuccess);

    std::optional<KeychainItem> result;
    ASSERT_EQ(keychain.copyMatching(KeychainQuery{"svc", "acct", true, false}, &result), errSecSuccess);
    EXPECT_EQ(result, (KeychainItem{"svc", "acct", dataFromString("secret"), std::nullopt}));
    // The same result object still holds "secret" from the first copy. Comparing the whole item
    // shows that copyMatching replaces the output and does not merge into it.
    ASSERT_EQ(keychain.copyMatching(KeychainQuery{"svc", "acct", false, true}, &result), errSecSuccess);
    EXPECT_EQ(result, (KeychainItem{"svc", "acct", std::nullopt, KeychainAccessibility::afterFirstUnlockThisDeviceOnly}));
    // The output holds the previous match before this call, so the next check proves that a failed
    // lookup clears it.
    EXPECT_EQ(keychain.copyMatching(KeychainQuery{"svc", "other", true, true}, &result), errSecItemNotFound);
    EXPECT_FALSE(result.has_value());
}

TEST(Keychain, AccessibilityIsSetAtCreationAndKeptByDataUpdates) {
    ScratchDirectory scratch("keychain");
    Keychain keychain(scratch / "Keychain");
    ASSERT_EQ(keychain.add(KeychainItem{"svc", "default", dataFromString("x"), std::nullopt}), errSecSuccess);
    // This item starts with a value other than whenUnlocked, so a data update that reset the
    // accessibility to the default would be noticed below.
    ASSERT_EQ(keychain.add(item("svc", "device", "x")), errSecSuccess);
    ASSERT_EQ(keychain.update(query("svc", "device"), {dataFromString("y"), std::nullopt}), errSecSuccess);

    std::optional<KeychainItem> result;
    ASSERT_EQ(keychain.copyMatching(query("svc", "default"), &result), errSecSuccess);
    EXPECT_EQ(result->accessibility, KeychainAccessibility::whenUnlocked);
    ASSERT_EQ(keychain.copyMatching(query("svc", "device"), &result), errSecSuccess);
    EXPECT_EQ(result->accessibility, KeychainAccessibility::afterFirstUnlockThisDeviceOnly);
    EXPECT_EQ(result->data, dataFromString("y"));

    // The reverse case: changing just the accessibility must leave the data "y" from the earlier
    // update in place.
    ASSERT_EQ(keychain.update(query("svc", "device"), {std::nullopt, KeychainAccessibility::afterFirstUnlock}), errSecSuccess);
    ASSERT_EQ(keychain.copyMatching(query("svc", "device"), &result), errSecSuccess);
    EXPECT_EQ(result->accessibility, KeychainAccessibility::afterFirstUnlock);
    EXPECT_EQ(result->data, dataFromString("y"));
}

TEST(Keychain, EmptyAndBinaryDataRoundTrip) {
    ScratchDirectory scratch("keychain");
    Keychain keychain(scratch / "Keychain");
    ASSERT_EQ(keychain.add(item("svc", "empty", "")), errSecSuccess);
    // The zero bytes would cut the value short if it were handled as a C string, 0xff and 0xfe are
    // not valid UTF-8, and 0x0a would upset line-based parsing.
    const Data binary = {0x00, 0xff, 0xfe, 0x0a, 0x00, 0x80};
    ASSERT_EQ(keychain.add(KeychainItem{"svc", "binary", binary, std::nullopt}), errSecSuccess);

    std::optional<KeychainItem> result;
    ASSERT_EQ(keychain.copyMatching(query("svc", "empty"), &result), errSecSuccess);
    // Empty data has to come back as present but empty, since nullopt means the data was not asked
    // for.
    ASSERT_TRUE(result->data.has_value());
    EXPECT_TRUE(result->data->empty());
    ASSERT_EQ(keychain.copyMatching(query("svc", "binary"), &result), errSecSuccess);
    EXPECT_EQ(result->data, binary);
}

TEST(Keychain, FilesAre0600InA0700DirectoryWhateverTheUmask) {
    ScratchDirectory scratch("keychain");
    const auto directory = scratch / "home" / "Keychain";
    // A umask of 0 removes no bits from the mode a file is created with, so the private modes must
    // come from the keychain itself. It is set before the constructor so that it covers directory
    // creation whenever that happens.
    const mode_t previous = ::umask(0);
    Keychain keychain(directory);
    ASSERT_EQ(keychain.add(item("svc", "acct", "secret")), errSecSuccess);
    // Rewriting an item may create a new file with a mode of its own, so an update is made under
    // the same umask.
    ASSERT_EQ(keychain.update(query("svc", "acct"), {dataFromString("newer"), std::nullopt}), errSecSuccess);
    ::umask(previous);

    EXPECT_EQ(mode(directory), 0700u);
    EXPECT_EQ(mode(scratch / "home"), 0700u);  // a missing parent is made private too
    const auto files = filesIn(directory);
    ASSERT_EQ(files.size(), 1u);  // no temporary file left behind
    EXPECT_EQ(mode(files[0]), 0600u);
}

TEST(Keychain, TightensAnExistingLooseDirectory) {
    ScratchDirectory scratch("keychain");
    const auto directory = scratch / "Keychain";
    // The mode is set with a separate chmod because create_directory is subject to the umask, and
    // the test needs exactly 0755 to start from.
    std::filesystem::create_directory(directory);
    ::chmod(directory.c_str(), 0755);
    Keychain keychain(directory);
    ASSERT_EQ(keychain.add(item("svc", "acct", "secret")), errSecSuccess);
    EXPECT_EQ(mode(directory), 0700u);
}

TEST(Keychain, ItemsPersistAcrossInstances) {
    ScratchDirectory scratch("keychain");
    {
        Keychain first(scratch / "Keychain");
        ASSERT_EQ(first.add(item("com.varnu.ios.emby", "session", "{\"token\":\"t\"}")), errSecSuccess);
    }
    // The first instance is gone by now, so the value can come only from what it left on disk.
    Keychain second(scratch / "Keychain");
    EXPECT_EQ(read(second, "com.varnu.ios.emby", "session"), "{\"token\":\"t\"}");
    Keychain third(scratch / "Keychain");
    EXPECT_EQ(third.add(item("com.varnu.ios.emby", "session", "x")), errSecDuplicateItem);
    EXPECT_EQ(third.deleteItem(query("com.varnu.ios.emby", "session")), errSecSuccess);
    // This instance has already read the item, and another one deleted it since. An instance that
    // answered from its own cached copy would fail here.
    EXPECT_EQ(second.copyMatching(query("com.varnu.ios.emby", "session")), errSecItemNotFound);
}

TEST(Keychain, HostileNamesStayInsideTheDirectoryAndApart) {
    ScratchDirectory scratch("keychain");
    const auto directory = scratch / "Keychain";
    Keychain keychain(directory);
    // Several pairs are chosen to collide under a careless file naming scheme. "ab" + "c" and "a"
    // + "bc" both join to "abc", and the name with an embedded zero byte, given its full length of
    // 8, would shrink to "nul" if cut at the zero. The 5000-character name exceeds the usual
    // 255-byte limit on a file name.
    const std::vector<std::pair<std::string, std::string>> names = {
        {"../../outside", "../../../etc/passwd"}, {"/", "/"}, {"", ""}, {"a/b", "c\\d"},
        {std::string("nul\0byte", 8), "x"}, {"nul", "x"}, {"ab", "c"}, {"a", "bc"},
        {std::string(5000, 'L'), "long"}, {"line\nbreak", "\xff\xfe"}, {"com.varnu.ios.site", "cookie 中文"},
        {".", ".."}, {"-rf", "*"},
    };
    // Everything is added before anything is read. Two names sharing a file would show as a
    // duplicate status here or as the wrong number in the next loop.
    for (std::size_t i = 0; i < names.size(); ++i) {
        ASSERT_EQ(keychain.add(item(names[i].first, names[i].second, "v" + std::to_string(i))), errSecSuccess) << i;
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(read(keychain, names[i].first, names[i].second), "v" + std::to_string(i)) << i;
    }
    // Nothing but item files in the directory, and nothing next to it.
    const Regex itemName("^[0-9a-f]{64}\\.item$");
    const auto files = filesIn(directory);
    // One file per pair, 13 in total, again shows that no two names share storage.
    EXPECT_EQ(files.size(), names.size());
    for (const auto& file : files) {
        EXPECT_EQ(file.parent_path(), directory);
        EXPECT_TRUE(itemName.hasMatch(file.filename().string())) << file;
    }
    // The listing of the scratch directory is recursive, so it holds the 13 item files plus the
    // keychain directory: 14 entries. A file that escaped to this level would raise the count.
    EXPECT_EQ(filesIn(scratch.path()).size(), names.size() + 1);
}

TEST(Keychain, LockedKeychainRefusesEveryCallAndChangesNothing) {
    ScratchDirectory scratch("keychain");
    Keychain keychain(scratch / "Keychain");
    ASSERT_EQ(keychain.add(item("svc", "acct", "kept")), errSecSuccess);
    keychain.setLocked(true);
    EXPECT_EQ(keychain.add(item("svc", "new", "x")), errSecInteractionNotAllowed);
    EXPECT_EQ(keychain.copyMatching(query("svc", "acct")), errSecInteractionNotAllowed);
    EXPECT_EQ(keychain.update(query("svc", "acct"), {dataFromString("x"), std::nullopt}), errSecInteractionNotAllowed);
    EXPECT_EQ(keychain.deleteItem(query("svc", "acct")), errSecInteractionNotAllowed);
    keychain.setLocked(false);
    // The statuses alone don't prove that nothing was written, so the old value and the absence of
    // the refused item are checked after unlocking.
    EXPECT_EQ(read(keychain, "svc", "acct"), "kept");
    EXPECT_EQ(keychain.copyMatching(query("svc", "new")), errSecItemNotFound);
}

TEST(Keychain, DamagedItemFileIsADecodeErrorAndCanBeDeleted) {
    ScratchDirectory scratch("keychain");
    const auto directory = scratch / "Keychain";
    Keychain keychain(directory);
    ASSERT_EQ(keychain.add(item("svc", "acct", "secret")), errSecSuccess);
    // The directory holds a single item, so the first entry is its file.
    const auto file = filesIn(directory).at(0);
    // The stream is a temporary that is flushed and closed at the end of this statement, so the
    // next call sees the damaged content.
    std::ofstream(file, std::ios::trunc) << "garbage";
    EXPECT_EQ(keychain.copyMatching(query("svc", "acct")), errSecDecode);
    // An update does not overwrite a file it cannot decode, even when new data is supplied.
    // Deleting the item and adding it again is the way back.
    EXPECT_EQ(keychain.update(query("svc", "acct"), {dataFromString("x"), std::nullopt}), errSecDecode);
    EXPECT_EQ(keychain.deleteItem(query("svc", "acct")), errSecSuccess);
    EXPECT_EQ(keychain.add(item("svc", "acct", "fresh")), errSecSuccess);
    EXPECT_EQ(read(keychain, "svc", "acct"), "fresh");
}

TEST(Keychain, ConcurrentAddsOfOneItemHaveExactlyOneWinner) {
    ScratchDirectory scratch("keychain");
    Keychain first(scratch / "Keychain");
    // Two instances share one directory, so a lock held inside each object would not be enough to
    // keep their adds apart.
    Keychain second(scratch / "Keychain");
    std::atomic<int> successes{0}, duplicates{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        // The thread number is captured by value because the loop goes on changing it. The other
        // captures are references, which stay valid because the threads are joined before the test
        // ends.
        threads.emplace_back([&, t] {
            Keychain& keychain = t % 2 ? first : second;
            for (int round = 0; round < 20; ++round) {
                const auto status = keychain.add(item("svc", "race" + std::to_string(round), "t" + std::to_string(t)));
                (status == errSecSuccess ? successes : duplicates)++;
                EXPECT_TRUE(status == errSecSuccess || status == errSecDuplicateItem) << status;
                // The item exists by now whichever thread added it, and no thread deletes it, so
                // this update and the read run against the other threads' calls on the same item.
                keychain.update(query("svc", "race" + std::to_string(round)), {dataFromString("u"), std::nullopt});
                read(keychain, "svc", "race" + std::to_string(round));
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // Six threads times 20 rounds make 120 adds. Each of the 20 names is won once, leaving 100
    // duplicates.
    EXPECT_EQ(successes.load(), 20);
    EXPECT_EQ(duplicates.load(), 100);
    // Each thread updates after its own add, and a losing add changes nothing, so the last write
    // to any of these items is "u".
    EXPECT_EQ(read(first, "svc", "race7"), "u");
}

TEST(Keychain, SharedKeychainLivesUnderVarnuHomeUnlessReplaced) {
    ScratchDirectory scratch("keychain");
    ::setenv("VARNU_HOME", scratch.path().c_str(), 1);
    EXPECT_EQ(Keychain::defaultDirectory(), scratch / "Library" / "Keychains");
    // Clearing the shared instance makes the next shared() call build one for the current
    // VARNU_HOME, whatever earlier tests left behind.
    Keychain::setShared(nullptr);
    EXPECT_EQ(Keychain::shared()->directory(), scratch / "Library" / "Keychains");
    auto replacement = std::make_shared<Keychain>(scratch / "other");
    Keychain::setShared(replacement);
    EXPECT_EQ(Keychain::shared(), replacement);
    // The replacement points into this test's scratch directory, so it is dropped before later
    // tests can pick it up.
    Keychain::setShared(nullptr);
    ::unsetenv("VARNU_HOME");
}

TEST(SecurityStatus, NamesTheCodesTheStoresReport) {
    // The numbers match Apple's Security framework, so code that compares or logs raw status
    // values sees the familiar ones.
    EXPECT_EQ(errSecItemNotFound, -25300);
    EXPECT_EQ(errSecDuplicateItem, -25299);
    EXPECT_EQ(errSecParam, -50);
    EXPECT_EQ(errSecInteractionNotAllowed, -25308);
    EXPECT_EQ(secCopyErrorMessageString(errSecItemNotFound), "The specified item could not be found in the keychain.");
    EXPECT_EQ(secCopyErrorMessageString(errSecInteractionNotAllowed), "User interaction is not allowed.");
    // An unknown code has no message at all, so callers must handle nullopt.
    EXPECT_EQ(secCopyErrorMessageString(-1234567), std::nullopt);
}

}  // namespace keychain_tests
