/*
 * Presents picture in picture through the page: a start becomes a numbered control message, and
 * the page's answer with that number completes it. A waiting start sits in one map by number and,
 * once the page confirms it, moves to a second map by surface, where a later stop finds its
 * controller. One mutex guards both maps, while the support flag is atomic. Completions of
 * registered starts, and stops made by the browser, reach the controllers as jobs on the main
 * executor, queued after the mutex is released.
 */
#include "Platform/WindowMedia/WindowPictureInPicture.h"

#include <atomic>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

#include "Platform/AVFoundation/AVPictureInPictureController.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Foundation/JSONReaders.h"
#include "Platform/UI/WindowHost.h"
#include "Platform/UI/WindowMediaChannel.h"
#include "Platform/WindowMedia/WindowMediaSurfaces.h"

namespace platform {
namespace {

using json = nlohmann::json;

constexpr long AVKitErrorPictureInPictureStartFailed = -1001;
// Bounds what a page that does not answer can pile up: with 16 starts waiting, the next one is
// refused at once.
constexpr std::size_t maximumPending = 16;

NSError startFailed(const std::string& why) {
    return NSError("AVKitErrorDomain", AVKitErrorPictureInPictureStartFailed,
                   "Picture in Picture could not start: " + why);
}

}  // namespace

struct WindowPictureInPicture::Impl : AVPictureInPicturePresenter,
                                      ui::WindowMediaChannel::Listener,
                                      std::enable_shared_from_this<Impl> {
    std::shared_ptr<WindowMediaSurfaces> surfaces;
    std::shared_ptr<ui::WindowMediaChannel> channel;
    std::atomic<bool> enabled{false};

    // A start that waits for the page. The surface name is kept from the time of the request, so
    // the answer is filed under the name the page was given. The weak pointer lets a controller go
    // away while its start is pending.
    struct Pending {
        std::weak_ptr<AVPictureInPictureController> controller;
        std::string surface;
        std::function<void(std::optional<NSError>)> done;
    };
    std::mutex lock;
    // Raised before use, so the first start gets 1. Numbers are not reused, so a late answer
    // cannot complete a newer start.
    std::uint64_t nextID = 0;
    std::map<std::uint64_t, Pending> pending;
    std::map<std::string, std::weak_ptr<AVPictureInPictureController>> active;  // by surface

    // Stays false until a page has answered the "ask" message, and turns false again when the page
    // detaches.
    bool isSupported() const override { return enabled.load(); }

    // The player layer comes first when both are set. An empty name, for a source without a layer
    // or a layer unknown to the surfaces, makes start() refuse.
    std::string surfaceOf(AVPictureInPictureController& controller) const {
        const auto& source = controller.contentSource();
        if (source.playerLayer) return surfaces->surfaceName(*source.playerLayer);
        if (source.sampleBufferDisplayLayer) return surfaces->surfaceName(*source.sampleBufferDisplayLayer);
        return {};
    }

    void start(AVPictureInPictureController& controller, std::function<void(std::optional<NSError>)> done) override {
        const std::string surface = surfaceOf(controller);
        // Refusals in this method call `done` directly, before start() returns; an outcome that
        // goes through finish() arrives later on the main executor.
        if (!enabled) return done(startFailed("the browser offers no picture in picture."));
        if (surface.empty() || !surfaces->isAttached(surface)) {
            return done(startFailed("no window shows the layer."));
        }
        std::uint64_t id;
        {
            std::lock_guard guard(lock);
            if (pending.size() >= maximumPending) return done(startFailed("too many starts waiting."));
            id = ++nextID;
            // Registered before the message is sent, because the page's answer can come in on
            // another thread before send() returns.
            pending[id] = {controller.weak_from_this(), surface, std::move(done)};
        }
        if (!channel->send(ui::WindowMediaChannel::Kind::control,
                           json{{"type", "start"}, {"surface", surface}, {"id", id}}.dump())) {
            // If a detach has already ended this start, finish() no longer finds the number and
            // does nothing, so `done` does not run twice.
            finish(id, startFailed("the window went away."));
        }
    }

    void stop(AVPictureInPictureController& controller) override {
        const std::string surface = surfaceOf(controller);
        {
            // The entry goes before the message is sent: when the page then reports "stopped",
            // stopped() finds nothing and the controller is not told of a system stop it asked for
            // itself.
            std::lock_guard guard(lock);
            active.erase(surface);
        }
        channel->send(ui::WindowMediaChannel::Kind::control, json{{"type", "stop"}, {"surface", surface}}.dump());
    }

    // Ends the start `id` (on the main executor, where controllers are used).
    void finish(std::uint64_t id, std::optional<NSError> error) {
        Pending entry;
        {
            std::lock_guard guard(lock);
            auto found = pending.find(id);
            // The first outcome wins. Repeated answers and unknown numbers from the page end here.
            if (found == pending.end()) return;
            entry = std::move(found->second);
            pending.erase(found);
            // Done in the same locked step as the removal from `pending`, so no other thread sees
            // the start in neither map.
            if (!error) active[entry.surface] = entry.controller;
        }
        mainExecutor().enqueue(Job([done = std::move(entry.done), error] { done(error); }));
    }

    void stopped(const std::string& surface) {
        std::shared_ptr<AVPictureInPictureController> controller;
        {
            std::lock_guard guard(lock);
            auto found = active.find(surface);
            if (found == active.end()) return;
            // The controller may be gone already; then just the entry is removed. Otherwise the
            // strong pointer in the job keeps it alive until the call has run.
            controller = found->second.lock();
            active.erase(found);
        }
        if (controller) mainExecutor().enqueue(Job([controller] { controller->systemStopped(); }));
    }

    void setEnabled(bool now) {
        // The exchange reads and sets the flag in one step, so a page that repeats its answer
        // causes no further notice to the controllers.
        if (enabled.exchange(now) == now) return;
        mainExecutor().enqueue(Job([] { AVPictureInPictureController::supportChanged(); }));
    }

    // A page opened the channel: it says whether its browser offers picture in picture.
    void mediaChannelAttached() override {
        channel->send(ui::WindowMediaChannel::Kind::control, json{{"type", "ask"}}.dump());
    }

    // The page's answers (outside input).
    void mediaChannelReported(std::string_view report) override {
        if (report.size() > 4096) return;
        const json value = json::parse(report, nullptr, false);
        if (!value.is_object()) return;
        // Handled apart from "event", so one report can carry both.
        if (auto it = value.find("enabled"); it != value.end() && it->is_boolean()) setEnabled(it->get<bool>());
        const std::string event = platform::readJSONText(value, "event").value_or("");
        if (event == "started" || event == "failed") {
            auto it = value.find("id");
            // Negative, fractional and text ids are dropped here, and the start they were meant
            // for goes on waiting.
            if (it == value.end() || !it->is_number_unsigned()) return;
            const auto id = it->get<std::uint64_t>();
            if (event == "started") return finish(id, std::nullopt);
            // An error "NotAllowedError" with the message "denied" gives "NotAllowedError:
            // denied". The text is limited to 512 bytes, whatever length the page sent.
            std::string why = platform::readJSONText(value, "error").value_or("Error");
            const std::string message = platform::readJSONText(value, "message").value_or("");
            if (!message.empty()) why += ": " + message;
            if (why.size() > 512) why.resize(512);
            finish(id, startFailed(why));
        } else if (event == "stopped") {
            stopped(platform::readJSONText(value, "surface").value_or(""));
        }
    }

    // The page went away: nothing shows, nothing starts.
    void mediaChannelDetached() override {
        // The keys are copied first because finish() and stopped() take the same non-recursive
        // mutex and erase from the maps being walked.
        std::vector<std::uint64_t> waiting;
        std::vector<std::string> shown;
        {
            std::lock_guard guard(lock);
            for (const auto& [id, _] : pending) waiting.push_back(id);
            for (const auto& [surface, _] : active) shown.push_back(surface);
        }
        for (auto id : waiting) finish(id, startFailed("the window went away."));
        for (const auto& surface : shown) stopped(surface);
        // Last, so the waiting starts and the shown surfaces have their jobs queued ahead of the
        // notice that support is gone.
        setEnabled(false);
    }
};

std::shared_ptr<WindowPictureInPicture> WindowPictureInPicture::make(ui::WindowHost& host,
                                                                     std::shared_ptr<WindowMediaSurfaces> surfaces) {
    std::shared_ptr<WindowPictureInPicture> presenter(new WindowPictureInPicture());
    auto impl = std::make_shared<Impl>();
    impl->surfaces = std::move(surfaces);
    impl->channel = host.mediaChannel(channelName);
    impl->channel->setListener(impl);
    presenter->impl_ = impl;
    // Installed once the surfaces, channel and listener are in place, since start() uses the first
    // two as soon as a controller calls it.
    AVPictureInPictureController::setPresenter(impl);
    return presenter;
}

WindowPictureInPicture::~WindowPictureInPicture() {
    impl_->channel->setListener({});
    // The presenter is taken away before the notice is queued, so controllers that look at support
    // again when it runs no longer find this one.
    AVPictureInPictureController::setPresenter(nullptr);
    mainExecutor().enqueue(Job([] { AVPictureInPictureController::supportChanged(); }));
}

}  // namespace platform
