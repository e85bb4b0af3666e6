#pragma once
// AppHeader: the header row of the main pages: the member's avatar (only the store's picture of
// this account on this portal, else a placeholder), "你好，" and the display name ("Varnu" without
// a profile), and the page's section line. Main executor only.
#include <string>

#include "Platform/UI/View.h"

namespace varnu {

class AppHeader : public platform::ui::View {
public:
    explicit AppHeader(std::string section) : section_(std::move(section)) {}
    platform::ui::Node body() override;

private:
    std::string section_;
};

}  // namespace varnu
