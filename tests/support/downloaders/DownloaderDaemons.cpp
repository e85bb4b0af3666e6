#include "tests/support/downloaders/DownloaderDaemons.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>

#include "tests/support/core/Eventually.h"
#include "tests/support/core/LoopbackPort.h"
#include "tests/support/core/Process.h"

extern char** environ;

namespace varnu::testing {

namespace fs = std::filesystem;

namespace {

std::string base64(const unsigned char* bytes, int length) {
    std::string out(static_cast<std::size_t>(4 * ((length + 2) / 3)), '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes, length);
    out.resize(static_cast<std::size_t>(written));
    return out;
}

// The WebUI password line qBittorrent reads: PBKDF2-HMAC-SHA512, 100,000 rounds, 16-byte salt.
std::string qbPasswordHash(const std::string& password) {
    unsigned char salt[16];
    unsigned char key[64];
    RAND_bytes(salt, sizeof salt);
    PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt, sizeof salt, 100000, EVP_sha512(), sizeof key, key);
    return "@ByteArray(" + base64(salt, sizeof salt) + ":" + base64(key, sizeof key) + ")";
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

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

bool DaemonProcess::spawn(const std::vector<std::string>& argv, const std::vector<std::string>& environment, const fs::path& log) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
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
            return loopbackPortAcceptsConnections(port);
        },
        limit);
    return listening && !ended;
}

bool DaemonProcess::launch(const std::vector<std::string>& argv, const std::vector<std::string>& environment, const fs::path& log,
                           std::uint16_t port, std::chrono::milliseconds limit, std::string& failure) {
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

// --- qBittorrent -------------------------------------------------------------------------------

QBittorrentDaemon::QBittorrentDaemon(fs::path directory) : directory_(std::move(directory)), downloads_(directory_ / "downloads") {}

std::string QBittorrentDaemon::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string QBittorrentDaemon::log() const {
    // Its own log tells what the console does not (a port it could not bind, a refused profile).
    return failure_ + "\n" + readFile(directory_ / "qbittorrent.log") +
           readFile(directory_ / "profile" / "qBittorrent" / "data" / "logs" / "qbittorrent.log");
}

bool QBittorrentDaemon::start(std::chrono::milliseconds limit) {
    fs::create_directories(downloads_);
    const fs::path profile = directory_ / "profile";
    const fs::path config = profile / "qBittorrent" / "config";
    fs::create_directories(config);
    port_ = freeLoopbackPort();
    const std::uint16_t peerPort = freeLoopbackPort(port_);
    std::ofstream out(config / "qBittorrent.conf", std::ios::trunc);
    out << "[LegalNotice]\nAccepted=true\n\n"
        << "[BitTorrent]\n"
        << "Session\\DefaultSavePath=" << downloads_.string() << "\n"
        << "Session\\TempPathEnabled=false\n"
        << "Session\\Port=" << peerPort << "\n"
        << "Session\\InterfaceAddress=127.0.0.1\n"
        << "Session\\DHTEnabled=false\n"
        << "Session\\LSDEnabled=false\n"
        << "Session\\PeXEnabled=false\n"
        << "Session\\QueueingSystemEnabled=false\n\n"
        << "[Preferences]\n"
        << "Connection\\UPnP=false\n"
        << "General\\Locale=en\n"
        << "WebUI\\Address=127.0.0.1\n"
        << "WebUI\\Port=" << port_ << "\n"
        << "WebUI\\UseUPnP=false\n"
        << "WebUI\\LocalHostAuth=true\n"
        << "WebUI\\Username=" << username << "\n"
        << "WebUI\\Password_PBKDF2=\"" << qbPasswordHash(password) << "\"\n";
    out.close();
    const std::vector<std::string> environment = {"HOME=" + directory_.string(), "XDG_CONFIG_HOME=" + (directory_ / "xdg").string(),
                                                  "XDG_DATA_HOME=" + (directory_ / "xdg").string()};
    return process_.launch({"qbittorrent-nox", "--profile=" + profile.string(), "--webui-port=" + std::to_string(port_)}, environment,
                           directory_ / "qbittorrent.log", port_, limit, failure_);
}

// --- Transmission ------------------------------------------------------------------------------

TransmissionDaemon::TransmissionDaemon(fs::path directory) : directory_(std::move(directory)), downloads_(directory_ / "downloads") {}

std::string TransmissionDaemon::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string TransmissionDaemon::log() const { return failure_ + "\n" + readFile(directory_ / "transmission.log"); }

bool TransmissionDaemon::start(std::chrono::milliseconds limit) {
    fs::create_directories(downloads_);
    const fs::path config = directory_ / "config";
    fs::create_directories(config);
    port_ = freeLoopbackPort();
    const std::uint16_t peerPort = freeLoopbackPort(port_);
    std::ofstream out(config / "settings.json", std::ios::trunc);
    out << "{\n"
        << "\"rpc-enabled\": true, \"rpc-bind-address\": \"127.0.0.1\", \"rpc-port\": " << port_ << ",\n"
        << "\"rpc-authentication-required\": true, \"rpc-username\": \"" << username << "\", \"rpc-password\": \"" << password << "\",\n"
        << "\"rpc-whitelist-enabled\": true, \"rpc-whitelist\": \"127.0.0.1\", \"rpc-host-whitelist-enabled\": false,\n"
        << "\"download-dir\": \"" << downloads_.string() << "\", \"incomplete-dir-enabled\": false, \"watch-dir-enabled\": false,\n"
        << "\"dht-enabled\": false, \"lpd-enabled\": false, \"pex-enabled\": false, \"utp-enabled\": false,\n"
        << "\"port-forwarding-enabled\": false, \"peer-port\": " << peerPort << ", \"peer-port-random-on-start\": false,\n"
        << "\"bind-address-ipv4\": \"127.0.0.1\", \"bind-address-ipv6\": \"::1\",\n"
        << "\"download-queue-enabled\": false, \"seed-queue-enabled\": false, \"start-added-torrents\": true,\n"
        << "\"speed-limit-up\": 100, \"speed-limit-up-enabled\": false, \"speed-limit-down\": 200, \"speed-limit-down-enabled\": true,\n"
        << "\"message-level\": 2\n"
        << "}\n";
    out.close();
    const std::vector<std::string> environment = {"HOME=" + directory_.string()};
    return process_.launch({"transmission-daemon", "-f", "-g", config.string()}, environment, directory_ / "transmission.log", port_, limit,
                           failure_);
}

}  // namespace varnu::testing
