#pragma once
// ContinueWatchingSection: the "继续观看" shelf of the library home: a heading with the number of
// entries and a horizontal row of their cards. A tap opens an entry; its context menu offers to
// continue, and when the host gives the actions, to restart, to show the details and to remove it
// from the shelf. What the actions do is the host's. Main executor only.
#include <functional>
#include <vector>

#include "Platform/UI/View.h"
#include "VarnuIOS/model/emby/EmbyHistoryEntry.h"

namespace varnu {

class ContinueWatchingSection : public platform::ui::View {
public:
    using Action = std::function<void(const EmbyHistoryEntry&)>;
    ContinueWatchingSection(std::vector<EmbyHistoryEntry> entries, Action open, Action details = {},
                            Action restart = {}, Action remove = {})
        : entries_(std::move(entries)),
          open_(std::move(open)),
          details_(std::move(details)),
          restart_(std::move(restart)),
          remove_(std::move(remove)) {}

    platform::ui::Node body() override;

private:
    std::vector<EmbyHistoryEntry> entries_;
    Action open_, details_, restart_, remove_;
};

}  // namespace varnu
