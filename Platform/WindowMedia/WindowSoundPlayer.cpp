/*
 * Keeps a table of the clips sent to the page and settles each entry at most once. A play records
 * the clip under a fresh id and then sends it as JSON. The page's report, a newer clip on the same
 * voice, a stop, a lost page or the player's destruction then takes the entry out through finish,
 * which queues the callback on the executor. The table and the id counter are shared under one
 * lock, released before anything is sent or queued.
 */
#include "Platform/WindowMedia/WindowSoundPlayer.h"

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

#include "Platform/Concurrency/Executor.h"
#include "Platform/Foundation/Base64.h"
#include "Platform/UI/WindowHost.h"
#include "Platform/UI/WindowMediaChannel.h"

namespace platform {

struct WindowSoundPlayer::Impl : ui::WindowMediaChannel::Listener {
    std::shared_ptr<ui::WindowMediaChannel> channel;
    Executor* executor = nullptr;
    std::mutex lock;
    std::uint64_t nextID = 1;
    struct Playing {
        std::string voice;
        std::function<void(bool)> finished;
    };
    std::map<std::uint64_t, Playing> playing;

    void finish(std::uint64_t id, bool successfully) {
        std::function<void(bool)> done;
        {
            // Whoever erases the entry takes its callback, so when a report and a stop race for
            // one id, the second finds nothing and returns.
            std::lock_guard guard(lock);
            auto it = playing.find(id);
            if (it == playing.end()) return;
            done = std::move(it->second.finished);
            playing.erase(it);
        }
        if (done) executor->enqueue([done = std::move(done), successfully] { done(successfully); });
    }
    // Every clip of `voice` ends unheard (a new one on that voice, a stop, the page gone).
    void finishVoice(std::string_view voice) {
        // Ids are gathered first and finished once the lock is free, because finish takes the same
        // non-recursive mutex. An empty voice matches every entry, which is how detaching and
        // destruction end all clips.
        std::vector<std::uint64_t> ids;
        {
            std::lock_guard guard(lock);
            for (const auto& [id, p] : playing)
                if (voice.empty() || p.voice == voice) ids.push_back(id);
        }
        for (auto id : ids) finish(id, false);
    }

    // The page's report (outside input): {"id": N, "event": "ended" | "failed"}.
    void mediaChannelReported(std::string_view report) override {
        if (report.size() > 4096) return;
        // With exceptions off, malformed text gives a discarded value, which is not an object and
        // so is dropped by the next check.
        const auto value = nlohmann::json::parse(report, nullptr, false);
        if (!value.is_object()) return;
        auto id = value.find("id");
        auto event = value.find("event");
        // A negative or fractional id, such as -1 or 1.5, is not an unsigned number and is
        // ignored.
        if (id == value.end() || !id->is_number_unsigned() || event == value.end() || !event->is_string()) return;
        const std::string word = event->get<std::string>();
        if (word == "ended" || word == "failed") finish(id->get<std::uint64_t>(), word == "ended");
    }
    void mediaChannelDetached() override { finishVoice({}); }
};

std::shared_ptr<WindowSoundPlayer> WindowSoundPlayer::make(ui::WindowHost& host, Executor& executor) {
    std::shared_ptr<WindowSoundPlayer> player(new WindowSoundPlayer());
    auto impl = std::make_shared<Impl>();
    impl->channel = host.mediaChannel(channelName);
    impl->executor = &executor;
    impl->channel->setListener(impl);
    player->impl_ = impl;
    return player;
}

WindowSoundPlayer::~WindowSoundPlayer() {
    // The remaining callbacks are queued with false after the listener is removed, so the executor
    // must still be alive here.
    impl_->channel->setListener({});
    impl_->finishVoice({});
}

bool WindowSoundPlayer::isAttached() const { return impl_->channel->isAttached(); }

bool WindowSoundPlayer::play(std::string_view voice, std::string_view name, std::string_view bytes,
                             std::string_view mime, std::function<void(bool)> finished) {
    // Refusing before finishVoice leaves the clip already on this voice untouched.
    if (bytes.size() > maximumClipBytes || !impl_->channel->isAttached()) return false;
    impl_->finishVoice(voice);
    std::uint64_t id;
    {
        // The entry is stored before the send so that a quick report finds it. Ids are not reused:
        // when clip 2 replaces clip 1, a late "ended" for 1 matches nothing and 2 stays pending.
        std::lock_guard guard(impl_->lock);
        id = impl_->nextID++;
        impl_->playing[id] = {std::string(voice), std::move(finished)};
    }
    const nlohmann::json message{{"type", "play"},
                                 {"id", id},
                                 {"voice", std::string(voice)},
                                 {"name", std::string(name)},
                                 {"mime", std::string(mime)},
                                 {"data", base64Encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                                                 bytes.size()))}};
    if (!impl_->channel->send(ui::WindowMediaChannel::Kind::control, message.dump())) {
        // The new callback is dropped uncalled, as false is the whole answer; a clip replaced
        // above has already been ended.
        std::lock_guard guard(impl_->lock);
        impl_->playing.erase(id);
        return false;
    }
    return true;
}

void WindowSoundPlayer::stop(std::string_view voice) {
    // The result is not looked at: the voice's callbacks end with false even if no page got the
    // message.
    impl_->channel->send(ui::WindowMediaChannel::Kind::control,
                         nlohmann::json{{"type", "stop"}, {"voice", std::string(voice)}}.dump());
    impl_->finishVoice(voice);
}

}  // namespace platform
