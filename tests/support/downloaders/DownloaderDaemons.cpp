/*
 * Runs qbittorrent-nox and transmission-daemon as child processes on loopback, each with a
 * configuration written into its own directory. For both, start() goes through a shared retry
 * helper that calls startOnce(), which picks any missing port, rewrites the configuration and
 * launches the program. The port is shared state: a retry may change it, so url() should be read
 * only after start() has returned. The failure text from the launch is kept, and log() puts it
 * ahead of the daemon's log files.
 */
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
#include "tests/support/core/TestEnvironment.h"

extern char** environ;

namespace varnu::testing {

namespace fs = std::filesystem;

namespace {

std::string base64(const unsigned char* bytes, int length) {
    // Base64 takes 4 characters for every 3 bytes begun: 16 bytes need 24 and 64 need 88. OpenSSL
    // also writes a terminating zero, which lands on the string's own terminator and is not in the
    // returned count.
    std::string out(static_cast<std::size_t>(4 * ((length + 2) / 3)), '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes, length);
    out.resize(static_cast<std::size_t>(written));
    return out;
}

// The WebUI password line qBittorrent reads: PBKDF2-HMAC-SHA512, 100,000 rounds, 16-byte salt.
std::string qbPasswordHash(const std::string& password) {
    unsigned char salt[16];
    unsigned char key[64];
    // A fresh salt on each call makes the line differ between starts even though the password is
    // the same.
    RAND_bytes(salt, sizeof salt);
    PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt, sizeof salt, 100000, EVP_sha512(), sizeof key, key);
    // @ByteArray(...) is how Qt settings files mark a byte array; inside it the salt and the key
    // are joined by a colon.
    return "@ByteArray(" + base64(salt, sizeof salt) + ":" + base64(key, sizeof key) + ")";
}

}  // namespace

// --- qBittorrent -------------------------------------------------------------------------------

QBittorrentDaemon::QBittorrentDaemon(fs::path directory, std::uint16_t port)
    : directory_(std::move(directory)), downloads_(directory_ / "downloads"), port_(port), mayMove_(port != 0) {}

std::string QBittorrentDaemon::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string QBittorrentDaemon::log() const {
    // Its own log tells what the console does not (a port it could not bind, a refused profile).
    return failure_ + "\n" + readTextFile(directory_ / "qbittorrent.log") +
           readTextFile(directory_ / "profile" / "qBittorrent" / "data" / "logs" / "qbittorrent.log");
}

namespace {

// A first start on ports picked for it (or on the port asked for), tried again on new ones when it
// did not come up there: the port can be taken by another program before the daemon binds it.
template <class Daemon>
bool startOnFreePorts(Daemon& daemon, std::uint16_t& port, bool& mayMove,
                      bool (Daemon::*once)(std::chrono::milliseconds), std::chrono::milliseconds limit) {
    // A port may be replaced if none was asked for, or on the first start even if one was.
    // Clearing mayMove ties later starts to the port in use, so a restarted daemon keeps its
    // address and gets a single attempt.
    const bool picked = port == 0 || mayMove;
    mayMove = false;
    for (int attempt = 1;; ++attempt) {
        // The limit applies to each attempt, so a failing start can take three times as long.
        if ((daemon.*once)(limit)) return true;
        if (!picked || attempt == 3) return false;
        // Zero makes startOnce() pick a new port. After the third failure the last port tried is
        // kept.
        port = 0;
    }
}

}  // namespace

bool QBittorrentDaemon::start(std::chrono::milliseconds limit) {
    return startOnFreePorts(*this, port_, mayMove_, &QBittorrentDaemon::startOnce, limit);
}

bool QBittorrentDaemon::startOnce(std::chrono::milliseconds limit) {
    fs::create_directories(downloads_);
    const fs::path profile = directory_ / "profile";
    const fs::path config = profile / "qBittorrent" / "config";
    fs::create_directories(config);
    if (port_ == 0) port_ = freeLoopbackPort();
    // The WebUI port has to be settled first, since it is passed to the search for the peer port.
    const std::uint16_t peerPort = freeLoopbackPort(port_);
    // The file is replaced on every start, so the port of a retry takes effect and settings saved
    // by an earlier run are dropped.
    std::ofstream out(config / "qBittorrent.conf", std::ios::trunc);
    // Accepting the legal notice here spares a first start the prompt that nobody would answer.
    // Peer discovery is off and the session is bound to loopback, and LocalHostAuth makes local
    // clients log in too.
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
        // No peer's country: the daemon would fetch its address database from the Internet at
        // start, and with a resolver that never answers each daemon's stop waited 10 s for it.
        << "Connection\\ResolvePeerCountries=false\n"
        << "General\\Locale=en\n"
        << "WebUI\\Address=127.0.0.1\n"
        << "WebUI\\Port=" << port_ << "\n"
        << "WebUI\\UseUPnP=false\n"
        << "WebUI\\LocalHostAuth=true\n"
        << "WebUI\\Username=" << username << "\n"
        << "WebUI\\Password_PBKDF2=\"" << qbPasswordHash(password) << "\"\n";
    // Closing flushes the text to disk before the daemon reads it.
    out.close();
    // Home and XDG folders point into the test directory, away from the user's own profile.
    const std::vector<std::string> environment = {"HOME=" + directory_.string(), "XDG_CONFIG_HOME=" + (directory_ / "xdg").string(),
                                                  "XDG_DATA_HOME=" + (directory_ / "xdg").string()};
    // The port on the command line must match the one in the file, and it is also handed to
    // launch() with the time limit.
    return process_.launch({"qbittorrent-nox", "--profile=" + profile.string(), "--webui-port=" + std::to_string(port_)}, environment,
                           directory_ / "qbittorrent.log", port_, limit, failure_);
}

// --- Transmission ------------------------------------------------------------------------------

TransmissionDaemon::TransmissionDaemon(fs::path directory, std::uint16_t port)
    : directory_(std::move(directory)), downloads_(directory_ / "downloads"), port_(port), mayMove_(port != 0) {}

std::string TransmissionDaemon::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string TransmissionDaemon::log() const { return failure_ + "\n" + readTextFile(directory_ / "transmission.log"); }

bool TransmissionDaemon::start(std::chrono::milliseconds limit) {
    return startOnFreePorts(*this, port_, mayMove_, &TransmissionDaemon::startOnce, limit);
}

bool TransmissionDaemon::startOnce(std::chrono::milliseconds limit) {
    fs::create_directories(downloads_);
    const fs::path config = directory_ / "config";
    fs::create_directories(config);
    if (port_ == 0) port_ = freeLoopbackPort();
    const std::uint16_t peerPort = freeLoopbackPort(port_);
    // Transmission saves its settings on exit, so the file is written anew for each start.
    std::ofstream out(config / "settings.json", std::ios::trunc);
    // Paths and credentials go into the JSON as they are, so they must contain no quotes or
    // backslashes. Downloads are capped at 200 kB/s, while the upload figure of 100 is inactive
    // because its own switch is false.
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
    // -f keeps the daemon in the foreground, so the launched process is the daemon itself and not
    // a parent that exits at once. -g points it at the settings written above.
    return process_.launch({"transmission-daemon", "-f", "-g", config.string()}, environment, directory_ / "transmission.log", port_, limit,
                           failure_);
}

}  // namespace varnu::testing
