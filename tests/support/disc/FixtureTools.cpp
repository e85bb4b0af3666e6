#include "tests/support/disc/FixtureTools.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace varnu::testing {
namespace {

bool toolInPath(const std::string& tool) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        if (!dir.empty() && ::access((std::filesystem::path(dir) / tool).c_str(), X_OK) == 0) return true;
    }
    return false;
}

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
    if (!toolInPath(argv[0])) {
        throw std::runtime_error("fixture tool '" + argv[0] +
                                 "' is not installed: install the packages of scripts/packages.d/disc.txt "
                                 "(scripts/deps.sh or scripts/test.sh does it)");
    }
    const auto log = workingDirectory / (std::filesystem::path(argv[0]).filename().string() + ".log");
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        if (::chdir(workingDirectory.c_str()) != 0) ::_exit(126);
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (fd >= 0) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            ::close(fd);
        }
        const int devnull = ::open("/dev/null", O_RDONLY);
        if (devnull >= 0) ::dup2(devnull, 0);
        for (const auto& entry : environment) ::putenv(const_cast<char*>(entry.c_str()));
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("fixture tool '" + argv[0] + "' failed (status " + std::to_string(status) +
                                 "):\n" + tail(log));
    }
}

std::filesystem::path cachedFixture(const std::string& name,
                                    const std::function<void(const std::filesystem::path&)>& make) {
    const auto root = discFixtureRoot();
    const auto target = root / name;
    const auto marker = target / ".complete";
    if (std::filesystem::exists(marker)) return target;
    const auto lockPath = root / (name + ".lock");
    const int lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT, 0600);
    if (lockFd < 0) throw std::runtime_error("cannot open fixture lock " + lockPath.string());
    ::flock(lockFd, LOCK_EX);
    struct Unlock {
        int fd;
        ~Unlock() {
            ::flock(fd, LOCK_UN);
            ::close(fd);
        }
    } unlock{lockFd};
    if (std::filesystem::exists(marker)) return target;
    const auto work = root / (name + ".tmp-" + std::to_string(::getpid()));
    std::filesystem::remove_all(work);
    std::filesystem::create_directories(work);
    make(work);
    writeText(work / ".complete", "ok\n");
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

std::vector<unsigned char> readFileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace varnu::testing
