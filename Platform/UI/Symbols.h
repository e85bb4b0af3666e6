#pragma once
// Symbol names of the screens ("house.fill") and the icons drawn for them. The table is one file,
// Platform/UI/web/symbols.json, built into the app with the icon set; a screen that uses a new
// symbol adds its line there. Main executor only (the missing-name log keeps what it reported).
#include <functional>
#include <string>
#include <string_view>

namespace platform::ui {

// The icon drawn for `symbolName`: its icon in the table, or the neutral icon for a name the
// table lacks (reported once per name to the missing-symbol log).
std::string_view symbolIcon(std::string_view symbolName);
bool hasSymbolIcon(std::string_view symbolName);

// Where names without an icon are reported; default: one line on standard error. Names already
// reported stay reported.
void setMissingSymbolLog(std::function<void(const std::string& line)> log);

}  // namespace platform::ui
