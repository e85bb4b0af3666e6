// A timed tool, one run, same machine and same bytes, against nginx serving the same file:
//  - cold: the first playback through the gateway (blocks downloaded from the origin and the
//    read-ahead), against nginx serving the file straight (goals: at least 0.8 of nginx's
//    throughput, at most 1.5 times its CPU time per GiB);
//  - warm: a second playback of a stream whose blocks are all on disk, against nginx again (goal: at
//    least 0.9 of its throughput).
// The origin is that nginx (a process of its own: the gateway's CPU time is this process's); its
// `limit_rate` caps it like a network would when `originMBps` is given (0: no cap). nginx and the
// gateway are measured alternately within each round, and the figures are the rounds' medians.
// Pin the run to the cores it may use (taskset): nginx and curl inherit them.
// Yardsticks of the machine itself are measured beside them: cat of the block files, a plain server
// that sendfile()s the same block files to the same curl, and a minimal relay that does the least
// the cold path must do (receive the origin's bytes, write them into 8 MiB block files, sendfile()
// them on) with none of the gateway's checks.
// Last, the candidates for the loopback servers' HTTP core serve the stream's file on the same warm
// path (ServerCandidates.cpp); a fourth argument of 0 leaves them out.
// Usage: PlayerGatewayBench [MiB=1024] [rounds=5] [originMBps=0] [candidates=1]
// To profile one phase: VARNU_BENCH_PERF_PHASE=cold (the gateway's cold download) or nginx (nginx
// serving the file cold-run side) and VARNU_BENCH_PERF_CONTROL=<control fifo>:<ack fifo> of
//   perf record --control=fifo:<control>,<ack> -D -1 -g -- PlayerGatewayBench ...
// (events start disabled and are enabled around that phase alone in every round).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "Platform/Concurrency/BlockingWait.h"
#include "Platform/Foundation/URL.h"
#include "VarnuIOS/model/emby/EmbyMediaItem.h"
#include "VarnuIOS/model/emby/EmbyPlaybackSource.h"
#include "VarnuIOS/player/EmbyLocalPlaybackCache.h"
#include "bench/Player/ServerCandidates.h"
#include "tests/support/core/TestEnvironment.h"
#include "tests/support/http/CurlDownload.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using varnu::EmbyLocalPlaybackCache;

// Runs argv with standard output to /dev/null; seconds it took.
double timedRun(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const auto start = Clock::now();
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "%s could not be started\n", argv[0]);
        std::exit(1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    posix_spawn_file_actions_destroy(&actions);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed\n", argv[0]);
        std::exit(1);
    }
    return seconds;
}

// CPU seconds (user and system) of this process so far: the gateway and the origin both run here.
double processCPUSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// CPU seconds of the children waited for so far (curl, through its shell).
double childrenCPUSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The yardstick of a loopback HTTP server: answers every GET with 200 and the given files one
// after another, each sent whole with sendfile(); nothing else (no ranges, no checks).
class PlainSendfileServer {
public:
    explicit PlainSendfileServer(std::vector<std::string> files) : files_(std::move(files)) {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof(address);
        if (::bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(listen_, 8) != 0 ||
            ::getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            std::fprintf(stderr, "the plain server could not listen\n");
            std::exit(1);
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~PlainSendfileServer() {
        ::shutdown(listen_, SHUT_RDWR);
        thread_.join();
        ::close(listen_);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

private:
    void serve() {
        for (;;) {
            int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;
            std::string head;
            char chunk[4096];
            while (head.find("\r\n\r\n") == std::string::npos) {
                auto n = ::recv(fd, chunk, sizeof(chunk), 0);
                if (n <= 0) break;
                head.append(chunk, static_cast<std::size_t>(n));
            }
            std::int64_t total = 0;
            for (const auto& file : files_) total += static_cast<std::int64_t>(fs::file_size(file));
            const auto answer = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(total) +
                                "\r\nConnection: close\r\n\r\n";
            bool ok = ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(answer.size());
            for (std::size_t i = 0; ok && i < files_.size(); ++i) {
                int file = ::open(files_[i].c_str(), O_RDONLY | O_CLOEXEC);
                off_t offset = 0;
                const auto size = static_cast<off_t>(fs::file_size(files_[i]));
                while (ok && offset < size) ok = ::sendfile(fd, file, &offset, static_cast<std::size_t>(size - offset)) > 0;
                ::close(file);
            }
            ::close(fd);
        }
    }
    std::vector<std::string> files_;
    int listen_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

// The yardstick of the cold path: for each GET, one plain request to the origin; its body is
// written into block files of 8 MiB in `directory` (part file, renamed when full, the block before
// deleted) and each piece, once written, is sendfile()d to the client.
class MinimalRelay {
public:
    MinimalRelay(std::uint16_t originPort, std::string path, fs::path directory)
        : originPort_(originPort), path_(std::move(path)), directory_(std::move(directory)) {
        fs::create_directories(directory_);
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = loopback(0);
        socklen_t size = sizeof(address);
        if (::bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(listen_, 8) != 0 ||
            ::getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            std::fprintf(stderr, "the relay could not listen\n");
            std::exit(1);
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~MinimalRelay() {
        ::shutdown(listen_, SHUT_RDWR);
        thread_.join();
        ::close(listen_);
        fs::remove_all(directory_);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

private:
    static sockaddr_in loopback(std::uint16_t port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        return address;
    }
    static std::string readHead(int fd, std::string& rest) {
        std::string buffer;
        char chunk[4096];
        for (;;) {
            auto end = buffer.find("\r\n\r\n");
            if (end != std::string::npos) {
                rest = buffer.substr(end + 4);
                return buffer.substr(0, end);
            }
            auto n = ::recv(fd, chunk, sizeof(chunk), 0);
            if (n <= 0) return {};
            buffer.append(chunk, static_cast<std::size_t>(n));
        }
    }
    void serve() {
        std::vector<char> buffer(512 * 1024);
        for (;;) {
            int client = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) return;
            std::string ignored;
            (void)readHead(client, ignored);
            int origin = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address = loopback(originPort_);
            const std::string request = "GET " + path_ + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
            std::string rest;
            std::string head;
            if (::connect(origin, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
                ::send(origin, request.data(), request.size(), MSG_NOSIGNAL) > 0)
                head = readHead(origin, rest);
            auto length = head.find("Content-Length: ");
            if (length != std::string::npos) {
                const auto total = std::atoll(head.c_str() + length + 16);
                const auto answer = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(total) +
                                    "\r\nConnection: close\r\n\r\n";
                if (::send(client, answer.data(), answer.size(), MSG_NOSIGNAL) > 0) relay(origin, client, rest, buffer);
            }
            ::close(origin);
            ::close(client);
        }
    }
    void relay(int origin, int client, const std::string& first, std::vector<char>& buffer) {
        std::int64_t block = 0, inBlock = 0;
        int file = -1;
        auto name = [&](std::int64_t n, const char* extension) {
            return (directory_ / ("relay_" + std::to_string(n) + extension)).string();
        };
        auto take = [&](const char* bytes, std::size_t count) {
            while (count > 0) {
                if (file < 0) {
                    file = ::open(name(block, ".part").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
                    inBlock = 0;
                }
                const auto piece = std::min<std::size_t>(count, EmbyLocalPlaybackCache::blockSize - inBlock);
                if (::write(file, bytes, piece) != static_cast<ssize_t>(piece)) return false;
                off_t offset = inBlock;
                for (auto left = piece; left > 0;) {
                    auto sent = ::sendfile(client, file, &offset, left);
                    if (sent <= 0) return false;
                    left -= static_cast<std::size_t>(sent);
                }
                inBlock += static_cast<std::int64_t>(piece);
                bytes += piece;
                count -= piece;
                if (inBlock == EmbyLocalPlaybackCache::blockSize) {
                    ::close(file);
                    file = -1;
                    fs::rename(name(block, ".part"), name(block, ".block"));
                    if (block > 0) fs::remove(name(block - 1, ".block"));
                    ++block;
                }
            }
            return true;
        };
        bool ok = take(first.data(), first.size());
        while (ok) {
            auto n = ::recv(origin, buffer.data(), buffer.size(), 0);
            if (n <= 0) break;
            ok = take(buffer.data(), static_cast<std::size_t>(n));
        }
        if (file >= 0) ::close(file);
    }
    std::uint16_t originPort_;
    std::string path_;
    fs::path directory_;
    int listen_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

// nginx on 127.0.0.1 (a child process, one worker, no master) with one server: `httpExtra` at the
// level of its http block, `serverBody` in its server block.
class NginxServer {
public:
    NginxServer(const fs::path& work, const std::string& httpExtra, const std::string& serverBody) {
        fs::create_directories(work);
        port_ = freePort();
        const auto conf = work / "nginx.conf";
        {
            std::ofstream out(conf);
            const auto w = work.string();
            out << "daemon off;\nmaster_process off;\nworker_processes 1;\npid " << w << "/nginx.pid;\n"
                << "error_log " << w << "/error.log warn;\nevents { worker_connections 64; }\n"
                << "http {\n  access_log off;\n  sendfile on;\n  tcp_nopush on;\n"
                << "  client_body_temp_path " << w << "/body;\n  proxy_temp_path " << w << "/proxy;\n"
                << "  fastcgi_temp_path " << w << "/fastcgi;\n  uwsgi_temp_path " << w << "/uwsgi;\n"
                << "  scgi_temp_path " << w << "/scgi;\n  default_type application/octet-stream;\n"
                << httpExtra << "  server {\n    listen 127.0.0.1:" << port_ << ";\n"
                << serverBody << "  }\n}\n";
        }
        std::vector<std::string> args{"nginx", "-e",         (work / "error.log").string(), "-p", work.string(),
                                      "-c",    conf.string()};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const char* path = ::access("/usr/sbin/nginx", X_OK) == 0 ? "/usr/sbin/nginx" : "/usr/bin/nginx";
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ == 0) {
            // nginx ends with the benchmark, however it ends.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() != parent) ::_exit(1);
            ::execv(path, argv.data());
            ::_exit(127);
        }
        if (pid_ < 0) {
            std::fprintf(stderr, "nginx could not be started (Debian's nginx-light: scripts/deps.sh installs it)\n");
            std::exit(1);
        }
        // Ready once it accepts.
        for (int i = 0; i < 500; ++i) {
            int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address = loopback(port_);
            const bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
            ::close(fd);
            if (up) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::fprintf(stderr, "nginx did not listen (is Debian's nginx-light installed? scripts/deps.sh installs it)\n");
        std::exit(1);
    }
    ~NginxServer() {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    std::uint16_t port() const { return port_; }
    // CPU seconds (user and system) nginx has spent so far.
    double cpuSeconds() const {
        std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        auto close = text.rfind(')');
        if (close == std::string::npos) return 0;
        std::vector<std::string> fields;
        std::string field;
        for (char c : text.substr(close + 2)) {
            if (c == ' ') {
                fields.push_back(field);
                field.clear();
            } else {
                field.push_back(c);
            }
        }
        // After the name: state is field 3 of the whole line, utime 14 and stime 15.
        if (fields.size() < 13) return 0;
        return static_cast<double>(std::atoll(fields[11].c_str()) + std::atoll(fields[12].c_str())) /
               static_cast<double>(::sysconf(_SC_CLK_TCK));
    }

private:
    static sockaddr_in loopback(std::uint16_t port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        return address;
    }
    static std::uint16_t freePort() {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = loopback(0);
        socklen_t size = sizeof(address);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            std::fprintf(stderr, "no free port for nginx\n");
            std::exit(1);
        }
        ::close(fd);
        return ntohs(address.sin_port);
    }
    std::uint16_t port_ = 0;
    pid_t pid_ = 0;
};

// CPU seconds of each thread of this process so far, by thread id, with the thread's name.
struct ThreadCPU {
    std::string name;
    double user = 0;
    double system = 0;
    long long switches = 0;  // voluntary context switches: how often the thread went to sleep
};
std::map<int, ThreadCPU> threadCPUSeconds() {
    std::map<int, ThreadCPU> threads;
    std::error_code ignored;
    for (fs::directory_iterator it("/proc/self/task", ignored), end; !ignored && it != end; it.increment(ignored)) {
        std::ifstream stat(it->path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const auto open = text.find('(');
        const auto close = text.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(text.substr(close + 2));
        std::string field;
        std::vector<std::string> fields;
        while (rest >> field) fields.push_back(field);
        if (fields.size() < 13) continue;
        const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
        long long switches = 0;
        std::ifstream status(it->path() / "status");
        for (std::string line; std::getline(status, line);) {
            if (line.starts_with("voluntary_ctxt_switches:")) switches = std::atoll(line.c_str() + 24);
        }
        threads[std::atoi(it->path().filename().c_str())] = {text.substr(open + 1, close - open - 1),
                                                             static_cast<double>(std::atoll(fields[11].c_str())) / tick,
                                                             static_cast<double>(std::atoll(fields[12].c_str())) / tick,
                                                             switches};
    }
    return threads;
}

// What each kind of thread (by name) spent between two readings, the largest first, with the
// times its threads went to sleep per GiB (each a wake-up by another thread or the kernel).
std::string threadShares(const std::map<int, ThreadCPU>& before, const std::map<int, ThreadCPU>& after, double gib) {
    struct Spent {
        double user = 0, system = 0;
        long long switches = 0;
    };
    std::map<std::string, Spent> byName;
    for (const auto& [id, thread] : after) {
        auto it = before.find(id);
        auto& spent = byName[thread.name];
        spent.user += thread.user - (it == before.end() ? 0.0 : it->second.user);
        spent.system += thread.system - (it == before.end() ? 0.0 : it->second.system);
        spent.switches += thread.switches - (it == before.end() ? 0 : it->second.switches);
    }
    std::vector<std::tuple<double, std::string, Spent>> sorted;
    for (const auto& [name, spent] : byName) {
        if (spent.user + spent.system > 0) sorted.emplace_back(spent.user + spent.system, name, spent);
    }
    std::sort(sorted.begin(), sorted.end(),
              [](const auto& a, const auto& b) { return std::get<0>(a) > std::get<0>(b); });
    std::string text;
    for (const auto& [total, name, spent] : sorted) {
        char line[160];
        std::snprintf(line, sizeof line, "%s%s %.2f (user %.2f, %.0f sleeps)", text.empty() ? "" : ", ", name.c_str(),
                      total / gib, spent.user / gib, static_cast<double>(spent.switches) / gib);
        text += line;
    }
    return text;
}

// Idle seconds so far of the cores this process may run on (its affinity: the run's taskset).
double idleSecondsOfOwnCores() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof(allowed), &allowed) != 0) return 0;
    std::ifstream stat("/proc/stat");
    double idle = 0;
    for (std::string line; std::getline(stat, line);) {
        if (!line.starts_with("cpu") || line.size() < 4 || !std::isdigit(static_cast<unsigned char>(line[3]))) continue;
        std::istringstream fields(line.substr(3));
        int cpu = 0;
        long long user = 0, nice = 0, system = 0, idleTicks = 0, iowait = 0;
        fields >> cpu >> user >> nice >> system >> idleTicks >> iowait;
        if (cpu >= 0 && cpu < CPU_SETSIZE && CPU_ISSET(cpu, &allowed)) idle += static_cast<double>(idleTicks + iowait);
    }
    return idle / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

int ownCores() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    return ::sched_getaffinity(0, sizeof(allowed), &allowed) == 0 ? CPU_COUNT(&allowed) : 1;
}

// Turns the events of a `perf record --control` session on and off around one phase of a round.
class PerfPhase {
public:
    PerfPhase() {
        const char* phase = std::getenv("VARNU_BENCH_PERF_PHASE");
        const char* control = std::getenv("VARNU_BENCH_PERF_CONTROL");
        if (!phase || !control) return;
        const std::string pair(control);
        const auto colon = pair.find(':');
        if (colon == std::string::npos) return;
        phase_ = phase;
        control_ = ::open(pair.substr(0, colon).c_str(), O_WRONLY | O_CLOEXEC);
        ack_ = ::open(pair.substr(colon + 1).c_str(), O_RDONLY | O_CLOEXEC);
    }
    ~PerfPhase() {
        if (control_ >= 0) ::close(control_);
        if (ack_ >= 0) ::close(ack_);
    }
    // Events on while `name` runs, when it is the phase asked for.
    template <typename F>
    auto around(const char* name, F&& run) {
        const bool on = control_ >= 0 && ack_ >= 0 && phase_ == name;
        if (on) command("enable\n");
        auto result = run();
        if (on) command("disable\n");
        return result;
    }

private:
    void command(const char* text) {
        (void)!::write(control_, text, std::strlen(text));
        char ack[8];
        (void)!::read(ack_, ack, sizeof ack);  // "ack\n" once perf has done it
    }
    std::string phase_;
    int control_ = -1;
    int ack_ = -1;
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const auto n = values.size();
    if (n == 0) return 0;
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::vector<std::string> blockFiles(const EmbyLocalPlaybackCache& store, const std::string& key, std::int64_t blocks) {
    std::vector<std::string> files;
    for (std::int64_t n = 0; n < blocks; ++n) files.push_back(store.blockFileURL(key, n).string());
    return files;
}

}  // namespace

int main(int argc, char** argv) {
    const std::int64_t mib = argc > 1 ? std::atoll(argv[1]) : 1024;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    const int originMBps = argc > 3 ? std::atoi(argv[3]) : 0;
    const bool candidates = argc > 4 ? std::atoi(argv[4]) != 0 : true;
    const std::int64_t size = mib * 1'048'576;
    const std::int64_t blocks = (size - 1) / EmbyLocalPlaybackCache::blockSize + 1;

    varnu::testing::ScratchDirectory scratch("gateway-bench");
    const auto media = scratch / "www" / "media.bin";
    fs::create_directories(media.parent_path());
    {
        std::ofstream out(media, std::ios::binary);
        std::vector<char> chunk(1 << 20);
        for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>((i * 2654435761u) >> 13);
        for (std::int64_t i = 0; i < mib; ++i) {
            chunk[0] = static_cast<char>(i);
            out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        }
    }
    // The origin, and nginx serving the file straight (the same process).
    NginxServer nginx(scratch / "nginx", "",
                      "    root " + (scratch / "www").string() + ";\n" +
                          (originMBps > 0 ? "    limit_rate " + std::to_string(originMBps * 1'000'000LL) + ";\n"
                                          : std::string()));
    const std::string nginxURL = "http://127.0.0.1:" + std::to_string(nginx.port()) + "/media.bin";
    // nginx doing the gateway's cold job: a caching proxy of the same origin that keeps what it
    // relays in files of its cache (a new query per round makes every round a miss).
    const auto proxyCache = scratch / "nginx-proxy" / "cache";
    NginxServer proxy(scratch / "nginx-proxy",
                      "  proxy_cache_path " + proxyCache.string() +
                          " levels=1:2 keys_zone=media:8m max_size=8g inactive=1h use_temp_path=off;\n",
                      "    location / {\n      proxy_pass http://127.0.0.1:" + std::to_string(nginx.port()) +
                          ";\n      proxy_cache media;\n      proxy_cache_valid 200 1h;\n"
                          "      proxy_http_version 1.1;\n    }\n");
    const std::string proxyURL = "http://127.0.0.1:" + std::to_string(proxy.port()) + "/media.bin?round=";
    // The gateway passes loopback URLs through unchanged; "127.1" is the same address under a name
    // it does not take for loopback.
    const std::string originURL = "http://127.1:" + std::to_string(nginx.port()) + "/media.bin?api_key=k";

    auto store = EmbyLocalPlaybackCache::create(scratch / "blocks");
    varnu::EmbyPlaybackSource source;
    source.url = originURL;
    source.container = "mkv";
    auto registered = platform::blockingWait(store->gatewayURL(source, varnu::EmbyMediaItem{}, 2048, {}, 20));
    if (registered.url == originURL) {
        std::fprintf(stderr, "the stream was not registered\n");
        return 1;
    }
    const auto key = platform::URL::parse(registered.url)->lastPathComponent();
    auto entry = store->entry(key);

    std::printf("stream %lld MiB, %lld blocks, origin (nginx) cap %s\n", static_cast<long long>(mib),
                static_cast<long long>(blocks),
                originMBps > 0 ? (std::to_string(originMBps) + " MB/s").c_str() : "none");
    const double mb = static_cast<double>(size) / 1e6;
    const double gib = static_cast<double>(size) / 1'073'741'824.0;
    struct Figures {
        std::vector<double> cold, coldCPU, proxyCold, proxyCPU, warm, warmCPU, coldPerGiB, warmPerGiB;
    } f;
    // One download by curl of `url`: seconds, and the CPU seconds `cpu` counted meanwhile.
    auto timed = [&](const std::string& url, auto cpu) {
        const double before = cpu();
        const double seconds = varnu::testing::curlDownloadSeconds(url, static_cast<std::uint64_t>(size));
        return std::pair{seconds, cpu() - before};
    };
    auto nginxCPU = [&] { return nginx.cpuSeconds(); };
    auto proxyCPU = [&] { return proxy.cpuSeconds(); };
    PerfPhase perf;
    for (int round = 0; round < rounds; ++round) {
        // Cold: no block on disk, nothing in the proxy's cache.
        store->evictBlocks(entry, blocks);
        const auto [nginxCold, nginxColdCPU] = perf.around("nginx", [&] { return timed(nginxURL, nginxCPU); });
        // What earlier rounds left in the proxy's cache is never asked for again.
        std::error_code ignored;
        for (fs::directory_iterator it(proxyCache, ignored), end; !ignored && it != end; it.increment(ignored))
            fs::remove_all(it->path(), ignored);
        const auto [proxied, proxiedCPU] = timed(proxyURL + std::to_string(round), proxyCPU);
        const double originBefore = nginx.cpuSeconds();
        const auto threadsBefore = threadCPUSeconds();
        const double idleBefore = idleSecondsOfOwnCores();
        const double clientBefore = childrenCPUSeconds();
        // When the read-ahead has stored the whole stream, as a share of the cold run: the rest of
        // the run the body sends from stored blocks alone.
        const auto upstreamBefore = store->upstreamReadBytes();
        const auto coldStart = Clock::now();
        std::atomic<double> storedAt{0};
        std::atomic<bool> coldDone{false};
        std::thread watcher([&] {
            while (!coldDone) {
                if (store->upstreamReadBytes() - upstreamBefore >= size) {
                    storedAt = std::chrono::duration<double>(Clock::now() - coldStart).count();
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        const auto [cold, coldCPU] = perf.around("cold", [&] { return timed(registered.url, processCPUSeconds); });
        coldDone = true;
        watcher.join();
        const double clientCPU = childrenCPUSeconds() - clientBefore;
        const double idle = idleSecondsOfOwnCores() - idleBefore;
        const auto threadsAfter = threadCPUSeconds();
        const double originCPU = nginx.cpuSeconds() - originBefore;
        double relayed = 0;
        {
            MinimalRelay relay(nginx.port(), "/media.bin", scratch / "relay");
            relayed = varnu::testing::curlDownloadSeconds(relay.url(), static_cast<std::uint64_t>(size));
        }
        // Warm: every block on disk (the first playback deletes what it passed, so fill them again).
        for (std::int64_t n = 0; n < blocks; ++n) (void)platform::blockingWait(store->ensureBlock(n, entry));
        const auto files = blockFiles(*store, key, blocks);
        std::vector<std::string> cat{"cat"};
        cat.insert(cat.end(), files.begin(), files.end());
        const double catSeconds = timedRun(cat);
        double plain = 0;
        {
            PlainSendfileServer server(files);
            plain = varnu::testing::curlDownloadSeconds(server.url(), static_cast<std::uint64_t>(size));
        }
        const auto [nginxWarm, nginxWarmCPU] = timed(nginxURL, nginxCPU);
        const auto [warm, warmCPU] = timed(registered.url, processCPUSeconds);
        std::printf(
            "round %d: cold gateway %.0f MB/s, %.2f CPU s per GiB (the origin's %.2f s); nginx serving the file %.0f "
            "MB/s, %.2f s (gateway at %.2fx, CPU %.2fx); nginx as a caching proxy %.0f MB/s, %.2f s (gateway at "
            "%.2fx, CPU %.2fx)\n",
            round + 1, mb / cold, coldCPU / gib, originCPU / gib, mb / nginxCold, nginxColdCPU / gib, nginxCold / cold,
            coldCPU / std::max(nginxColdCPU, 1e-3), mb / proxied, proxiedCPU / gib, proxied / cold,
            coldCPU / std::max(proxiedCPU, 1e-3));
        std::printf(
            "         cold gateway's threads, CPU s per GiB (clock ticks): %s; curl (the client) %.2f; the run's "
            "cores idle %.0f%% of its time; every block stored at %.0f%% of it\n",
            threadShares(threadsBefore, threadsAfter, gib).c_str(), clientCPU / gib, 100.0 * idle / (cold * ownCores()),
            storedAt > 0 ? 100.0 * storedAt / cold : 100.0);
        std::printf("         warm gateway %.0f MB/s, %.2f CPU s per GiB; nginx %.0f MB/s, %.2f s (gateway at %.2fx)\n",
                    mb / warm, warmCPU / gib, mb / nginxWarm, nginxWarmCPU / gib, nginxWarm / warm);
        std::printf(
            "         yardsticks: cat of the blocks %.0f MB/s; plain sendfile server %.0f MB/s; minimal relay into "
            "block files %.0f MB/s (gateway cold at %.2fx of it)\n",
            mb / catSeconds, mb / plain, mb / relayed, relayed / cold);
        std::fflush(stdout);
        f.cold.push_back(nginxCold / cold);
        f.coldCPU.push_back(coldCPU / std::max(nginxColdCPU, 1e-3));
        f.proxyCold.push_back(proxied / cold);
        f.proxyCPU.push_back(coldCPU / std::max(proxiedCPU, 1e-3));
        f.warm.push_back(nginxWarm / warm);
        f.coldPerGiB.push_back(coldCPU / gib);
        f.warmPerGiB.push_back(warmCPU / gib);
    }
    std::printf(
        "median of %d: cold %.2fx of nginx serving the file (goal 0.8) at %.2fx its CPU per GiB (goal 1.5); %.2fx of "
        "nginx as a caching proxy at %.2fx its CPU; gateway cold %.2f CPU s per GiB; warm %.2fx of nginx (goal 0.9), "
        "%.2f CPU s per GiB\n",
        rounds, median(f.cold), median(f.coldCPU), median(f.proxyCold), median(f.proxyCPU), median(f.coldPerGiB),
        median(f.warm), median(f.warmPerGiB));
    std::fflush(stdout);
    if (candidates) server_candidates::measureCandidates(media.string(), size, rounds);
    return 0;
}
