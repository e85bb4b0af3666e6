#pragma once
// CustomTabBar: the bottom tab bar of the main shell: one item per AppTab in order, the selected
// one on an accent capsule with a bold title and the selected trait. Tapping an item sets the
// selection (the same value again when it is already selected). Main executor only.
#include "Platform/UI/Binding.h"
#include "Platform/UI/View.h"
#include "VarnuIOS/look/AppTab.h"

namespace varnu {

class CustomTabBar : public platform::ui::View {
public:
    explicit CustomTabBar(platform::ui::Binding<AppTab> selection) : selection_(std::move(selection)) {}
    platform::ui::Node body() override;
    // How high the bar stands (its padding and items, not the room under it), in a window of
    // compact height or not: what lies over the screen above it keeps clear of that much.
    static double height(bool compactHeight);

private:
    platform::ui::Binding<AppTab> selection_;
};

}  // namespace varnu
