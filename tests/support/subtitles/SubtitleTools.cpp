#include "tests/support/subtitles/SubtitleTools.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace varnu::testing {

ToolResult runTool(const std::vector<std::string>& arguments) {
    return runProcess(arguments);
}

bool toolAvailable(const std::string& program) { return programAvailable(program); }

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
