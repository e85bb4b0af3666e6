#pragma once
// WalletLedgerModel: the state behind the ledger screen: the filter the member edits, the rows
// loaded so far (30 a page, by the portal's cursor), the source choices, the matching count, a
// loading flag and the error line. Every page comes from PortalClient::fetchWalletLedger; the
// model never filters rows itself. A first-page load raises the generation, so a page of an older
// filter (or an older first page) that arrives late is dropped. A row already listed is not
// listed again (pages that overlap when rows arrive between them), and a next cursor already asked
// for ends the list: a portal that hands back a cursor it gave before would page in a circle.
//
// A page is read, and merged with the rows before it, on the shared worker pool: a page of
// 100,000 rows costs its executor only the publishing of the list made there. The rows are a
// shared, immutable list (WalletLedgerRows), so a screen's lazy column keeps the list it was built
// from while a newer one is published, and publishing copies no row.
//
// Made by the ledger screen once per presentation and dropped with it; confined to its executor
// (the main one in the app). Its request task holds the model only weakly until it starts.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Combine/Published.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/Foundation/Date.h"
#include "VarnuIOS/model/portal/WalletLedgerFilter.h"
#include "VarnuIOS/model/portal/WalletLedgerRow.h"
#include "VarnuIOS/model/portal/WalletLedgerSource.h"

namespace platform {
class Clock;
class Executor;
}  // namespace platform

namespace varnu {

class PortalClient;

// Which of the filter's two dates a date operation concerns; also the identity of the date sheet.
enum class WalletLedgerDateField { start, end };
std::string_view rawValue(WalletLedgerDateField field);

// The rows listed so far: one shared list that nobody changes once made (a new page makes a new
// one). Reads as a vector of rows; any thread.
class WalletLedgerRows {
public:
    using List = std::vector<WalletLedgerRow>;
    WalletLedgerRows() = default;
    explicit WalletLedgerRows(std::shared_ptr<const List> rows) : rows_(std::move(rows)) {}

    std::size_t size() const { return rows_ ? rows_->size() : 0; }
    bool empty() const { return size() == 0; }
    const WalletLedgerRow& operator[](std::size_t index) const { return (*rows_)[index]; }
    List::const_iterator begin() const { return rows_ ? rows_->begin() : List::const_iterator(); }
    List::const_iterator end() const { return rows_ ? rows_->end() : List::const_iterator(); }
    // The list itself (null while empty): what a lazy column holds on to.
    const std::shared_ptr<const List>& shared() const { return rows_; }

private:
    std::shared_ptr<const List> rows_;
};

class WalletLedgerModel : public std::enable_shared_from_this<WalletLedgerModel> {
public:
    static constexpr int pageSize = 30;
    static constexpr std::string_view notUpdatedMessage = "流水查询服务尚未更新，请稍后重试";
    static constexpr std::string_view beijingTimeZone = "Asia/Shanghai";

    // `executor`: where the model lives (null: the main executor); `clock`: "now" of the date
    // operations (null: the system clock). Requests nothing until reload().
    static std::shared_ptr<WalletLedgerModel> make(std::shared_ptr<PortalClient> client, platform::Executor* executor = nullptr,
                                                   platform::Clock* clock = nullptr);
    ~WalletLedgerModel();

    platform::Published<WalletLedgerFilter> filter{WalletLedgerFilter{"", "all", "", ""}};
    platform::Published<WalletLedgerRows> rows;
    platform::Published<std::vector<WalletLedgerSource>> sources;
    platform::Published<std::int64_t> total{0};
    platform::Published<std::optional<std::string>> nextCursor;
    platform::Published<bool> loading{false};
    platform::Published<std::optional<std::string>> errorMessage;

    // Starts over with the first page of the current filter (cancels a running request). An
    // invalid date range clears the list and requests nothing.
    void reload();
    // Appends the next page; nothing when there is none, a request runs or the range is invalid.
    void loadMore();

    // The Beijing day of the field as its first instant, or now when the day is empty or unreadable.
    platform::Date date(WalletLedgerDateField field) const;
    // Stores the Beijing day of `date` in the field (one change of `filter`).
    void setDate(platform::Date date, WalletLedgerDateField field);
    void clearDate(WalletLedgerDateField field);
    // Both dates to today; the last seven days (today and the six before); the default filter.
    void selectToday();
    void selectLastSevenDays();
    void resetFilter();

    // "yyyy-MM-dd" of the instant in Beijing time (Gregorian, en_US_POSIX); the instant at the
    // start of such a day, or none.
    static std::string dayString(platform::Date date);
    static std::optional<platform::Date> dayStart(std::string_view day);

    platform::Date now() const;
    std::uint64_t generation() const { return generation_; }

private:
    WalletLedgerModel(std::shared_ptr<PortalClient> client, platform::Executor* executor, platform::Clock* clock);
    void start(WalletLedgerFilter copy, std::optional<std::string> cursor, std::uint64_t generation, bool replacing);
    static platform::Task<void> fetchPage(std::weak_ptr<WalletLedgerModel> weak, WalletLedgerFilter filter,
                                          std::optional<std::string> cursor, std::uint64_t generation, bool replacing);
    // A page read and merged on the worker pool.
    struct PreparedPage;
    static platform::Task<PreparedPage> preparePage(std::shared_ptr<PortalClient> client, WalletLedgerFilter filter,
                                                    std::optional<std::string> cursor, WalletLedgerRows before);

    std::shared_ptr<PortalClient> client_;
    platform::Executor* executor_;
    platform::Clock* clock_;
    platform::TaskHandle<void> requestTask_;
    std::uint64_t generation_ = 0;
    // The cursors asked for since the first page of the current generation.
    std::set<std::string> askedCursors_;
};

}  // namespace varnu
