// SiteResourceModel: the site cookie's import, clearing and reconciliation with its cloud copy.
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Text.h"
#include "VarnuIOS/site/SiteCookieSync.h"
#include "VarnuIOS/site/SiteResourceModel.h"

namespace varnu {

using platform::Task;

Task<bool> SiteResourceModel::importCookie(std::string pasted) {
    std::string cookie = platform::trimmingWhitespaceAndNewlines(pasted);
    if (cookie.empty()) {
        errorMessage = std::string(emptyCookieMessage);
        co_return false;
    }
    if (importingCookie_) co_return false;
    auto self = shared_from_this();
    importingCookie_ = true;
    struct ImportEnds {
        SiteResourceModel* model;
        ~ImportEnds() { model->importingCookie_ = false; }
    };
    const ImportEnds importEnds{this};
    busy = true;
    errorMessage = std::nullopt;

    std::exception_ptr failure;
    try {
        co_await client_->validateCookie(cookie);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        try {
            co_await cookieSync_->importCookie(cookie);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (failure) {
        errorMessage = platform::localizedDescription(failure);
        busy = false;
        co_return false;
    }

    // A page of the old cookie still on its way is neither shown nor cached.
    supersedeListRequest();
    busy = true;
    cache_.clear();
    sessionAvailable = true;
    co_await loadList(std::nullopt, true);
    cookieSyncMessage = std::string("已同步到门户云端");
    noticeMessage = std::string("VARNU Cookie 已导入并同步");
    busy = false;
    co_return true;
}

Task<void> SiteResourceModel::clearCookie() {
    auto self = shared_from_this();
    std::exception_ptr failure;
    try {
        co_await cookieSync_->clearCookie();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // The device copy is gone all the same; the cloud copy is tried again at the next sync.
        cookieSyncMessage = std::string("本机已清除，云端将在下次登录后重试");
        errorMessage = platform::localizedDescription(failure);
    } else {
        cookieSyncMessage = std::string("本机与云端均已清除");
    }
    // A page still on its way belongs to the cookie that is gone: neither shown nor cached.
    supersedeListRequest();
    sessionAvailable = false;
    items = std::vector<SiteTorrent>();
    categories = std::vector<SiteResourceCategory>();
    detail = std::nullopt;
    page = 1;
    cache_.clear();
}

Task<void> SiteResourceModel::forgetMember() {
    auto self = shared_from_this();
    // A page of the member's still on its way is neither shown nor cached.
    supersedeListRequest();
    listRequestID_ = platform::UUID();
    detailRequestID_ = platform::UUID();
    sessionAvailable = false;
    items = std::vector<SiteTorrent>();
    categories = std::vector<SiteResourceCategory>();
    detail = std::nullopt;
    page = 1;
    hasNextPage = false;
    query = std::string();
    selectedCategoryID = 0;
    selectedTorrentIDs = std::set<std::int64_t>();
    selectionMode = false;
    errorMessage = std::nullopt;
    listError = std::nullopt;
    noticeMessage = std::nullopt;
    cookieSyncMessage = std::string("尚未同步");
    cache_.clear();
    co_await client_->forgetCookie();
}

Task<void> SiteResourceModel::syncCookieWithCloud() {
    auto self = shared_from_this();
    const SiteCookieSyncOutcome outcome = co_await cookieSync_->reconcile();
    sessionAvailable = outcome.sessionAvailable;
    if (outcome.message) {
        // The outcome's message is a failure (the portal could not be asked, the cookie could not
        // be stored or checked): the line must not call the sync finished.
        cookieSyncMessage = "同步未完成（" + *outcome.message + "）";
    } else if (outcome.changed) {
        cookieSyncMessage = std::string(outcome.sessionAvailable ? "已从云端恢复" : "已同步云端清除状态");
    } else {
        cookieSyncMessage = std::string(outcome.sessionAvailable ? "本机与云端已同步" : "云端没有站点 Cookie");
    }
    if (outcome.sessionAvailable && items.get().empty()) co_await loadList(std::nullopt, true);
}

}  // namespace varnu
