#pragma once
// Real download clients for the downloader suites: qbittorrent-nox and transmission-daemon from
// Debian, each started on free loopback ports with a scratch profile under a test's directory and
// known credentials, its BitTorrent side bound to 127.0.0.1 with DHT, local discovery and peer
// exchange off. The process is stopped (TERM, then KILL) when the object goes, so a failing test
// leaves none behind. start() fails (false) when the program is missing, exits or does not listen
// within the limit; log() then tells why. Used from the test body's thread.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/core/DaemonProcess.h"

namespace varnu::testing {

class QBittorrentDaemon {
public:
    static constexpr const char* username = "varnu";
    static constexpr const char* password = "qb-Test-Passw0rd";

    // `port`, when given, is where the first start listens if it can (the demo's daemon keeps its
    // address between runs); when it cannot, the first start picks free ports as without one.
    explicit QBittorrentDaemon(std::filesystem::path directory, std::uint16_t port = 0);
    // A start after a stop or kill listens on the port it had, so the clients set up with its
    // address find it again. A first start whose port another program took meanwhile tries
    // another (twice at most).
    bool start(std::chrono::milliseconds limit = std::chrono::seconds(30));
    void stop() { process_.stop(); }
    // Ends it at once (SIGKILL): no goodbye to its clients, nothing saved on the way out.
    void kill() { process_.kill(); }

    std::uint16_t port() const { return port_; }
    std::string url() const;  // "http://127.0.0.1:<port>"
    const std::filesystem::path& downloads() const { return downloads_; }
    std::string log() const;  // the program's output, and why start() failed

private:
    bool startOnce(std::chrono::milliseconds limit);

    std::filesystem::path directory_, downloads_;
    std::uint16_t port_ = 0;
    bool mayMove_ = false;  // a port asked for, not yet started on
    std::string failure_;
    DaemonProcess process_;
};

class TransmissionDaemon {
public:
    static constexpr const char* username = "varnu";
    static constexpr const char* password = "tr-Test-Passw0rd";

    explicit TransmissionDaemon(std::filesystem::path directory, std::uint16_t port = 0);  // as QBittorrentDaemon's
    // A start after a stop or kill listens on the port it had, so the clients set up with its
    // address find it again. A first start whose port another program took meanwhile tries
    // another (twice at most).
    bool start(std::chrono::milliseconds limit = std::chrono::seconds(30));
    void stop() { process_.stop(); }
    // Ends it at once (SIGKILL): no goodbye to its clients, nothing saved on the way out.
    void kill() { process_.kill(); }

    std::uint16_t port() const { return port_; }
    std::string url() const;  // "http://127.0.0.1:<port>" (the RPC path is added by the client)
    const std::filesystem::path& downloads() const { return downloads_; }
    std::string log() const;

private:
    bool startOnce(std::chrono::milliseconds limit);

    std::filesystem::path directory_, downloads_;
    std::uint16_t port_ = 0;
    bool mayMove_ = false;  // a port asked for, not yet started on
    std::string failure_;
    DaemonProcess process_;
};

}  // namespace varnu::testing
