#include "tests/support/core/TestEnvironment.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using varnu::testing::ScratchDirectory;

TEST(ScratchDirectory, IsPrivateDistinctAndRemovedAtScopeEnd) {
    fs::path kept;
    {
        ScratchDirectory a("a"), b("a");
        EXPECT_NE(a.path(), b.path());
        EXPECT_EQ(fs::status(a.path()).permissions() & fs::perms::all, fs::perms::owner_all);
        std::ofstream(a / "file") << "x";
        kept = a.path();
        EXPECT_TRUE(fs::exists(kept / "file"));
    }
    EXPECT_FALSE(fs::exists(kept));
}
