#pragma once
// Serves one window as a page on http://127.0.0.1:<port> and sends what a person does there (taps,
// typing, toggles, picks, sliders, the back button, dismissing a sheet, the keyboard) back to the
// window's elements. The page long-polls for new renders (no external scripts). Every request must
// carry the per-run random token of the page URL, so another local page cannot read or drive the
// window. Owned by the app entry (or a test) together with the window, which it must not outlive.
// Its server thread only reads snapshots taken after each render and queues events as jobs on the
// window's executor; start/stop/url are called on the main executor.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace platform::ui {

class Window;

class WindowHost {
public:
    struct Options {
        std::uint16_t port = 0;   // 0: an ephemeral port
        std::string title = "Varnu";
        std::chrono::milliseconds longPollLimit{25000};
    };

    WindowHost(Window& window, Options options);
    ~WindowHost();   // stops serving
    WindowHost(const WindowHost&) = delete;
    WindowHost& operator=(const WindowHost&) = delete;

    // Binds 127.0.0.1:port and starts serving. Throws std::system_error when the port is taken.
    void start();
    void stop();
    std::uint16_t port() const;
    const std::string& token() const;
    // "http://127.0.0.1:<port>/?token=<token>", the address to open.
    std::string url() const;

    // The port of the setting VARNU_WINDOW_PORT (a number 0-65535), 0 when unset or unusable.
    static std::uint16_t portFromEnvironment();

private:
    struct State;
    Window& window_;
    std::shared_ptr<State> state_;
};

}  // namespace platform::ui
