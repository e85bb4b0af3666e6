#pragma once
// FavoriteShelfSection: the "我的收藏" shelf of the library home: a heading with the number of
// groups and a horizontal row of their landscape cards; a tap opens the group's first item (its
// representative). Main executor only.
#include <functional>
#include <vector>

#include "Platform/UI/View.h"
#include "VarnuIOS/model/emby/EmbyFavoriteGroup.h"

namespace varnu {

class FavoriteShelfSection : public platform::ui::View {
public:
    FavoriteShelfSection(std::vector<EmbyFavoriteGroup> groups, std::function<void(const EmbyMediaItem&)> open)
        : groups_(std::move(groups)), open_(std::move(open)) {}
    platform::ui::Node body() override;

private:
    std::vector<EmbyFavoriteGroup> groups_;
    std::function<void(const EmbyMediaItem&)> open_;
};

}  // namespace varnu
