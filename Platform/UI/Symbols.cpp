/*
 * Looks up icons by symbol name in the sorted built-in table, falls back to a neutral icon, and
 * reports each missing name through one replaceable log.
 */
#include "Platform/UI/Symbols.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "Platform/UI/private/WebAssets.h"

namespace platform::ui {

namespace {

std::function<void(const std::string&)>& missingLog() {
    static std::function<void(const std::string&)> log = [](const std::string& line) {
        std::fprintf(stderr, "%s\n", line.c_str());
    };
    return log;
}

// Binary search, so the table must be sorted by symbol in string_view order; otherwise names that
// are present would be missed.
const web::SymbolIcon* find(std::string_view name) {
    const web::SymbolIcon* begin = web::symbolIcons;
    const web::SymbolIcon* end = begin + web::symbolIconCount;
    auto it = std::lower_bound(begin, end, name, [](const web::SymbolIcon& s, std::string_view n) { return s.symbol < n; });
    return it != end && it->symbol == name ? it : nullptr;
}

}  // namespace

bool hasSymbolIcon(std::string_view symbolName) { return find(symbolName) != nullptr; }

std::string_view symbolIcon(std::string_view symbolName) {
    if (const auto* entry = find(symbolName)) return entry->icon;
    static std::set<std::string, std::less<>> reported;
    // The insert runs before the log is tested, so a name first asked for while the log is empty
    // counts as reported too.
    if (reported.insert(std::string(symbolName)).second && missingLog()) {
        missingLog()("ui: no icon for symbol \"" + std::string(symbolName) + "\" (Platform/UI/web/symbols.json); drawing the neutral icon");
    }
    return web::neutralIcon;
}

void setMissingSymbolLog(std::function<void(const std::string&)> log) { missingLog() = std::move(log); }

}  // namespace platform::ui
