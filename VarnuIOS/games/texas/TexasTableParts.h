#pragma once
// The parts of the Texas screens that only show what they are given:
//  - TexasActionPanel: the member's moves of the current reply as a grid of buttons (labels
//    shortened, "fold" in the danger colour, "allin" in gold), disabled while an action is sent or
//    unconfirmed, and the button that confirms the unconfirmed one; it hands keys to its host.
//  - TexasLeaderboardView: the Texas leaderboard of settled net winnings, today or all time.
//  - TexasRecentRecords: the member's recent settled rounds, each opening in place to its lines.
//  - TexasRules: a collapsed group that opens to the portal's rules text.
// Main executor only.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "VarnuIOS/games/texas/TexasGameModel.h"
#include "VarnuIOS/model/portal/PortalGameHistoryEntry.h"
#include "VarnuIOS/model/portal/PortalLeaderboardPair.h"

namespace varnu {

// The caption of an action button: "call" 跟注, "raise:min" 加注, "raise:half" 半池, "raise:pot" 满池,
// "allin" 全下, each with the numbers of the portal's label after a space; any other key keeps the
// portal's label. A number is a run of numerals with the commas that group them; two numbers stay
// apart ("加注到 1,200（+800）" gives 加注 1,200 800, never the false figure 1,200800), and a comma
// that groups nothing is left out.
std::string shortActionLabel(const std::string& key, const std::string& label);

// A typed amount: an optional "+" or "-" and ASCII digits within 64 bits; else none.
std::optional<std::int64_t> texasWholeNumber(std::string_view text);

// The card look of the Texas screens: padded 18 on the card surface, continuous corners of 24, the
// light depth and a 1-point outline.
platform::ui::Node texasCard(platform::ui::Node content, platform::ui::ColorScheme scheme);

class TexasActionPanel : public platform::ui::View {
public:
    TexasActionPanel(std::shared_ptr<TexasGameModel> model, std::function<void(const std::string&)> onAction)
        : model_(std::move(model)), onAction_(std::move(onAction)) {}
    platform::ui::Node body() override;

private:
    std::shared_ptr<TexasGameModel> model_;
    std::function<void(const std::string&)> onAction_;
};

class TexasLeaderboardView : public platform::ui::View {
public:
    TexasLeaderboardView(PortalLeaderboardPair pair, std::string error, std::function<void()> onRefresh)
        : pair_(std::move(pair)), error_(std::move(error)), onRefresh_(std::move(onRefresh)) {}
    platform::ui::Node body() override;

    // "+" and the grouped amount for 0 and above (a negative one carries its minus), then " 银元".
    static std::string netAmountText(std::int64_t amount);

private:
    PortalLeaderboardPair pair_;
    std::string error_;
    std::function<void()> onRefresh_;
    platform::ui::State<bool> total_{this, false};
};

class TexasRecentRecords : public platform::ui::View {
public:
    TexasRecentRecords(std::vector<PortalGameHistoryEntry> entries,
                       std::function<void(const PortalGameHistoryEntry&)> onOpen)
        : entries_(std::move(entries)), onOpen_(std::move(onOpen)) {}
    platform::ui::Node body() override;

private:
    std::vector<PortalGameHistoryEntry> entries_;
    std::function<void(const PortalGameHistoryEntry&)> onOpen_;
};

// One settled round of the records: its card, opening in place to the detail lines.
class TexasRecordRow : public platform::ui::View {
public:
    explicit TexasRecordRow(PortalGameHistoryEntry entry) : entry_(std::move(entry)) {}
    platform::ui::Node body() override;

private:
    PortalGameHistoryEntry entry_;
    platform::ui::State<bool> expanded_{this, false};
};

class TexasRules : public platform::ui::View {
public:
    TexasRules(std::string title, std::string rules, bool carded)
        : title_(std::move(title)), rules_(std::move(rules)), carded_(carded) {}
    platform::ui::Node body() override;

private:
    std::string title_;
    std::string rules_;
    bool carded_;
    platform::ui::State<bool> expanded_{this, false};
};

}  // namespace varnu
