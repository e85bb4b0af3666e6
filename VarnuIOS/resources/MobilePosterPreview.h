#pragma once
// MobilePosterPreview: what a poster of a card gets for its full-size preview. A long press on the
// content (0.5 s, at most 10 points of travel) or the accessibility action "预览海报" opens a sheet
// titled "海报预览" with the poster fitted to the sheet (at most 400 × 600, 16 points from its
// edges) over the page background, closed by "关闭"; without an address nothing opens. A plain
// click still reaches the control the poster sits in. Main executor only.
#include <string>

#include "Platform/UI/State.h"
#include "Platform/UI/View.h"

namespace varnu {

class MobilePosterPreview : public platform::ui::View {
public:
    MobilePosterPreview(platform::ui::Node content, std::string url)
        : content_(std::move(content)), url_(std::move(url)) {}

    platform::ui::Node body() override;

private:
    platform::ui::Node content_;
    std::string url_;
    platform::ui::State<bool> presented_{this, false};
    // The room the open preview's sheet gives below its bar, as its scroll view measured it (0 until
    // it has): the window's size, all a geometry reader reads, is more than a sheet holds.
    platform::ui::State<double> roomWidth_{this, 0}, roomHeight_{this, 0};
};

// `content` with the preview of the poster at `url`.
platform::ui::Node mobilePosterPreview(platform::ui::Node content, std::string url);

}  // namespace varnu
