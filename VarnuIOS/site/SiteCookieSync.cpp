/*
 * Moves the site cookie between the device and the portal and decides which copy survives. Each
 * public operation first hops to the object's executor, then awaits the two clients one after the
 * other. Reconciliation reads both sides, lets cloudWins choose, and passes the surviving cookie
 * to validate, which clears both copies when the site refuses it. Device copies are stamped with
 * the portal's time wherever one is known, so that later comparisons use one clock.
 */
#include "VarnuIOS/site/SiteCookieSync.h"

#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Text.h"
#include "VarnuIOS/portal/PortalClient.h"
#include "VarnuIOS/site/SiteResourceClient.h"
#include "VarnuIOS/site/SiteResourceError.h"

namespace varnu {

using namespace platform;

namespace {

// The text to show for a failure; none for a cancellation.
std::optional<std::string> messageOf(const std::exception_ptr& error) {
    std::string text = platform::localizedDescription(error);
    if (text.empty()) return std::nullopt;
    return text;
}

// Decides whether validate deletes the cookie. Apart from invalidResponse, each kind of
// SiteResourceError counts as a refusal, so a kind added later would too; other exceptions, such
// as a failed connection, leave the cookie alone.
bool isRefusedCookie(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const SiteResourceError& siteError) {
        return siteError.kind() != SiteResourceError::Kind::invalidResponse;
    } catch (...) {
        return false;
    }
}

}  // namespace

SiteCookieSync::SiteCookieSync(std::shared_ptr<SiteResourceClient> siteClient,
                               std::shared_ptr<PortalClient> portalClient)
    : siteClient_(std::move(siteClient)), portalClient_(std::move(portalClient)) {}

bool SiteCookieSync::cloudWins(std::string_view local, std::int64_t localUpdatedAt, const SiteCookieCloudCopy& cloud) {
    if (localUpdatedAt < cloud.updatedAtMs) return true;
    if (localUpdatedAt > cloud.updatedAtMs) return false;
    // On equal times any difference in presence or text goes to the cloud. The same text at the
    // same time returns false, which is the settled state.
    return (cloud.hasCookie && local.empty()) || (!cloud.hasCookie && !local.empty()) || cloud.cookie != local;
}

Task<void> SiteCookieSync::importCookie(std::string cookie) {
    co_await resumeOn(executor_);
    if (!SiteResourceClient::isSendableCookie(cookie)) throw SiteResourceError::invalidCookie();
    // The upload comes first because its result is the stamp for the device copy, and a failed
    // upload leaves the device untouched.
    const std::int64_t updatedAt = co_await portalClient_->backupSiteCookie(cookie);
    co_await siteClient_->saveCookie(cookie, updatedAt);
}

Task<void> SiteCookieSync::clearCookie() {
    co_await resumeOn(executor_);
    co_await clearBoth();
}

// Expects to be called on the executor already. The portal's failure is kept in a variable because
// C++ does not allow co_await inside a catch block; a failure of the device clear would be thrown
// in its place.
Task<void> SiteCookieSync::clearBoth() {
    std::optional<std::int64_t> deletedAt;
    std::exception_ptr failure;
    try {
        deletedAt = co_await portalClient_->deleteSiteCookie();
    } catch (...) {
        failure = std::current_exception();
    }
    // The device copy goes in every case: stamped with the portal's time, or now.
    co_await siteClient_->clearCookie(deletedAt);
    if (failure) std::rethrow_exception(failure);
}

Task<void> SiteCookieSync::backupLocal() {
    co_await resumeOn(executor_);
    const std::string stored = co_await siteClient_->storedCookie();
    // An empty device copy is not taken as a deletion: the cloud copy stays as it is.
    if (stored.empty()) co_return;
    const std::int64_t updatedAt = co_await portalClient_->backupSiteCookie(stored);
    co_await siteClient_->saveCookie(stored, updatedAt);
}

Task<SiteCookieSyncOutcome> SiteCookieSync::validate(std::string cookie, bool changed,
                                                     std::optional<std::string> message) {
    co_await resumeOn(executor_);
    // The caller's message survives only for an empty or an accepted cookie; a refusal or an
    // unreachable site puts its own text in its place.
    SiteCookieSyncOutcome outcome{false, changed, message};
    if (cookie.empty()) co_return outcome;
    std::exception_ptr failure;
    try {
        co_await siteClient_->validateCookie(cookie);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        outcome.sessionAvailable = true;
        co_return outcome;
    }
    if (isRefusedCookie(failure)) {
        // The site refuses it (or it cannot even be sent): gone everywhere.
        bool cleared = true;
        try {
            co_await clearBoth();
        } catch (...) {
            cleared = false;
        }
        // The caught failure may come from the portal or from the device, so the device copy is
        // cleared once more, stamped now.
        if (!cleared) co_await siteClient_->clearCookie(std::nullopt);
        co_return SiteCookieSyncOutcome{false, true, std::string(expiredMessage)};
    }
    // The site could not be asked: the cookie stays and still counts as usable.
    co_return SiteCookieSyncOutcome{true, changed, messageOf(failure)};
}

Task<SiteCookieSyncOutcome> SiteCookieSync::reconcile() {
    co_await resumeOn(executor_);
    const std::string local = co_await siteClient_->storedCookie();
    const std::int64_t localUpdatedAt = co_await siteClient_->cookieUpdatedAt();

    std::optional<SiteCookieCloudCopy> cloud;
    std::exception_ptr fetchFailure;
    try {
        cloud = co_await portalClient_->fetchSiteCookie();
    } catch (...) {
        fetchFailure = std::current_exception();
    }
    // Without a cloud copy there is nothing to compare, so the device cookie is checked alone, and
    // the fetch failure is still reported if the site accepts it.
    if (!cloud) co_return co_await validate(local, false, messageOf(fetchFailure));

    // With the device at 1000 and a different cloud cookie at 2000, the cloud text is saved with
    // stamp 2000 and then checked. Using the cloud's stamp makes the next run compare 2000 with
    // 2000 instead of seeing a new change.
    if (cloudWins(local, localUpdatedAt, *cloud)) {
        if (cloud->hasCookie && !cloud->cookie.empty()) {
            // Restore the cloud copy, stamped with its own time.
            std::exception_ptr writeFailure;
            try {
                co_await siteClient_->saveCookie(cloud->cookie, cloud->updatedAtMs);
            } catch (...) {
                writeFailure = std::current_exception();
            }
            if (writeFailure) co_return SiteCookieSyncOutcome{!local.empty(), false, messageOf(writeFailure)};
            co_return co_await validate(trimmingWhitespaceAndNewlines(cloud->cookie), cloud->cookie != local,
                                        std::nullopt);
        }
        // The cloud side won without a cookie, so its deletion is repeated here; changed is true
        // only if the device held something to remove.
        co_await siteClient_->clearCookie(cloud->updatedAtMs);
        co_return SiteCookieSyncOutcome{false, !local.empty(), std::nullopt};
    }

    if (local.empty()) {
        // Cleared on the device after the cloud copy was written: the cloud copy goes too.
        if (cloud->updatedAtMs < localUpdatedAt) {
            try {
                co_await clearBoth();
            } catch (...) {
                // The next reconciliation tries again.
            }
        }
        co_return SiteCookieSyncOutcome{false, false, std::nullopt};
    }

    // The check comes before the upload, so a refused cookie is not backed up. An unreachable site
    // still counts as a session, and the backup goes ahead.
    SiteCookieSyncOutcome checked = co_await validate(local, false, std::nullopt);
    if (!checked.sessionAvailable) co_return checked;
    // Since the cloud lost, only a tie can meet the time test here: equal times with a cookie skip
    // the upload, while cloud 1000 against device 2000 uploads. backupLocal reads the stored
    // cookie again, so it sends what the device holds by then.
    if (!(cloud->updatedAtMs >= localUpdatedAt && cloud->hasCookie)) {
        try {
            co_await backupLocal();
        } catch (...) {
            // The next reconciliation uploads it again.
        }
    }
    co_return SiteCookieSyncOutcome{true, checked.changed, checked.message};
}

}  // namespace varnu
