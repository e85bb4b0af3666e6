#pragma once
// Placeholders until their subsystems land: the tab screens still to come (a titled empty page
// each).
// Main executor only.
#include <memory>
#include <string>

#include "Platform/UI/View.h"

namespace varnu {

class PlaceholderTab : public platform::ui::View {
public:
    PlaceholderTab(std::string title, std::string identifier) : title_(std::move(title)), identifier_(std::move(identifier)) {}
    platform::ui::Node body() override;

protected:
    std::string title_, identifier_;
};

}  // namespace varnu
