/*
 * Draws the lottery strip, the centre, the detail and the notice card, and loads what they show
 * from the portal. LotteryChatHost polls the app model's lottery list and opens the centre or a
 * detail as a sheet. LotteryCenter pages through the member's records with loadCenterPage, and its
 * rows open the same LotteryDetail, which reads the lottery afresh before it lets an action run.
 * Tasks report back through bindings to the views' state. Button work runs on the app model's
 * executor, apart from the view that started it.
 */
#include "VarnuIOS/lottery/LotteryViews.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <exception>
#include <memory>
#include <unordered_set>

#include "Platform/Concurrency/CancellationError.h"
#include "Platform/Concurrency/Job.h"
#include "Platform/Concurrency/Sleep.h"
#include "Platform/Concurrency/ThreadPool.h"
#include "Platform/Foundation/Date.h"
#include "Platform/Foundation/DateFormatter.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/JSONReaders.h"
#include "Platform/Foundation/UUID.h"
#include "Platform/Network/URLRequest.h"
#include "Platform/System/NotificationCenter.h"
#include "Platform/System/Pasteboard.h"
#include "Platform/UI/BitmapDecoding.h"
#include "VarnuIOS/chat/media/ChatMediaTransfer.h"
#include "VarnuIOS/look/AppTheme.h"
#include "VarnuIOS/look/SecretaryGlass.h"
#include "VarnuIOS/lottery/LotteryFormWebView.h"
#include "VarnuIOS/portal/PortalClient.h"
#include "VarnuIOS/portal/PortalError.h"
#include "VarnuIOS/session/AppModel.h"

namespace varnu {

using namespace platform::ui;
using platform::Task;

namespace {

// A lottery's poster, from the portal's own poster address (the caller has accepted it with
// lotteryPosterURL): fetched as the system's image loader would, with the portal's cookie for that
// origin only, following redirects on that origin only, at most 4 MiB of a picture. A spinner
// stands in its place while it loads and when it fails (no retry, no error text); the picture
// fits inside the full width and at most `maxHeight`, clipped to continuous corners.
class LotteryPosterImage : public View {
public:
    LotteryPosterImage(std::string url, double maxHeight, double cornerRadius, std::string identifier)
        : url_(std::move(url)),
          maxHeight_(maxHeight),
          cornerRadius_(cornerRadius),
          identifier_(std::move(identifier)) {}

    Node body() override {
        auto app = environmentObject<AppModel>();
        Node shown;
        if (const auto& picture = image_.get()) {
            shown = Image(picture);
            shown.resizable().scaledTo(ContentMode::fit);
        } else {
            shown = ProgressView();
        }
        // The frame is the view's one stable node: the spinner and the picture are nodes of two
        // kinds, and a load task tied to them would end and start again (a second download) as
        // soon as the picture replaced the spinner.
        Node frame = ZStack({shown});
        frame.frame(FrameLimits{.maxWidth = infinity, .maxHeight = maxHeight_})
            .clipShape(Shape::roundedRectangle(cornerRadius_, RoundedCornerStyle::continuous))
            .accessibilityIdentifier(identifier_);
        auto image = image_.binding();
        std::shared_ptr<PortalClient> client = app ? app->client() : nullptr;
        // Keyed by the address: a redraw with the same one keeps the running download, another one
        // starts anew. The captures are copies because the task runs on after body has returned.
        frame.task(AnyEquatable(url_), TaskPriority::userInitiated, [client, url = url_, image]() -> Task<void> {
            auto address = platform::URL::parse(url);
            if (!client || !address) co_return;
            platform::URLRequest request(*address, platform::URLRequest::CachePolicy::useProtocolCachePolicy, 60);
            // With automatic cookies off, the request carries just the Cookie header set below,
            // and none if the client has no cookie for this address.
            request.httpShouldHandleCookies = false;
            request.setValue("image/*", "Accept");
            if (auto cookie = co_await client->cookieHeader(*address)) request.setValue(*cookie, "Cookie");
            std::shared_ptr<const Bitmap> picture;
            try {
                platform::Data bytes = co_await downloadChatMedia(
                    std::move(request), client->options().additionalTrustedRootCertificatesPEM);
                picture = decodeBitmap(bytes, {largestChatMediaBody, 8192, 40'000'000});
            } catch (...) {
                co_return;  // a failed poster keeps its spinner
            }
            // Bytes that do not decode leave the spinner. The cancellation test keeps a download
            // that ended late from putting its picture in place after the view has moved on.
            if (picture && !platform::isCancelled()) image.set(std::move(picture));
        });
        return frame;
    }

private:
    std::string url_;
    double maxHeight_, cornerRadius_;
    std::string identifier_;
    State<std::shared_ptr<const Bitmap>> image_{this, nullptr};
};

// Lets an optional selection drive a sheet that wants a bool: it reads true while something is
// selected, and writing false clears the selection. Writing true does nothing, as there is no
// lottery to select.
template <class T>
Binding<bool> lotteryPresenting(Binding<std::optional<T>> selection) {
    return Binding<bool>([selection] { return selection.get().has_value(); },
                         [selection](bool shown) {
                             if (!shown) selection.set(std::nullopt);
                         });
}

// Runs `body` on the app model's executor, not tied to any view. The task keeps `body` (and so
// what a coroutine lambda captured) until it ends.
void startLotteryTask(const std::shared_ptr<AppModel>& app, std::function<Task<void>()> body) {
    platform::spawn(app->executor(), std::move(body));
}

// Holds a task (and what it keeps alive) until the task is cancelled.
Task<void> holdUntilCancelled(platform::Clock& clock) {
    // A sleep that runs its full length is followed by the next, so the 24 hours are no limit on
    // how long the task is held.
    while (true) {
        try {
            co_await platform::sleepFor(clock, std::chrono::hours(24));
        } catch (const platform::CancellationError&) {
            co_return;
        }
    }
}

// The result must not be empty: the views take an empty error as "no error", and
// LotteryNoticeDetail would go on showing its spinner after a failed load.
std::string lotteryErrorText(const std::exception_ptr& error) {
    std::string text = platform::localizedDescription(error);
    return text.empty() ? std::string("未知错误") : text;
}

// Divides as a double, so 1,500 ms stay 1.5 s. For example, 90,000 ms are 90 s after the epoch,
// shown as 1970/1/1 00:01 where the time zone is UTC.
std::string lotteryDateTime(std::int64_t ms) {
    platform::DateFormatter formatter("yyyy/M/d HH:mm", platform::DateFormatter::currentTimeZoneIdentifier());
    return formatter.string(platform::Date::fromTimeIntervalSince1970(static_cast<double>(ms) / 1000.0));
}

// ---- the prize-code claim panel ------------------------------------------------------------

// The claim panel of one of the member's own winning entries: asks the portal for the entry's code
// (one request key for the panel's life), shows and copies it, and forgets it when the panel
// leaves the screen or the signed-in member changes.
class LotteryCodeClaim : public View {
public:
    // One text for a request that failed and for an answer without a usable code; the cause itself
    // is not shown.
    static constexpr const char* failure = "暂时无法读取券码，请重试。";
    LotteryCodeClaim(std::int64_t lotteryID, ChatLotteryWinner winner)
        : lotteryID_(lotteryID), winner_(std::move(winner)) {}
    Node body() override;

private:
    // What the portal answered to a claim. An empty code means that nothing is revealed, and body
    // then shows the claim button.
    struct Revealed {
        std::string code, prizeName, instructions;
        bool operator==(const Revealed&) const = default;
    };
    std::int64_t lotteryID_;
    ChatLotteryWinner winner_;
    State<Revealed> revealed_{this};
    // Stays the same across presses, so a second press after a lost reply repeats the request with
    // the same key and winner.
    State<std::string> requestKey_{this, lotteryRequestKey()};
    State<std::string> error_{this};
    State<bool> busy_{this, false};
    State<bool> copied_{this, false};
};

Node LotteryCodeClaim::body() {
    auto app = environmentObject<AppModel>();
    const auto& profile = observe(app->profile).get();
    // Empty when nobody is signed in, so signing out counts as a change too and triggers the
    // onChange below.
    const std::optional<std::int64_t> uid = profile ? std::optional(profile->account.varnuUID) : std::nullopt;
    const Revealed& shown = revealed_.get();
    auto revealed = revealed_.binding();
    auto error = error_.binding();
    auto busy = busy_.binding();
    auto copied = copied_.binding();
    const std::string key = requestKey_.get();
    const std::int64_t lotteryID = lotteryID_;
    const ChatLotteryWinner winner = winner_;

    auto claim = [app, revealed, error, busy, key, lotteryID, winner] {
        // The busy test is repeated here although the button is disabled while busy: a second tap
        // may come before the button has been redrawn.
        if (busy.get() || !winner.isSelf || !winner.canClaimCode.value_or(false)) return;
        const auto& p = app->profile.get();
        if (!p || p->account.varnuUID < 1) return;
        // Noted at the press, to be compared with the member signed in when the reply arrives.
        const std::int64_t uid = p->account.varnuUID;
        // Set before the task is spawned, so a press in between is already refused.
        busy.set(true);
        error.set(std::string());
        startLotteryTask(app, [app, revealed, error, busy, key, lotteryID, winner, uid]() -> Task<void> {
            std::optional<platform::JSON> reply;
            try {
                auto url = platform::URL::parse("/api/portal/lotteries/" + std::to_string(lotteryID) + "/claimCode",
                                                app->client()->baseURL());
                if (!url) throw PortalError::invalidResponse();
                platform::JSON body = platform::JSON::object();
                body["requestKey"] = key;
                body["winnerId"] = winner.id;
                reply = co_await app->client()->request(*url, "POST", std::move(body));
            } catch (...) {
            }
            // No reply means that the address, the request or its answer failed; the catch above
            // swallowed the exception. Busy is cleared on each way out, or the button would stay
            // disabled.
            if (!reply) {
                error.set(std::string(failure));
                busy.set(false);
                co_return;
            }
            // The member may have changed during the wait. If member 7 asked and member 9 is now
            // signed in, the code is dropped without an error text.
            const auto& now = app->profile.get();
            if (!now || now->account.varnuUID != uid) {
                busy.set(false);
                co_return;
            }
            // Reads a field only when it is a string: get would throw on another type, and this
            // part runs outside the try. A field of another type counts as absent.
            auto text = [&](const char* name) -> std::optional<std::string> {
                auto it = reply->find(name);
                if (it == reply->end() || !it->is_string()) return std::nullopt;
                return it->get<std::string>();
            };
            auto code = text("code");
            // The code is the one field the claim cannot do without. A missing prize name falls
            // back to the winner entry's own, and missing instructions are left out.
            if (!code || code->empty()) {
                error.set(std::string(failure));
                busy.set(false);
                co_return;
            }
            // The code is on screen before the refresh starts, so a slow refresh does not hold it
            // back. Busy is cleared after the refresh.
            revealed.set(Revealed{*code, text("prizeName").value_or(""), text("instructions").value_or("")});
            co_await app->lottery.refresh(app->client(), true);
            busy.set(false);
        });
    };

    std::vector<Node> lines;
    lines.push_back(
        Label("我的奖品 · " + (shown.prizeName.empty() ? winner_.prizeName : shown.prizeName), "ticket.fill")
            .font(Font::headline())
            .foregroundStyle(AppTheme::ink()));
    if (shown.code.empty()) {
        Node label = busy_.get() ? HStack(VerticalAlignment::center, 6, {ProgressView(), Text("领取中…")})
                                 : Text("查看或领取券码");
        Node button = Button(label, claim);
        button.buttonStyle("borderedProminent")
            .disabled(busy_.get())
            .accessibilityIdentifier("lottery.claimCode." + std::to_string(winner_.id));
        lines.push_back(button);
    } else {
        if (!shown.instructions.empty())
            lines.push_back(Text(shown.instructions).font(Font::caption()).foregroundStyle(AppTheme::ink()));
        Node code = Text(shown.code)
                        .font(Font::system(17, Font::Weight::regular, Font::Design::monospaced))
                        .foregroundStyle(AppTheme::ink());
        Node hint = copied_.get() ? Label("已复制", "checkmark") : Label("点击复制", "doc.on.doc");
        hint.font(Font::caption()).foregroundStyle(AppTheme::muted());
        Node face = VStack(HorizontalAlignment::leading, 6, {code, hint});
        face.padding(12).frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()});
        // A copy of the code as drawn, so the button puts on the pasteboard exactly what the
        // member sees, even if the state is cleared meanwhile.
        const std::string value = shown.code;
        Node copy = Button(face, [value, copied] {
            platform::Pasteboard::general().setString(value);
            copied.set(true);
        });
        copy.buttonStyle("bordered").accessibilityIdentifier("lottery.code." + std::to_string(winner_.id));
        lines.push_back(copy);
        lines.push_back(
            Text("此码已分配给你，再次领取仍显示同一个码。").font(Font::caption()).foregroundStyle(AppTheme::muted()));
    }
    if (!error_.get().empty()) lines.push_back(Text(error_.get()).font(Font::caption()).foregroundStyle(Color::red()));
    Node panel = VStack(HorizontalAlignment::leading, 10, std::move(lines));
    // An empty Revealed brings back the claim button. The request key is left alone, so claiming
    // again from the same panel repeats the earlier request.
    auto clear = [revealed, copied] {
        revealed.set(Revealed{});
        copied.set(false);
    };
    panel.padding(14)
        .frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()})
        .background(AppTheme::accent().opacity(0.08), Shape::roundedRectangle(12, RoundedCornerStyle::continuous))
        .onChange(uid, clear)
        .onDisappear(clear)
        .accessibilityIdentifier("lottery.claimPanel");
    return panel;
}

// ---- the notice's sheet ------------------------------------------------------------------------

// The sheet of a lottery notice: loads the lottery by id, then hosts its detail.
class LotteryNoticeDetail : public View {
public:
    explicit LotteryNoticeDetail(std::int64_t id) : id_(id) {}
    Node body() override;

private:
    std::int64_t id_;
    State<std::optional<ChatLottery>> value_{this};
    State<std::string> error_{this};
};

// Reads the portal's own detail of one lottery into `value`; a failure other than a cancellation
// leaves its text in `error`.
Task<void> loadLotteryDetail(std::shared_ptr<AppModel> app, std::int64_t id, Binding<std::optional<ChatLottery>> value,
                             Binding<std::string> error) {
    // Clearing the text first takes the error off the screen while a retry runs: the notice's
    // sheet goes back to its spinner, the detail to its "reading" line.
    error.set(std::string());
    std::optional<ChatLottery> loaded;
    std::exception_ptr failure;
    try {
        loaded = co_await LotteryModel::fetch(id, app->client());
    } catch (...) {
        failure = std::current_exception();
    }
    // A failed read leaves `value` alone, so a detail loaded before stays on screen under the new
    // error. A cancelled one changes neither binding.
    if (loaded) {
        value.set(std::move(loaded));
    } else if (!platform::isCancellation(failure)) {
        error.set(lotteryErrorText(failure));
    }
}

Node LotteryNoticeDetail::body() {
    auto app = environmentObject<AppModel>();
    auto value = value_.binding();
    auto error = error_.binding();
    const std::int64_t id = id_;
    Node content;
    if (value_.get()) {
        // The lottery loaded here only seeds the detail, which reads it again itself before it
        // allows an action.
        content = view<LotteryDetail>(*value_.get());
    } else if (error_.get().empty()) {
        content = ProgressView(0, "抽奖加载中…");
        content = VStack({ProgressView(), Text("抽奖加载中…").foregroundStyle(AppTheme::muted())});
        content.frame(FrameLimits{.maxWidth = infinity, .maxHeight = infinity});
    } else {
        // Reached with an error and no lottery; the button starts the same load as the task below,
        // with the same bindings.
        Node retry = Button("重试", [app, id, value, error] {
            startLotteryTask(app, [=] { return loadLotteryDetail(app, id, value, error); });
        });
        retry.accessibilityIdentifier("lottery.notice.retry");
        content = VStack(HorizontalAlignment::center, 12, {Text(error_.get()).foregroundStyle(AppTheme::ink()), retry});
        content.padding(16).frame(FrameLimits{.maxWidth = infinity, .maxHeight = infinity});
    }
    content.task(AnyEquatable(id), TaskPriority::userInitiated,
                 [app, id, value, error] { return loadLotteryDetail(app, id, value, error); });
    return content;
}

// ---- the centre's list load --------------------------------------------------------------------

struct CenterBindings {
    Binding<std::string> tab;
    Binding<LotteryCenterRows> records;
    // 0 means that no page follows; it is also the cursor a first page asks with.
    Binding<std::int64_t> cursor;
    Binding<std::string> error;
    Binding<bool> loading;
    // The cursors asked for since the tab's first page.
    Binding<std::set<std::int64_t>> asked;
    // Raised by each first page. A load that finds another number here after its wait is out of
    // date.
    Binding<std::uint64_t> generation;
};

// A list dropped by the last one holding it (a next page, the sheet's next body): a long one is
// freed on the worker pool, so that dropping thousands of lotteries does not hold the executor.
void releaseLotteries(const LotteryCenterRows::List* rows) {
    // A list of 999 is deleted on the spot, one of 1,000 goes to the pool.
    constexpr std::size_t freedInPlace = 1000;
    if (rows->size() < freedInPlace) {
        delete rows;
        return;
    }
    // The job takes over a bare pointer. This runs as the shared list's deleter, when no holder is
    // left, so no other thread can still be reading the rows.
    platform::sharedPool().enqueue(platform::Job([rows] { delete rows; }));
}

// A row of the centre's list as a list draws it: inset, with a hairline under it.
Node centerListRow(Node content) {
    content.frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()})
        .padding(EdgeSet::vertical(), 12)
        .padding(EdgeSet::horizontal(), 16);
    return VStack(HorizontalAlignment::leading, 0, {content, Divider()});
}

// One lottery of the centre's list; a tap opens its detail.
class LotteryCenterRow : public View {
public:
    LotteryCenterRow(ChatLottery lottery, Binding<std::optional<ChatLottery>> selected)
        : lottery_(std::move(lottery)), selected_(std::move(selected)) {}
    Node body() override {
        Node label = VStack(HorizontalAlignment::leading, 4,
                            {Text("#" + std::to_string(lottery_.id) + " · " + lottery_.title)
                                 .font(Font::headline())
                                 .foregroundStyle(AppTheme::ink())
                                 .lineLimit(3),
                             Text(LotteryChatHost::statusLine(lottery_, false))
                                 .font(Font::caption())
                                 .foregroundStyle(AppTheme::muted())});
        Node row = Button(label, [selected = selected_, lottery = lottery_] { selected.set(lottery); });
        row.buttonStyle("plain").accessibilityIdentifier("lottery.center.row." + std::to_string(lottery_.id));
        return centerListRow(row);
    }

private:
    ChatLottery lottery_;
    Binding<std::optional<ChatLottery>> selected_;
};

// A page of the centre's list and the cursor after it.
struct CenterPage {
    LotteryCenterRows rows;  // the rows before it and then the page's
    // Stays 0 when the reply has no cursor, a null one or one that is no number, and the list then
    // ends.
    std::int64_t next = 0;
};

// Asks for a page, reads it and merges it after `before`, all on the worker pool (the request
// continues on the task's executor once the client has the reply): a page of thousands of
// lotteries costs the main executor only the publishing of the list made here. The reply's
// document is dropped here too.
Task<CenterPage> fetchCenterPage(std::shared_ptr<PortalClient> client, platform::URL url, LotteryCenterRows before) {
    co_await platform::resumeOn(platform::sharedPool());
    CenterPage page;
    {
        const platform::JSON reply = co_await client->request(std::move(url), "GET", std::nullopt);
        auto it = reply.find("items");
        // `before` is read on the pool while the screen may still draw from it; this works because
        // a list is not changed once it is made. Without "items" the result is just the earlier
        // rows.
        page.rows = LotteryCenterRows::appending(before, it == reply.end() ? std::vector<ChatLottery>{}
                                                                           : decodeChatLotteries(*it));
        // A number past the 64-bit range is no cursor: the list ends there.
        if (auto next = reply.find("nextCursor"); next != reply.end() && next->is_number()) {
            page.next = platform::readJSONInt64(*next).value_or(0);
        }
    }
    co_return page;
}

Task<void> loadCenterPage(std::shared_ptr<AppModel> app, CenterBindings b, bool more) {
    // A next page waits its turn and is dropped while another load runs. A first page goes ahead
    // regardless and overtakes the running load through the generation.
    if (b.loading.get() && more) co_return;
    b.loading.set(true);
    const std::string kind = b.tab.get();
    const std::int64_t cursor = more ? b.cursor.get() : 0;
    // A first page starts the list again: a next page still on its way is then not listed after it.
    const std::uint64_t generation = more ? b.generation.get() : b.generation.get() + 1;
    if (more) {
        // The cursor is noted before the request, so a reply that points back to it is recognised
        // as a circle. A binding hands over whole values, hence the copy that is changed and set
        // again.
        b.asked.set([&] {
            auto asked = b.asked.get();
            asked.insert(cursor);
            return asked;
        }());
    } else {
        // With generation 4, a first page takes 5, while a next page sent earlier still holds 4.
        // When that one returns it finds 5 and leaves without touching the list or the loading
        // flag, which belong to the newer load.
        b.generation.set(generation);
        b.asked.set({});
    }
    std::optional<CenterPage> page;
    std::exception_ptr failure;
    try {
        // The kind is the tab's key, "created", "participated" or "won", and needs no escaping in
        // the query.
        auto url = platform::URL::parse("/api/portal/lotteries?kind=" + kind + "&cursor=" + std::to_string(cursor),
                                        app->client()->baseURL());
        if (!url) throw PortalError::invalidResponse();
        // Named first: g++ 12 destroys twice an owning value a ?: makes inside a co_await expression.
        LotteryCenterRows before = more ? b.records.get() : LotteryCenterRows();
        page = co_await fetchCenterPage(app->client(), std::move(*url), std::move(before));
    } catch (...) {
        failure = std::current_exception();
    }
    if (b.tab.get() != kind) {
        b.loading.set(false);
        co_return;
    }
    if (b.generation.get() != generation) co_return;  // a newer first page owns the list
    // Rows and cursor stay as they were on a failure, so "加载更多" can ask for the same page again. A
    // cancellation leaves no text.
    if (!page) {
        if (!PortalClient::isCancellation(failure)) b.error.set(lotteryErrorText(failure));
        b.loading.set(false);
        co_return;
    }
    // The rows already hold the earlier pages followed by the new one, so the list is replaced and
    // not appended to.
    b.records.set(std::move(page->rows));
    // With cursors 20 and 40 asked for, a reply that names 20 or 40 again sets `next` to 0 and the
    // button for more goes away; 60 would be kept.
    std::int64_t next = page->next;
    // A cursor asked for before (the one just asked for, too) would page in a circle: the list
    // ends there.
    if (next != 0 && b.asked.get().contains(next)) next = 0;
    b.cursor.set(next);
    b.error.set(std::string());
    b.loading.set(false);
}

}  // namespace

// Builds a new list and leaves `before` untouched, since views may still hold it. Rows 9, 7 and a
// page of 7, 5, 5 give 9, 7, 5: the first of each id stays, in its place. The centre's lazy list
// uses the id as the row's identity, so a repeated id would give two rows one identity.
LotteryCenterRows LotteryCenterRows::appending(const LotteryCenterRows& before, List page) {
    auto merged = std::make_unique<List>();
    merged->reserve(before.size() + page.size());
    std::unordered_set<std::int64_t> listed;
    listed.reserve(merged->capacity());
    for (const auto& row : before) {
        listed.insert(row.id);
        merged->push_back(row);
    }
    for (auto& lottery : page) {
        // insert reports false for an id already seen, whether it came from an earlier page or
        // from this one.
        if (listed.insert(lottery.id).second) merged->push_back(std::move(lottery));
    }
    // The custom deleter sends long lists to the worker pool. The unique_ptr guards the list while
    // it is being filled, until the shared pointer takes it over.
    return LotteryCenterRows(std::shared_ptr<const List>(merged.release(), releaseLotteries));
}

// ---- the strip -------------------------------------------------------------------------------

std::string LotteryChatHost::statusLine(const ChatLottery& lottery, bool emoji) {
    // A joined lottery with 12 entrants reads as its status label, then " · 12 人 · 已报名". The emoji
    // flag changes only the winner's part: the strip asks for it, the centre does not.
    std::string line = lottery.statusLabel() + " · " + std::to_string(lottery.participantCount) + " 人";
    if (lottery.joined) line += " · 已报名";
    if (lottery.carriesBenefit()) line += " · 有福利";
    if (lottery.isWinner) line += emoji ? " · 🎉 已中奖" : " · 已中奖";
    return line;
}

std::string LotteryChatHost::prizeLine(const ChatLottery& lottery) {
    std::string line;
    // Prizes A with 1 share and B with 3 give "A ×1 · B ×3"; the separator goes in front of each
    // part but the first. No prizes give an empty line.
    for (const auto& prize : lottery.prizes) {
        if (!line.empty()) line += " · ";
        line += prize.name + " ×" + std::to_string(prize.count);
    }
    return line;
}

Node LotteryChatHost::body() {
    auto app = environmentObject<AppModel>();
    // Observing the list ties this body to it, so a refresh by the polling or by a notification
    // redraws the strip.
    const auto& items = observe(app->lottery.items).get();
    const ScenePhase phase = environment().scenePhase;
    const bool dark = environment().colorScheme == ColorScheme::dark;
    auto presenting = presenting_.binding();
    auto selected = selected_.binding();
    auto collapsed = collapsed_.binding();

    // Always there, so the sheets, the notification handlers and the polling exist with no row.
    Node anchor = Rectangle();
    anchor.fill(Color::clear()).frame(0, 0).allowsHitTesting(false);
    anchor.task([app, presenting]() -> Task<void> {
        platform::NotificationCenter& center = app->notificationCenter();
        // The notification centre keeps the handler, so the handler holds the app model weakly and
        // does nothing once the model is gone.
        std::weak_ptr<AppModel> weak = app;
        // The observers last as long as these tokens, which live in this coroutine. Without the
        // wait at its end the task would finish at once and the handlers would go with it.
        std::vector<platform::AnyCancellable> tokens;
        tokens.push_back(center.addObserver(std::string(LotteryModel::openLottery), &app->executor(),
                                            [presenting](const platform::Notification&) { presenting.set(true); }));
        tokens.push_back(center.addObserver(std::string(LotteryModel::lotteryUpdated), &app->executor(),
                                            [weak](const platform::Notification&) {
                                                auto app = weak.lock();
                                                if (!app) return;
                                                // LotteryFormBridge's post about a created lottery
                                                // ends up here: first the list is refreshed, then
                                                // the profile. The work runs in a task of its own,
                                                // as the handler itself cannot wait.
                                                startLotteryTask(app, [app]() -> Task<void> {
                                                    co_await app->lottery.refresh(app->client(), true);
                                                    co_await app->refreshProfile(false);
                                                });
                                            }));
        platform::Clock& clock = app->clock();
        co_await holdUntilCancelled(clock);
    });
    std::vector<Node> children{anchor};

    // With no lotteries, or with the rows turned off, neither the panel nor the tab is drawn; the
    // anchor stays, and so do the sheets and the polling.
    const bool shown = rowsShown_ && !items.empty();
    if (shown && !collapsed_.get()) {
        Node open = Button("🎁 抽奖", [presenting] { presenting.set(true); });
        open.buttonStyle("plain")
            .font(Font::subheadline().bold())
            .foregroundStyle(AppTheme::ink())
            .accessibilityIdentifier("lottery.strip.open");
        Node fold = Button(Image("chevron.right"), [collapsed] { collapsed.set(true); });
        fold.buttonStyle("plain")
            .foregroundStyle(AppTheme::muted())
            .accessibilityLabel("收起抽奖列表")
            .accessibilityIdentifier("lottery.strip.fold");
        std::vector<Node> rows;
        for (const auto& lottery : items) {
            Node label = VStack(
                HorizontalAlignment::leading, 3,
                {Text(lottery.title).font(Font::subheadline().bold()).foregroundStyle(AppTheme::ink()).lineLimit(2),
                 Text(statusLine(lottery, true)).font(Font::caption()).foregroundStyle(Color::secondary()),
                 Text(prizeLine(lottery)).font(Font::caption2()).foregroundStyle(AppTheme::ink()).lineLimit(2)});
            label.frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()})
                .padding(8)
                .background(Color::primary().opacity(0.06),
                            Shape::roundedRectangle(10, RoundedCornerStyle::continuous));
            // The button keeps a copy of the lottery as drawn. The detail starts from that copy
            // and then turns to fresher data.
            Node row = Button(label, [selected, lottery] { selected.set(lottery); });
            // Identity follows the lottery and not its position, so a row stays the same node when
            // a refresh reorders the list.
            row.buttonStyle("plain")
                .id(std::to_string(lottery.id))
                .accessibilityIdentifier("lottery.strip.row." + std::to_string(lottery.id));
            rows.push_back(row);
        }
        // Lazy: a portal listing thousands builds the strip's first rows only.
        Node list = ScrollView(LazyVStack(HorizontalAlignment::leading, 8, std::move(rows)));
        list.frame(FrameLimits{.maxHeight = 220});
        Node panel = VStack(HorizontalAlignment::leading, 8,
                            {HStack(VerticalAlignment::center, 8, {open, Spacer(), fold}), list});
        secretaryGlass(panel);
        panel.frame(FrameLimits{.maxWidth = 260}).accessibilityIdentifier("lottery.strip");
        children.push_back(panel);
    } else if (shown) {
        // The line break stacks the two characters so that they fit the narrow tab.
        Node face = Text("抽\n奖");
        face.font(Font::subheadline().bold())
            .foregroundStyle(dark ? Color::rgb(0x00FFFF) : Color::black())
            .frame(36)
            .padding(EdgeSet::vertical(), 12)
            .background(edgeTabMaterial());
        Node tab = Button(face, [collapsed] { collapsed.set(false); });
        tab.buttonStyle("plain").accessibilityLabel("展开抽奖列表").accessibilityIdentifier("lottery.strip.tab");
        children.push_back(tab);
    }

    Node stack = ZStack(Alignment::trailing(), std::move(children));
    // Keyed by the scene phase: a change of phase cancels the running loop and starts the task
    // again, which returns at once unless the scene is active.
    stack.task(AnyEquatable(std::string(rawValue(phase))), TaskPriority::userInitiated, [app, phase]() -> Task<void> {
        if (phase != ScenePhase::active) co_return;
        while (!platform::isCancelled()) {
            // Refreshes first, then sleeps, so a scene that becomes active updates at once. The 10
            // seconds count from the end of a refresh: one that takes 3 s makes the next start 13
            // s after it.
            co_await app->lottery.refresh(app->client(), false);
            try {
                co_await platform::sleepFor(app->clock(), std::chrono::seconds(10));
            } catch (const platform::CancellationError&) {
                co_return;
            }
        }
    });
    stack.sheet(presenting, [app]() -> Node {
        Node centre = view<LotteryCenter>();
        // The sheet's content is given the app model explicitly, because the views in it look it
        // up in their environment.
        centre.environmentObject(app).presentationDetents({"large"});
        return centre;
    });
    stack.sheet(lotteryPresenting(selected), [app, selected]() -> Node {
        auto lottery = selected.get();
        // The selection may already be cleared when the sheet's content is built again, for
        // instance as it closes; the test keeps the code below from dereferencing an empty value.
        if (!lottery) return EmptyView();
        Node detail = view<LotteryDetail>(*lottery);
        detail.id(std::to_string(lottery->id)).environmentObject(app).presentationDetents({"large"});
        return detail;
    });
    return stack;
}

// ---- the centre ------------------------------------------------------------------------------

Node LotteryCenter::body() {
    auto app = environmentObject<AppModel>();
    // The values follow the order of CenterBindings' fields. The bindings of the tab and the error
    // have the same type, so swapping those two would still compile.
    const CenterBindings b{tab_.binding(),     records_.binding(), cursor_.binding(),    error_.binding(),
                           loading_.binding(), asked_.binding(),   generation_.binding()};
    auto selected = selected_.binding();
    const std::string tab = tab_.get();

    std::vector<Node> options;
    // The keys of the three record tabs are sent to the portal as `kind`; "create" shows the form
    // and loads no list.
    for (auto [key, title] : std::vector<std::pair<const char*, const char*>>{
             {"create", "发布抽奖"}, {"created", "发布记录"}, {"participated", "参与记录"}, {"won", "中奖记录"}}) {
        options.push_back(Text(title).tag(key));
    }
    Node picker = Picker("抽奖", b.tab, std::move(options));
    picker.pickerStyle("segmented").padding(EdgeSet::horizontal(), 16).accessibilityIdentifier("lottery.center.tabs");
    std::vector<Node> column{picker};
    if (tab == "create") {
        Node form = view<LotteryFormWebView>(app->client());
        form.id("lottery.form").frame(FrameLimits{.maxWidth = infinity, .maxHeight = infinity});
        column.push_back(form);
    } else {
        // The error stands above the list and does not replace it: after a failed next page the
        // rows already loaded can still be read.
        if (!error_.get().empty())
            column.push_back(Text(error_.get()).font(Font::caption()).foregroundStyle(Color::red()));
        // A lazy column that makes a row's view from the shared list as it builds that row: a member
        // with thousands of lotteries gets no node a row in each body, and the rows built as far as
        // the list is scrolled.
        const auto shown = records_.get().shared();
        // Both closures hold the list this body measured, so an index below its size stays valid
        // even after a load has put a longer or shorter list in records_.
        std::vector<Node> parts{LazyVStack(
            HorizontalAlignment::leading, 0,
            LazyChildren{records_.get().size(),
                         [shown, selected](std::size_t i) { return view<LotteryCenterRow>((*shown)[i], selected); },
                         [shown](std::size_t i) { return std::to_string((*shown)[i].id); }})};
        if (cursor_.get() > 0) {
            // Started apart from the view, so a redraw of the button does not cancel the load. The
            // load reads the cursor when it begins, not when the button was drawn.
            Node more = Button("加载更多",
                               [app, b] { startLotteryTask(app, [app, b] { return loadCenterPage(app, b, true); }); });
            more.disabled(loading_.get()).accessibilityIdentifier("lottery.center.more");
            parts.push_back(centerListRow(more));
        }
        // While a load is running, an empty list does not yet mean that there are no records.
        if (records_.get().empty() && !loading_.get())
            parts.push_back(centerListRow(Text("暂无记录").foregroundStyle(AppTheme::muted())));
        Node list = ScrollView(VStack(HorizontalAlignment::leading, 0, std::move(parts)));
        list.frame(FrameLimits{.maxWidth = infinity, .maxHeight = infinity})
            .accessibilityIdentifier("lottery.center.list");
        column.push_back(list);
    }
    Node root = VStack(HorizontalAlignment::center, 12, std::move(column));
    // Runs when the centre opens and again for each change of tab, because the tab is the key;
    // each run asks for the first page of that tab.
    root.task(AnyEquatable(tab), TaskPriority::userInitiated, [app, b, tab]() -> Task<void> {
        if (tab == "create") co_return;
        co_await loadCenterPage(app, b, false);
    });
    root.sheet(lotteryPresenting(selected), [app, selected]() -> Node {
        auto lottery = selected.get();
        if (!lottery) return EmptyView();
        Node detail = view<LotteryDetail>(*lottery);
        detail.id(std::to_string(lottery->id)).environmentObject(app).presentationDetents({"large"});
        return detail;
    });
    auto dismiss = environment().dismiss;
    Node done = Button("完成", [dismiss] {
        if (dismiss) dismiss();
    });
    done.accessibilityIdentifier("lottery.center.done");
    done.attribute("toolbarPlacement", "confirmationAction");
    root.navigationTitle("抽奖中心").toolbar({done}).background(AppTheme::pageBackground());
    return NavigationStack(root);
}

// ---- the detail ------------------------------------------------------------------------------

std::string LotteryDetail::confirmationMessage(const std::string& action) {
    if (action == "leave") return "确认退出本次报名？";
    if (action == "draw") return "开奖后结果固定，不能撤回。";
    if (action == "cancel") return "取消后按原资金来源退款。";
    if (action == "creatorDone") return "确认已经发奖完成？仅移除你的悬浮条目，个人记录仍保留。";
    if (action == "received") return "确认已经收到奖品？仅移除你的悬浮条目，个人记录仍保留。";
    return "";
}

Node LotteryDetail::body() {
    auto app = environmentObject<AppModel>();
    LotteryModel& model = app->lottery;
    const auto& items = observe(model.items).get();
    const bool busy = observe(model.busy).get();
    const std::string& modelMessage = observe(model.message).get();
    const auto& messageLotteryID = observe(model.messageLotteryID).get();
    const auto& pendingID = observe(model.pendingID).get();
    auto latest = latest_.binding();
    auto confirming = confirming_.binding();
    auto loadError = loadError_.binding();
    auto keywordCopied = keywordCopied_.binding();
    const std::int64_t id = initial_.id;

    // The newest source wins: the detail read here or returned by an action, else the entry in the
    // model's list, else the lottery the view was opened with. Once latest_ is set, a change in
    // the model's list no longer alters what is shown.
    ChatLottery current = initial_;
    if (latest_.get()) {
        current = *latest_.get();
    } else {
        for (const auto& item : items) {
            if (item.id == id) {
                current = item;
                break;
            }
        }
    }
    auto reload = [app, id, latest, loadError] { return loadLotteryDetail(app, id, latest, loadError); };
    // Every action waits for a successful read of the portal's own detail.
    auto run = [app, id, latest, loadError](const std::string& action) {
        // The buttons may be drawn from the list's copy before the read is done. A press then sets
        // this text, which also brings up the button that reads the detail again.
        if (!latest.get()) {
            loadError.set(std::string(readFirst));
            return;
        }
        startLotteryTask(app, [app, id, latest, action]() -> Task<void> {
            auto result = co_await app->lottery.perform(id, action, app->client());
            // Without a result the shown detail stays as it was and the profile is not refreshed.
            if (!result) co_return;
            latest.set(std::move(result));
            co_await app->refreshProfile(false);
        });
    };

    std::vector<Node> e;
    const bool settledOrCancelled = current.status == "settled" || current.status == "cancelled";
    if (current.posterUrl) {
        // An address that lotteryPosterURL does not accept is left out, and the detail goes on
        // without a picture.
        if (auto poster = lotteryPosterURL(*current.posterUrl, app->client()->baseURL())) {
            e.push_back(
                view<LotteryPosterImage>(poster->absoluteString(), 240.0, 12.0, std::string("lottery.detail.poster")));
        }
    }
    e.push_back(Text(current.title).font(Font::title2().bold()).foregroundStyle(AppTheme::ink()));
    e.push_back(
        Text("#" + std::to_string(current.id) + " · " + current.statusLabel() + " · 发布者：" + current.creatorName)
            .font(Font::subheadline())
            .foregroundStyle(AppTheme::ink())
            .accessibilityIdentifier("lottery.detail.status"));
    if (!current.description.empty()) e.push_back(Text(current.description).foregroundStyle(AppTheme::ink()));
    // The printed number starts at 1 and the node's id at 0, so the first prize reads "1." and is
    // "prize.0". The position serves as the identity here.
    for (std::size_t i = 0; i < current.prizes.size(); ++i) {
        const auto& prize = current.prizes[i];
        std::vector<Node> lines{Text(std::to_string(i + 1) + ". " + prize.name + " × " + std::to_string(prize.count))
                                    .font(Font::headline())
                                    .foregroundStyle(AppTheme::ink())};
        // An amount below 1 means that the prize has no sum to show per share, so the line is left
        // out.
        if (prize.amount >= 1)
            lines.push_back(Text("每份 " + app->formatAmount(prize.amount) + " 银元").foregroundStyle(AppTheme::ink()));
        lines.push_back(Text(prize.instructions).font(Font::caption()).foregroundStyle(Color::secondary()));
        e.push_back(VStack(HorizontalAlignment::leading, 4, std::move(lines)).id("prize." + std::to_string(i)));
    }
    e.push_back(Text("报名 " + std::to_string(current.participantCount) + " 人 · 最低有效 " +
                     std::to_string(current.minimumCount) + " 人")
                    .foregroundStyle(AppTheme::ink()));
    // Manual drawing comes first, whatever the target. Otherwise a target below 1 means the
    // deadline alone decides, and a target of 50 reads "达到 50 人或到达截止时间开奖".
    e.push_back(Text(current.manual ? std::string("手动开奖")
                     : current.targetCount < 1
                         ? std::string("按时间开奖")
                         : "达到 " + std::to_string(current.targetCount) + " 人或到达截止时间开奖")
                    .foregroundStyle(AppTheme::ink()));
    e.push_back(Text("截止：" + lotteryDateTime(current.deadlineMs)).foregroundStyle(AppTheme::ink()));
    // Any policy other than "draw" is shown as cancelling with a refund.
    e.push_back(Text("人数不足：" +
                     std::string(current.shortagePolicy == "draw" ? "照开，未分配银元退款" : "取消退款") +
                     " · 非银元领取期 " + std::to_string(current.claimDays) + " 天")
                    .font(Font::caption())
                    .foregroundStyle(AppTheme::ink()));
    const auto& c = current.conditions;
    // A threshold below 1 means that the condition is not set and gets no line. Here 7 days and 20
    // messages read "近 7 天 TG 有效发言至少 20 条".
    if (c.activeDays >= 1)
        e.push_back(
            Text("近 " + std::to_string(c.activeDays) + " 天 TG 有效发言至少 " + std::to_string(c.messages) + " 条")
                .font(Font::caption()));
    if (c.memberDays >= 1)
        e.push_back(Text("可核验入群时长至少 " + std::to_string(c.memberDays) + " 天").font(Font::caption()));
    if (c.allowListCount >= 1)
        e.push_back(Text("仅指定名单（" + std::to_string(c.allowListCount) + " 人）可参加").font(Font::caption()));
    if (c.groups) {
        auto openURL = environment().openURL;
        for (std::size_t i = 0; i < c.groups->size(); ++i) {
            const auto& group = (*c.groups)[i];
            // A group whose link is not accepted still gets a line with its name, so the member
            // sees the condition even without a button to open it.
            if (auto url = lotteryGroupURL(group.link)) {
                const std::string address = url->absoluteString();
                Node link = Button("加入 " + group.name, [openURL, address] {
                    if (openURL) openURL(address);
                });
                link.buttonStyle("plain").foregroundStyle(AppTheme::accent()).id("group." + std::to_string(i));
                e.push_back(link);
            } else {
                e.push_back(Text("需加入 " + group.name).font(Font::caption()).id("group." + std::to_string(i)));
            }
        }
    }
    // The keyword and the benefit on offer concern joining, so they appear only while the lottery
    // is published.
    if (current.status == "published") {
        const std::string keyword = current.joinKeyword();
        e.push_back(Text("报名口令：" + keyword)
                        .foregroundStyle(AppTheme::ink())
                        .accessibilityIdentifier("lottery.detail.keyword"));
        Node copy = Button(Label("复制口令", "doc.on.doc"), [keyword, keywordCopied] {
            platform::Pasteboard::general().setString(keyword);
            keywordCopied.set(true);
        });
        copy.accessibilityIdentifier("lottery.detail.copyKeyword");
        e.push_back(copy);
        if (keywordCopied_.get())
            e.push_back(Text("口令已复制").font(Font::caption()).foregroundStyle(Color::secondary()));
        if (current.benefit) {
            e.push_back(Text(current.benefit->name).font(Font::headline()).foregroundStyle(AppTheme::ink()));
            e.push_back(Text("按报名顺序向前 " + std::to_string(current.benefit->count) + " 名未中奖者发放，" +
                             std::to_string(current.benefit->claimDays) + " 天内领取")
                            .font(Font::caption()));
        }
    }
    const auto mine = current.myBenefitWinners();
    // Benefits are listed only after the lottery has ended. An entry with a claimable code gets
    // the claim panel, another one just its prize name; an absent flag counts as not claimable.
    if (settledOrCancelled && !mine.empty()) {
        e.push_back(Text("我的福利").font(Font::headline()).foregroundStyle(AppTheme::ink()));
        for (const auto& w : mine) {
            if (w.canClaimCode.value_or(false)) {
                // The id ties the panel's state, its request key and code, to this winner entry
                // across redraws. The prefix keeps it apart from the "claim." panels further down.
                e.push_back(view<LotteryCodeClaim>(current.id, w).id("benefit." + std::to_string(w.id)));
            } else {
                e.push_back(Text(w.prizeName).foregroundStyle(AppTheme::ink()).id("benefit." + std::to_string(w.id)));
            }
        }
    }
    if (current.joined)
        e.push_back(Label("已报名", "checkmark.circle.fill")
                        .foregroundStyle(Color::green())
                        .accessibilityIdentifier("lottery.detail.joined"));
    if (!current.reason.empty()) e.push_back(Text(current.reason).foregroundStyle(Color::secondary()));
    const auto listed = current.listedWinners();
    if (!listed.empty()) {
        e.push_back(Text("中奖名单").font(Font::headline()).foregroundStyle(AppTheme::ink()));
        for (const auto& w : listed) {
            // The panel comes in addition to the winner's line below and not in its place, and
            // only for the member's own entry.
            if (w.isSelf && w.canClaimCode.value_or(false))
                e.push_back(view<LotteryCodeClaim>(current.id, w).id("claim." + std::to_string(w.id)));
            std::string line = (w.isSelf ? "🎉 我 · " : "") + w.name + " · " + w.prizeName;
            if (w.amount >= 1) line += " · " + app->formatAmount(w.amount) + " 银元";
            e.push_back(Text(line)
                            .foregroundStyle(w.isSelf ? Color::yellow() : AppTheme::ink())
                            .id("winner." + std::to_string(w.id)));
        }
    }
    // Freshness and actions.
    if (!loadError_.get().empty()) {
        e.push_back(Text(loadError_.get())
                        .font(Font::caption())
                        .foregroundStyle(AppTheme::danger())
                        .accessibilityIdentifier("lottery.detail.error"));
        Node retry = Button("重新读取详情", [app, reload] { startLotteryTask(app, reload); });
        retry.accessibilityIdentifier("lottery.detail.reload");
        e.push_back(retry);
    }
    // Shown until the first read has ended. After that either latest_ is set or the error block
    // above has taken its place.
    if (!latest_.get() && loadError_.get().empty())
        e.push_back(HStack(VerticalAlignment::center, 8,
                           {ProgressView(), Text("正在读取最新权限…").foregroundStyle(AppTheme::muted())}));
    // Makes a handler that runs nothing itself: it notes the action in confirming_, which opens
    // the dialog, and the dialog's confirm button passes it to `run`. The handler keeps only the
    // pointer, so the action has to be a string literal.
    auto ask = [confirming](const char* action) {
        return [confirming, action] { confirming.set(std::string(action)); };
    };
    // The can... flags come from `current`, so these buttons change with the newest data. Joining
    // is the one action that runs without the dialog.
    if (current.canJoin) {
        Node join = Button("参与抽奖", [run] { run("join"); });
        join.buttonStyle("borderedProminent").accessibilityIdentifier("lottery.detail.join");
        e.push_back(join);
    }
    if (current.canLeave) e.push_back(Button("退出报名", ask("leave")).accessibilityIdentifier("lottery.detail.leave"));
    if (current.canDraw) {
        Node face = Label("确认开奖", "gift.fill");
        face.font(Font::headline())
            .foregroundStyle(AppTheme::pageBackground())
            .frame(FrameLimits{.maxWidth = infinity, .minHeight = 44});
        Node draw = Button(face, ask("draw"));
        draw.buttonStyle("borderedProminent").tint(AppTheme::accent()).accessibilityIdentifier("lottery.detail.draw");
        e.push_back(draw);
    }
    if (current.canCancel) {
        Node face = Label("取消抽奖并退款", "xmark.circle");
        face.font(Font::headline()).frame(FrameLimits{.maxWidth = infinity, .minHeight = 44});
        Node cancel = Button(face, ask("cancel"), ButtonRole::destructive);
        cancel.buttonStyle("bordered")
            .tint(AppTheme::danger())
            .overlay(RoundedRectangle(8, RoundedCornerStyle::continuous).stroke(AppTheme::danger().opacity(0.5), 1))
            .accessibilityIdentifier("lottery.detail.cancel");
        e.push_back(cancel);
    }
    // Available to the creator once the lottery has ended, until it is marked done. A creator who
    // has also won sees this button and the next one, each until its own mark is set.
    if (settledOrCancelled && current.isCreator && !current.creatorDone) {
        Node done = Button("发奖完成", ask("creatorDone"));
        done.buttonStyle("borderedProminent").accessibilityIdentifier("lottery.detail.creatorDone");
        e.push_back(done);
    }
    if (settledOrCancelled && current.isWinner && !current.received) {
        Node received = Button("收到", ask("received"));
        received.buttonStyle("borderedProminent").accessibilityIdentifier("lottery.detail.received");
        e.push_back(received);
    }
    // The model's last word about another lottery (its draw, a refusal of its action) is not this
    // one's: "已开奖" read under a lottery still open. The list's own (a refresh that failed) is.
    if (!modelMessage.empty() && (!messageLotteryID || *messageLotteryID == current.id))
        e.push_back(Text(modelMessage)
                        .font(Font::caption())
                        .foregroundStyle(Color::secondary())
                        .accessibilityIdentifier("lottery.detail.message"));
    if (pendingID == current.id)
        e.push_back(Text("网络结果待确认，可重试原操作；同一请求不会重复执行。")
                        .font(Font::caption())
                        .accessibilityIdentifier("lottery.detail.pending"));

    Node stack = VStack(HorizontalAlignment::leading, 16, std::move(e));
    // While the model is busy the whole column is disabled, the claim panels included, so no
    // second action can be started from it. The toolbar's done button lies outside and still
    // closes the sheet.
    stack.frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()}).padding(20).disabled(busy);
    Node scroll = ScrollView(stack);
    scroll.frame(FrameLimits{.maxWidth = infinity, .maxHeight = infinity});
    // Copied when the dialog is drawn, so the confirm button runs the action whose text the member
    // read. With nothing to confirm it is empty, and only the cancel button is built.
    const std::string asking = confirming_.get().value_or("");
    Binding<bool> showing([confirming] { return confirming.get().has_value(); },
                          [confirming](bool shown) {
                              if (!shown) confirming.set(std::nullopt);
                          });
    std::vector<Node> actions;
    if (!asking.empty()) {
        actions.push_back(Button("确认", [run, confirming, asking] {
                              run(asking);
                              confirming.set(std::nullopt);
                          }).accessibilityIdentifier("lottery.detail.confirm"));
    }
    actions.push_back(Button(
        "取消", [confirming] { confirming.set(std::nullopt); }, ButtonRole::cancel));
    scroll.confirmationDialog("确认操作", showing, Visibility::automatic, std::move(actions),
                              Text(confirmationMessage(asking)));
    // Runs once for the lottery on screen: redraws keep the same id and do not read the detail
    // again. This first read is what opens the way for the actions.
    scroll.task(AnyEquatable(id), TaskPriority::userInitiated, reload);
    auto dismiss = environment().dismiss;
    Node done = Button("完成", [dismiss] {
        if (dismiss) dismiss();
    });
    done.accessibilityIdentifier("lottery.detail.done");
    done.attribute("toolbarPlacement", "confirmationAction");
    scroll.navigationTitle("抽奖详情").toolbar({done}).background(AppTheme::pageBackground());
    return NavigationStack(scroll);
}

// ---- the notice card -------------------------------------------------------------------------

Node LotteryNoticeCard::body() {
    auto app = environmentObject<AppModel>();
    auto presenting = presenting_.binding();
    std::vector<Node> lines;
    // The notice's poster passes the same test as the detail's; if it has none, or one that is not
    // accepted, the card starts with its text.
    if (auto address = notice_.posterUrl ? lotteryPosterURL(*notice_.posterUrl, app->client()->baseURL())
                                         : std::nullopt) {
        lines.push_back(
            view<LotteryPosterImage>(address->absoluteString(), 180.0, 10.0, std::string("lottery.notice.poster")));
    }
    // Flexible in width but at full height, so a long notice wraps and is not cut off.
    lines.push_back(Text(text_).foregroundStyle(AppTheme::ink()).fixedSize(false, true));
    Node open = Button("查看抽奖 / 参与报名", [presenting] { presenting.set(true); });
    open.buttonStyle("borderedProminent").accessibilityIdentifier("lottery.notice.open." + std::to_string(notice_.id));
    lines.push_back(open);
    Node card = VStack(HorizontalAlignment::leading, 10, std::move(lines));
    const std::int64_t id = notice_.id;
    // The card hands over only the lottery's id, unlike the strip and the centre, which pass a
    // whole lottery. LotteryNoticeDetail therefore loads it before it can show the detail.
    card.sheet(presenting, [app, id]() -> Node {
        Node detail = view<LotteryNoticeDetail>(id);
        detail.environmentObject(app).presentationDetents({"large"});
        return detail;
    });
    return card;
}

}  // namespace varnu
