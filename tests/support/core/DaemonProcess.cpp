#include "tests/support/core/DaemonProcess.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <set>

#include "tests/support/core/Eventually.h"
#include "tests/support/core/LoopbackPort.h"
#include "tests/support/core/Process.h"

extern char** environ;

namespace varnu::testing {

namespace fs = std::filesystem;

namespace {

// Binds a socket to 127.0.0.1:`port` (0: any) and closes it; the port it had, 0 when binding failed.
std::uint16_t boundPort(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::uint16_t bound = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        socklen_t length = sizeof address;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) bound = ntohs(address.sin_port);
    }
    ::close(fd);
    return bound;
}

bool bindable(std::uint16_t port) { return boundPort(port) == port; }

// The inodes of the sockets that listen on `port` (any local address).
std::set<std::string> listenersOn(std::uint16_t port) {
    std::set<std::string> inodes;
    for (const TcpSocketLine& socket : tcpSockets())
        if (socket.state == "0A" && socket.localPort == port) inodes.insert(socket.inode);
    return inodes;
}

// Whether the process holds one of the sockets `inodes`. A process whose descriptors cannot be
// read counts as holding them (nothing tells otherwise).
bool holdsAny(pid_t pid, const std::set<std::string>& inodes) {
    std::error_code error;
    fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", error);
    if (error) return true;
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error) return true;
        std::error_code unreadable;
        const std::string target = fs::read_symlink(it->path(), unreadable).string();
        if (!unreadable && target.starts_with("socket:[") && inodes.contains(target.substr(8, target.size() - 9)))
            return true;
    }
    return false;
}

// How a reaped child ended, for a failure message.
std::string endingOf(int status) {
    if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "was killed by signal " + std::to_string(WTERMSIG(status));
    return "ended";
}

}  // namespace

std::uint16_t freeLoopbackPort(std::uint16_t besides) {
    // Below the kernel's ephemeral range: a port handed out by bind(0) returns to that pool once
    // closed, and a loopback server or an outgoing connection of any test running beside this one
    // can be given it before the daemon binds it (the daemon then exits, or a stranger answers).
    unsigned ephemeralLow = 32768;
    if (std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range"); range) range >> ephemeralLow;
    const unsigned low = 10000;
    if (ephemeralLow > low + 1000) {
        static std::mt19937 random{std::random_device{}()};
        std::uniform_int_distribution<unsigned> pick(low, ephemeralLow - 1);
        for (int attempt = 0; attempt < 200; ++attempt) {
            const auto port = static_cast<std::uint16_t>(pick(random));
            if (port != besides && bindable(port)) return port;
        }
    }
    for (int attempt = 0; attempt < 20; ++attempt) {
        const std::uint16_t port = boundPort(0);
        if (port != 0 && port != besides) return port;
    }
    return 0;
}

bool DaemonProcess::spawn(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                          const fs::path& log) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    // An entry of `environment` replaces the inherited one of its name: a program reads the first
    // of two, so one the tests' process holds (a walk before set VARNU_HOME for its app in the
    // process) won over the home given here, and the program wrote into another test's home.
    const auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    std::set<std::string> given;
    for (const auto& extra : environment) given.insert(nameOf(extra));
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (!given.contains(nameOf(*e))) env.emplace_back(*e);
    for (const auto& extra : environment) env.push_back(extra);
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    const int status = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (status != 0) return false;
    pid_ = pid;
    ending_.clear();
    return true;
}

bool DaemonProcess::running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        ending_ = endingOf(status);
        return false;
    }
    return true;
}

bool DaemonProcess::waitForListening(std::uint16_t port, std::chrono::milliseconds limit) {
    bool ended = false;
    const bool listening = eventually(
        [&] {
            if (!running()) {
                ended = true;
                return true;
            }
            // Its own listener: another test's daemon may hold the port picked for this one (the
            // picks of two processes can meet), and it answers while this one fails to bind.
            return holdsAny(pid_, listenersOn(port)) && loopbackPortAcceptsConnections(port);
        },
        limit);
    return listening && !ended;
}

bool DaemonProcess::launch(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                           const fs::path& log, std::uint16_t port, std::chrono::milliseconds limit,
                           std::string& failure) {
    const std::string& program = argv.front();
    if (!programAvailable(program)) {
        failure = program + " is not installed (scripts/packages.d/downloaders.txt)";
        return false;
    }
    if (!spawn(argv, environment, log)) {
        failure = program + " could not be started";
        return false;
    }
    if (!waitForListening(port, limit)) {
        failure = program + " did not listen on 127.0.0.1:" + std::to_string(port) +
                  (ending_.empty() ? " within " + std::to_string(limit.count()) + " ms" : "; it " + ending_);
        stop();
        return false;
    }
    return true;
}

void DaemonProcess::kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
}

void DaemonProcess::stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    if (!eventually([&] { return !running(); }, std::chrono::seconds(10))) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }
}

}  // namespace varnu::testing
