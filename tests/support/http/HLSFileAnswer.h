#pragma once
// A loopback origin's answers from the files of a folder, as the playback suites serve the
// presentations ffmpeg made for them under "/hls/". Test support only.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/http/LoopbackHTTPServer.h"

namespace varnu::testing {

// The file of `directory` that `request` names under "/hls/", ranged as asked, with the content
// type of its extension: "application/vnd.apple.mpegurl" for a playlist, "text/vtt" for WebVTT and
// `segmentType` for any other file; `headers` go on each answer of a file. A path outside "/hls/"
// or with "..", and a file that is not there, are answered 404 (without `headers`).
inline LoopbackResponse hlsFileAnswer(const LoopbackRequest& request, const std::filesystem::path& directory,
                                      const std::string& segmentType = "video/mp2t",
                                      const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    const std::string prefix = "/hls/";
    if (request.path.rfind(prefix, 0) != 0 || request.path.find("..") != std::string::npos) {
        return LoopbackResponse::text(404, "not found");
    }
    const auto file = directory / request.path.substr(prefix.size());
    if (!std::filesystem::exists(file)) return LoopbackResponse::text(404, "not found");
    const std::string type = file.extension() == ".m3u8"  ? "application/vnd.apple.mpegurl"
                             : file.extension() == ".vtt" ? "text/vtt"
                                                          : segmentType;
    std::ifstream in(file, std::ios::binary);
    auto answer = LoopbackResponse::ranged(
        request, std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()}, type);
    for (const auto& [name, value] : headers) answer.header(name, value);
    return answer;
}

}  // namespace varnu::testing
