// The member's long record lists in the window, walked with the wheel and mouse presses at points:
// the wallet's ledger and the lottery centre's lists of thousands of rows, paged by the portal's
// cursor with "加载更多". Each page is asked for once and in order, the list stops at its end (the
// ledger with its end line), a refresh starts again from the first page, rows that arrive between
// two pages neither repeat nor push a row out, and the page holds only the rows scrolled to. The
// portal as a hostile peer: a page of 100,000 rows, a row of megabytes of text with line breaks
// and markup, a page that answers the same page again and again, a cursor that leads back to one
// given before: the window neither hangs nor grows without end, and shows the texts as texts. The
// red packets over the chat room, a packet's claims and the Texas records and board, by the
// thousand, build only what is seen.
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Concurrency/MainExecutor.h"
#include "tests/VarnuIOS/shell/e2e/LobbyMemberWindow.h"
#include "tests/support/browser/PageSteps.h"
#include "tests/support/portal/FakeLottery.h"

namespace record_lists_end_to_end_tests {

using namespace varnu::testing;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// The value of `key` in the request's query ("" when it has none).
std::string recordListQueryValue(const LoopbackRequest& request, const std::string& key) {
    const std::string& query = request.query;
    std::size_t at = 0;
    while (at <= query.size()) {
        std::size_t end = query.find('&', at);
        if (end == std::string::npos) end = query.size();
        const std::string pair = query.substr(at, end - at);
        if (pair.rfind(key + "=", 0) == 0) return pair.substr(key.size() + 1);
        at = end + 1;
    }
    return {};
}

json ledgerRecord(std::int64_t id, const std::string& label) {
    return {{"id", id},
            {"label", label},
            {"amount", id % 3 ? 10 * id : -10 * id},
            {"createdAtMs", 1788000000000LL + id}};
}

// How many rows the lazy column holding the rows of `prefix` lists: those it built and those it
// holds the room of.
std::string rowsListed(const std::string& prefix) {
    return "(()=>{const r=document.querySelector('[data-testid^=\"" + prefix +
           "\"]');let c=r&&r.parentElement;while(c&&![...c.children].some(e=>e.classList.contains('lazytail')))"
           "c=c.parentElement;const t=c&&[...c.children].find(e=>e.classList.contains('lazytail'));"
           "return t?+t.dataset.lazyBuilt+ +t.dataset.lazyRemaining:document.querySelectorAll('[data-testid^=\"" +
           prefix + "\"]').length;})()";
}

// How many rows of a list the page holds.
std::string rowsHeld(const std::string& prefix) {
    return "document.querySelectorAll('[data-testid^=\"" + prefix + "\"]').length";
}

// The identifiers of the rows the page holds, in the page's order.
std::string rowIdentifiersScript(const std::string& prefix) {
    return "Array.from(document.querySelectorAll('[data-testid^=\"" + prefix + "\"]'),e=>e.dataset.testid)";
}
std::vector<std::string> rowIdentifiers(HeadlessChromium& browser, const std::string& prefix) {
    std::vector<std::string> found;
    for (const json& id : browser.evaluate(rowIdentifiersScript(prefix))) found.push_back(id.get<std::string>());
    return found;
}

// Where the lazy column holding the rows of `prefix` stands (the rows it built and those its tail
// holds the room of; null once it built them all) and the page's exchange with the window: the
// events it gave, the last one the window had handled in the body shown, those not sent yet.
std::string lazyColumnState(const std::string& prefix) {
    return "(()=>{const r=document.querySelector('[data-testid^=\"" + prefix +
           "\"]');let c=r&&r.parentElement;while(c&&![...c.children].some(e=>e.classList.contains('lazytail')))"
           "c=c.parentElement;const t=c&&[...c.children].find(e=>e.classList.contains('lazytail'));"
           "const w=window.varnuWindow||{};return {built:t?+t.dataset.lazyBuilt:null,"
           "remaining:t?+t.dataset.lazyRemaining:null,posted:w.posted,answered:w.answered,unsent:w.unsent};})()";
}

// How the rows a list held differ from those it should hold, in order: "" when they are the same,
// else the lengths, the first place where they part (with the rows there), the rows missing, those
// held twice and those that should not be there at all (the first few of each).
std::string rowListDifference(const std::vector<std::string>& held, const std::vector<std::string>& expected) {
    if (held == expected) return {};
    std::size_t at = 0;
    while (at < held.size() && at < expected.size() && held[at] == expected[at]) ++at;
    const auto near = [at](const std::vector<std::string>& list) {
        std::string text;
        for (std::size_t i = at >= 2 ? at - 2 : 0; i < list.size() && i < at + 3; ++i)
            text += (text.empty() ? "" : " ") + list[i];
        return text.empty() ? std::string("(nothing)") : text;
    };
    std::map<std::string, int> counts;
    for (const std::string& id : held) ++counts[id];
    const std::set<std::string> wanted(expected.begin(), expected.end());
    std::vector<std::string> missing, twice, foreign;
    for (const std::string& id : expected)
        if (!counts.contains(id)) missing.push_back(id);
    for (const auto& [id, n] : counts) {
        if (n > 1) twice.push_back(id + " x" + std::to_string(n));
        if (!wanted.contains(id)) foreign.push_back(id);
    }
    const auto firstFew = [](const std::vector<std::string>& list) {
        std::string text = std::to_string(list.size());
        for (std::size_t i = 0; i < list.size() && i < 12; ++i) text += (i ? ", " : ": ") + list[i];
        return text + (list.size() > 12 ? ", ..." : "");
    };
    return "held " + std::to_string(held.size()) + " rows, expected " + std::to_string(expected.size()) +
           "; they part at index " + std::to_string(at) + " (held: " + near(held) + "; expected: " + near(expected) +
           "); missing " + firstFew(missing) + "; held twice " + firstFew(twice) + "; not expected " +
           firstFew(foreign);
}

// Queues a mark on the main executor every 20 ms while it lives (the next one once the last has
// run) and keeps the longest wait one saw before it ran: how long the window's executor was held at
// most.
class MainExecutorWatch {
public:
    MainExecutorWatch()
        : thread_([this] {
              std::unique_lock lock(mutex_);
              while (!stop_) {
                  const auto posted = std::chrono::steady_clock::now();
                  ran_ = false;
                  platform::mainExecutor().enqueue([this, posted] {
                      std::lock_guard held(mutex_);
                      longest_ = std::max(longest_, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                        std::chrono::steady_clock::now() - posted));
                      ran_ = true;
                      changed_.notify_all();
                  });
                  changed_.wait(lock, [this] { return ran_ || stop_; });
                  changed_.wait_until(lock, posted + 20ms, [this] { return stop_; });
              }
              // The last mark may still wait in the queue: it must not outlive the watch.
              changed_.wait(lock, [this] { return ran_; });
          }) {}
    ~MainExecutorWatch() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
            changed_.notify_all();
        }
        // The person's thread ends its steps while the test thread still runs the executor.
        thread_.join();
    }
    std::chrono::milliseconds longest() const {
        std::lock_guard lock(mutex_);
        return longest_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool stop_ = false;
    bool ran_ = false;
    std::chrono::milliseconds longest_{0};
    std::thread thread_;
};

}  // namespace

class RecordListsEndToEnd : public LobbyMemberWindow {
protected:
    // Every walk of the suite is at a phone's size, each on a fresh page of its test's window: one
    // browser serves them all.
    static KeptBrowser& phone() { return phone_; }
    static void TearDownTestSuite() { phone_.reset(); }

    // A picture of the list only a person looks at: taken while the walk reads the page.
    static void picture(HeadlessChromium& browser, const std::string& name) {
        page::screenshotInPassing(browser, name);
    }

    // Waits, a frame of the page at a time, until the test's own condition holds.
    static void until(HeadlessChromium& browser, const std::function<bool()>& done, const std::string& what,
                      std::chrono::seconds limit = 30s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done() && std::chrono::steady_clock::now() < deadline)
            browser.waitFor("new Promise(done=>requestAnimationFrame(()=>done(true)))", 1s);
        if (!done()) throw std::runtime_error("never: " + what);
    }

    // The cursors the ledger was asked with, in order ("" for a first page).
    std::vector<std::string> ledgerCursors() const {
        std::vector<std::string> cursors;
        for (const auto& request : portal.requestsFor("/api/portal/wallet/ledger"))
            cursors.push_back(recordListQueryValue(request, "cursor"));
        return cursors;
    }

    void openLedger(HeadlessChromium& browser) {
        see(browser, present("home.wallet"), "the home tab");
        tap(browser, "home.wallet");
        see(browser, present("wallet.balance") + "&&" + present("wallet.allLedger"), "the wallet");
        tap(browser, "wallet.allLedger");
    }

    // The lottery centre's list of the member's published lotteries, from the strip over the chat
    // room: the strip's button, then the tab's segment pressed.
    void openCreatedLotteries(HeadlessChromium& browser) {
        tap(browser, "tab.chat");
        see(browser, present("lottery.strip.open"), "the lottery strip", 60s);
        tap(browser, "lottery.strip.open");
        see(browser, present("lottery.center.tabs"), "the lottery centre");
        inSight(browser, "lottery.center.tabs");
        browser.click(control("lottery.center.tabs") + " .seg[data-value=created]");
    }

    // The cursors the centre asked its lists with, in order.
    std::vector<std::string> lotteryCursors() const {
        std::vector<std::string> cursors;
        for (const auto& request : portal.requestsFor("/api/portal/lotteries")) {
            if (recordListQueryValue(request, "kind") != "visible")
                cursors.push_back(recordListQueryValue(request, "cursor"));
        }
        return cursors;
    }

    // The centre's "加载更多" pressed where the wheel brought it; waits until `shown` holds.
    void loadMoreLotteries(HeadlessChromium& browser, const std::string& shown) {
        const std::size_t asked = lotteryCursors().size();
        reveal(browser, "lottery.center.more");
        tap(browser, "lottery.center.more");
        until(
            browser, [&] { return lotteryCursors().size() > asked; }, "the next lottery page asked for");
        see(browser, shown, "the lottery page in", 60s);
    }

    // "加载更多" pressed at its place once the wheel brought it into view; waits for the page
    // asked for to be in: `shown` holds and the list's footer stands again.
    void loadMoreLedger(HeadlessChromium& browser, const std::string& shown) {
        const std::size_t asked = portal.requestsFor("/api/portal/wallet/ledger").size();
        reveal(browser, "ledger.more");
        tap(browser, "ledger.more");
        until(
            browser, [&] { return portal.requestsFor("/api/portal/wallet/ledger").size() > asked; },
            "the next page asked for");
        see(browser,
            shown + "&&" + absent("ledger.loading") + "&&(" + present("ledger.more") + "||" + present("ledger.end") +
                ")",
            "the page in and the footer again", 60s);
    }

private:
    static inline KeptBrowser phone_;
};

// Thousands of rows in pages of 600: each page asked for once, in order, with the cursor the page
// before gave; rows that arrive between the second and the third page shift the portal's offsets
// (a fifth page then holds the last rows), and the list still holds every row once, in order; at the end the end line and no more
// requests; the page holds only the rows scrolled to; a pull at the top starts again from the first
// page, which now leads with the new rows.
TEST_F(RecordListsEndToEnd, TheLedgerPagesThousandsOfRowsOnceEachInOrderToItsEnd) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    constexpr int count = 2400;
    std::vector<json> rows;
    for (int i = 1; i <= count; ++i) rows.push_back(ledgerRecord(i, "流水 " + std::to_string(i)));
    wallet->pageSize = 600;
    wallet->setLedger(rows);
    startApp();
    std::vector<std::string> shown;
    // Where the lazy column and the page's exchange with the window stood as the rows were read.
    std::string shownState;
    double heldAtFirst = 0, heldAfterRefresh = 0;
    std::chrono::milliseconds longestHold{0};
    const std::string failure = browse(phone(), [&](HeadlessChromium& browser) {
        MainExecutorWatch watch;
        openLedger(browser);
        see(browser, present("ledger.row.1") + "&&" + element("ledger.total") + ".textContent==='共 2400 条'",
            "the first page");
        settle(browser);
        heldAtFirst = browser.evaluateNumber(rowsHeld("ledger.row."));
        picture(browser, "records-ledger-first");

        loadMoreLedger(browser, rowsListed("ledger.row.") + "===1200");
        // Five rows newer than all arrive: the portal's offsets move on by five, and a fifth page
        // holds the last five rows.
        std::vector<json> newer;
        for (int i = 9005; i > 9000; --i) newer.push_back(ledgerRecord(i, "新流水 " + std::to_string(i)));
        newer.insert(newer.end(), rows.begin(), rows.end());
        wallet->setLedger(newer);
        loadMoreLedger(browser, rowsListed("ledger.row.") + "===1795");
        loadMoreLedger(browser, rowsListed("ledger.row.") + "===2395");
        loadMoreLedger(browser, rowsListed("ledger.row.") + "===2400");
        see(browser, present("ledger.end") + "&&" + absent("ledger.more"), "the end line");
        if (browser.evaluateString(element("ledger.end") + ".textContent") != "已显示全部符合条件的流水")
            throw std::runtime_error("the end line reads otherwise");
        reveal(browser, "ledger.end");
        // The end line in view brings the last rows the column lists within the page's reach: the
        // page asks the window to build them, and they come with a later update. The rows are read
        // once the page holds every row the column lists, not while that answer is on its way.
        page::see(browser, rowsHeld("ledger.row.") + "===" + rowsListed("ledger.row."), "every row listed built",
                  lazyColumnState("ledger.row."));
        picture(browser, "records-ledger-end");
        const json read = browser.evaluate("({ids:" + rowIdentifiersScript("ledger.row.") +
                                           ",state:" + lazyColumnState("ledger.row.") + "})");
        for (const json& id : read["ids"]) shown.push_back(id.get<std::string>());
        shownState = read["state"].dump();

        // Back to the top with the wheel and a pull past it: the first page again, new rows first.
        const Point over = browser.centreOf(control("ledger.scroll"));
        // Each turn as far as the top and no further, once the last has come to rest: a turn past the
        // top is a pull of its own, which would read the first page before the one this walk makes.
        const std::string top = element("ledger.scroll") + ".scrollTop";
        for (int turn = 0; turn < 200; ++turn) {
            const double left = browser.evaluateNumber(top);
            if (left <= 0) break;
            browser.wheel(over, 0, -left);
            browser.evaluate("new Promise(done=>{let last=null,same=0;const look=()=>{const t=" + top +
                             ";same=t===last?same+1:0;last=t;if(same>=3)return done(true);"
                             "requestAnimationFrame(look);};look();})");
        }
        see(browser, top + "===0", "the ledger at its top");
        const std::size_t asked = portal.requestsFor("/api/portal/wallet/ledger").size();
        browser.wheel(over, 0, -1200);
        until(
            browser, [&] { return portal.requestsFor("/api/portal/wallet/ledger").size() > asked; },
            "the first page asked again");
        see(browser,
            present("ledger.row.9005") + "&&" + present("ledger.more") + "&&" + element("ledger.total") +
                ".textContent==='共 2405 条'",
            "the first page again, new rows first");
        settle(browser);
        heldAfterRefresh = browser.evaluateNumber(rowsHeld("ledger.row."));
        picture(browser, "records-ledger-refreshed");
        longestHold = watch.longest();
    });
    ASSERT_EQ(failure, "");

    std::vector<std::string> expected;
    for (int i = 1; i <= count; ++i) expected.push_back("ledger.row." + std::to_string(i));
    EXPECT_EQ(rowListDifference(shown, expected), "") << "the page when its rows were read: " << shownState;
    // The four later pages, then the first again at the pull; nothing after the end.
    EXPECT_EQ(ledgerCursors(), (std::vector<std::string>{"", "c600", "c1200", "c1800", "c2400", ""}));
    // The first screen holds a screenful of rows, not the page's 600.
    EXPECT_GT(heldAtFirst, 5);
    EXPECT_LT(heldAtFirst, 120);
    EXPECT_LE(heldAfterRefresh, 600);
    std::printf("ledger of %d rows: %g rows held at first, %g after the refresh; main executor held %lld ms at most\n",
                count, heldAtFirst, heldAfterRefresh, static_cast<long long>(longestHold.count()));
}

// A hostile portal, case by case, each in a fresh ledger: what the list shows, the cursors it asked
// with (after the member pressed "加载更多" as often as it was offered, up to five times), and that
// the window's executor was never held for seconds.
TEST_F(RecordListsEndToEnd, TheLedgerStandsAHostilePortal) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    struct Case {
        std::string name;
        // The portal's answer to the `n`th page asked (from 0) with the cursor; its total names the
        // page, so that the member sees when it is in.
        std::function<json(const std::string& cursor, int n)> page;
        std::vector<std::string> cursors;  // what the list asks with, in order
        std::string total;                 // the count line
        std::string footer;                // "ledger.end" or "ledger.more"
    };
    auto ledgerOf = [](std::vector<json> rows, std::optional<std::string> next, std::int64_t total) {
        // (total: the case's count plus the page's number)
        json ledger{{"rows", std::move(rows)}, {"total", total}, {"hasMore", next.has_value()}};
        if (next) ledger["nextCursor"] = *next;
        return json{{"ok", true}, {"ledger", ledger}};
    };
    auto rowsFrom = [](int first, int n) {
        std::vector<json> rows;
        for (int i = first; i < first + n; ++i) rows.push_back(ledgerRecord(i, "流水 " + std::to_string(i)));
        return rows;
    };
    // Megabytes of text, with CR-LF line breaks and markup, in the label and the status.
    std::string huge;
    while (huge.size() < 2'000'000) huge += "<b>粗</b><img src=x onerror=alert(1)>\r\n<script>window.bad=1</script>";
    const std::vector<Case> cases{
        {"a page of 100,000 rows",
         [&](const std::string&, int) { return ledgerOf(rowsFrom(1, 100000), std::nullopt, 100000); },
         {""},
         "共 100000 条",
         "ledger.end"},
        {"a row of megabytes of text with line breaks and markup",
         [&](const std::string&, int) {
             json row = ledgerRecord(1, huge);
             row["status"] = "第一行\r\n第二行\r\n<i>第三行</i>";
             return ledgerOf({row, ledgerRecord(2, "<h1>大标题</h1>")}, std::nullopt, 2);
         },
         {""},
         "共 2 条",
         "ledger.end"},
        {"a page that answers the same page with the same cursor again",
         [&](const std::string&, int n) { return ledgerOf(rowsFrom(1, 30), std::string("again"), 3000 + n); },
         {"", "again"},
         "共 3000 条",
         "ledger.end"},
        {"a cursor that leads back to one given before",
         [&](const std::string& cursor, int n) {
             if (cursor.empty()) return ledgerOf(rowsFrom(1, 30), std::string("a"), 90 + n);
             if (cursor == "a") return ledgerOf(rowsFrom(31, 30), std::string("b"), 90 + n);
             return ledgerOf(rowsFrom(61, 30), std::string("a"), 90 + n);
         },
         {"", "a", "b"},
         "共 90 条",
         "ledger.end"},
        // Fresh cursors cannot be told from a list still going: it goes on as long as the member
        // presses, each press one request, and stays at its 30 rows.
        {"pages of the same rows under ever new cursors",
         [&](const std::string&, int n) { return ledgerOf(rowsFrom(1, 30), "n" + std::to_string(n), 3000 + n); },
         {},
         "共 3000 条",
         "ledger.more"},
    };
    // The handlers read this test's locals: they end before those do.
    const FakePortal::HandlersEnd handlersEnd(portal);
    startApp();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto pages = std::make_shared<std::atomic<int>>(0);
        portal.on("/api/portal/wallet/ledger", [&c, pages](const LoopbackRequest& request) {
            return FakePortal::json(200, c.page(recordListQueryValue(request, "cursor"), (*pages)++).dump());
        });
        const std::size_t before = portal.requestsFor("/api/portal/wallet/ledger").size();
        double held = 0;
        int presses = 0;
        std::string shownStatus, shownLabel;
        std::chrono::milliseconds longestHold{0};
        const std::string failure = browse(phone(), [&](HeadlessChromium& browser) {
            MainExecutorWatch watch;
            openLedger(browser);
            see(browser,
                present("ledger.row.1") + "&&" + element("ledger.total") + ".textContent===" + json(c.total).dump(),
                "the first page", 60s);
            const std::int64_t first = std::stoll(c.total.substr(c.total.find(' ') + 1));
            while (presses < 5 && browser.evaluateBool(present("ledger.more"))) {
                ++presses;
                loadMoreLedger(browser, element("ledger.total") + ".textContent==='共 " +
                                            std::to_string(first + presses) + " 条'");
            }
            see(browser, present(c.footer), "the footer " + c.footer);
            settle(browser);
            held = browser.evaluateNumber(rowsHeld("ledger.row."));
            shownLabel = browser.evaluateString(element("ledger.row.1") + ".innerText.slice(0,200)");
            if (c.name.starts_with("a row of")) {
                picture(browser, "records-ledger-hostile-text");
                if (browser.evaluateBool(
                        "window.bad===1||document.querySelector('#root b,#root img[src=x],#root h1,#root i')!==null"))
                    throw std::runtime_error("the portal's markup became part of the page");
                const Point row = browser.centreOf(control("ledger.row.1"));
                if (row.y > 932) throw std::runtime_error("a row of text pushed the ledger off the screen");
                shownStatus = browser.evaluateString(element("ledger.row.1") + ".textContent");
                // The amount beside it stands on one line.
                const json amount = browser.evaluate("(()=>{const r=" + element("ledger.amount.1") +
                                                     ".getBoundingClientRect();return {w:r.width,h:r.height};})()");
                if (amount["h"].get<double>() > 30 || amount["w"].get<double>() < 15)
                    throw std::runtime_error("the amount beside a long label is squeezed: " + amount.dump());
            }
            if (c.name.starts_with("a page of 100,000")) picture(browser, "records-ledger-hostile-100000");
            // The window still answers: back to the wallet.
            tap(browser, "ledger.back");
            see(browser, absent("ledger.back") + "&&" + present("wallet.balance"), "the wallet again");
            tap(browser, "wallet.back");
            see(browser, absent("wallet.back") + "&&" + present("home.wallet"), "the home tab again");
            longestHold = watch.longest();
        });
        ASSERT_EQ(failure, "");
        std::vector<std::string> cursors = ledgerCursors();
        cursors.erase(cursors.begin(), cursors.begin() + static_cast<std::ptrdiff_t>(before));
        if (c.name.starts_with("pages of the same rows")) {
            // Every press asked once; the list never grew past its 30 rows.
            EXPECT_EQ(cursors.size(), static_cast<std::size_t>(presses) + 1);
            EXPECT_LE(held, 30);
        } else {
            EXPECT_EQ(cursors, c.cursors);
        }
        EXPECT_LT(held, 200) << "rows the page holds";
        EXPECT_LT(longestHold, 5s);
        if (c.name.starts_with("a row of")) {
            EXPECT_NE(shownStatus.find("<b>粗</b>"), std::string::npos) << "the markup shown as text";
            EXPECT_NE(shownStatus.find("<i>第三行</i>"), std::string::npos);
        }
        std::printf("%s: %g rows held, %d presses, main executor held %lld ms at most\n", c.name.c_str(), held, presses,
                    static_cast<long long>(longestHold.count()));
    }
}

// The lottery centre's list of the member's lotteries, thousands of them in pages of 500 by the
// portal's cursor (the last id of a page): each page asked for once, in order; lotteries published
// between two pages neither repeat nor push one out; the list ends where the portal gives no
// cursor; the page holds only the rows scrolled to, and the strip over the chat room of a portal
// that lists thousands holds a few of them.
TEST_F(RecordListsEndToEnd, TheLotteryCentrePagesThousandsOfLotteriesOnceEachInOrder) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    std::mutex mutex;
    std::vector<json> mine;  // newest first
    for (int id = 3000; id >= 1; --id) mine.push_back(FakeLottery::lottery(id, "我的抽奖 " + std::to_string(id)));
    json visible = json::array();
    for (int id = 5000; id < 10000; ++id)
        visible.push_back(FakeLottery::lottery(id, "进行中的抽奖 " + std::to_string(id)));
    portal.on("/api/portal/lotteries", [&](const LoopbackRequest& request) {
        if (recordListQueryValue(request, "kind") == "visible")
            return FakePortal::json(200, json{{"ok", true}, {"items", visible}}.dump());
        std::lock_guard lock(mutex);
        const std::string cursor = recordListQueryValue(request, "cursor");
        const long long after = cursor.empty() || cursor == "0" ? 0 : std::stoll(cursor);
        json items = json::array();
        long long last = 0;
        for (const json& lottery : mine) {
            const long long id = lottery["id"].get<long long>();
            if (after > 0 && id >= after) continue;
            if (items.size() == 500) break;
            items.push_back(lottery);
            last = id;
        }
        json reply{{"ok", true}, {"items", items}};
        const bool more = !items.empty() && last != mine.back()["id"].get<long long>();
        reply["nextCursor"] = more ? last : 0;
        return FakePortal::json(200, reply.dump());
    });
    // The handlers read this test's locals: they end before those do.
    const FakePortal::HandlersEnd handlersEnd(portal);
    startApp();
    std::vector<std::string> shown;
    double stripHeld = 0, heldAtFirst = 0;
    const std::string failure = browse(phone(), [&](HeadlessChromium& browser) {
        openCreatedLotteries(browser);
        see(browser, present("lottery.center.row.3000") + "&&" + rowsListed("lottery.center.row.") + "===500",
            "the first page of the member's lotteries", 60s);
        settle(browser);
        stripHeld = browser.evaluateNumber(rowsHeld("lottery.strip.row."));
        heldAtFirst = browser.evaluateNumber(rowsHeld("lottery.center.row."));
        picture(browser, "records-lottery-centre-first");
        loadMoreLotteries(browser, rowsListed("lottery.center.row.") + "===1000");
        // Three lotteries published now: newer than every one listed, they wait for the next first page.
        {
            std::lock_guard lock(mutex);
            for (int id = 3003; id > 3000; --id) mine.insert(mine.begin(), FakeLottery::lottery(id, "新抽奖"));
        }
        for (int listed = 1500; listed <= 3000; listed += 500)
            loadMoreLotteries(browser, rowsListed("lottery.center.row.") + "===" + std::to_string(listed));
        see(browser, absent("lottery.center.more"), "the list's end");
        // The wheel down to the last lottery.
        const Point over = browser.centreOf(control("lottery.center.list"));
        for (int turn = 0; turn < 100 && !browser.evaluateBool(present("lottery.center.row.1")); ++turn) {
            const double top = browser.evaluateNumber(element("lottery.center.list") + ".scrollTop");
            browser.wheel(over, 0, 20000);
            // The next turn once the list has moved, or the last lottery has come (the turn that
            // reaches the end moves nothing more, and the row is built once the page asks for it).
            browser.waitFor(element("lottery.center.list") + ".scrollTop>" + std::to_string(top + 1) + "||" +
                                present("lottery.center.row.1"),
                            3s);
        }
        reveal(browser, "lottery.center.row.1");
        picture(browser, "records-lottery-centre-end");
        shown = rowIdentifiers(browser, "lottery.center.row.");
    });
    ASSERT_EQ(failure, "");
    std::vector<std::string> expected;
    for (int id = 3000; id >= 1; --id) expected.push_back("lottery.center.row." + std::to_string(id));
    EXPECT_EQ(rowListDifference(shown, expected), "");
    EXPECT_EQ(lotteryCursors(), (std::vector<std::string>{"0", "2501", "2001", "1501", "1001", "501"}));
    EXPECT_LT(stripHeld, 60) << "rows the strip holds of 5,000";
    EXPECT_GT(heldAtFirst, 5);
    EXPECT_LT(heldAtFirst, 120) << "rows the centre holds of its first 500";
}

// The centre against a hostile portal, case by case: a page of 20,000 lotteries, one of 100,000
// (past the largest reply the app reads), a cursor that leads back to one given before, the same
// cursor given again, a title of megabytes with markup: the list shows, ends, holds few rows, and
// the window's executor is never held for seconds.
TEST_F(RecordListsEndToEnd, TheLotteryCentreStandsAHostilePortal) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    auto lotteries = [](int from, int count, const std::string& title = "抽奖") {
        json items = json::array();
        for (int id = from; id > from - count; --id) items.push_back(FakeLottery::lottery(id, title));
        return items;
    };
    std::string huge;
    while (huge.size() < 1'000'000) huge += "<b>粗</b>\r\n<img src=x onerror=alert(1)><script>window.bad=1</script>";
    // A page that does not follow the cursor is written out once, before the window asks. Made at
    // each request, the 100,000 lotteries kept the portal's thread for over 30 s on a loaded
    // machine before it sent a byte: the client gives up on a reply silent that long and asks once
    // more, as it does with any GET that failed on the way, and the one page came as two requests.
    const auto fixed = [](const json& page) {
        return [text = std::make_shared<const std::string>(page.dump())](long long) { return *text; };
    };
    struct Case {
        std::string name;
        std::function<std::string(long long cursor)> page;  // the reply's text
        std::vector<std::string> cursors;
        std::string shows;             // what the first page shows (a script condition)
        std::vector<int> listedAfter;  // the rows listed after each press of "加载更多"
    };
    const std::vector<Case> cases{
        {"a page of 20,000 lotteries",
         fixed(json{{"ok", true}, {"items", lotteries(20000, 20000)}, {"nextCursor", 0}}),
         {"0"},
         present("lottery.center.row.20000") + "&&" + rowsListed("lottery.center.row.") + "===20000",
         {}},
        // Past the largest reply the app reads: refused, said so, nothing listed.
        {"a page of 100,000 lotteries",
         fixed(json{{"ok", true}, {"items", lotteries(100000, 100000)}, {"nextCursor", 0}}),
         {"0"},
         page::pageShows("服务器返回了无法识别的数据") + "&&" + page::pageShows("暂无记录"),
         {}},
        {"a cursor that leads back to one given before",
         [&](long long cursor) {
             const long long next = cursor == 0 ? 71 : cursor == 71 ? 41 : 71;
             const int from = cursor == 0 ? 100 : static_cast<int>(cursor) - 1;
             return json{{"ok", true}, {"items", lotteries(from, 30)}, {"nextCursor", next}}.dump();
         },
         {"0", "71", "41"},
         present("lottery.center.row.100"),
         {60, 90}},
        {"the same cursor given again",
         fixed(json{{"ok", true}, {"items", lotteries(100, 30)}, {"nextCursor", 71}}),
         {"0", "71"},
         present("lottery.center.row.100"),
         {30}},
        {"a title of megabytes with markup",
         fixed(json{{"ok", true}, {"items", lotteries(100, 2, huge)}, {"nextCursor", 0}}),
         {"0"},
         present("lottery.center.row.100"),
         {}},
    };
    json visible = lotteries(7, 1);
    // The handlers read this test's locals: they end before those do.
    const FakePortal::HandlersEnd handlersEnd(portal);
    startApp();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        portal.on("/api/portal/lotteries", [&c, &visible](const LoopbackRequest& request) {
            if (recordListQueryValue(request, "kind") == "visible")
                return FakePortal::json(200, json{{"ok", true}, {"items", visible}}.dump());
            const std::string cursor = recordListQueryValue(request, "cursor");
            return FakePortal::json(200, c.page(cursor.empty() ? 0 : std::stoll(cursor)));
        });
        const std::size_t before = lotteryCursors().size();
        double held = 0;
        std::chrono::milliseconds longestHold{0};
        const std::string failure = browse(phone(), [&](HeadlessChromium& browser) {
            MainExecutorWatch watch;
            openCreatedLotteries(browser);
            see(browser, c.shows, "the first page", 60s);
            for (std::size_t press = 0; press < c.listedAfter.size(); ++press) {
                // In once the lazy column lists the page's rows and the footer shows what follows.
                loadMoreLotteries(browser, rowsListed("lottery.center.row.") +
                                               "===" + std::to_string(c.listedAfter[press]) + "&&(" +
                                               (press + 1 < c.listedAfter.size() ? present("lottery.center.more")
                                                                                 : absent("lottery.center.more")) +
                                               ")");
            }
            see(browser, absent("lottery.center.more"), "the list's end");
            settle(browser);
            held = browser.evaluateNumber(rowsHeld("lottery.center.row."));
            if (c.name.starts_with("a title")) {
                picture(browser, "records-lottery-centre-hostile-title");
                if (browser.evaluateBool("window.bad===1||document.querySelector('#root b,#root img[src=x]')!==null"))
                    throw std::runtime_error("the portal's markup became part of the page");
            }
            tap(browser, "lottery.center.done");
            see(browser, absent("lottery.center.done"), "the centre closed");
            longestHold = watch.longest();
        });
        ASSERT_EQ(failure, "");
        std::vector<std::string> cursors = lotteryCursors();
        cursors.erase(cursors.begin(), cursors.begin() + static_cast<std::ptrdiff_t>(before));
        EXPECT_EQ(cursors, c.cursors);
        EXPECT_LT(held, 200) << "rows the page holds";
        EXPECT_LT(longestHold, 5s);
        std::printf("%s: %g rows held, main executor held %lld ms at most\n", c.name.c_str(), held,
                    static_cast<long long>(longestHold.count()));
    }
}

// The red packets over the chat room when the portal lists thousands of live ones, and a packet's
// claims by the thousand: the band holds the few capsules it shows; the packet's sheet holds the
// claims scrolled to, reaches the last one with the wheel, shows a claim of megabytes of text with
// line breaks and markup as text on its two lines, and closes; the window's executor is never held
// for seconds.
TEST_F(RecordListsEndToEnd, RedPacketBandsAndClaimListsOfThousands) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    std::string huge;
    while (huge.size() < 1'000'000) huge += "<b>粗</b>\r\n<img src=x onerror=alert(1)><script>window.bad=1</script>";
    json packets = json::array();
    for (int id = 1; id <= 3000; ++id)
        packets.push_back(FakeLottery::packet(id, "红包 " + std::to_string(id), 10000, 5000, now + 3600000));
    constexpr int claims = 5000;
    json many = FakeLottery::packet(1, "红包 1", 10000, claims, now + 3600000);
    for (int i = 0; i < claims; ++i)
        many["claims"].push_back({{"label", "领取者 " + std::to_string(i)}, {"amount", i + 1}});
    json hostile = FakeLottery::packet(2, "红包 2", 10000, 3, now + 3600000);
    hostile["claims"].push_back({{"label", huge}, {"amount", 5}});
    hostile["claims"].push_back({{"label", "<h1>大标题</h1>"}, {"amount", 7}});
    // The list carries each packet whole, as the portal's list does (a list poll puts the listed
    // packet into an open sheet).
    packets[0] = many;
    packets[1] = hostile;
    portal.on("/api/portal/red-packets", [&](const LoopbackRequest& request) {
        const std::string id = recordListQueryValue(request, "id");
        if (id.empty())
            return FakePortal::json(200, json{{"ok", true}, {"packets", packets}, {"serverTimeMs", now}}.dump());
        return FakePortal::json(200, json{{"ok", true}, {"packet", id == "1" ? many : hostile}}.dump());
    });
    // The handlers read this test's locals: they end before those do.
    const FakePortal::HandlersEnd handlersEnd(portal);
    startApp();
    double band = 0, heldAtFirst = 0, heldHostile = 0;
    std::chrono::milliseconds longestHold{0};
    const std::string failure = browse(phone(), [&](HeadlessChromium& browser) {
        MainExecutorWatch watch;
        tap(browser, "tab.chat");
        see(browser, present("redPacket.band") + "&&" + present("redPacket.capsule.1"), "the band of live packets",
            60s);
        settle(browser);
        band = browser.evaluateNumber(rowsHeld("redPacket.capsule."));
        picture(browser, "records-red-packet-band");

        tap(browser, "redPacket.capsule.1");
        see(browser, present("redPacket.title") + "&&" + present("redPacket.claimRow.0"), "the packet's claims", 60s);
        settle(browser);
        heldAtFirst = browser.evaluateNumber(rowsHeld("redPacket.claimRow."));
        picture(browser, "records-red-packet-claims");
        // The wheel down the sheet to the last claim.
        const std::string last = present("redPacket.claimRow." + std::to_string(claims - 1));
        const Point over = browser.centreOf(control("redPacket.title"));
        for (int turn = 0; turn < 200 && !browser.evaluateBool(last); ++turn) browser.wheel(over, 0, 20000);
        see(browser, last, "the last claim");
        reveal(browser, "redPacket.claimRow." + std::to_string(claims - 1));
        picture(browser, "records-red-packet-claims-end");
        tap(browser, "redPacket.done");
        see(browser, absent("redPacket.title"), "the sheet closed");

        tap(browser, "redPacket.capsule.2");
        see(browser, present("redPacket.claimRow.1") + "&&" + page::pageShows("<h1>大标题</h1>"),
            "the hostile packet's claims", 60s);
        settle(browser);
        heldHostile = browser.evaluateNumber(rowsHeld("redPacket.claimRow."));
        reveal(browser, "redPacket.claimRow.1");
        picture(browser, "records-red-packet-hostile");
        if (browser.evaluateBool("window.bad===1||document.querySelector('#root b,#root img[src=x],#root h1')!==null"))
            throw std::runtime_error("the portal's markup became part of the page");
        if (browser.evaluateNumber(element("redPacket.claimRow.0") + ".getBoundingClientRect().height") > 80)
            throw std::runtime_error("a claim of megabytes of text is more than its two lines");
        tap(browser, "redPacket.done");
        see(browser, absent("redPacket.title"), "the sheet closed");
        longestHold = watch.longest();
    });
    ASSERT_EQ(failure, "");
    EXPECT_LT(band, 60) << "capsules the band holds of 3,000";
    EXPECT_GT(heldAtFirst, 3);
    EXPECT_LT(heldAtFirst, 120) << "claims the sheet holds of 5,000 at first";
    EXPECT_EQ(heldHostile, 2);
    EXPECT_LT(longestHold, 5s);
    std::printf(
        "red packets: %g capsules of 3000 held, %g claims of %d held at first; main executor held %lld ms at most\n",
        band, heldAtFirst, claims, static_cast<long long>(longestHold.count()));
}

// The Texas lobby of a portal that keeps thousands of settled rounds and ranks thousands of
// members: the page holds the few records and board rows on screen, the wheel reaches the board's
// last member, and the window's executor is never held for seconds.
TEST_F(RecordListsEndToEnd, TheTexasRecordsAndBoardOfThousandsBuildWhatIsSeen) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    constexpr int count = 3000;
    json history = json::array();
    for (int round = count; round >= 1; --round)
        history.push_back({{"id", std::to_string(round)},
                           {"title", "德州 #" + std::to_string(round)},
                           {"summary", "阿强赢得 " + std::to_string(round * 10)},
                           {"details", {"阿强 +" + std::to_string(round * 10)}},
                           {"participated", round % 2 == 0}});
    json rows = json::array();
    for (int i = 0; i < count; ++i)
        rows.push_back(
            {{"name", "玩家 " + std::to_string(i + 1)}, {"netAmount", (count - i) * 100}, {"wins", 3}, {"games", 9}});
    const json board = {{"label", "今日"}, {"rows", rows}};
    portal.on("/api/portal/texas", [&](const LoopbackRequest&) {
        json game = {{"limits", {{"minAmount", 100}, {"maxAmount", 5000}}},
                     {"history", history},
                     {"rulesText", "每人两张底牌，五张公牌，比最大的五张组合。"},
                     {"smallBlind", 50},
                     {"bigBlind", 100},
                     {"active", false},
                     {"roundId", 0},
                     {"phase", "等待开局"},
                     {"players", json::array()}};
        return FakePortal::json(200, json{{"ok", true}, {"game", game}}.dump());
    });
    portal.on("/api/portal/texas/leaderboards", [&](const LoopbackRequest&) {
        return FakePortal::json(
            200, json{{"ok", true}, {"leaderboards", {{"texas", {{"today", board}, {"total", board}}}}}}.dump());
    });
    // The handlers read this test's locals: they end before those do.
    const FakePortal::HandlersEnd handlersEnd(portal);
    startApp();
    double records = 0, boardRows = 0;
    std::chrono::milliseconds longestHold{0};
    const std::string failure = browse(phone(), [&](HeadlessChromium& browser) {
        MainExecutorWatch watch;
        tap(browser, "tab.games");
        see(browser, present("texas.lobby.open"), "the games tab", 60s);
        // The lobby's last card, Texas, wheeled up clear of the tab bar.
        const std::string clear = element("texas.lobby.open") + ".getBoundingClientRect().bottom<innerHeight-150";
        for (int turn = 0; turn < 10 && !browser.evaluateBool(clear); ++turn) {
            browser.wheel(browser.centreOf(control("screen.games")), 0, 1500);
            settle(browser);
        }
        tap(browser, "texas.lobby.open");
        see(browser, present("texas.record.3000") + "&&" + present("texas.leaderboard.row.1"), "the Texas lobby", 60s);
        settle(browser);
        records = browser.evaluateNumber(rowsHeld("texas.record."));
        boardRows = browser.evaluateNumber(rowsHeld("texas.leaderboard.row."));
        picture(browser, "records-texas-lobby");
        // The wheel down the page to the board's last member, whose rank of four digits stands on
        // one line beside the member (the height of its row, as soon as it is built).
        const std::string lastRow = element("texas.leaderboard.row." + std::to_string(count));
        const std::string lastHeight = "(()=>{const e=" + lastRow +
                                       ";return e?e.getBoundingClientRect().height:-1;})()";
        const Point over = browser.centreOf(control("texas.record.3000"));
        // Where the page's scroll view under the wheel stands.
        const std::string top = "(document.elementFromPoint(" + std::to_string(over.x) + "," + std::to_string(over.y) +
                                ").closest('.scroll')||{scrollTop:-1}).scrollTop";
        double height = -1;
        for (int turn = 0; turn < 300 && height < 0; ++turn) {
            const double before = browser.evaluateNumber(top);
            browser.wheel(over, 0, 20000);
            height = browser.evaluateNumber(lastHeight);
            // A turn that moved nothing stands at the page's end, where more turns only have the
            // window answer the page again: the last member's row is built once the page asks for
            // it. The next turn once it is, or once the page has moved after all.
            if (height < 0 && browser.evaluateNumber(top) <= before + 1) {
                browser.waitFor(present("texas.leaderboard.row." + std::to_string(count)) + "||" + top + ">" +
                                    std::to_string(before + 1),
                                30s);
                height = browser.evaluateNumber(lastHeight);
            }
        }
        if (height < 0) throw std::runtime_error("the wheel never reached the board's last member");
        if (height > 70) throw std::runtime_error("the last member's row is taller than its two lines");
        picture(browser, "records-texas-board-end");
        tap(browser, "game.back");
        see(browser, absent("game.back"), "the lobby again");
        longestHold = watch.longest();
    });
    ASSERT_EQ(failure, "");
    EXPECT_LT(records, 60) << "records held of 3,000";
    EXPECT_LT(boardRows, 60) << "board rows held of 3,000 at first";
    EXPECT_LT(longestHold, 5s);
    std::printf("texas: %g records and %g board rows of %d held at first; main executor held %lld ms at most\n",
                records, boardRows, count, static_cast<long long>(longestHold.count()));
}

}  // namespace record_lists_end_to_end_tests
