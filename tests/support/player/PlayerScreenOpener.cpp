/*
 * Provides a one-button page whose button flips a boolean state, and that state presents the
 * player screen as a full-screen cover. playerOpenerPage wraps the page in a root node and puts
 * the model into its environment.
 */
#include "tests/support/player/PlayerScreenOpener.h"

#include "Platform/UI/State.h"
#include "VarnuIOS/player/screen/EmbyPlayerView.h"

namespace varnu::testing {
namespace {

class PlayerOpenerPage : public platform::ui::View {
public:
    PlayerOpenerPage(std::shared_ptr<EmbyModel> model, EmbyMediaItem item, std::string label)
        : model_(std::move(model)), item_(std::move(item)), label_(std::move(label)) {}
    platform::ui::Node body() override {
        namespace ui = platform::ui;
        auto model = model_;
        auto item = item_;
        auto shown = shown_.binding();
        ui::Node open = ui::Button(label_, [shown] { shown.set(true); });
        open.accessibilityIdentifier("open").padding(20);
        ui::Node page = ui::VStack(ui::HorizontalAlignment::center, 0, {open, ui::Spacer()});
        // The closure captures its own copies of the model and the item instead of `this`, so
        // building the player does not depend on the page object. The model is put on the player
        // node explicitly.
        page.fullScreenCover(shown, [model, item] {
            ui::Node player = ui::view<EmbyPlayerView>(item, std::nullopt, false, false);
            player.environmentObject(model);
            return player;
        });
        return page;
    }

private:
    std::shared_ptr<EmbyModel> model_;
    EmbyMediaItem item_;
    std::string label_;
    platform::ui::State<bool> shown_{this, false};
};

}  // namespace

platform::ui::Node playerOpenerPage(std::shared_ptr<EmbyModel> model, EmbyMediaItem item, const std::string& label) {
    // The model is copied here, not moved, because the root's environment needs it below.
    auto page = std::make_shared<PlayerOpenerPage>(model, std::move(item), label);
    platform::ui::Node root = platform::ui::ViewNode(page, "PlayerOpenerPage");
    root.environmentObject(model);
    return root;
}

}  // namespace varnu::testing
