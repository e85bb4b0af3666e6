// A process the full-disk suite starts. In a user and mount namespace of its own it mounts a small
// in-memory file system (256 KiB) on the folder named on its command line, so the disk really runs
// full there, and installs a directory of two works of 300 KB each into it. It writes to its
// standard output, one line each: "full: <error code>" (or "full: installed" / "full: other"),
// "shown: <the text the installation shows for that failure>", "missing: <works still to fetch>";
// then it lets the file system grow to 16 MiB and installs again: "grown: installed" (or "grown:
// <error code>") and "found: yes" when a work reads back. Exit status 77: this machine gives no
// such namespace.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "Platform/Concurrency/BlockingWait.h"
#include "Platform/Foundation/CocoaError.h"
#include "VarnuIOS/catalog/DirectoryInstallationState.h"
#include "VarnuIOS/catalog/MobileDirectoryDatabase.h"
#include "VarnuIOS/catalog/MobileDirectoryManifest.h"
#include "tests/support/catalog/DirectoryFixtures.h"

namespace {

bool writeProcFile(const char* path, const std::string& text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return written;
}

// Before any thread starts: a namespace of our own, where this process may mount.
bool mountSmallFileSystem(const std::string& folder) {
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
    (void)writeProcFile("/proc/self/setgroups", "deny");
    if (!writeProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1")) return false;
    if (!writeProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) return false;
    (void)::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
    return ::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=256k,mode=0700") == 0;
}

std::string outcome(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const platform::CocoaError& e) {
        return std::to_string(static_cast<int>(e.code()));
    } catch (...) {
        return "other";
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::string folder = argv[1];
    if (!mountSmallFileSystem(folder)) {
        std::puts("no namespace");
        return 77;
    }
    using namespace varnu;
    using namespace varnu::testing;
    const std::filesystem::path root = std::filesystem::path(folder) / "Varnu" / "mobile-directory-v1";
    MobileDirectoryDatabase database(root, [](const std::string&) {});
    const EmbySession session{"https://emby.example/emby", "token-1", "user-1", "Member", "device-1"};
    const std::vector<std::string> roots{"lib-a"};
    platform::blockingWait(database.open(session, fixtureServerKey(), roots, true, {}, false));
    const DirectoryFixture fixture = makeDirectory(numberedWorks(2, 300 * 1024), 1);
    const MobileDirectoryManifest manifest = MobileDirectoryManifest::decode(fixture.manifest);

    try {
        platform::blockingWait(installDirectory(database, session, fixture, roots));
        std::puts("full: installed");
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        std::printf("full: %s\n", outcome(error).c_str());
        DirectoryInstallationState shown;
        shown.fail(error);
        std::printf("shown: %s\n", shown.phase.get().c_str());
    }
    try {
        std::printf("missing: %zu\n", platform::blockingWait(database.hasBlob(session, manifest)).size());
    } catch (...) {
        std::printf("missing: %s\n", outcome(std::current_exception()).c_str());
    }

    if (::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_NOSUID | MS_NODEV, "size=16m,mode=0700") != 0) {
        std::puts("grown: not remounted");
        return 1;
    }
    try {
        platform::blockingWait(installDirectory(database, session, fixture, roots));
        std::puts("grown: installed");
    } catch (...) {
        std::printf("grown: %s\n", outcome(std::current_exception()).c_str());
    }
    const auto found = platform::blockingWait(database.lookup(session, "w0-a", fixtureServerKey(), roots));
    std::puts(found ? "found: yes" : "found: no");
    std::fflush(stdout);
    return 0;
}
