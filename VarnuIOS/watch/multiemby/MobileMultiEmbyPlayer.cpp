/*
 * Chooses between a reconnect page and the Emby player screen for the source playing now, and
 * carries a switch to another server's copy. The view's state is the link: `activate`, handed to
 * the player, writes the position, the playing flag and the picked copy; the next body reads them
 * back through currentSource(), playerIdentity() and context() and builds a screen for that copy.
 * A refused switch writes only the notice, which body() shows as an alert over the unchanged
 * player.
 */
#include "VarnuIOS/watch/multiemby/MobileMultiEmbyPlayer.h"

#include "Platform/Concurrency/Task.h"
#include "VarnuIOS/emby/library/EmbyModel.h"
#include "VarnuIOS/look/AppTheme.h"
#include "VarnuIOS/multiemby/MobileMultiEmbyStore.h"
#include "VarnuIOS/player/screen/EmbyPlayerView.h"

namespace varnu {

using namespace platform::ui;
using platform::Task;

std::string MobileMultiEmbyPlayer::unusableServerNotice(const MobileEmbyPlaybackChoice& choice) {
    return mobileEmbyServerLabel(choice.media.account) + " 需要重新连接，已继续播放当前片源";
}

MobileEmbySource MobileMultiEmbyPlayer::currentSource() const {
    if (const auto& picked = replacement.get()) return picked->media;
    return source;
}

// A picked copy brings its own id, so picking one changes the identity used in body() and replaces
// the player screen rather than updating it.
std::string MobileMultiEmbyPlayer::playerIdentity() const {
    if (const auto& picked = replacement.get()) return picked->id();
    return currentSource().id();
}

MobileEmbyPlayerContext MobileMultiEmbyPlayer::context(const std::shared_ptr<MobileMultiEmbyStore>& store,
                                                       const std::shared_ptr<EmbyModel>& native) const {
    const MobileEmbySource current = currentSource();
    const auto& picked = replacement.get();
    MobileEmbyPlayerContext made;
    made.label = mobileEmbyServerLabel(current.account);
    if (picked) made.prepared = picked->prepared;
    made.startsPlaying = startsPlaying.get();
    // Weak, so that functions kept by the player do not prolong the life of the store or the
    // model; once either is gone they do nothing or return an empty list.
    std::weak_ptr<MobileMultiEmbyStore> weakStore = store;
    std::weak_ptr<EmbyModel> weakNative = native;
    const std::optional<MobileEmbyAccount> account = current.account;
    // The player asks for its own current item, which may be a later episode than the one it
    // started with; the copies are looked for from the server playing now.
    made.alternatives = [weakStore, weakNative,
                         account](EmbyMediaItem item) -> Task<std::vector<MobileEmbyPlaybackChoice>> {
        auto store = weakStore.lock();
        auto native = weakNative.lock();
        if (!store || !native) co_return std::vector<MobileEmbyPlaybackChoice>{};
        // The caller may be on another executor, so the task moves to the store's before it asks
        // for the copies.
        co_await platform::resumeOn(store->executor());
        MobileEmbySource asked{account, std::move(item)};
        co_return co_await store->playbackChoices(std::move(asked), *native);
    };
    made.release = [weakStore, weakNative](std::vector<MobileEmbyPlaybackChoice> choices,
                                           std::optional<std::string> kept) {
        auto store = weakStore.lock();
        auto native = weakNative.lock();
        if (store && native) store->releasePlaybackChoices(choices, kept, *native);
    };
    // The move: to a server that has a model, the picked copy at the position, playing or paused
    // as before (in one render); to one without, nothing changes and the member is told.
    made.activate = [weakStore, weakNative, picked = replacement.binding(), at = replacementPosition.binding(),
                     playing = startsPlaying.binding(),
                     notice = notice.binding()](const MobileEmbyPlaybackChoice& choice, std::int64_t position,
                                                bool wasPlaying) {
        auto store = weakStore.lock();
        auto native = weakNative.lock();
        if (!store || !native) return;
        // Checked before any playback state is written, so a refusal leaves position, flag and
        // picked copy as they were.
        if (!store->model(choice.media.account, *native)) {
            notice.set(unusableServerNotice(choice));
            return;
        }
        at.set(position);
        playing.set(wasPlaying);
        picked.set(choice);
    };
    return made;
}

Node MobileMultiEmbyPlayer::body() {
    auto store = environmentObject<MobileMultiEmbyStore>();
    auto native = environmentObject<EmbyModel>();
    observe(store->accounts);
    observe(native->session);
    auto dismiss = environment().dismiss;

    const MobileEmbySource current = currentSource();
    // Looked up again in each body; with accounts and session observed above, a change to either
    // can turn playback into the reconnect page.
    std::shared_ptr<EmbyModel> serverModel = store->model(current.account, *native);
    if (!serverModel) {
        Node message = Text(reconnectMessage);
        message.foregroundStyle(AppTheme::ink()).accessibilityIdentifier("multiPlayer.reconnect");
        Node back = Button("返回", [dismiss] {
            if (dismiss) dismiss();
        });
        back.accessibilityIdentifier("multiPlayer.back");
        Node page = VStack(HorizontalAlignment::center, std::nullopt, {message, back});
        page.frame(FrameLimits{.maxWidth = infinity, .maxHeight = infinity})
            .background(Fill(AppTheme::pageBackground()).ignoresSafeArea())
            .accessibilityIdentifier("multiPlayer");
        return page;
    }

    const auto& picked = replacement.get();
    // `position` is fixed at construction, so after a switch the start comes from state: opened at
    // 60000 and switched at 95000, the new screen starts at 95000.
    const std::int64_t start = picked ? replacementPosition.get() : position;
    Node player = view<EmbyPlayerView>(current.item, std::optional<std::int64_t>(start), !picked.has_value(), false,
                                       std::optional<MobileEmbyPlayerContext>(context(store, native)));
    // The item's server model stands in for the community's in this subtree alone; context() still
    // gets the community's, which it passes to the store's calls.
    player.environmentObject(serverModel).id(playerIdentity());

    // The alert wants a boolean while the state is an optional text: a text present means shown,
    // and dismissing clears it. Setting `true` is ignored, as it brings no text.
    auto shown = notice.binding();
    auto noticeShown = Binding<bool>([shown] { return shown.get().has_value(); },
                                     [shown](bool on) {
                                         if (!on) shown.set(std::nullopt);
                                     });
    Node understood = Button("知道了", [shown] { shown.set(std::nullopt); });
    understood.accessibilityIdentifier("multiPlayer.notice.ok");
    Node page = ZStack(Alignment::center(), {player});
    page.alert("无法切换服务器", noticeShown, {understood}, Text(notice.get().value_or("")))
        .accessibilityIdentifier("multiPlayer");
    return page;
}

}  // namespace varnu
