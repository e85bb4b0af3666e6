/*
 * Answers the scratch-card route from one JSON card kept in memory, under a mutex that the test's
 * settings also take. A POST is logged, may be failed on demand, and otherwise changes the card; a
 * request that is not refused gets the card as it now stands, whatever its method. The idle end
 * has no timer: it is worked out from the clock when the next request arrives.
 */
#include "tests/support/portal/FakeScratch.h"

#include <chrono>
#include <string>

namespace varnu::testing {

using nlohmann::json;

FakeScratch::FakeScratch(FakePortal& portal, platform::Clock& clock) : portal_(portal), clock_(clock) {
    SessionGate::on(portal, session_, "/api/portal/scratch",
                    [this](const LoopbackRequest& request) { return answer(request); });
}

// endHandlers drops the handlers of the whole portal, so the portal must outlive this object, and
// other fakes on it stop answering too.
FakeScratch::~FakeScratch() { portal_.endHandlers(); }

std::vector<json> FakeScratch::actions() const {
    std::lock_guard lock(mutex_);
    return actions_;
}

void FakeScratch::setEndsIdleCards(bool ends) {
    std::lock_guard lock(mutex_);
    endsIdleCards_ = ends;
}

void FakeScratch::payFrom(FakePurse purse) {
    std::lock_guard lock(mutex_);
    purse_ = std::move(purse);
}

void FakeScratch::failNextActions(int count, bool carriedOut) {
    std::lock_guard lock(mutex_);
    failing_ = count;
    failingCarriedOut_ = carriedOut;
}

LoopbackResponse FakeScratch::answer(const LoopbackRequest& request) {
    std::lock_guard lock(mutex_);
    // Started at 1000 ms, a card has expiresAt 31000: a request at 31000 still finds it open, one
    // at 31001 finds it abandoned.
    if (endsIdleCards_ && card_.is_object() && card_["status"] == "open" && nowMs() > card_["expiresAt"].get<double>())
        card_["status"] = "abandoned";
    bool fails = false;
    if (request.method == "POST") {
        json body = json::parse(request.body, nullptr, false);
        actions_.push_back(body);
        const std::string action = body.value("action", "");
        fails = failing_ > 0;
        if (fails) --failing_;
        if (fails && !failingCarriedOut_) {
            // Refused: the card stays as it was.
        } else if (action == "start") {
            card_ =
                json{{"id", ++lastCard_}, {"status", "open"}, {"expiresAt", nowMs() + 30000}, {"cells", json::array()}};
            for (int p = 1; p <= 9; ++p) card_["cells"].push_back({{"position", p}, {"opened", false}});
        } else if ((action == "reveal" || action == "all") && endsIdleCards_ &&
                   (!card_.is_object() || card_["status"] != "open")) {
            // Too late: the card ended while it lay idle.
        } else if (action == "reveal" || action == "all") {
            // The sums are made before a cell changes, so a refusal by the purse leaves the card
            // untouched. Cells already open add nothing, which makes a repeated reveal free.
            std::int64_t cost = 0, prizes = 0;
            for (const auto& cell : card_["cells"]) {
                const int p = cell["position"].get<int>();
                if (!cell["opened"].get<bool>() && (action == "all" || p == body.value("position", 0))) {
                    cost += 100;
                    prizes += 20 * p;
                }
            }
            // The balance must cover the full cost before prizes count: "all" on a new card costs
            // 900 and pays 900, so it moves 0 yet needs 900 in the purse.
            if (purse_.move && cost > 0 && (purse_.balance() < cost || !purse_.move(prizes - cost)))
                return FakePortal::failure(400, "银元不足", "insufficient_balance");
            if (endsIdleCards_) card_["expiresAt"] = nowMs() + 30000;
            for (auto& cell : card_["cells"]) {
                const int p = cell["position"].get<int>();
                if (action == "all" || p == body.value("position", 0)) {
                    cell["opened"] = true;
                    cell["prize"] = 20 * p;
                    cell["net"] = 20 * p - 100;
                }
            }
            // Holds true while a cell is still unopened; the card is completed once none is.
            bool closed = false;
            for (const auto& cell : card_["cells"]) closed = closed || !cell["opened"].get<bool>();
            if (!closed) card_["status"] = "completed";
        } else if (action == "abandon") {
            card_["status"] = "abandoned";
        }
    }
    // Checked after the card changed, so a failure that was carried out shows its effect in the
    // next answer.
    if (fails) return FakePortal::failure(500, "刮奖服务繁忙");
    json scratch = {{"cost", 100}, {"idleSeconds", 30}};
    scratch["card"] = card_.is_null() ? json(nullptr) : card_;
    return FakePortal::json(200, json{{"ok", true}, {"scratch", scratch}}.dump());
}

double FakeScratch::nowMs() const {
    return static_cast<double>(
        std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now().time_since_epoch()).count());
}

}  // namespace varnu::testing
