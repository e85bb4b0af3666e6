/*
 * Checks the shared test helpers against the real file system and real threads: the lifetime and
 * permissions of scratch directories, byte-exact text reading, and the polling helpers' results
 * and time limit.
 */
#include "tests/support/core/TestEnvironment.h"

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using varnu::testing::ScratchDirectory;

TEST(ScratchDirectory, IsPrivateDistinctAndRemovedAtScopeEnd) {
    fs::path kept;
    {
        // Both use one label, so only the number in the name can tell them apart.
        ScratchDirectory a("a"), b("a");
        EXPECT_NE(a.path(), b.path());
        EXPECT_EQ(fs::status(a.path()).permissions() & fs::perms::all, fs::perms::owner_all);
        std::ofstream(a / "file") << "x";
        kept = a.path();
        EXPECT_TRUE(fs::exists(kept / "file"));
    }
    EXPECT_FALSE(fs::exists(kept));
}

TEST(ReadTextFile, GivesEveryByteOfAFileAndNothingForOneThatIsNotThere) {
    ScratchDirectory scratch("read");
    // The length is given because the text holds a zero byte, at which a plain C string would end.
    const std::string bytes("line\r\n\0\xff end", 12);
    std::ofstream(scratch / "file", std::ios::binary) << bytes;
    EXPECT_EQ(varnu::testing::readTextFile(scratch / "file"), bytes);
    EXPECT_EQ(varnu::testing::readTextFile(scratch / "missing"), "");
    // A directory stands for a path that exists but cannot be read as a file.
    EXPECT_EQ(varnu::testing::readTextFile(scratch.path()), "");
}

#include <atomic>
#include <thread>

#include "tests/support/core/Eventually.h"

using varnu::testing::eventually;
using varnu::testing::stillTrueAfter;
using namespace std::chrono_literals;

TEST(Eventually, SeesAConditionSetByAnotherThreadAndGivesUpAtItsLimit) {
    std::atomic<bool> flag{false};
    // Declared after flag, so it is joined before flag is destroyed.
    std::jthread setter([&] { flag = true; });
    EXPECT_TRUE(eventually([&] { return flag.load(); }));

    int polls = 0;
    auto start = std::chrono::steady_clock::now();
    // The third argument runs between checks; polls proves that it was called before the limit
    // passed.
    EXPECT_FALSE(eventually([] { return false; }, 20ms, [&] { ++polls; }));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
    EXPECT_GT(polls, 0);

    EXPECT_TRUE(stillTrueAfter([] { return true; }, 5ms));
    EXPECT_FALSE(stillTrueAfter([] { return false; }, 5ms));
}
