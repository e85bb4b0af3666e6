// The directory on a disk that runs full: a helper process installs into a small in-memory file
// system of its own (DirectoryFullDiskHelper). The installation fails with the out-of-space error,
// so the member is told to make room ("存储空间不足，请清理后重试") instead of being asked to try
// again; nothing of the failed batch stays; once there is room the same installation goes through.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fcntl.h>

#include <filesystem>
#include <string>

#include "tests/support/core/TestEnvironment.h"

extern char** environ;

namespace varnu::testing {
namespace directory_full_disk_tests {

namespace fs = std::filesystem;

TEST(DirectoryFullDisk, AFullDiskIsReportedAsOutOfSpaceAndTheInstallationGoesThroughOnceThereIsRoom) {
    ScratchDirectory scratch{"directory-full-disk"};
    const fs::path mountPoint = scratch.path() / "small-disk";
    fs::create_directories(mountPoint);
    const fs::path report = scratch.path() / "report.txt";
    const std::string helper = VARNU_DIRECTORY_FULL_DISK_HELPER;
    const std::string folder = mountPoint.string();
    char* argv[] = {const_cast<char*>(helper.c_str()), const_cast<char*>(folder.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    ASSERT_EQ(::posix_spawn_file_actions_init(&actions), 0);
    ASSERT_EQ(::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, report.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                                 0600),
              0);
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, helper.c_str(), &actions, nullptr, argv, environ), 0);
    ::posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    const std::string seen = readTextFile(report);
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no user and mount namespace for a small file system here";
    ASSERT_EQ(WEXITSTATUS(status), 0) << seen;
    EXPECT_EQ(seen,
              "full: 640\n"
              "shown: 存储空间不足，请清理后重试\n"
              "missing: 2\n"
              "grown: installed\n"
              "found: yes\n");
}

}  // namespace directory_full_disk_tests
}  // namespace varnu::testing
