/*
 * Turns a portal game snapshot into the labels, button lists, player order and text lines of the
 * compact game tables, and draws the three small views they share. For the zhajinhua card,
 * floatingMiniZhaOverlayActions picks and fills the buttons and floatingMiniZhaActionRows arranges
 * its result in rows, while floatingMiniZhaBodyLines puts the text together from the hand, player
 * and event lines. Action keys are compared in lowercase, but the key handed on with a button
 * keeps the server's spelling. The functions keep nothing between calls, so a result holds for the
 * snapshot it was made from and has to be made again for the next one.
 */
#include "VarnuIOS/miniapp/FloatingMiniGameVocabulary.h"

#include <algorithm>
#include <set>

#include "Platform/Foundation/JSONReaders.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Foundation/TextFormat.h"
#include "Platform/Foundation/UserDefaults.h"
#include "VarnuIOS/games/model/GameSeatText.h"
#include "VarnuIOS/games/sheet/GameSheetRules.h"
#include "VarnuIOS/look/AppTheme.h"
#include "VarnuIOS/model/portal/GameLabels.h"
#include "VarnuIOS/model/portal/PortalNumberText.h"

namespace varnu {

using namespace platform::ui;

namespace {

std::string lower(std::string_view text) { return platform::lowercased(text); }

// The result points into `snapshot.tables`, so it must not outlive the snapshot. Null means there
// are no tables; callers test for it before they read the ante.
const PortalGameTable* selectedOrFirstTable(const PortalGameSnapshot& snapshot) {
    for (const auto& table : snapshot.tables) {
        if (table.selected) return &table;
    }
    return snapshot.tables.empty() ? nullptr : &snapshot.tables.front();
}

// Takes the text by value, so calls can be nested. It swaps single bytes, which leaves Chinese
// words whole because a '-' or a space never occurs inside a multi-byte UTF-8 character.
std::string replaced(std::string text, char from, char to) {
    std::replace(text.begin(), text.end(), from, to);
    return text;
}

}  // namespace

// Title and message take no part, so two requests that differ only in wording share an id although
// operator== tells them apart.
std::string FloatingMiniPendingAction::id() const {
    return std::string(rawValue(kind)) + action + std::to_string(roundID) + std::to_string(amount);
}

std::string floatingMiniAmountKey(PortalGameKind kind) { return amountStorageKey(kind); }

std::int64_t floatingMiniStoredAmount(PortalGameKind kind, std::int64_t fallback,
                                      const platform::UserDefaults& defaults) {
    const std::string key = floatingMiniAmountKey(kind);
    // A stored number settles the matter: 0 or a negative one gives `fallback`, and the text form
    // below is not tried.
    if (defaults.storedNumber(key)) {
        const std::int64_t value = defaults.integerForKey(key);
        return value > 0 ? value : fallback;
    }
    if (auto text = defaults.stringForKey(key)) {
        // The whole text has to parse: "200" gives 200, while "200x" and "0" end at `fallback`.
        const auto value = platform::parseStrictDecimalInt64(*text);
        if (value && *value >= 1) return *value;
    }
    return fallback;
}

namespace {

// The way out for keys the label functions don't list: a button then shows the server's label or,
// when that is empty, the raw key, rather than a word made up here.
std::string serverLabel(const PortalGameAction& action) { return action.label.empty() ? action.key : action.label; }

// Either flag is enough, the snapshot's for the table or the action's own. `||` binds before `?:`,
// so both are tested before a label is chosen.
std::string foldLabel(const PortalGameAction& action, const PortalGameSnapshot& snapshot) {
    return snapshot.foldConfirm || action.requiresConfirmation ? "确认弃牌" : "弃牌";
}

}  // namespace

// The fixed words win over the server's label, which shows just for keys not listed here. A key
// that gets a new meaning therefore needs a change here, not merely a new label from the server.
std::string floatingMiniActionLabel(const PortalGameAction& action, const PortalGameSnapshot& snapshot) {
    const std::string key = lower(action.key);
    if (key == "join") return "报名";
    if (key == "peek") return "看牌";
    if (key == "view_hand") return "查看暗牌";
    if (key == "fold") return foldLabel(action, snapshot);
    if (key == "check") return "过牌";
    if (key == "bet") return "下注";
    if (key == "call") return "跟注";
    if (key == "raise") return "加注";
    // One key, two meanings: while a showhand is active it reads as calling the all-in, otherwise
    // as going all-in.
    if (key == "showhand") return snapshot.showhandActive ? "跟注梭哈" : "梭哈";
    if (key == "open" || key == "showdown") return "开牌";
    if (key == "hit") return "要牌";
    if (key == "stand") return "停牌";
    return serverLabel(action);
}

// Differs from floatingMiniActionLabel in what it leaves to the server: join, view_hand, check,
// bet and showhand get serverLabel here. A wording changed in one function has to be changed in
// the other too if both tables are to agree.
std::string floatingMiniZhaActionLabel(const PortalGameAction& action, const PortalGameSnapshot& snapshot) {
    const std::string key = lower(action.key);
    if (key == "peek") return "看牌";
    if (key == "fold") return foldLabel(action, snapshot);
    if (key == "call") return "跟注";
    if (key == "raise") return "加注";
    if (key == "open" || key == "showdown") return "开牌";
    if (key == "hit") return "要牌";
    if (key == "stand") return "停牌";
    return serverLabel(action);
}

// Goes from the surest source to the weakest: the folded flag beats whatever the status says, a
// blank status falls back to the seen flag, then come the words listed here, then the general
// label lookup, and last the status itself.
std::string floatingMiniPlayerStatus(const PortalGamePlayer& player) {
    if (player.hasFolded()) return "已弃牌";
    const std::string trimmed = platform::trimmingWhitespaceAndNewlines(player.status);
    if (trimmed.empty()) return player.seen ? "已看牌" : "未看牌";
    // Lowercase with '-' and ' ' turned into '_', so "Sign-Up", "sign up" and "SIGN_UP" all match
    // "sign_up" below.
    const std::string word = replaced(replaced(lower(trimmed), '-', '_'), ' ', '_');
    auto among = [&](std::initializer_list<const char*> words) {
        return std::any_of(words.begin(), words.end(), [&](const char* w) { return word == w; });
    };
    if (among({"waiting", "pending", "idle", "等待操作"})) return "等待操作";
    if (among({"current", "acting", "turn", "正在操作"})) return "正在操作";
    if (among({"joined", "signup", "sign_up", "报名"})) return "已报名";
    if (among({"peek", "seen", "已看牌"})) return "已看牌";
    if (among({"call", "called"})) return "已跟注";
    if (among({"raise", "raised"})) return "已加注";
    if (among({"open", "showdown"})) return "正在比牌";
    // The lookup gets the status as the server spelled it, not the normalised `word`. If it
    // returns an empty label, that spelling is shown, so the line doesn't lose its status.
    const std::string label = gameStatusWordLabel(trimmed);
    return label.empty() ? trimmed : label;
}

// Sorts positions instead of players, so each player is copied once, after the order is known.
std::vector<PortalGamePlayer> floatingMiniOrderedPlayers(const PortalGameSnapshot& snapshot) {
    std::vector<std::size_t> positions(snapshot.players.size());
    for (std::size_t i = 0; i < positions.size(); ++i) positions[i] = i;
    auto key = [&](std::size_t i) {
        const auto& p = snapshot.players[i];
        // Tuples compare from left to right and false sorts before true, hence the negations. The
        // position comes last and makes every key different, so std::sort, which is not stable,
        // still gives one fixed order. Example: 0 folded, 1 the member, 2 the current player, 3
        // neither gives 2, 1, 3, 0, whatever their `order` values.
        return std::make_tuple(p.hasFolded(), !p.isCurrent, !p.isSelf, p.order, i);
    };
    std::sort(positions.begin(), positions.end(), [&](std::size_t a, std::size_t b) { return key(a) < key(b); });
    std::vector<PortalGamePlayer> ordered;
    ordered.reserve(positions.size());
    for (std::size_t i : positions) ordered.push_back(snapshot.players[i]);
    return ordered;
}

std::int64_t floatingMiniShownAnte(const PortalGameSnapshot& snapshot) {
    if (snapshot.amount >= 1) return snapshot.amount;
    const PortalGameTable* table = selectedOrFirstTable(snapshot);
    return table ? table->ante : 0;
}

// Works on pointers into `snapshot.actions`: first drop what has no button here, then choose and
// order at most five, then build the buttons from the chosen ones.
std::vector<FloatingMiniZhaOverlayAction> floatingMiniZhaOverlayActions(const PortalGameSnapshot& snapshot) {
    std::vector<const PortalGameAction*> remaining;
    for (const auto& action : snapshot.actions) {
        const std::string key = lower(action.key);
        if (key != "join" && key != "start" && key != "status") remaining.push_back(&action);
    }
    // "showdown" and "open" count as one action, so a server that offers both gets a single
    // button.
    auto normalisedKey = [](const PortalGameAction& action) {
        std::string key = lower(action.key);
        return key == "showdown" ? std::string("open") : key;
    };
    std::vector<const PortalGameAction*> chosen;
    std::set<std::string> taken;
    // The list sets the button order and takes the first action for each key; later ones with the
    // same key are left out.
    for (const char* preferred : {"call", "raise", "open", "fold", "peek", "hit", "stand"}) {
        for (const PortalGameAction* action : remaining) {
            if (normalisedKey(*action) != preferred) continue;
            chosen.push_back(action);
            taken.insert(preferred);
            break;
        }
    }
    // Keys outside the list follow in the server's order. insert().second is false for a key
    // already taken, so duplicates stop here as well.
    for (const PortalGameAction* action : remaining) {
        const std::string key = normalisedKey(*action);
        if (taken.insert(key).second) chosen.push_back(action);
    }
    // Cuts from the end, so the list order above also decides who stays: with call, raise, open,
    // fold and peek all present, hit, stand and every unlisted key go.
    if (chosen.size() > 5) chosen.resize(5);

    std::vector<FloatingMiniZhaOverlayAction> result;
    for (const PortalGameAction* action : chosen) {
        const std::string key = lower(action->key);
        FloatingMiniZhaOverlayAction made;
        // The server's own key, not the normalised one: a button made from "showdown" still
        // carries "showdown".
        made.key = action->key;
        made.label = floatingMiniZhaActionLabel(*action, snapshot);
        // The action's own amount comes first. Without one, call and raise borrow the snapshot's
        // amount, then the table's ante, and other keys stay at 0. Example: with snapshot amount 0
        // and ante 100, a call without an amount shows 100 and a fold 0.
        if (action->amount >= 1) {
            made.amount = action->amount;
        } else if (key == "call" || key == "raise") {
            if (snapshot.amount >= 1) {
                made.amount = snapshot.amount;
            } else if (const PortalGameTable* table = selectedOrFirstTable(snapshot)) {
                made.amount = table->ante;
            }
        }
        made.icon = key == "call"                        ? "💰"
                    : key == "raise"                     ? "📈"
                    : key == "fold"                      ? "🏳"
                    : key == "peek"                      ? "👁️"
                    : key == "open" || key == "showdown" ? "⚔️"
                                                         : "🎲";
        // A destructive action is confirmed even when the server doesn't ask for it.
        made.requiresConfirmation = action->destructive || action->requiresConfirmation;
        result.push_back(std::move(made));
    }
    return result;
}

// Puts every action in exactly one row: call and raise on top, fold and peek at the bottom, the
// rest in pairs between. Example: fold, hit, raise, call, stand, open becomes [call, raise], [hit,
// stand], [open], [fold].
std::vector<std::vector<FloatingMiniZhaOverlayAction>> floatingMiniZhaActionRows(
    const std::vector<FloatingMiniZhaOverlayAction>& actions) {
    std::vector<FloatingMiniZhaOverlayAction> first, middle, last;
    // Returns copies, which is why the loops below may move from them while `actions` stays whole
    // for the `middle` pass.
    auto keyed = [&](const char* key) {
        std::vector<FloatingMiniZhaOverlayAction> found;
        for (const auto& a : actions) {
            if (lower(a.key) == key) found.push_back(a);
        }
        return found;
    };
    for (const char* key : {"call", "raise"}) {
        for (auto& a : keyed(key)) first.push_back(std::move(a));
    }
    for (const char* key : {"fold", "peek"}) {
        for (auto& a : keyed(key)) last.push_back(std::move(a));
    }
    for (const auto& a : actions) {
        const std::string key = lower(a.key);
        if (key != "call" && key != "raise" && key != "fold" && key != "peek") middle.push_back(a);
    }
    std::vector<std::vector<FloatingMiniZhaOverlayAction>> rows;
    if (!first.empty()) rows.push_back(std::move(first));
    // The std::min keeps the last range inside `middle` when the count is odd: with three actions,
    // the second round covers index 2 alone.
    for (std::size_t i = 0; i < middle.size(); i += 2) {
        rows.emplace_back(middle.begin() + static_cast<std::ptrdiff_t>(i),
                          middle.begin() + static_cast<std::ptrdiff_t>(std::min(i + 2, middle.size())));
    }
    if (!last.empty()) rows.push_back(std::move(last));
    return rows;
}

std::string floatingMiniZhaHeaderLine(const PortalGameSnapshot& snapshot, const std::string& locale) {
    const std::string none = "—";
    const std::string round = snapshot.roundID > 0           ? groupedInteger(snapshot.roundID, locale)
                              : snapshot.selectedTableID > 0 ? groupedInteger(snapshot.selectedTableID, locale)
                                                             : none;
    std::string ante = none;
    if (snapshot.amount >= 1) {
        ante = groupedInteger(snapshot.amount, locale);
    } else if (const PortalGameTable* table = selectedOrFirstTable(snapshot); table && table->ante >= 1) {
        ante = groupedInteger(table->ante, locale);
    }
    std::string pot = none;
    if (snapshot.pot >= 1) {
        pot = groupedInteger(snapshot.pot, locale);
    } else {
        // The first table that is selected or has the wanted id decides. The break also comes when
        // its pot is 0, so the dash stays and no other table's pot is shown in its place.
        const std::int64_t wanted = snapshot.roundID > 0 ? snapshot.roundID : snapshot.selectedTableID;
        for (const auto& table : snapshot.tables) {
            if (!table.selected && table.roundID != wanted) continue;
            if (table.pot > 0) pot = groupedInteger(table.pot, locale);
            break;
        }
    }
    return "🃏 炸金花 #" + round + " | 底 " + ante + " | 池 " + pot;
}

std::string floatingMiniZhaHandLine(const PortalGameSnapshot& snapshot) {
    // Until the member has looked, the cards are withheld even if the snapshot already holds them.
    if (!snapshot.selfSeen) return "🂠 你的牌：未看牌";
    std::string cards = snapshot.selfHand;
    // A ready-made hand text wins; otherwise the line is built card by card, with a card back for
    // each one face down, such as "A♠ 🂠".
    if (cards.empty()) {
        for (const auto& card : snapshot.selfCards) {
            if (!cards.empty()) cards += " ";
            cards += card.faceUp ? card.rank + card.symbol : std::string("🂠");
        }
    }
    if (cards.empty()) cards = "牌面同步中";
    std::string line = "🃏 你的牌：" + cards;
    if (!snapshot.handStatus.empty()) line += " · " + snapshot.handStatus;
    return line;
}

std::string floatingMiniZhaPlayerLine(const PortalGamePlayer& player, const std::string& locale) {
    const std::string marker = player.hasFolded() ? "🏳" : player.seen ? "👀" : "👤";
    std::string line = marker + " " + player.name + (player.isSelf ? "（你）" : "");
    if (player.bet > 0) line += " · " + groupedInteger(player.bet, locale);
    const std::string status = floatingMiniPlayerStatus(player);
    if (!status.empty()) line += " · " + status;
    if (player.isCurrent) line += " · 当前";
    return line;
}

std::string floatingMiniZhaEventLine(const PortalGameEvent& event, const std::string& locale) {
    const std::string actor = event.actorName.empty() ? "牌桌" : event.actorName;
    const std::string text = event.label.empty() ? event.type : event.label;
    return "🎯 " + actor + " " + text +
           (event.amount >= 1 ? " +" + groupedInteger(event.amount, locale) : std::string());
}

std::vector<std::string> floatingMiniZhaBodyLines(const PortalGameSnapshot& snapshot, const std::string& locale) {
    std::vector<std::string> lines;
    std::string status = snapshot.roundNo > 0 ? "第 " + std::to_string(snapshot.roundNo) + " 轮 · " : std::string();
    // Trimming just tests for a blank name; a name that isn't blank is shown as sent.
    const std::string current = !platform::trimmingWhitespaceAndNewlines(snapshot.currentPlayerName).empty()
                                    ? snapshot.currentPlayerName
                                : snapshot.selfIsTurn ? std::string("你")
                                                      : std::string("等待牌桌");
    status += gamePhaseLabel(snapshot.phase, "牌桌同步中") + " | 轮到：" + current;
    lines.push_back(std::move(status));
    lines.push_back(floatingMiniZhaHandLine(snapshot));
    const auto ordered = floatingMiniOrderedPlayers(snapshot);
    bool anyOut = false;
    // Two passes over the same ordered list: players still in first, then the folded ones under a
    // divider that is added only if there are any. Both groups keep the order of
    // floatingMiniOrderedPlayers.
    for (const auto& player : ordered) {
        if (player.hasFolded()) {
            anyOut = true;
            continue;
        }
        lines.push_back(floatingMiniZhaPlayerLine(player, locale));
    }
    if (anyOut) {
        lines.push_back("────────────────");
        lines.push_back("弃牌·小孩区");
        for (const auto& player : ordered) {
            if (player.hasFolded()) lines.push_back(floatingMiniZhaPlayerLine(player, locale));
        }
    }
    // Events stand in for the player list when it is empty. The size is tested before subtracting
    // because an unsigned 2 - 3 would wrap; with five events, `from` is 2 and the last three are
    // shown.
    if (snapshot.players.empty()) {
        const std::size_t from = snapshot.events.size() > 3 ? snapshot.events.size() - 3 : 0;
        for (std::size_t i = from; i < snapshot.events.size(); ++i)
            lines.push_back(floatingMiniZhaEventLine(snapshot.events[i], locale));
    }
    return lines;
}

// ---- small views

FloatingMiniActionButton::FloatingMiniActionButton(std::string title, bool enabled, bool destructive,
                                                   std::function<void()> action)
    : title(std::move(title)), enabled(enabled), destructive(destructive), action(std::move(action)) {}

Node FloatingMiniActionButton::body() {
    // A disabled destructive button keeps the danger tone on its capsule, fainter, while its title
    // turns muted: for the title, being disabled outranks being destructive.
    const Color& tone = destructive ? AppTheme::danger() : AppTheme::accent();
    Node label = Text(title);
    label.font(Font::caption2().bold())
        .foregroundStyle(!enabled      ? AppTheme::muted()
                         : destructive ? AppTheme::danger()
                                       : AppTheme::ink())
        .lineLimit(1)
        .minimumScaleFactor(0.7)
        .frame(FrameLimits{.maxWidth = infinity, .minHeight = 32})
        .background(Capsule(RoundedCornerStyle::continuous).fill(tone.opacity(enabled ? 0.16 : 0.06)))
        .overlay(Capsule(RoundedCornerStyle::continuous).stroke(tone.opacity(enabled ? 0.8 : 0.25), 1));
    Node button = Button(label, action);
    button.buttonStyle("plain").disabled(!enabled);
    return button;
}

FloatingMiniStatPill::FloatingMiniStatPill(std::string text, Color color)
    : text(std::move(text)), color(std::move(color)) {}

Node FloatingMiniStatPill::body() {
    Node pill = Text(text);
    pill.font(Font::system(9).bold())
        .foregroundStyle(color)
        .lineLimit(1)
        .padding(EdgeInsets{4, 7, 4, 7})
        .background(Capsule(RoundedCornerStyle::continuous).fill(color.opacity(0.14)));
    return pill;
}

// `hiddenCount` matters just when `cards` is empty; with cards present it is ignored.
FloatingMiniCardStrip::FloatingMiniCardStrip(std::vector<PortalGameCard> cards, std::int64_t hiddenCount)
    : cards(std::move(cards)), hiddenCount(hiddenCount) {}

Node FloatingMiniCardStrip::body() {
    std::vector<Node> items;
    auto shape = [] { return RoundedRectangle(5, RoundedCornerStyle::continuous); };
    if (!cards.empty()) {
        for (std::size_t i = 0; i < cards.size() && i < 5; ++i) {
            const PortalGameCard& card = cards[i];
            // Face-up cards: dark ink on the page's light face so rank and suit read in both schemes.
            const bool up = card.faceUp;
            // A card face down is drawn in plain ink even if its suit is red, so the colour
            // doesn't give the suit away.
            const Color& ink = up && cardDrawsRed(card) ? Color::red() : AppTheme::ink();
            Node face =
                VStack(HorizontalAlignment::center, -2,
                       {Text(up ? card.rank : std::string("?")).font(Font::system(9).bold()).foregroundStyle(ink),
                        Text(up ? card.symbol : std::string("•")).font(Font::system(9).bold()).foregroundStyle(ink)});
            face.frame(22, 29)
                .background(shape().fill(up ? AppTheme::surface() : AppTheme::ink().opacity(0.12)))
                .overlay(shape().stroke(AppTheme::gold().opacity(0.7), 1))
                .id(card.id);
            items.push_back(std::move(face));
        }
    } else {
        // At least one back, so the strip is never empty, and the loop stops at twelve: 0 or less
        // gives 1, 3 gives 3, 20 gives 12.
        const std::int64_t backs = std::max<std::int64_t>(hiddenCount, 1);
        for (std::int64_t i = 0; i < backs && i < 12; ++i) {
            Node back = Text("?");
            back.font(Font::caption().bold())
                .foregroundStyle(AppTheme::accent())
                .frame(22, 29)
                .background(shape().fill(AppTheme::pageBackground().opacity(0.72)))
                .overlay(shape().stroke(AppTheme::accent().opacity(0.62), 1))
                .id("back." + std::to_string(i));
            items.push_back(std::move(back));
        }
    }
    Node strip = HStack(VerticalAlignment::center, 3, std::move(items));
    strip.accessibilityIdentifier("miniApp.cards");
    return strip;
}

}  // namespace varnu
