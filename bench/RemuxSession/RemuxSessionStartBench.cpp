// Start-up of a remux session on a 1080p H.264 + AAC Matroska file of 120 s (made with ffmpeg on the
// first run, next to the tool): the time from HLSVideoEngine::start() to the media playlist and then
// to the whole first media segment, fetched over loopback as a player would, against the time from
// launching `ffmpeg -c copy -f hls -hls_segment_type fmp4` on the same file to its first finished
// segment file. Runs alternate; the medians are compared. Goal: at most 1.2x ffmpeg's time.
//
// Usage: RemuxSessionStartBench [runs (default 5)] [source file (default: made next to the tool)]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "HalvexEngine/remux/session/HLSVideoEngine.h"
#include "bench/support/BenchMedian.h"
#include "bench/support/RemuxBenchSource.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// GET of a loopback URL "http://127.0.0.1:<port>/<path>": the response body (empty on failure).
std::string get(const std::string& url) {
    const auto hostEnd = url.find('/', 7);
    const auto colon = url.find(':', 7);
    const int port = std::stoi(url.substr(colon + 1, hostEnd - colon - 1));
    const std::string path = url.substr(hostEnd);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return {};
    }
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    ::send(fd, request.data(), request.size(), 0);
    // Reads the head, then exactly Content-Length bytes (the server keeps the connection open).
    std::string response;
    char buffer[65536];
    // npos means that the end of the head has not arrived yet; until then length has no meaning.
    std::size_t bodyStart = std::string::npos;
    std::size_t length = 0;
    for (;;) {
        // Tested before each recv, because with the body complete another recv could block on the
        // open connection. Without a Content-Length the length stays 0, so the loop ends after the
        // head and the body returned is empty.
        if (bodyStart != std::string::npos && response.size() >= bodyStart + length) break;
        const auto got = ::recv(fd, buffer, sizeof buffer, 0);
        // Zero means the peer closed and a negative value is an error; either way, what has
        // arrived of the body is returned.
        if (got <= 0) break;
        response.append(buffer, static_cast<std::size_t>(got));
        if (bodyStart == std::string::npos) {
            // Searches the whole response again, since the blank line may be split between two
            // reads.
            const auto end = response.find("\r\n\r\n");
            if (end == std::string::npos) continue;
            bodyStart = end + 4;
            std::string head = response.substr(0, end);
            // Header names are case-insensitive, so the search runs on a lower-case copy of the
            // head. The lambda takes unsigned char because tolower is undefined for negative
            // values.
            std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
            const auto field = head.find("content-length:");
            // 15 is the length of "content-length:". stoull skips the space after it and stops at
            // the line's end.
            if (field != std::string::npos) length = std::stoull(head.substr(field + 15));
        }
    }
    ::close(fd);
    if (bodyStart == std::string::npos) return {};
    // Cuts off anything past the announced length; a body that broke off early comes back shorter.
    return response.substr(bodyStart, length);
}

// Both times count from the same start, so firstSegmentMs includes playlistMs.
struct SessionTimes {
    double playlistMs = 0;
    double firstSegmentMs = 0;
    std::size_t segmentBytes = 0;
};

SessionTimes runSession(const fs::path& source) {
    halvex::HLSVideoEngine::Configuration config;
    config.url = source.string();
    auto session = halvex::HLSVideoEngine::make(config);
    // The clock starts after the session object is made, so only start() and the fetches are
    // timed.
    const auto started = Clock::now();
    session->start();
    const auto media = session->mediaPlaylistURL()->absoluteString();
    const auto playlist = get(media);
    SessionTimes times;
    times.playlistMs = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    std::istringstream lines(playlist);
    std::string line, first;
    while (std::getline(lines, line)) {
        // In an HLS playlist, lines starting with # are tags or comments, so the first other
        // non-empty line is the URI of the first segment.
        if (!line.empty() && line[0] != '#') {
            first = line;
            break;
        }
    }
    const auto base = media.substr(0, media.rfind('/') + 1);
    times.segmentBytes = get(base + first).size();
    // Read after get() has returned, so it covers the whole segment and not just its first byte.
    times.firstSegmentMs = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    session->stop();
    // Waits here so that the session's shutdown does not overlap the ffmpeg run timed next.
    session->waitForTeardown();
    return times;
}

double runFFmpeg(const fs::path& source, const fs::path& directory) {
    // The directory must start empty: a seg0.m4s left by the previous run would end the wait below
    // at once.
    fs::remove_all(directory);
    fs::create_directories(directory);
    // Starts before the spawn, so launching the process is part of ffmpeg's time.
    const auto started = Clock::now();
    const pid_t pid = varnu::bench::spawnTool({"ffmpeg",
                                               "-v",
                                               "error",
                                               "-nostdin",
                                               "-y",
                                               "-i",
                                               source.string(),
                                               "-map",
                                               "0",
                                               "-c",
                                               "copy",
                                               "-f",
                                               "hls",
                                               "-hls_segment_type",
                                               "fmp4",
                                               "-hls_time",
                                               "4",
                                               "-hls_playlist_type",
                                               "vod",
                                               "-hls_flags",
                                               "temp_file",
                                               "-hls_segment_filename",
                                               (directory / "seg%d.m4s").string(),
                                               (directory / "out.m3u8").string()});
    // The first segment is renamed into place when it is complete.
    while (!fs::exists(directory / "seg0.m4s")) std::this_thread::sleep_for(std::chrono::microseconds(200));
    // Taken before the child is killed, so ending it is not counted. The polling above can add
    // roughly one 200 microsecond sleep to the figure.
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    ::kill(pid, SIGKILL);
    int status = 0;
    // Reaps the killed child, which also ensures that it no longer writes when the directory is
    // removed.
    waitpid(pid, &status, 0);
    return ms;
}

using varnu::bench::median;

}  // namespace

int main(int argc, char** argv) {
    // At least one run, so the medians have a value: atoi gives 0 for text that is not a number,
    // and max turns that into 1.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const fs::path toolDirectory = fs::absolute(argv[0]).parent_path();
    const fs::path source = argc > 2 ? fs::path(argv[2]) : varnu::bench::remuxBenchSource(toolDirectory / "media");
    // The process ID in the name keeps two benchmarks running at once from deleting each other's
    // output.
    const fs::path ffmpegOut = fs::temp_directory_path() / ("session-bench-ffmpeg-" + std::to_string(getpid()));
    std::vector<double> playlist, segment, ffmpeg;
    for (int i = 0; i < runs; ++i) {
        const auto times = runSession(source);
        playlist.push_back(times.playlistMs);
        segment.push_back(times.firstSegmentMs);
        ffmpeg.push_back(runFFmpeg(source, ffmpegOut));
        std::printf("run %d: session playlist %.1f ms, first segment %.1f ms (%zu B); ffmpeg first segment %.1f ms\n",
                    i + 1, times.playlistMs, times.firstSegmentMs, times.segmentBytes, ffmpeg.back());
    }
    fs::remove_all(ffmpegOut);
    // Compares time to the first segment on both sides: medians of 110 ms and 100 ms give 1.10 and
    // MET, while 130 ms and 100 ms give 1.30 and MISSED.
    const double ratio = median(segment) / median(ffmpeg);
    std::printf(
        "median: session playlist %.1f ms, first segment %.1f ms; ffmpeg first segment %.1f ms; ratio %.2fx "
        "(goal <= 1.20x) %s\n",
        median(playlist), median(segment), median(ffmpeg), ratio, ratio <= 1.2 ? "MET" : "MISSED");
    // The goal is only reported; missing it does not change the exit status.
    return 0;
}
