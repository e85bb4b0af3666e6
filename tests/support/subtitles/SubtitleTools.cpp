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

std::vector<unsigned char> renderSubtitlePicture(const std::vector<std::string>& lines, int width, int height,
                                                 int fontSize, const std::string& font) {
    std::string filters = "format=rgba";
    for (std::size_t i = 0; i < lines.size(); ++i) {
        filters += ",drawtext=fontfile=" + font + ":text='" + lines[i] + "':fontcolor=white:borderw=2:bordercolor=black" +
                   ":fontsize=" + std::to_string(fontSize) + ":x=(w-text_w)/2:y=" +
                   std::to_string(10 + static_cast<int>(i) * (fontSize * 3 / 2));
    }
    const std::string source = "color=c=black@0.0:s=" + std::to_string(width) + "x" + std::to_string(height);
    auto result = runTool({"ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", source, "-vf", filters, "-frames:v", "1",
                           "-f", "rawvideo", "-pix_fmt", "rgba", "-"});
    if (result.exitCode != 0 || result.output.size() != static_cast<std::size_t>(width) * height * 4) return {};
    return std::vector<unsigned char>(result.output.begin(), result.output.end());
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
