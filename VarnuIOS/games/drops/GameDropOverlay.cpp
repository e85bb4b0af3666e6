/*
 * Lays the app model's current drop notice over a game and hands its dismissal back to the model;
 * body() observes the notice, so each change of it builds the overlay anew or removes it.
 */
#include "VarnuIOS/games/drops/GameDropOverlay.h"

#include "VarnuIOS/session/AppModel.h"

namespace varnu {

using namespace platform::ui;

Node GameDropOverlay::body() {
    auto app = environmentObject<AppModel>();
    const auto& drop = observe(app->randomDropNotice).get();
    if (!drop) return EmptyView();
    // The dismissal may run after this render, so it holds the model weakly and its own copy of
    // the key.
    std::weak_ptr<AppModel> weak = app;
    const std::string key = drop->eventKey;
    Node notice = host().randomDropNotice(*drop, [weak, key] {
        if (auto model = weak.lock()) model->dismissRandomDropNotice(key);
    });
    Node stack = VStack(HorizontalAlignment::center, 0, {std::move(notice), Spacer()});
    stack.frame(FrameLimits{.maxWidth = infinity, .maxHeight = infinity, .alignment = Alignment::top()})
        .allowsHitTesting(false)
        .zIndex(2000)
        .accessibilityIdentifier("drop.overlay");
    return stack;
}

}  // namespace varnu
