#pragma once
// HTTPCookieStorage: the cookie jar. Keeps one cookie per (name, domain, path), drops expired
// ones, answers which cookies go with a request URL in RFC 6265 order (longer paths first, then
// older cookies first). Thread-safe; shared by sessions and clients through std::shared_ptr.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "Platform/Network/HTTPCookie.h"

namespace platform {

class HTTPCookieStorage {
public:
    using Now = std::function<HTTPCookie::Date()>;

    // `now`: the wall clock used for expiry (tests pass a fixed one).
    explicit HTTPCookieStorage(Now now = {});

    // The process-wide storage.
    static std::shared_ptr<HTTPCookieStorage> shared();

    // Stores or replaces the cookie with the same name, domain and path; an expired cookie
    // deletes that cookie instead.
    void setCookie(const HTTPCookie& cookie);
    void setCookies(const std::vector<HTTPCookie>& cookies);
    void deleteCookie(const HTTPCookie& cookie);
    void removeAll();
    // Every unexpired cookie, in storing order.
    std::vector<HTTPCookie> cookies() const;
    // The unexpired cookies that go with a request to `url`.
    std::vector<HTTPCookie> cookies(std::string_view url) const;

private:
    struct Entry {
        HTTPCookie cookie;
        HTTPCookie::Date created;
        std::uint64_t order;
    };
    HTTPCookie::Date now() const;

    Now now_;
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
    std::uint64_t counter_ = 0;
};

}  // namespace platform
