#pragma once
// A program a test runs beside itself (a daemon, a server, the app), its output in a log file,
// stopped (TERM, then KILL) when the object goes, so a failing test leaves none behind. Used from
// the test body's thread.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace varnu::testing {

// A port on 127.0.0.1 that nothing uses right now, other than `besides`, taken outside the kernel's
// ephemeral range so that no other socket on the machine is handed it before the daemon binds it.
std::uint16_t freeLoopbackPort(std::uint16_t besides = 0);

// One spawned program with its output in a log file. Stopped when destroyed.
class DaemonProcess {
public:
    DaemonProcess() = default;
    ~DaemonProcess() { stop(); }
    DaemonProcess(const DaemonProcess&) = delete;
    DaemonProcess& operator=(const DaemonProcess&) = delete;

    // Starts argv with `environment` ("NAME=value" entries, each in place of an inherited one of its
    // name), output to `log`.
    bool spawn(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
               const std::filesystem::path& log);
    // Waits until 127.0.0.1:`port` accepts a connection on a socket the program itself listens on;
    // false when the program ended first or `limit` passed.
    bool waitForListening(std::uint16_t port, std::chrono::milliseconds limit);
    bool running();
    void stop();
    // Ends the program with SIGKILL and reaps it.
    void kill();
    pid_t pid() const { return pid_; }
    // How the program ended when it ended on its own ("exited with status 1"); empty otherwise.
    const std::string& ending() const { return ending_; }

    // spawn() then waitForListening(); false with `failure` set (the process stopped) otherwise.
    bool launch(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                const std::filesystem::path& log, std::uint16_t port, std::chrono::milliseconds limit,
                std::string& failure);

private:
    pid_t pid_ = -1;
    std::string ending_;
};

}  // namespace varnu::testing
