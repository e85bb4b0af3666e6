#include "tests/support/core/Process.h"

#include <cstdlib>
#include <sstream>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace varnu::testing {

ProcessResult runProcess(const std::vector<std::string>& argv, const ProcessOptions& options) {
    ProcessResult result;
    if (argv.empty()) return result;
    int pipeFDs[2] = {-1, -1};
    const bool capture = !options.outputLog;
    if (capture && ::pipe(pipeFDs) != 0) return result;
    const pid_t pid = ::fork();
    if (pid < 0) {
        if (capture) {
            ::close(pipeFDs[0]);
            ::close(pipeFDs[1]);
        }
        return result;
    }
    if (pid == 0) {
        if (options.workingDirectory && ::chdir(options.workingDirectory->c_str()) != 0) ::_exit(126);
        const int devNull = ::open("/dev/null", O_RDWR);
        if (devNull >= 0) ::dup2(devNull, STDIN_FILENO);
        if (capture) {
            ::dup2(pipeFDs[1], STDOUT_FILENO);
            if (devNull >= 0) ::dup2(devNull, STDERR_FILENO);
            ::close(pipeFDs[0]);
            ::close(pipeFDs[1]);
        } else {
            const int log = ::open(options.outputLog->c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            if (log >= 0) {
                ::dup2(log, STDOUT_FILENO);
                ::dup2(log, STDERR_FILENO);
                ::close(log);
            }
        }
        for (const auto& entry : options.environment) ::putenv(const_cast<char*>(entry.c_str()));
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    if (capture) {
        ::close(pipeFDs[1]);
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(pipeFDs[0], buffer, sizeof buffer)) > 0) result.output.append(buffer, static_cast<std::size_t>(n));
        ::close(pipeFDs[0]);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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
