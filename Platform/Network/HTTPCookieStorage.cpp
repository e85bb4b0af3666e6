/*
 * Keeps the cookie entries in one vector in storing order, guarded by a mutex that every method
 * reading or changing them takes. A cookie enters through setCookie, which replaces, adds or
 * deletes by identity, and leaves as a copy through the two cookies() reads. Expiry is checked on
 * storing and again on reading, so an entry that ages out stays in the vector but is not returned.
 */
#include "Platform/Network/HTTPCookieStorage.h"

#include <algorithm>

namespace platform {
namespace {

bool sameIdentity(const HTTPCookie& a, const HTTPCookie& b) {
    return a.name == b.name && a.domain == b.domain && a.path == b.path;
}

}  // namespace

HTTPCookieStorage::HTTPCookieStorage(Now now) : now_(std::move(now)) {}

std::shared_ptr<HTTPCookieStorage> HTTPCookieStorage::shared() {
    static auto storage = std::make_shared<HTTPCookieStorage>();
    return storage;
}

HTTPCookie::Date HTTPCookieStorage::now() const { return now_ ? now_() : std::chrono::system_clock::now(); }

void HTTPCookieStorage::setCookie(const HTTPCookie& cookie) {
    // The clock is read before locking, so a caller's clock function never runs while the mutex is
    // held.
    const auto t = now();
    std::lock_guard lock(mutex_);
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return sameIdentity(e.cookie, cookie); });
    if (cookie.isExpired(t)) {
        if (it != entries_.end()) entries_.erase(it);
        return;
    }
    if (it != entries_.end()) {
        it->cookie = cookie;  // keeps its creation time, as RFC 6265 5.3 step 11 says
    } else {
        entries_.push_back(Entry{cookie, t, counter_++});
    }
}

// Locks once per cookie, so another thread can see part of the batch; for duplicates the last one
// wins.
void HTTPCookieStorage::setCookies(const std::vector<HTTPCookie>& cookies) {
    for (const auto& c : cookies) setCookie(c);
}

void HTTPCookieStorage::deleteCookie(const HTTPCookie& cookie) {
    std::lock_guard lock(mutex_);
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return sameIdentity(e.cookie, cookie); }),
                   entries_.end());
}

void HTTPCookieStorage::removeAll() {
    std::lock_guard lock(mutex_);
    entries_.clear();
}

std::vector<HTTPCookie> HTTPCookieStorage::cookies() const {
    const auto t = now();
    std::lock_guard lock(mutex_);
    std::vector<HTTPCookie> out;
    for (const auto& e : entries_) {
        if (!e.cookie.isExpired(t)) out.push_back(e.cookie);
    }
    return out;
}

std::vector<HTTPCookie> HTTPCookieStorage::cookies(std::string_view url) const {
    const auto t = now();
    std::vector<Entry> picked;
    {
        std::lock_guard lock(mutex_);
        for (const auto& e : entries_) {
            if (!e.cookie.isExpired(t) && e.cookie.matches(url)) picked.push_back(e);
        }
    }
    // "/docs" (5 characters) goes before "/" (1). Equal lengths fall back to creation time, then
    // to the counter, which separates cookies stored at the same clock reading.
    std::stable_sort(picked.begin(), picked.end(), [](const Entry& a, const Entry& b) {
        if (a.cookie.path.size() != b.cookie.path.size()) return a.cookie.path.size() > b.cookie.path.size();
        if (a.created != b.created) return a.created < b.created;
        return a.order < b.order;
    });
    std::vector<HTTPCookie> out;
    for (auto& e : picked) out.push_back(std::move(e.cookie));
    return out;
}

}  // namespace platform
