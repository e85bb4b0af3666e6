/*
 * Keeps the latest remote playback report from a page and hands out copies of it. make() registers
 * a listener on the host's media channel and installs a route chooser that returns an empty list;
 * the destructor clears both. The listener replaces the stored state under a mutex that state()
 * also takes.
 */
#include "Platform/WindowMedia/WindowRemotePlayback.h"

#include <mutex>
#include <nlohmann/json.hpp>

#include "Platform/AVFoundation/AVRoutePickerView.h"
#include "Platform/UI/WindowHost.h"
#include "Platform/UI/WindowMediaChannel.h"

namespace platform {

struct WindowRemotePlayback::Impl : ui::WindowMediaChannel::Listener {
    std::shared_ptr<ui::WindowMediaChannel> channel;
    mutable std::mutex lock;
    State current;

    // The page's report (outside input): flags and an error name, nothing else kept.
    void mediaChannelReported(std::string_view report) override {
        if (report.size() > 4096) return;
        // With exceptions off, malformed text parses to a discarded value, which is no object, so
        // the previous state stays.
        const auto value = nlohmann::json::parse(report, nullptr, false);
        if (!value.is_object()) return;
        auto flag = [&](const char* key) {
            // A missing key or a non-boolean such as "supported": 1 counts as false; get<bool>()
            // alone would throw on the number.
            auto it = value.find(key);
            return it != value.end() && it->is_boolean() && it->get<bool>();
        };
        // Built from defaults, so an error absent from this report does not linger from the last.
        State next;
        next.reported = true;
        next.supported = flag("supported");
        next.watching = flag("watching");
        next.available = flag("available");
        if (auto it = value.find("error"); it != value.end() && it->is_string()) {
            next.error = it->get<std::string>().substr(0, 128);
        }
        std::lock_guard guard(lock);
        current = std::move(next);
    }
    // A page opened the channel: it reports again.
    void mediaChannelAttached() override { channel->send(ui::WindowMediaChannel::Kind::control, "{\"type\":\"ask\"}"); }
    void mediaChannelDetached() override {
        std::lock_guard guard(lock);
        current = {};
    }
};

std::shared_ptr<WindowRemotePlayback> WindowRemotePlayback::make(ui::WindowHost& host) {
    std::shared_ptr<WindowRemotePlayback> bridge(new WindowRemotePlayback());
    auto impl = std::make_shared<Impl>();
    impl->channel = host.mediaChannel(channelName);
    // Set after channel is filled in, because mediaChannelAttached() sends through it.
    impl->channel->setListener(impl);
    bridge->impl_ = impl;
    AVRoutePickerView::setRouteChooser([] { return std::vector<AVAudioSessionPortDescription>{}; });
    return bridge;
}

WindowRemotePlayback::~WindowRemotePlayback() {
    impl_->channel->setListener({});
    AVRoutePickerView::setRouteChooser(nullptr);
}

WindowRemotePlayback::State WindowRemotePlayback::state() const {
    // The lock covers the copy, error string included.
    std::lock_guard guard(impl_->lock);
    return impl_->current;
}

}  // namespace platform
