/*
 * Classifies a stored failure by rethrowing it and catching it by type, so each predicate needs a
 * non-null exception pointer.
 */
#include "VarnuIOS/emby/library/private/CatalogFailures.h"

#include "VarnuIOS/model/emby/ZeroRerid.h"
#include "VarnuIOS/portal/PortalError.h"

namespace varnu::catalog_failures {

std::optional<int> portalStatus(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const PortalError& e) {
        // A portal error that is no server answer falls through to the empty result.
        if (e.isServer()) return e.statusCode();
    } catch (...) {
    }
    return std::nullopt;
}

bool isPortalRefusal(const std::exception_ptr& error) {
    const auto status = portalStatus(error);
    // An empty status equals neither number, so failures without a portal answer are no refusal.
    return status == 401 || status == 403;
}

bool isEmbyRefusal(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const ZeroRerid& e) {
        return e.kind() == ZeroRerid::Kind::authorization;
    } catch (...) {
        return false;
    }
}

bool isCatalogRefusal(const std::exception_ptr& error) { return isPortalRefusal(error) || isEmbyRefusal(error); }

// The handle is taken by value so that the coroutine owns it while suspended.
platform::Task<bool> valueOrFalse(platform::TaskHandle<bool> run) {
    try {
        co_return co_await run.value();
    } catch (...) {
        co_return false;
    }
}

}  // namespace varnu::catalog_failures
