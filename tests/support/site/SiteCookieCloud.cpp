/*
 * Answers the site-cookie calls of a FakePortal from one copy held in memory. The constructor
 * registers two handlers, and the test reads or changes the same state through the setters and
 * copy(). Handlers and test may run on different threads, so mutex_ guards each access.
 */
#include "tests/support/site/SiteCookieCloud.h"

#include <nlohmann/json.hpp>

namespace varnu::testing {

// The handlers capture this, so the object must outlive any request the portal can still pass to
// them.
SiteCookieCloud::SiteCookieCloud(FakePortal& portal) {
    portal.on("/api/portal/site-cookie/backup", [this](const LoopbackRequest& request) {
        std::lock_guard lock(mutex_);
        // Checked first, so a failed call neither changes the copy nor uses up a stamp.
        if (failing_) return FakePortal::failure(503, "门户暂不可用");
        // With exceptions off, malformed JSON gives a discarded value, which is_object() rejects,
        // so it ends in the 400.
        const auto body = nlohmann::json::parse(request.body, nullptr, false);
        if (!body.is_object() || !body.contains("cookie") || !body["cookie"].is_string())
            return FakePortal::failure(400, "bad request");
        const std::int64_t stamp = nextStamp_++;
        copy_ = {true, body["cookie"].get<std::string>(), stamp};
        return FakePortal::json(200, "{\"ok\":true,\"updatedAtMs\":" + std::to_string(stamp) + "}");
    });
    portal.on("/api/portal/site-cookie", [this](const LoopbackRequest& request) {
        std::lock_guard lock(mutex_);
        if (failing_) return FakePortal::failure(503, "门户暂不可用");
        if (request.method == "DELETE") {
            // A delete takes a stamp too: a backup at 9000 is followed by a delete at 9001.
            const std::int64_t stamp = nextStamp_++;
            copy_ = {false, "", stamp};
            return FakePortal::json(200, "{\"ok\":true,\"updatedAtMs\":" + std::to_string(stamp) + "}");
        }
        return FakePortal::json(200, nlohmann::json{{"ok", true},
                                                    {"hasCookie", copy_.hasCookie},
                                                    {"cookie", copy_.cookie},
                                                    {"updatedAtMs", copy_.updatedAtMs}}
                                         .dump());
    });
}

SiteCookieCloud::Copy SiteCookieCloud::copy() const {
    std::lock_guard lock(mutex_);
    return copy_;
}
void SiteCookieCloud::set(Copy copy) {
    std::lock_guard lock(mutex_);
    copy_ = std::move(copy);
}
void SiteCookieCloud::setFailing(bool failing) {
    std::lock_guard lock(mutex_);
    failing_ = failing;
}
void SiteCookieCloud::setNextStamp(std::int64_t stamp) {
    std::lock_guard lock(mutex_);
    nextStamp_ = stamp;
}

}  // namespace varnu::testing
