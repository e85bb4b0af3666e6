#include "VarnuIOS/account/wallet/WalletLedgerModel.h"

#include <string_view>
#include <unordered_set>
#include <utility>

#include "Platform/Concurrency/Job.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/SystemClock.h"
#include "Platform/Concurrency/ThreadPool.h"
#include "Platform/Foundation/DateFormatter.h"
#include "Platform/Foundation/Error.h"
#include "VarnuIOS/model/portal/WalletLedgerPage.h"
#include "VarnuIOS/portal/PortalClient.h"
#include "VarnuIOS/portal/PortalError.h"

namespace varnu {

using platform::Task;

std::string_view rawValue(WalletLedgerDateField field) { return field == WalletLedgerDateField::start ? "start" : "end"; }

namespace {

// The day formatter of the filter: Gregorian days in Beijing time, fixed digits.
const platform::DateFormatter& dayFormatter() {
    static const platform::DateFormatter formatter = [] {
        platform::DateFormatter f("yyyy-MM-dd", std::string(WalletLedgerModel::beijingTimeZone));
        f.setLocale("en_US_POSIX");
        return f;
    }();
    return formatter;
}

constexpr double secondsPerDay = 86400;

// A list of rows dropped by the last one holding it (a reload, the screen's next body): a long one
// is freed on the worker pool, so that dropping a page of 100,000 rows does not hold the executor.
void releaseRows(const std::vector<WalletLedgerRow>* rows) {
    constexpr std::size_t freedInPlace = 1000;
    if (rows->size() < freedInPlace) {
        delete rows;
        return;
    }
    platform::sharedPool().enqueue(platform::Job([rows] { delete rows; }));
}

}  // namespace

std::shared_ptr<WalletLedgerModel> WalletLedgerModel::make(std::shared_ptr<PortalClient> client, platform::Executor* executor,
                                                           platform::Clock* clock) {
    return std::shared_ptr<WalletLedgerModel>(new WalletLedgerModel(std::move(client), executor, clock));
}

WalletLedgerModel::WalletLedgerModel(std::shared_ptr<PortalClient> client, platform::Executor* executor, platform::Clock* clock)
    : client_(std::move(client)),
      executor_(executor ? executor : &platform::mainExecutor()),
      clock_(clock ? clock : &platform::systemClock()) {}

WalletLedgerModel::~WalletLedgerModel() { requestTask_.cancel(); }

void WalletLedgerModel::reload() {
    requestTask_.cancel();
    const std::uint64_t generation = ++generation_;
    WalletLedgerFilter copy = filter.get();
    rows = WalletLedgerRows{};
    total = 0;
    nextCursor = std::nullopt;
    errorMessage = std::nullopt;
    loading = false;
    askedCursors_.clear();
    if (!copy.hasValidDateRange()) return;  // the screen shows its own hint
    loading = true;
    start(std::move(copy), std::nullopt, generation, true);
}

void WalletLedgerModel::loadMore() {
    if (loading.get()) return;
    const auto cursor = nextCursor.get();
    if (!cursor) return;
    if (!filter.get().hasValidDateRange()) return;
    loading = true;
    askedCursors_.insert(*cursor);
    start(filter.get(), cursor, generation_, false);
}

void WalletLedgerModel::start(WalletLedgerFilter copy, std::optional<std::string> cursor, std::uint64_t generation, bool replacing) {
    requestTask_ = platform::spawn(*executor_, fetchPage(weak_from_this(), std::move(copy), std::move(cursor), generation, replacing));
}

struct WalletLedgerModel::PreparedPage {
    WalletLedgerPage page;  // its rows are in `rows`
    WalletLedgerRows rows;
};

Task<WalletLedgerModel::PreparedPage> WalletLedgerModel::preparePage(std::shared_ptr<PortalClient> client,
                                                                     WalletLedgerFilter filter,
                                                                     std::optional<std::string> cursor,
                                                                     WalletLedgerRows before) {
    // The reply's rows are read (and its document dropped) here too: the request continues on the
    // task's executor once the client has the reply.
    co_await platform::resumeOn(platform::sharedPool());
    PreparedPage prepared;
    prepared.page = co_await client->fetchWalletLedger(std::move(filter), std::move(cursor));
    std::vector<WalletLedgerRow>& fresh = prepared.page.rows;
    auto merged = std::make_unique<std::vector<WalletLedgerRow>>();
    // Room for every row at once: the ids seen point into the rows, which then never move.
    merged->reserve(before.size() + fresh.size());
    std::unordered_set<std::string_view> seen;
    seen.reserve(merged->capacity());
    for (const auto& row : before) {
        merged->push_back(row);
        seen.insert(merged->back().id);
    }
    for (auto& row : fresh) {
        if (seen.contains(row.id)) continue;
        merged->push_back(std::move(row));
        seen.insert(merged->back().id);
    }
    fresh.clear();
    prepared.rows = WalletLedgerRows(
        std::shared_ptr<const std::vector<WalletLedgerRow>>(merged.release(), releaseRows));
    co_return prepared;
}

Task<void> WalletLedgerModel::fetchPage(std::weak_ptr<WalletLedgerModel> weak, WalletLedgerFilter filter,
                                        std::optional<std::string> cursor, std::uint64_t generation, bool replacing) {
    // Started after the screen went away: nothing to do. Once started, the fetch keeps the model.
    auto self = weak.lock();
    if (!self) co_return;
    std::exception_ptr failure;
    std::optional<PreparedPage> prepared;
    // A first page replaces the list; a next one follows the rows listed.
    WalletLedgerRows before = replacing ? WalletLedgerRows() : self->rows.get();
    try {
        prepared = co_await preparePage(self->client_, std::move(filter), std::move(cursor), std::move(before));
    } catch (...) {
        failure = std::current_exception();
    }
    if (self->generation_ != generation) co_return;  // a newer request owns the state
    if (prepared) {
        WalletLedgerPage* page = &prepared->page;
        self->rows = std::move(prepared->rows);
        if (replacing || self->sources.get().empty()) self->sources = std::move(page->sources);
        self->total = page->total;
        // A cursor asked for before would bring back pages already listed, round and round.
        if (page->nextCursor && self->askedCursors_.contains(*page->nextCursor)) page->nextCursor.reset();
        self->nextCursor = page->nextCursor;
    } else if (!(platform::isCancelled() || PortalClient::isCancellation(failure))) {
        std::string text;
        try {
            std::rethrow_exception(failure);
        } catch (const PortalError& error) {
            text = error.isServer() && error.statusCode() == 404 ? std::string(notUpdatedMessage) : error.localizedDescription();
        } catch (...) {
            text = platform::localizedDescription(failure);
        }
        self->errorMessage = std::move(text);
    }
    self->loading = false;
    self->requestTask_ = {};
}

platform::Date WalletLedgerModel::now() const { return platform::Date::fromSystemClock(clock_->now()); }

std::string WalletLedgerModel::dayString(platform::Date date) { return dayFormatter().string(date); }

std::optional<platform::Date> WalletLedgerModel::dayStart(std::string_view day) { return dayFormatter().date(day); }

platform::Date WalletLedgerModel::date(WalletLedgerDateField field) const {
    const std::string& day = field == WalletLedgerDateField::start ? filter.get().startDate : filter.get().endDate;
    if (day.empty()) return now();
    return dayStart(day).value_or(now());
}

void WalletLedgerModel::setDate(platform::Date date, WalletLedgerDateField field) {
    const std::string day = dayString(date);
    filter.modify([&](WalletLedgerFilter& f) { (field == WalletLedgerDateField::start ? f.startDate : f.endDate) = day; });
}

void WalletLedgerModel::clearDate(WalletLedgerDateField field) {
    filter.modify([&](WalletLedgerFilter& f) { (field == WalletLedgerDateField::start ? f.startDate : f.endDate).clear(); });
}

void WalletLedgerModel::selectToday() {
    const std::string today = dayString(now());
    filter.modify([&](WalletLedgerFilter& f) { f.startDate = f.endDate = today; });
}

void WalletLedgerModel::selectLastSevenDays() {
    // Six days back on the calendar of Beijing (no daylight saving there: days are 86,400 s).
    const platform::Date current = now();
    const std::string today = dayString(current);
    const std::string first = dayString(current.addingTimeInterval(-6 * secondsPerDay));
    filter.modify([&](WalletLedgerFilter& f) {
        f.startDate = first.empty() ? today : first;
        f.endDate = today;
    });
}

void WalletLedgerModel::resetFilter() { filter = WalletLedgerFilter{"", "all", "", ""}; }

}  // namespace varnu
