/*
 * Implements the process-wide chat timeline and the chat panel's open and collapsed flags. The
 * timeline is merged in memory; the flags are loaded from user defaults on construction and
 * written back on each toggle.
 */
#include "Platform/Foundation/UserDefaults.h"
#include "VarnuIOS/model/chat/PortalChatTimelineStore.h"
#include "VarnuIOS/model/chat/PortalChatVisibilityStore.h"

namespace varnu {

const std::shared_ptr<PortalChatTimelineStore>& PortalChatTimelineStore::shared() {
    static const std::shared_ptr<PortalChatTimelineStore> store = std::make_shared<PortalChatTimelineStore>();
    return store;
}

// The returned reference is to the held snapshot, so a later merge or reset changes what it shows.
const PortalChatSnapshot& PortalChatTimelineStore::merge(PortalChatSnapshot incoming) {
    snapshot.modify([&](PortalChatSnapshot& held) { held.absorb(std::move(incoming)); });
    return snapshot.get();
}

void PortalChatTimelineStore::reset() {
    // The new generation lets work begun before the reset be told apart from work begun after it.
    generation = platform::UUID();
    snapshot = PortalChatSnapshot::empty();
}

PortalChatVisibilityStore::PortalChatVisibilityStore(platform::UserDefaults* defaults)
    : defaults_(defaults ? defaults : &platform::UserDefaults::standard()) {
    isOpen = defaults_->boolForKey(openKey);
    isCollapsed = defaults_->boolForKey(collapsedKey);
}

PortalChatVisibilityStore& PortalChatVisibilityStore::shared() {
    static PortalChatVisibilityStore store;
    return store;
}

std::shared_ptr<PortalChatVisibilityStore> PortalChatVisibilityStore::over(platform::UserDefaults* defaults) {
    if (defaults) return std::make_shared<PortalChatVisibilityStore>(defaults);
    // The aliasing constructor with an empty owner gives a pointer that owns nothing, so releasing
    // it never deletes the static store.
    return std::shared_ptr<PortalChatVisibilityStore>(std::shared_ptr<void>(), &shared());
}

void PortalChatVisibilityStore::toggleOpen() {
    isOpen = !isOpen.get();
    defaults_->setBool(openKey, isOpen.get());
}

void PortalChatVisibilityStore::toggleCollapsed() {
    isCollapsed = !isCollapsed.get();
    defaults_->setBool(collapsedKey, isCollapsed.get());
}

}  // namespace varnu
