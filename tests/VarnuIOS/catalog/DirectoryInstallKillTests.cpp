// The directory under SIGKILL: a process installing one directory version after another is killed
// many times, at random points of its downloads, writes and activations. The database is then
// always sound and holds either no directory or one whole version: every work reads the body of the
// active version, never a mixture.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>

#include "Platform/Concurrency/BlockingWait.h"
#include "VarnuIOS/catalog/MobileDirectoryDatabase.h"
#include "tests/VarnuIOS/catalog/DirectoryInstallKillSupport.h"
#include "tests/VarnuIOS/catalog/DirectoryTestSupport.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/core/TestEnvironment.h"

extern char** environ;

namespace varnu::testing {
namespace directory_install_kill_tests {

namespace fs = std::filesystem;
namespace kill = directory_install_kill;

long stepsDone(const fs::path& file) {
    std::ifstream in(file);
    long value = -1;
    in >> value;
    return value;
}

TEST(DirectoryInstallKill, AKilledInstallationLeavesTheOldDirectoryOrTheNewNeverABrokenOne) {
    ScratchDirectory scratch{"directory-kill"};
    const fs::path root = scratch.path() / "mobile-directory-v1";
    const fs::path ready = fs::path(root.string() + ".ready");
    const fs::path steps = fs::path(root.string() + ".steps");
    const std::string helper = VARNU_DIRECTORY_KILL_HELPER;
    std::vector<std::string> versions;
    for (int v = 0; v < kill::versionCount; ++v) versions.push_back(fixtureVersion("kill-" + std::to_string(v)));
    const fs::path file = root / (MobileDirectoryDatabase::fileName(fixtureServerKey(), kill::session().userID,
                                                                    kill::roots()) +
                                  ".sqlite");

    std::mt19937 random(2365);
    std::set<std::optional<std::string>> seen;
    const int rounds = 24;
    for (int round = 0; round < rounds; ++round) {
        fs::remove(ready);
        fs::remove(steps);
        const std::string directory = root.string();
        char* argv[] = {const_cast<char*>(helper.c_str()), const_cast<char*>(directory.c_str()), nullptr};
        pid_t pid = 0;
        ASSERT_EQ(::posix_spawn(&pid, helper.c_str(), nullptr, nullptr, argv, environ), 0);
        ASSERT_TRUE(eventually([&] { return fs::exists(ready); }));
        // The kill lands in the step after a chosen one: a chunk write or an activation, anywhere from
        // the first installation to the fourth (an installation is 15 chunks and the activation).
        const long target = static_cast<long>(random() % 64);
        ASSERT_TRUE(eventually([&] { return stepsDone(steps) >= target; }, std::chrono::seconds(60))) << round;
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << round;

        ASSERT_EQ(sqlValue(file, "PRAGMA integrity_check"), std::optional<std::string>("ok")) << round;
        MobileDirectoryDatabase database(root, [](const std::string&) {});
        platform::blockingWait(database.open(kill::session(), fixtureServerKey(), kill::roots(), true, {}, false));
        const auto version = platform::blockingWait(database.version(kill::session()));
        seen.insert(version);
        if (!version) {
            EXPECT_FALSE(
                platform::blockingWait(database.lookup(kill::session(), "w0", fixtureServerKey(), kill::roots())));
            continue;
        }
        const auto index = std::find(versions.begin(), versions.end(), *version) - versions.begin();
        ASSERT_LT(index, kill::versionCount) << round << ": an unknown version " << *version;
        const std::string title = kill::versionTitle(static_cast<int>(index));
        for (std::size_t w = 0; w < kill::workCount; ++w) {
            const std::string id = "w" + std::to_string(w);
            auto found = platform::blockingWait(
                database.lookup(kill::session(), id + "-b", fixtureServerKey(), kill::roots()));
            ASSERT_TRUE(found) << round << " " << id;
            const std::string body(found->body.begin(), found->body.end());
            ASSERT_NE(body.find("\"title\":\"" + title + "\""), std::string::npos)
                << round << " " << id << " is not of " << title;
        }
    }
    std::printf("versions seen after the kills: %zu\n", seen.size());
    EXPECT_GE(seen.size(), 2u) << "the kills landed in different installations";
}

}  // namespace directory_install_kill_tests
}  // namespace varnu::testing
