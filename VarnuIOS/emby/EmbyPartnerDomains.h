#pragma once
// EmbyPartnerDomains: the two partner domains whose hosts (the domain itself or any subdomain) the
// community's Emby address policy accepts. A deployment setting: the build-time default comes from
// the CMake cache variable VARNU_EMBY_PARTNER_DOMAINS ("first,second"); the environment variable
// of the same name overrides it for tests and local runs. Read once, on first use; any thread.
#include <optional>
#include <string>
#include <string_view>

namespace varnu {

struct EmbyPartnerDomains {
    std::string first;
    std::string second;

    bool operator==(const EmbyPartnerDomains&) const = default;

    // The process-wide setting (made once on first use).
    static const EmbyPartnerDomains& configured();
    // "first,second" (blanks around each name allowed): two non-empty host names, lower-cased.
    // None for anything else.
    static std::optional<EmbyPartnerDomains> fromSetting(std::string_view text);

    // Whether a lower-cased host is one of the two domains or under one of them ("." + domain).
    bool accepts(std::string_view lowercasedHost) const;
    // "仅支持 <first> 和 <second> 域名及其子域名": the policy's one rejection text.
    std::string rejectionMessage() const;
};

}  // namespace varnu
