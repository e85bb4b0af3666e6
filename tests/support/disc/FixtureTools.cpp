/*
 * Runs external programs and keeps finished fixture directories for reuse. A recipe works in a
 * temporary directory, which cachedFixture renames to its final name once the recipe returns; a
 * marker file inside tells a finished directory from a partial one. Failures are thrown as
 * exceptions, so a broken recipe never gets its marker and the next call starts over.
 */
#include "tests/support/disc/FixtureTools.h"

#include "tests/support/core/Process.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace varnu::testing {
namespace {

// A log that cannot be opened gives an empty string, so the error about the tool itself still gets
// through.
std::string tail(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return all.size() > 2000 ? all.substr(all.size() - 2000) : all;
}

}  // namespace

std::filesystem::path discFixtureRoot() {
    std::filesystem::path root = VARNU_DISC_FIXTURE_DIR;
    std::filesystem::create_directories(root);
    return root;
}

void runFixtureTool(const std::vector<std::string>& argv, const std::filesystem::path& workingDirectory,
                    const std::vector<std::string>& environment) {
    if (argv.empty()) throw std::runtime_error("runFixtureTool: empty command");
    if (!programAvailable(argv[0])) {
        throw std::runtime_error("fixture tool '" + argv[0] +
                                 "' is not installed: install the packages of scripts/packages.d/disc.txt "
                                 "(scripts/deps.sh or scripts/test.sh does it)");
    }
    // One log per program name, so repeated runs of ffmpeg in one directory share ffmpeg.log.
    const auto log = workingDirectory / (std::filesystem::path(argv[0]).filename().string() + ".log");
    ProcessOptions options;
    options.workingDirectory = workingDirectory;
    options.outputLog = log;
    options.environment = environment;
    const int status = runProcess(argv, options).exitCode;
    if (status != 0) {
        throw std::runtime_error("fixture tool '" + argv[0] + "' failed (status " + std::to_string(status) +
                                 "):\n" + tail(log));
    }
}

std::filesystem::path cachedFixture(const std::string& name,
                                    const std::function<void(const std::filesystem::path&)>& make) {
    const auto root = discFixtureRoot();
    const auto target = root / name;
    const auto marker = target / ".complete";
    // Needs no lock: the marker arrives with the rename, so once it is visible the whole directory
    // is in place.
    if (std::filesystem::exists(marker)) return target;
    const auto lockPath = root / (name + ".lock");
    const int lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT, 0600);
    if (lockFd < 0) throw std::runtime_error("cannot open fixture lock " + lockPath.string());
    ::flock(lockFd, LOCK_EX);
    // Releases the lock on every way out, also when `make` throws. The lock file stays, since
    // deleting it could leave two processes holding locks on different files.
    struct Unlock {
        int fd;
        ~Unlock() {
            ::flock(fd, LOCK_UN);
            ::close(fd);
        }
    } unlock{lockFd};
    // Another process may have finished the fixture while this one waited.
    if (std::filesystem::exists(marker)) return target;
    // Shares its parent with the target, so the rename stays within one file system. Paths into it
    // are invalid afterwards.
    const auto work = root / (name + ".tmp-" + std::to_string(::getpid()));
    std::filesystem::remove_all(work);
    std::filesystem::create_directories(work);
    make(work);
    writeText(work / ".complete", "ok\n");
    // A target without a marker is incomplete, and rename cannot replace a directory that has
    // contents.
    std::filesystem::remove_all(target);
    std::filesystem::rename(work, target);
    return target;
}

void writeFile(const std::filesystem::path& path, const std::vector<unsigned char>& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

void writeText(const std::filesystem::path& path, const std::string& text) {
    writeFile(path, std::vector<unsigned char>(text.begin(), text.end()));
}

}  // namespace varnu::testing
