#pragma once
// Helpers every test suite shares: a private scratch directory per test and the source tree root.
#include <filesystem>
#include <string>
#include <vector>

namespace varnu::testing {

// A fresh directory under the build tree's test-tmp (or the system temp directory), 0700, removed
// when the object goes out of scope unless VARNU_KEEP_TEST_TMP is set.
class ScratchDirectory {
public:
    explicit ScratchDirectory(const std::string& label = "test");
    ~ScratchDirectory();
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Where tests keep the screenshots they take, kept after the run to be looked at: "screenshots" under
// the build tree's test-tmp when the test runner sets it, else under this user's 0700 scratch root
// (never a folder every user of /tmp shares). Made when first asked for.
std::filesystem::path screenshotFolder();

// The repository root, for tests that read checked-in fixtures.
std::filesystem::path sourceDirectory();

// A whole file, read with one call (throws when it cannot be read).
std::vector<unsigned char> readFileBytes(const std::filesystem::path& path);

// A whole file as text; empty when it cannot be read (a test that waits for a file to be written
// reads it before it is there).
std::string readTextFile(const std::filesystem::path& path);

}  // namespace varnu::testing
