#pragma once
// LibraryHomeRow: one library's row on the library home: a header (the library's name, its number
// of works, a chevron) that opens the library, then the first 12 works as grouped poster cards,
// each opening its representative item, or "暂无内容" for a library without works. Needs the
// EmbyModel environment object (the cards read its known seasons). Main executor only.
#include <functional>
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
          openItem_(std::move(openItem)) {}
    platform::ui::Node body() override;

private:
    EmbyLibrary library_;
    std::vector<EmbyMediaGroup> groups_;
    std::function<void()> openLibrary_;
    std::function<void(const EmbyMediaItem&)> openItem_;
};

}  // namespace varnu
