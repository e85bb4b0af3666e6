/*
 * Times a download by running the curl tool, from before its launch until it has exited, and ends
 * the whole process when the transfer fails or has the wrong size.
 */
#include "tests/support/http/CurlDownload.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace varnu::testing {

double curlDownloadSeconds(const std::string& url, std::uint64_t expectedBytes) {
    std::string command = "curl -s -o /dev/null -w '%{size_download}' '" + url + "'";
    auto start = std::chrono::steady_clock::now();
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
        std::fprintf(stderr, "curl could not be started\n");
        std::exit(1);
    }
    char out[64] = {0};
    std::size_t n = std::fread(out, 1, sizeof out - 1, pipe);
    out[n] = 0;
    int status = ::pclose(pipe);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Without a fail option curl exits with 0 on an HTTP error page too, so the byte count is
    // checked as well.
    if (status != 0 || std::strtoull(out, nullptr, 10) != expectedBytes) {
        std::fprintf(stderr, "curl download failed (%s)\n", out);
        std::exit(1);
    }
    return seconds;
}

}  // namespace varnu::testing
