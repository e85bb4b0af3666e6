#include "VarnuIOS/emby/EmbyPartnerDomains.h"

#include <cstdlib>

#include "VarnuIOS/model/emby/EmbyText.h"

#ifndef VARNU_EMBY_PARTNER_DOMAINS
#define VARNU_EMBY_PARTNER_DOMAINS "varnu.invalid,varnu-media.invalid"
#endif

namespace varnu {

std::optional<EmbyPartnerDomains> EmbyPartnerDomains::fromSetting(std::string_view setting) {
    std::size_t comma = setting.find(',');
    if (comma == std::string_view::npos || setting.find(',', comma + 1) != std::string_view::npos) return std::nullopt;
    std::string first = text::lower(text::trimmed(setting.substr(0, comma)));
    std::string second = text::lower(text::trimmed(setting.substr(comma + 1)));
    auto usable = [](const std::string& host) {
        return !host.empty() && host.front() != '.' && host.back() != '.' &&
               host.find_first_of(" /\\?#@:") == std::string::npos;
    };
    if (!usable(first) || !usable(second)) return std::nullopt;
    return EmbyPartnerDomains{std::move(first), std::move(second)};
}

const EmbyPartnerDomains& EmbyPartnerDomains::configured() {
    static const EmbyPartnerDomains domains = [] {
        if (const char* setting = std::getenv("VARNU_EMBY_PARTNER_DOMAINS"); setting && *setting) {
            if (auto chosen = fromSetting(setting)) return *chosen;
        }
        if (auto built = fromSetting(VARNU_EMBY_PARTNER_DOMAINS)) return *built;
        return EmbyPartnerDomains{"varnu.invalid", "varnu-media.invalid"};
    }();
    return domains;
}

bool EmbyPartnerDomains::accepts(std::string_view host) const {
    for (const std::string* domain : {&first, &second}) {
        if (host == *domain) return true;
        if (host.size() > domain->size() + 1 && host.ends_with(*domain) && host[host.size() - domain->size() - 1] == '.') return true;
    }
    return false;
}

std::string EmbyPartnerDomains::rejectionMessage() const { return "仅支持 " + first + " 和 " + second + " 域名及其子域名"; }

}  // namespace varnu
