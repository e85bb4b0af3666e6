#pragma once
// LibraryHomeRow: one library's row on the library home: a header (the library's name, its number
// of works, a chevron) that opens the library, then the first 12 works as grouped poster cards,
// each opening its representative item, or "暂无内容" for a library without works; a spinner while
// the library's list is still being prepared. Needs the EmbyModel environment object (the cards
// read its known seasons). Main executor only.
#include <algorithm>
#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include "Platform/UI/View.h"
#include "VarnuIOS/model/emby/EmbyLibrary.h"
#include "VarnuIOS/model/emby/EmbyMediaGroup.h"

namespace varnu {

class LibraryHomeRow : public platform::ui::View {
public:
    static constexpr std::size_t shownGroups = 12;

    LibraryHomeRow(EmbyLibrary library, std::vector<EmbyMediaGroup> groups, std::function<void()> openLibrary,
                   std::function<void(const EmbyMediaItem&)> openItem)
        : library_(std::move(library)),
          groups_(std::move(groups)),
          openLibrary_(std::move(openLibrary)),
          openItem_(std::move(openItem)) {
        total_ = groups_.size();
        if (groups_.size() > shownGroups) groups_.resize(shownGroups);
    }
    // The row of the first works of a list of `total` (only the first 12 are kept), or of a list
    // still being prepared when `total` is null.
    LibraryHomeRow(EmbyLibrary library, const std::vector<EmbyMediaGroup>* groups, std::function<void()> openLibrary,
                   std::function<void(const EmbyMediaItem&)> openItem)
        : library_(std::move(library)), openLibrary_(std::move(openLibrary)), openItem_(std::move(openItem)) {
        if (!groups) return;
        total_ = groups->size();
        groups_.assign(groups->begin(),
                       groups->begin() + static_cast<std::ptrdiff_t>(std::min(groups->size(), shownGroups)));
    }
    platform::ui::Node body() override;

    // The header's height in points (its name's line, the tallest of its parts) and the room
    // below it of a row whose list is empty or still being prepared.
    static double headerHeight();
    static constexpr double statusHeight = 40;

private:
    EmbyLibrary library_;
    std::vector<EmbyMediaGroup> groups_;  // the first 12 at most
    std::optional<std::size_t> total_;    // every work of the list; null while it is prepared
    std::function<void()> openLibrary_;
    std::function<void(const EmbyMediaItem&)> openItem_;
};

}  // namespace varnu
