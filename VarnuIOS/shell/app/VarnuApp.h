#pragma once
// VarnuApp: the application type. Making it installs VarnuAppDelegate as the application delegate
// and the shared AppNotificationDelegate as the notification centre's delegate, so taps and
// foreground alerts are handled from the first moment, makes the member's locale the process's
// default (zh_CN when the environment names none), and launches the application (the refresh
// task is registered and scheduled). run() shows its single window, RootView, as a page on
// 127.0.0.1 (port from VARNU_WINDOW_PORT, 0 for an ephemeral one) with the window's media attached
// (WindowMediaAttachment: the players' surfaces and bridges), prints its address and drives
// the main executor until stop() (the first SIGINT or SIGTERM in the process entry), and after it
// until what the window's screens started as they went has ended; a second signal ends the process
// at once. The window follows the application's scene phase. Made once by the process entry, on
// the main thread.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace varnu {

class VarnuAppDelegate;

class VarnuApp {
public:
    VarnuApp();
    ~VarnuApp();
    VarnuApp(const VarnuApp&) = delete;
    VarnuApp& operator=(const VarnuApp&) = delete;

    // Serves the window and runs the main executor until stop(). `onReady` gets the page address
    // once the window is served. Throws std::system_error when the port is taken. Then lets the
    // window go and runs the main executor until the tasks its screens started as they left have
    // ended (a player's Stop report), for at most exitTaskLimit, and writes the Emby library snapshot
    // still waiting for its delay (also written, without waiting, when the app goes to the
    // background).
    void run(const std::function<void(const std::string& url)>& onReady = {});
    // Ends run(); any thread.
    static void stop();
    // A termination signal the process took (SIGINT, SIGTERM), on the thread that took it: the
    // first is stop(), and the app's last work then gets up to exitTaskLimit; a second ends the
    // process at once, with the shell's status for that signal (128 + its number: 130 for SIGINT,
    // 143 for SIGTERM), as a member who presses Ctrl-C twice means.
    static void terminationSignal(int signal);

    const std::shared_ptr<VarnuAppDelegate>& delegate() const { return delegate_; }

    // The locale the app takes when the environment names none.
    static constexpr const char* defaultLocale = "zh_CN";
    // How long run() lets the app's tasks finish once its window has gone.
    static constexpr std::chrono::seconds exitTaskLimit{5};

private:
    std::shared_ptr<VarnuAppDelegate> delegate_;
};

}  // namespace varnu
