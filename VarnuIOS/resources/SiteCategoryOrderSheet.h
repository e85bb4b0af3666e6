#pragma once
// SiteCategoryOrderSheet: the member puts the site's categories in the order the category bar
// shows them: one row per category with a move up and a move down; every move is saved at once
// (the model keeps the order), and "完成" only closes. The model comes from the environment.
// Main executor only.
#include "Platform/UI/View.h"

namespace varnu {

class SiteCategoryOrderSheet : public platform::ui::View {
public:
    platform::ui::Node body() override;
};

}  // namespace varnu
