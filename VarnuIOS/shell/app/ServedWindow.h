#pragma once
// The app's window served as a page on loopback with its media attached (WindowMediaAttachment):
// the window, its host and the attachment, made together and ended in the one order that leaves no
// part using another that has gone. The window's screens leave first (its players stop there, and
// a player's stop may still reach the surfaces that draw through the host), while the attachment
// and the host are still there; the host has stopped serving by then, so no page's event reaches a
// window that is going. Then the attachment goes, and the host last.
//
// Made, started and ended on the window's executor (the main executor).
#include <memory>
#include <string>

#include "Platform/UI/Node.h"
#include "Platform/UI/WindowHost.h"

namespace platform::ui {
class Window;
}  // namespace platform::ui

namespace varnu {

class WindowMediaAttachment;

class ServedWindow {
public:
    // A window of `root` (its first render scheduled at once) and its host, not yet serving.
    ServedWindow(platform::ui::Node root, platform::ui::WindowHost::Options options);
    // stop(), then the window (its screens leave), the attachment and the host, in that order.
    ~ServedWindow();
    ServedWindow(const ServedWindow&) = delete;
    ServedWindow& operator=(const ServedWindow&) = delete;

    // Serves the window and attaches its media. Throws what binding the port or starting the
    // attachment's relay throws.
    void start();
    // Stops serving (the page's events no longer reach the window); the media stay attached.
    void stop();

    platform::ui::Window& window() const { return *window_; }
    platform::ui::WindowHost& host() const { return *host_; }
    // The page's address (WindowHost::url).
    std::string url() const;

private:
    // Declared in the order they are made; the destructor ends them in its own order.
    std::unique_ptr<platform::ui::Window> window_;
    std::unique_ptr<platform::ui::WindowHost> host_;
    std::unique_ptr<WindowMediaAttachment> media_;
};

}  // namespace varnu
