#pragma once
// The lottery screens: the strip over the chat timeline (the visible lotteries, folded into an edge
// tab on request, polled every 10 s while the scene is active), the lottery centre sheet (the
// creation form and the member's lists by tab, page by page), the detail of one lottery (the facts,
// the prize-code claim, and the actions, refused until the portal's latest detail has been read),
// and the lottery notice card of a chat message with its sheet. They render the app model's
// lottery model and act only through its operations. Main executor only; every screen needs the
// AppModel in its environment.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Platform/UI/AppStorage.h"
#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "VarnuIOS/model/chat/ChatLotteryNotice.h"
#include "VarnuIOS/session/lottery/LotteryRecords.h"

namespace varnu {

class LotteryChatHost : public platform::ui::View {
public:
    static constexpr const char* collapsedKey = "varnu.lottery.collapsed";
    // `defaults`: where the strip keeps whether it is folded (the standard store when null).
    // `rowsShown` false keeps the strip and its tab out of the room (the sheets, the handlers and
    // the polling stay): the cards it stands among are not known yet.
    explicit LotteryChatHost(platform::UserDefaults* defaults = nullptr, bool rowsShown = true)
        : collapsed_(this, collapsedKey, false, defaults), rowsShown_(rowsShown) {}
    platform::ui::Node body() override;

    // "报名中 · 12 人 · 已报名 · 有福利 · 🎉 已中奖" (the centre's rows leave out the emoji).
    static std::string statusLine(const ChatLottery& lottery, bool emoji);
    // "A ×2 · B ×1".
    static std::string prizeLine(const ChatLottery& lottery);

private:
    platform::ui::AppStorage<bool> collapsed_;
    bool rowsShown_ = true;
    platform::ui::State<bool> presenting_{this, false};
    platform::ui::State<std::optional<ChatLottery>> selected_{this};
};

// The lotteries a centre's tab lists so far: one shared list nobody changes once made (a next page
// makes a new one, on the worker pool), so publishing a page copies no lottery and a lazy column
// keeps the list it was built from. Reads as a vector; any thread.
class LotteryCenterRows {
public:
    using List = std::vector<ChatLottery>;
    LotteryCenterRows() = default;
    explicit LotteryCenterRows(std::shared_ptr<const List> rows) : rows_(std::move(rows)) {}

    std::size_t size() const { return rows_ ? rows_->size() : 0; }
    bool empty() const { return size() == 0; }
    const ChatLottery& operator[](std::size_t index) const { return (*rows_)[index]; }
    List::const_iterator begin() const { return rows_ ? rows_->begin() : List::const_iterator(); }
    List::const_iterator end() const { return rows_ ? rows_->end() : List::const_iterator(); }
    // The list itself (null while empty): what a lazy column holds on to.
    const std::shared_ptr<const List>& shared() const { return rows_; }

    // `before` and then what `page` adds that `before` does not list (a page that overlaps the one
    // before would give two rows one identity), in order. One look-up a row: a page of any size
    // costs its length, not its length times the list's. A long list is freed on the worker pool
    // when its last holder drops it.
    static LotteryCenterRows appending(const LotteryCenterRows& before, List page);

private:
    std::shared_ptr<const List> rows_;
};

class LotteryCenter : public platform::ui::View {
public:
    platform::ui::Node body() override;

private:
    platform::ui::State<std::string> tab_{this, std::string("create")};
    platform::ui::State<LotteryCenterRows> records_{this};
    // Bumped by each first page: a next page asked for before it is not listed after it.
    platform::ui::State<std::uint64_t> generation_{this, 0};
    platform::ui::State<std::int64_t> cursor_{this, 0};
    platform::ui::State<std::string> error_{this};
    platform::ui::State<bool> loading_{this, false};
    platform::ui::State<std::set<std::int64_t>> asked_{this};
    platform::ui::State<std::optional<ChatLottery>> selected_{this};
};

class LotteryDetail : public platform::ui::View {
public:
    static constexpr const char* readFirst = "请先成功读取最新详情，再执行操作";
    explicit LotteryDetail(ChatLottery initial) : initial_(std::move(initial)) {}
    platform::ui::Node body() override;

    // The confirmation message of an action ("" for "join" and unknown names).
    static std::string confirmationMessage(const std::string& action);

private:
    ChatLottery initial_;
    platform::ui::State<std::optional<ChatLottery>> latest_{this};
    platform::ui::State<std::optional<std::string>> confirming_{this};
    platform::ui::State<std::string> loadError_{this};
    platform::ui::State<bool> keywordCopied_{this, false};
};

class LotteryNoticeCard : public platform::ui::View {
public:
    LotteryNoticeCard(ChatLotteryNotice notice, std::string text)
        : notice_(std::move(notice)), text_(std::move(text)) {}
    platform::ui::Node body() override;

private:
    ChatLotteryNotice notice_;
    std::string text_;
    platform::ui::State<bool> presenting_{this, false};
};

}  // namespace varnu
