/*
 * Checks where the app's folders lie, that they and its files are closed to other users, and that
 * files are replaced whole. The folder choice follows the environment: an absolute VARNU_HOME
 * first, then the XDG variables and TMPDIR, then defaults under HOME. The tests therefore change
 * process-wide state, the environment and the umask, and put it back afterwards. They work in
 * scratch directories on the real file system and read permission bits back with stat.
 */
#include "Platform/Foundation/FileLocations.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "Platform/Foundation/AtomicFile.h"
#include "tests/support/core/TestEnvironment.h"

using platform::FileLocations;
namespace fs = std::filesystem;

namespace {

// Sets environment variables for one test and puts the old values back.
class ScopedEnvironment {
public:
    // Sets the variable, or removes it when value is empty, after noting what it was.
    void set(const char* name, const std::optional<std::string>& value) {
        // Saved on the first change alone. A test may set XDG_DATA_HOME twice, and saving again
        // would record the test's own value as the old one.
        if (!saved_.count(name)) {
            const char* old = std::getenv(name);
            // Copied into a string, as the pointer from getenv may not outlive the next setenv. An
            // empty optional records that the variable was unset, which differs from being set to
            // "".
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    }
    // Runs on an early return from a failed ASSERT too, so later tests see the old environment.
    ~ScopedEnvironment() {
        for (const auto& [name, value] : saved_) {
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

// Permission bits alone, without the file type. stat follows symbolic links, so for a link this is
// the mode of its target. A failed stat is reported and gives 0 from the zeroed struct.
unsigned modeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 0777;
}

TEST(FileLocationsTests, VarnuHomeHoldsEveryDirectoryCreatedPrivate) {
    varnu::testing::ScratchDirectory scratch("locations");
    ScopedEnvironment env;
    // Neither level exists yet, so the first request has to create the home and its parent as
    // well.
    auto home = scratch / "home" / "nested";
    env.set("VARNU_HOME", home.string());
    EXPECT_EQ(FileLocations::applicationSupportDirectory(), home / "Library" / "Application Support");
    EXPECT_EQ(FileLocations::cachesDirectory(), home / "Library" / "Caches");
    EXPECT_EQ(FileLocations::temporaryDirectory(), home / "tmp");
    EXPECT_EQ(FileLocations::documentsDirectory(), home / "Documents");
    EXPECT_EQ(FileLocations::systemSettingsDirectory(), home / "System");
    // Parents are listed along with the leaves, because a folder made on the way must be 0700 too.
    for (const auto& dir : {scratch / "home", home, home / "Library", home / "Library" / "Application Support",
                            home / "Library" / "Caches", home / "tmp", home / "Documents", home / "System"}) {
        EXPECT_TRUE(fs::is_directory(dir)) << dir;
        EXPECT_EQ(modeOf(dir), 0700u) << dir;
    }
}

TEST(FileLocationsTests, WithoutVarnuHomeUsesTheXDGDirectories) {
    varnu::testing::ScratchDirectory scratch("locations");
    ScopedEnvironment env;
    // Unset for the test, since a value inherited from the caller would take precedence over the
    // XDG variables.
    env.set("VARNU_HOME", std::nullopt);
    env.set("XDG_DATA_HOME", (scratch / "data").string());
    env.set("XDG_CACHE_HOME", (scratch / "cache").string());
    env.set("TMPDIR", scratch.path().string());
    EXPECT_EQ(FileLocations::applicationSupportDirectory(), scratch / "data" / "varnu");
    EXPECT_EQ(FileLocations::cachesDirectory(), scratch / "cache" / "varnu");
    EXPECT_EQ(FileLocations::documentsDirectory(), scratch / "data" / "varnu" / "Documents");
    EXPECT_EQ(modeOf(scratch / "data" / "varnu" / "Documents"), 0700u);
    // The system settings lie beside the app's data folder, not inside it.
    EXPECT_EQ(FileLocations::systemSettingsDirectory(), scratch / "data" / "varnu-system");
    EXPECT_EQ(modeOf(scratch / "data" / "varnu-system"), 0700u);
    auto tmp = FileLocations::temporaryDirectory();
    // TMPDIR may be shared between users, so the folder name carries the effective user id to keep
    // them apart.
    EXPECT_EQ(tmp, scratch / ("varnu-" + std::to_string(::geteuid())));
    EXPECT_EQ(modeOf(tmp), 0700u);
    EXPECT_EQ(modeOf(scratch / "data" / "varnu"), 0700u);

    // relative XDG values are ignored; the home directory's defaults apply
    env.set("XDG_DATA_HOME", "relative/data");
    // An empty value counts as unset.
    env.set("XDG_CACHE_HOME", "");
    // Points the defaults into the scratch directory, so the test does not create folders in the
    // real home.
    env.set("HOME", (scratch / "user").string());
    EXPECT_EQ(FileLocations::applicationSupportDirectory(), scratch / "user" / ".local" / "share" / "varnu");
    EXPECT_EQ(FileLocations::cachesDirectory(), scratch / "user" / ".cache" / "varnu");
    // a relative VARNU_HOME is ignored too
    env.set("VARNU_HOME", "relative");
    EXPECT_EQ(FileLocations::cachesDirectory(), scratch / "user" / ".cache" / "varnu");
}

TEST(FileLocationsTests, RefusesATemporaryDirectoryOthersCanUse) {
    varnu::testing::ScratchDirectory scratch("locations");
    ScopedEnvironment env;
    env.set("VARNU_HOME", std::nullopt);
    env.set("TMPDIR", scratch.path().string());
    auto expected = scratch / ("varnu-" + std::to_string(::geteuid()));

    // Made before the call under the very name the app will choose. The mode is set separately
    // because the umask would trim the one given at creation.
    fs::create_directory(expected);
    ::chmod(expected.c_str(), 0777);
    // An existing folder that is open to others is refused, not tightened and used.
    EXPECT_THROW(FileLocations::temporaryDirectory(), fs::filesystem_error);

    // Frees the name for the link made below.
    fs::remove(expected);
    fs::create_directory(scratch / "elsewhere");
    ::chmod((scratch / "elsewhere").c_str(), 0700);
    // The target is 0700 and the user's own, so the refusal can come only from the name being a
    // link.
    fs::create_directory_symlink(scratch / "elsewhere", expected);
    EXPECT_THROW(FileLocations::temporaryDirectory(), fs::filesystem_error);
}

TEST(FileLocationsTests, CreatingUnderAFileFails) {
    varnu::testing::ScratchDirectory scratch("locations");
    platform::writeFileAtomically(scratch / "file", platform::dataFromString("x"));
    // "file" is a regular file, so nothing can be created beneath it.
    EXPECT_THROW(FileLocations::createPrivateDirectory(scratch / "file" / "sub"), fs::filesystem_error);
    EXPECT_THROW(FileLocations::createPrivateDirectory(""), fs::filesystem_error);
}

TEST(FileLocationsTests, AnOpenFolderOfTheAppIsClosedAndNothingOutsideIt) {
    varnu::testing::ScratchDirectory scratch("locations");
    ScopedEnvironment env;
    const auto home = scratch / "home";
    env.set("VARNU_HOME", home.string());
    // What an earlier build left: the app's folders open to everyone, in a home the user made open.
    fs::create_directories(home / "Library" / "Caches" / "Varnu");
    // Lies outside VARNU_HOME, to compare with the app's own folders.
    fs::create_directories(scratch / "outside" / "folder");
    // Set by chmod, so the starting mode is 0755 whatever umask the tests run under.
    for (const auto& dir : {home, home / "Library", home / "Library" / "Caches", home / "Library" / "Caches" / "Varnu",
                            scratch / "outside", scratch / "outside" / "folder"}) {
        ::chmod(dir.c_str(), 0755);
    }
    // Creates the last folder and also closes the existing ones between it and the home.
    FileLocations::createPrivateDirectory(home / "Library" / "Caches" / "Varnu" / "emby-posters");
    for (const auto& dir : {home / "Library", home / "Library" / "Caches", home / "Library" / "Caches" / "Varnu",
                            home / "Library" / "Caches" / "Varnu" / "emby-posters"}) {
        EXPECT_EQ(modeOf(dir), 0700u) << dir;
    }
    EXPECT_EQ(modeOf(home), 0755u) << "the home itself is the user's";
    // A folder outside the app's is closed itself, its parent left alone; a link is not followed.
    FileLocations::createPrivateDirectory(scratch / "outside" / "folder");
    EXPECT_EQ(modeOf(scratch / "outside" / "folder"), 0700u);
    // Outside the home the parents are left as they are, even though they are just as open.
    EXPECT_EQ(modeOf(scratch / "outside"), 0755u);
    fs::create_directory(scratch / "target");
    ::chmod((scratch / "target").c_str(), 0755);
    // The link sits inside the app's folders but leads out of them; following it would change a
    // folder that is not the app's.
    fs::create_directory_symlink(scratch / "target", home / "Library" / "link");
    FileLocations::createPrivateDirectory(home / "Library" / "link");
    EXPECT_EQ(modeOf(scratch / "target"), 0755u);
    // The non-throwing form reports instead.
    std::error_code error;
    platform::writeFileAtomically(scratch / "file", platform::dataFromString("x"));
    FileLocations::createPrivateDirectory(scratch / "file" / "sub", error);
    EXPECT_TRUE(error);
    // error still holds the failure from the call above, so success has to clear it.
    FileLocations::createPrivateDirectory(scratch / "fine", error);
    EXPECT_FALSE(error);
}

TEST(FileLocationsTests, PrivateFilesAre0600WhateverTheUmaskAndAnOpenOneIsClosedWhenWritten) {
    varnu::testing::ScratchDirectory scratch("locations");
    // With a umask of 0 nothing is trimmed from a requested mode, so the 0600 seen below must come
    // from openPrivateFile itself.
    const mode_t previous = ::umask(0);
    const auto made = scratch / "made";
    int fd = FileLocations::openPrivateFile(made, O_WRONLY | O_CREAT | O_EXCL);
    ASSERT_GE(fd, 0);
    // Close-on-exec keeps the descriptor from passing to programs this process starts.
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    ::close(fd);
    EXPECT_EQ(modeOf(made), 0600u);
    // The caller's flags are honoured: O_EXCL on an existing file gives -1, with errno left for
    // the caller to read.
    EXPECT_EQ(FileLocations::openPrivateFile(made, O_WRONLY | O_CREAT | O_EXCL), -1);
    EXPECT_EQ(errno, EEXIST);

    const auto open = scratch / "open";
    ::close(::open(open.c_str(), O_WRONLY | O_CREAT, 0644));
    ::chmod(open.c_str(), 0644);
    fd = FileLocations::openPrivateFile(open, O_RDONLY);  // reading changes nothing
    ::close(fd);
    EXPECT_EQ(modeOf(open), 0644u);
    // The mode given to open applies to new files alone, so an existing 0644 file has to be
    // tightened as a separate step when opened for writing.
    fd = FileLocations::openPrivateFile(open, O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_EQ(modeOf(open), 0600u);
    ::umask(previous);
}

TEST(AtomicFileTests, ReplacesTheWholeFileWithTheGivenMode) {
    varnu::testing::ScratchDirectory scratch("atomic");
    auto file = scratch / "doc.json";
    platform::writeFileAtomically(file, platform::dataFromString("first"));
    // Replaces an existing file, and the mode passed here applies to the result.
    platform::writeFileAtomically(file, platform::dataFromString("second"), 0640);
    EXPECT_EQ(platform::readFile(file), platform::dataFromString("second"));
    EXPECT_EQ(modeOf(file), 0640u);
    // One entry left in the folder shows that no temporary file stays behind after either write.
    EXPECT_EQ(std::distance(fs::directory_iterator(scratch.path()), fs::directory_iterator()), 1);
    // A missing file reads as an empty optional, not as an exception.
    EXPECT_FALSE(platform::readFile(scratch / "missing"));
    // The parent folder "no" does not exist, and writing does not create it.
    EXPECT_THROW(platform::writeFileAtomically(scratch / "no" / "dir", {}), fs::filesystem_error);
}

}  // namespace
