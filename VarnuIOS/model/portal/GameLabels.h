#pragma once
// The Chinese display labels of the portal's phase and action words, shown on game tables and
// buttons. Pure; any thread.
#include <string>
#include <string_view>

#include "Platform/Foundation/Text.h"

namespace varnu {

// The label of a phase word: trimmed; empty gives `fallback`; lower-cased with "-" read as "_"
// and looked up ("waiting" -> "等待开局", "dealer_draw" -> "庄家抓牌中", ...); an unknown word
// comes back trimmed in its own case.
std::string gamePhaseLabel(std::string_view word, std::string_view fallback);

// The button text of an action word, looked up lower-cased ("fold" -> "弃牌"); an unknown word
// comes back unchanged.
std::string gameActionLabel(std::string_view word);

// The caption of a zhajinhua seat's status word, trimmed: empty for "", "等待操作", "未看牌" and
// "已看牌"; "报名" reads "已报名"; "+200 call" reads "跟注 +200" (the amount grouped, the word
// labelled, "操作" when there is none); the words call, raise, fold, peek / view_hand, open /
// showdown (any case) their Chinese captions; anything else comes back trimmed.
std::string gameStatusWordLabel(std::string_view status, const std::string& locale = platform::currentLocaleIdentifier());

// The caption of a showhand seat's action word, trimmed: empty for "" and "等待操作"; "+300 raise"
// reads "raise +300" (the word as it stands); check, bet, call, raise, showhand, fold and
// view_hand (any case, or their Chinese words) read "已过牌", "已下注", ...; anything else comes
// back trimmed.
std::string gameActionWordLabel(std::string_view status, const std::string& locale = platform::currentLocaleIdentifier());

}  // namespace varnu
