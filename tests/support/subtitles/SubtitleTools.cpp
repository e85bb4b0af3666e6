#include "tests/support/subtitles/SubtitleTools.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace varnu::testing {

ToolResult runTool(const std::vector<std::string>& arguments) {
    if (arguments.empty()) return {};
    int pipeFDs[2];
    if (pipe(pipeFDs) != 0) return {};
    const pid_t pid = fork();
    if (pid < 0) {
        close(pipeFDs[0]);
        close(pipeFDs[1]);
        return {};
    }
    if (pid == 0) {
        dup2(pipeFDs[1], STDOUT_FILENO);
        const int devNull = open("/dev/null", O_RDWR);
        if (devNull >= 0) {
            dup2(devNull, STDERR_FILENO);
            dup2(devNull, STDIN_FILENO);
        }
        close(pipeFDs[0]);
        close(pipeFDs[1]);
        std::vector<char*> argv;
        for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(pipeFDs[1]);
    ToolResult result;
    char buffer[4096];
    ssize_t n;
    while ((n = read(pipeFDs[0], buffer, sizeof buffer)) > 0) result.output.append(buffer, static_cast<std::size_t>(n));
    close(pipeFDs[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

bool toolAvailable(const std::string& program) {
    return runTool({"sh", "-c", "command -v \"$0\" >/dev/null", program}).exitCode == 0;
}

void writeTextFile(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string readTextFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> dialogueLines(const std::string& assScript) {
    std::vector<std::string> lines;
    std::istringstream in(assScript);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("Dialogue: ", 0) == 0) lines.push_back(line);
    }
    return lines;
}

}  // namespace varnu::testing
