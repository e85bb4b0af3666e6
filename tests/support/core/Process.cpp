#include "tests/support/core/Process.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace varnu::testing {

namespace {

// The environment of the child: ours, with each "NAME=value" of `extra` in place of NAME's entry (a
// bare "NAME" removes it, as putenv does).
std::vector<std::string> childEnvironment(const std::vector<std::string>& extra) {
    std::vector<std::string> entries;
    for (char** entry = environ; entry && *entry; ++entry) entries.emplace_back(*entry);
    for (const auto& added : extra) {
        const auto equals = added.find('=');
        const auto name = added.substr(0, equals) + "=";
        std::erase_if(entries, [&](const std::string& entry) { return entry.starts_with(name); });
        if (equals != std::string::npos) entries.push_back(added);
    }
    return entries;
}

std::vector<char*> pointersTo(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (auto& text : strings) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

// The tool starts through posix_spawnp, not fork and exec: the tests run this while the engine's
// threads allocate, and a forked child that allocates (building its argument list, say) before it
// execs can wait forever on a lock that a thread of ours held at the fork, with our pipe still open
// in it. Everything the child needs is made here, before it starts.
ProcessResult runProcess(const std::vector<std::string>& argv, const ProcessOptions& options) {
    ProcessResult result;
    if (argv.empty()) return result;
    auto arguments = argv;
    auto environment = childEnvironment(options.environment);
    auto argumentPointers = pointersTo(arguments);
    auto environmentPointers = pointersTo(environment);

    int pipeFDs[2] = {-1, -1};
    const bool capture = !options.outputLog;
    if (capture && ::pipe2(pipeFDs, O_CLOEXEC) != 0) return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (options.workingDirectory) posix_spawn_file_actions_addchdir_np(&actions, options.workingDirectory->c_str());
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (capture) {
        posix_spawn_file_actions_adddup2(&actions, pipeFDs[1], STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, options.outputLog->c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    }
    pid_t pid = -1;
    const int failed = ::posix_spawnp(&pid, arguments[0].c_str(), &actions, nullptr, argumentPointers.data(),
                                      environmentPointers.data());
    posix_spawn_file_actions_destroy(&actions);
    if (capture) ::close(pipeFDs[1]);
    if (failed != 0) {
        if (capture) ::close(pipeFDs[0]);
        const bool directoryMissing = options.workingDirectory &&
                                      !std::filesystem::is_directory(*options.workingDirectory);
        if (failed == ENOENT && !directoryMissing) result.exitCode = 127;
        return result;
    }
    if (capture) {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(pipeFDs[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
            if (n > 0) result.output.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(pipeFDs[0]);
    }
    int status = 0;
    pid_t waited;
    while ((waited = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (waited == pid && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    return result;
}

bool programAvailable(const std::string& program) {
    if (program.find('/') != std::string::npos) return ::access(program.c_str(), X_OK) == 0;
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        if (!dir.empty() && ::access((std::filesystem::path(dir) / program).c_str(), X_OK) == 0) return true;
    }
    return false;
}

}  // namespace varnu::testing
