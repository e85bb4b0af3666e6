#include "VarnuIOS/shell/app/ServedWindow.h"

#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/UI/Window.h"
#include "VarnuIOS/shell/app/WindowMediaAttachment.h"

namespace varnu {

ServedWindow::ServedWindow(platform::ui::Node root, platform::ui::WindowHost::Options options)
    : window_(std::make_unique<platform::ui::Window>(std::move(root), &platform::mainExecutor())),
      host_(std::make_unique<platform::ui::WindowHost>(*window_, std::move(options))) {}

ServedWindow::~ServedWindow() {
    stop();
    // The window's screens leave now: a player's stop ends its playback on surfaces whose host and
    // media environment are still there. (Ended after the host, the window stopped its players on
    // a host already destroyed.)
    window_.reset();
    media_.reset();
    host_.reset();
}

void ServedWindow::start() {
    host_->start();
    // The window is the players' screen and loudspeaker from its start.
    media_ = WindowMediaAttachment::attach(*host_);
}

void ServedWindow::stop() { host_->stop(); }

std::string ServedWindow::url() const { return host_->url(); }

}  // namespace varnu
