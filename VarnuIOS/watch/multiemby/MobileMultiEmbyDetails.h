#pragma once
// MobileMultiEmbyDetails: the details of one item on any of the member's servers. It draws nothing
// of the item itself: it asks the store for the model of the item's server, publishes the item into
// it, loads the full detail there (for an episode, its series), and embeds the standard detail page
// with that model as its environment model; playback from that page goes to the multi-server
// player. Over it, a server menu lists the same work on the member's other servers (the loaded
// source first) and switches the screen to any of them. A source whose server has no model closes
// the screen (no stale page is shown).
//
// Each run of the load belongs to the source's id: a newer source cancels it, and nothing it
// fetched is written once the source changed or its task was cancelled; the search of the other
// servers runs beside the series fetch and the detail load. Needs the MobileMultiEmbyStore and, as
// EmbyModel, the community's model in its environment. Main executor only.
#include <optional>
#include <vector>

#include "Platform/Concurrency/Task.h"
#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "VarnuIOS/model/emby/MobileEmbySource.h"

namespace varnu {

class EmbyModel;
class MobileMultiEmbyStore;

class MobileMultiEmbyDetails : public platform::ui::View {
public:
    explicit MobileMultiEmbyDetails(MobileEmbySource initial) : source(this, std::move(initial)) {}

    platform::ui::Node body() override;
    bool sameInputs(const View& previous) const override;

    // A server menu entry: the entry that is shown changes nothing; another one shows the loading
    // layer and starts a run for it (the menu keeps its list until that run replaces it).
    void select(const MobileEmbySource& entry);
    // One run of the load for the source shown now.
    platform::Task<void> load();

    platform::ui::State<MobileEmbySource> source;
    platform::ui::State<std::vector<MobileEmbySource>> choices{this, {}};
    platform::ui::State<bool> ready{this, false};
    platform::ui::State<std::optional<EmbyMediaItem>> parentItem{this, std::nullopt};

private:
    std::shared_ptr<MobileMultiEmbyDetails> self();
    platform::ui::Node serverMenu();
    // The environment's, taken by each body.
    std::shared_ptr<EmbyModel> native_;
    std::shared_ptr<MobileMultiEmbyStore> store_;
    std::function<void()> dismiss_;
};

}  // namespace varnu
