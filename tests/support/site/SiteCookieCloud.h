#pragma once
// The portal's cloud copy of the site cookie, served by a FakePortal for the resources suites:
// "/api/portal/site-cookie/backup" keeps the posted cookie, "/api/portal/site-cookie" answers it
// (GET) or deletes it (DELETE), each stamped with the next time. failing() makes every call a 503.
#include <cstdint>
#include <mutex>
#include <string>

#include "tests/support/portal/FakePortal.h"

namespace varnu::testing {

class SiteCookieCloud {
public:
    explicit SiteCookieCloud(FakePortal& portal);

    struct Copy {
        bool hasCookie = false;
        std::string cookie;
        std::int64_t updatedAtMs = 0;
    };
    Copy copy() const;
    void set(Copy copy);
    void setFailing(bool failing);
    void setNextStamp(std::int64_t stamp);

private:
    mutable std::mutex mutex_;
    Copy copy_;
    std::int64_t nextStamp_ = 9000;
    bool failing_ = false;
};

}  // namespace varnu::testing
