#pragma once
// The Chinese display labels of the portal's phase and action words, shown on game tables and
// buttons. Pure; any thread.
#include <string>
#include <string_view>

namespace varnu {

// The label of a phase word: trimmed; empty gives `fallback`; lower-cased with "-" read as "_"
// and looked up ("waiting" -> "等待开局", "dealer_draw" -> "庄家抓牌中", ...); an unknown word
// comes back trimmed in its own case.
std::string gamePhaseLabel(std::string_view word, std::string_view fallback);

// The button text of an action word, looked up lower-cased ("fold" -> "弃牌"); an unknown word
// comes back unchanged.
std::string gameActionLabel(std::string_view word);

}  // namespace varnu
