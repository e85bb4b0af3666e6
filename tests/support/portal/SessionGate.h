#pragma once
// The member's session as a fake's routes see it: while the predicate answers false the portal has
// forgotten the session (signed out elsewhere) and a route behind the gate answers 401
// {"error": "请先使用 Varnu UID 登录", "code": "portal_auth_required"}, as the portal's session does.
// Unset (the default) the session never ends, so a suite that never sets it sees nothing change.
// Held by shared pointer: the routes keep it while a call runs, after the fake has let it go.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "tests/support/portal/FakePortal.h"

namespace varnu::testing {

class SessionGate {
public:
    void setAlive(std::function<bool()> alive) {
        std::lock_guard lock(mutex_);
        alive_ = std::move(alive);
    }
    bool alive() const {
        std::function<bool()> alive;
        {
            std::lock_guard lock(mutex_);
            alive = alive_;
        }
        // Asked outside the lock: the answer may take the caller's own lock.
        return !alive || alive();
    }
    // `handler` behind the gate.
    static FakePortal::Handler guard(std::shared_ptr<const SessionGate> gate, FakePortal::Handler handler) {
        return [gate = std::move(gate), handler = std::move(handler)](const LoopbackRequest& request) {
            if (!gate->alive()) return FakePortal::failure(401, "请先使用 Varnu UID 登录", "portal_auth_required");
            return handler(request);
        };
    }
    // Sets `handler` for `path` behind the gate.
    static void on(FakePortal& portal, const std::shared_ptr<const SessionGate>& gate, const std::string& path,
                   FakePortal::Handler handler) {
        portal.on(path, guard(gate, std::move(handler)));
    }

private:
    mutable std::mutex mutex_;
    std::function<bool()> alive_;
};

}  // namespace varnu::testing
