#pragma once
// A text outline of a rendered window, one element per line, indented by depth: kind, own text or
// title, state (value of fields, toggles, pickers; disabled; hidden) and the modifiers in order.
// Deterministic, for tests and logs. Main executor only (reads the window's elements).
#include <string>

namespace platform::ui {

struct Element;
struct Modifier;
class Window;

struct OutlineOptions {
    bool modifiers = true;        // list the modifiers of each element
    bool hiddenElements = true;   // include elements under .hidden() and covered navigation levels
};

class OutlineRenderer {
public:
    static std::string render(const Window& window, OutlineOptions options = {});
    static std::string render(const Element& element, OutlineOptions options = {});
    // One modifier as ".padding(20)", ".font(headline)", ".background(#FFFFFF)".
    static std::string describe(const Modifier& modifier);
};

}  // namespace platform::ui
