#pragma once
// The rules for server addresses: the community's address policy (http or https, hosts of the two
// partner domains only), the HTTPS-only policy of the member's own servers, and the same-origin
// test that decides whether a redirect or a playback address may carry the account's token.
// Pure functions; any thread.
#include <optional>
#include <string>
#include <string_view>

#include "VarnuIOS/emby/EmbyPartnerDomains.h"

namespace platform {
class URL;
}

namespace varnu {

// The normalised server URL of a typed address of the community's servers: trimmed, http or
// https, a host of the partner domains, no user, password, query or fragment, the path ending in
// "emby" (appended when missing), "/" trimmed from the ends. Throws ZeroRerid: message with the
// partner-domain text for a rejected address, invalidServerURL when no URL can be rebuilt.
std::string normalizeEmbyServerURL(std::string_view typed, const EmbyPartnerDomains& domains = EmbyPartnerDomains::configured());

// The canonical server URL of a typed address of the member's own server: "https://" added when
// the text holds no "://"; scheme https only, a host, no user, password, query or fragment; scheme
// and host lower-cased, port 443 dropped, the path ending in "emby". Throws ZeroRerid: message
// "请输入有效的 HTTPS Emby 地址" for a rejected address, invalidServerURL when no URL results.
std::string normalizeHTTPSEmbyAddress(std::string_view typed);

// True only when the reference is present, both schemes are https (any case), the candidate has
// no user or password, both hosts are present and equal ignoring case, and the ports are equal
// (none counting as 443).
bool isSameEmbyOrigin(const platform::URL& candidate, const std::optional<platform::URL>& reference);

}  // namespace varnu
