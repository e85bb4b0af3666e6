#pragma once
// GlassBackButton: the translucent back control of many pages: a chevron and the title of the page
// it returns to, read out as "返回" followed by the title. Main executor only.
#include <functional>
#include <string>

#include "Platform/UI/Node.h"

namespace varnu {

struct GlassBackButton {
    std::string title;
    std::function<void()> action;
    platform::ui::Node body() const;
};

}  // namespace varnu
