// Serves ffmpeg-made fragmented-MP4 HLS segments (720p, 4 s) to 8 parallel clients on loopback from
// the remux session's segment cache through the loopback HLS server, then the same files from
// `python3 -m http.server`, in the same run, and prints segments per second and MiB/s of each.
// Each client is a libcurl handle that keeps its connection when the server allows it.
// Usage: RemuxServeBench [rounds per client] [clients]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "HalvexEngine/remux/produce/SegmentCache.h"
#include "HalvexEngine/remux/serve/HLSLocalServer.h"
#include "tests/support/remux/FakeSegmentProvider.h"
#include "tests/support/remux/RemuxFixtures.h"

// POSIX leaves this declaration to the program. It hands this process's environment on to the
// python child.
extern char** environ;

namespace {

using Steady = std::chrono::steady_clock;

// Totals over all clients of one fetchAll call. A failed fetch counts only in failures and adds
// nothing to segments or bytes.
struct Figures {
    double seconds = 0;
    std::uint64_t segments = 0;
    std::uint64_t bytes = 0;
    std::uint64_t failures = 0;
};

// Write callback for libcurl that counts the body and drops it, which keeps the client's own work
// small. It has to return the full size, since a different count makes libcurl abort the transfer
// with a write error.
std::size_t countBytes(char*, std::size_t size, std::size_t count, void* total) {
    *static_cast<std::uint64_t*>(total) += size * count;
    return size * count;
}

// `clients` threads, each fetching every URL `rounds` times on one curl handle.
Figures fetchAll(const std::vector<std::string>& urls, const std::vector<std::uint64_t>& sizes, int rounds, int clients) {
    // Shared by all client threads, hence atomic. The byte count of a single request stays in a
    // local of its thread.
    std::atomic<std::uint64_t> segments{0}, bytes{0}, failures{0};
    // The clock runs from before the first thread starts until the last one is joined, so the
    // slowest client sets the time.
    const auto start = Steady::now();
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        // The client number is captured by value because the loop changes it while threads are
        // starting. The rest is captured by reference, which holds because every thread is joined
        // before this function returns.
        threads.emplace_back([&, c] {
            // A curl handle may not be used by two threads at once, so each client makes its own
            // and reuses it for all its requests.
            CURL* handle = curl_easy_init();
            curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, countBytes);
            // Keeps libcurl from using signals for timeouts, which does not work in a program with
            // several threads.
            curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
            for (int r = 0; r < rounds; ++r) {
                for (std::size_t k = 0; k < urls.size(); ++k) {
                    // With 10 URLs, client 3 fetches 3 to 9 and then 0 to 2, so each client still
                    // covers the whole list once per round.
                    const auto i = (k + static_cast<std::size_t>(c)) % urls.size();  // clients spread over segments
                    std::uint64_t received = 0;
                    curl_easy_setopt(handle, CURLOPT_URL, urls[i].c_str());
                    // Set again for each request, because the counter is a new local each time and
                    // the handle would otherwise keep the old address.
                    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &received);
                    long status = 0;
                    const auto result = curl_easy_perform(handle);
                    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
                    // A fetch counts only if the transfer succeeded, the status is 200 and the
                    // length matches the file on disk, so an error page or a short body is a
                    // failure. The time it took stays in the total.
                    if (result != CURLE_OK || status != 200 || received != sizes[i]) {
                        ++failures;
                        continue;
                    }
                    ++segments;
                    bytes += received;
                }
            }
            curl_easy_cleanup(handle);
        });
    }
    for (auto& t : threads) t.join();
    Figures out;
    out.seconds = std::chrono::duration<double>(Steady::now() - start).count();
    out.segments = segments;
    out.bytes = bytes;
    out.failures = failures;
    return out;
}

// Binds to port 0, which makes the kernel pick an unused port, then reads the choice back with
// getsockname. The socket is closed before returning so that the python server can bind the port
// itself.
std::uint16_t freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// Tries one connection and drops it at once; main polls this to learn when the python server is
// listening.
bool accepting(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

void print(const char* who, const Figures& f) {
    std::printf("%-34s %8.1f segments/s %9.1f MiB/s  (%llu segments, %.2f s, %llu failures)\n", who,
                f.segments / f.seconds, f.bytes / f.seconds / (1024.0 * 1024.0),
                static_cast<unsigned long long>(f.segments), f.seconds, static_cast<unsigned long long>(f.failures));
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 10;
    const int clients = argc > 2 ? std::atoi(argv[2]) : 8;
    // Called before any client thread exists, as libcurl's global setup is not guaranteed to be
    // thread-safe.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    const auto fixture = varnu::testing::fmp4HLS("bench-720p-4s", 40, 1280, 720, 4);
    // Entry i here, in engineURLs and in pythonURLs must describe the same segment, since fetchAll
    // checks each body against the size at the URL's index.
    std::vector<std::uint64_t> sizes;
    for (const auto& segment : fixture.segments) sizes.push_back(std::filesystem::file_size(segment));

    // The loopback HLS server over a segment cache holding the same segments.
    const auto root = std::filesystem::temp_directory_path() / ("remux-serve-bench-" + std::to_string(::getpid()));
    auto cache = std::make_shared<halvex::SegmentCache>(1000, 1000, 0, root);
    auto provider = varnu::testing::FakeSegmentProvider::servingFixture(fixture, cache);
    halvex::HLSLocalServer server(provider);
    server.start();
    std::vector<std::string> engineURLs;
    for (std::size_t i = 0; i < fixture.segments.size(); ++i) {
        engineURLs.push_back("http://127.0.0.1:" + std::to_string(server.port()) + "/" + server.pathToken() + "/seg" +
                             std::to_string(i) + ".mp4");
    }

    // python3 -m http.server on the fixture directory.
    const auto pythonPort = freePort();
    const std::string portText = std::to_string(pythonPort);
    const std::string directory = fixture.directory.string();
    // Holds bare pointers into portText and directory, so both strings must outlive the spawn
    // call. The null entry ends the list.
    std::vector<const char*> pythonArgs{"python3", "-m", "http.server", portText.c_str(), "--bind", "127.0.0.1",
                                        "--directory", directory.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Python's server logs a line per request to stderr; discarding it keeps the terminal readable
    // and spares the cost of printing during the measurement.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t python = 0;
    // posix_spawnp returns an error number directly, and zero means the child was started.
    if (posix_spawnp(&python, "python3", &actions, nullptr, const_cast<char**>(pythonArgs.data()), environ) != 0) {
        std::fprintf(stderr, "cannot start python3\n");
        return 1;
    }
    posix_spawn_file_actions_destroy(&actions);
    // Waits at most about 200 x 25 ms = 5 s. If the server never accepts, the run goes on and its
    // fetches show up as failures.
    for (int i = 0; i < 200 && !accepting(pythonPort); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    std::vector<std::string> pythonURLs;
    for (const auto& segment : fixture.segments) {
        pythonURLs.push_back("http://127.0.0.1:" + portText + "/" + segment.filename().string());
    }

    std::printf("%zu segments of %.1f MiB on average, %d clients x %d rounds\n", sizes.size(),
                static_cast<double>(std::filesystem::file_size(fixture.segments[0])) / (1024.0 * 1024.0), clients, rounds);
    fetchAll(engineURLs, sizes, 1, clients);  // warm the page cache for both
    fetchAll(pythonURLs, sizes, 1, clients);
    const auto engine = fetchAll(engineURLs, sizes, rounds, clients);
    const auto python3 = fetchAll(pythonURLs, sizes, rounds, clients);
    print("loopback HLS server (cache)", engine);
    print("python3 -m http.server", python3);
    // Compares segments per second, so a value above 1 means that the loopback server was faster.
    std::printf("ratio (loopback / python): %.2fx segments/s\n",
                (engine.segments / engine.seconds) / (python3.segments / python3.seconds));

    ::kill(python, SIGTERM);
    ::waitpid(python, nullptr, 0);
    // The server stops before the cache behind it is closed, and the cache's directory is removed
    // last.
    server.stop();
    cache->close();
    std::filesystem::remove_all(root);
    curl_global_cleanup();
    // Failures in the measured rounds of either server make the exit status 1; those of the
    // warm-up are not counted.
    return engine.failures == 0 && python3.failures == 0 ? 0 : 1;
}
