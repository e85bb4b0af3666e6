#pragma once
// EmbyHomeHero: the artwork banner at the top of the watch tab's home page: one page per chosen
// hero entry (the current one shown, `index` shared with the carousel), a fade at the lower edge of
// strength `blend`, a tint into the page colour (the entry's tone in dark appearance), the current
// work's "最近添加" panel with its "查看详情" button, and a row of page dots that selects a page. A
// sideways drag moves the current page with the pointer and its neighbour in beside it, and a
// swipe turns to that neighbour (no wrap at either end); an upward or downward pan scrolls the page
// that holds the hero. It keeps no state but a press in progress: the page is `index`, which the
// carousel's rotation may also move. Main executor.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Platform/UI/Binding.h"
#include "Platform/UI/Color.h"
#include "Platform/UI/ShapeStyle.h"
#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "VarnuIOS/watch/views/EmbyHeroSelection.h"

namespace varnu {

class EmbyHomeHero : public platform::ui::View {
public:
    using Entry = EmbyHeroSelection::Entry;
    EmbyHomeHero(std::vector<Entry> entries, EmbyHeroSelection::ImageMap images, platform::ui::Binding<int> index,
                 double height, double blend, platform::ui::Color tone, platform::ui::Binding<bool> rotationPaused,
                 std::function<void(const EmbyMediaItem&)> open)
        : entries_(std::move(entries)),
          images_(std::move(images)),
          index_(std::move(index)),
          height_(height),
          blend_(blend),
          tone_(tone),
          rotationPaused_(std::move(rotationPaused)),
          open_(std::move(open)) {}

    platform::ui::Node body() override;

    // White from opaque at the top to 1 - blend at the bottom edge (stops 0, 0.52, 0.68, 0.85, 1).
    static platform::ui::LinearGradient fadeMask(double blend);
    // Clear from 35 % (light) or 62 % (dark) down to the page colour (light) or the tone (dark).
    static platform::ui::LinearGradient tint(platform::ui::ColorScheme scheme, platform::ui::Color tone);
    // "第 <n> 张海报" for the 0-based page.
    static std::string dotLabel(int page);
    // Width of the dot row: at least the measured width minus 24 points, never below 0.
    static double dotRowMinimumWidth(double width);
    // The page a swipe of (dx, dy) points moves to, relative to the current one: +1 (the next) for
    // a drag toward the leading edge, -1 for one toward the trailing edge, 0 for one shorter than
    // swipeDistance or more up or down than sideways.
    static int swipeStep(double dx, double dy);
    static constexpr double swipeDistance = 40;

private:
    platform::ui::Node page(int position, const Entry& entry, double width) const;
    platform::ui::Node artwork(const Entry& entry, double width) const;
    platform::ui::Node infoPanel(const Entry& entry, platform::ui::ColorScheme scheme) const;
    platform::ui::Node pageDots(double width) const;
    platform::ui::Node pageDot(int position) const;
    static platform::ui::Node dotShape(bool current);
    void select(int position) const;
    void turn(int step) const;

    std::vector<Entry> entries_;
    EmbyHeroSelection::ImageMap images_;
    platform::ui::Binding<int> index_;
    double height_;
    double blend_;
    platform::ui::Color tone_;
    platform::ui::Binding<bool> rotationPaused_;
    std::function<void(const EmbyMediaItem&)> open_;
    // The point a press on the pages began at (the pages' own points), until its release.
    platform::ui::State<std::shared_ptr<std::optional<std::pair<double, double>>>> pressedAt_{
        this, std::make_shared<std::optional<std::pair<double, double>>>()};
    // How far a sideways drag in progress has moved the current page (points; 0 at rest).
    platform::ui::State<double> dragged_{this, 0};
};

}  // namespace varnu
