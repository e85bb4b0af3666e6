/*
 * Turns typed server addresses into the form the client uses, and compares origins. Both
 * normalisers parse the text, reject what their policy does not allow, rewrite the path through
 * embyPath and rebuild the URL from its components. The first takes http or https on partner
 * hosts, the second https on any host. isSameEmbyOrigin works on parsed URLs and answers false
 * where the normalisers would throw.
 */
#include "VarnuIOS/emby/EmbyServerAddress.h"

#include "Platform/Foundation/Text.h"
#include "Platform/Foundation/URL.h"
#include "Platform/Foundation/URLComponents.h"
#include "VarnuIOS/model/emby/EmbyText.h"
#include "VarnuIOS/model/emby/ZeroRerid.h"

namespace varnu {

namespace {

// The percent-encoded path trimmed of "/" with "emby" as its last segment.
std::string embyPath(std::string_view encodedPath) {
    std::string path = text::trimmingCharacter(encodedPath, '/');
    if (path.empty()) return "/emby";
    std::string lowered = text::lower(path);
    // The slash in the suffix makes this a test of the whole last segment: "media/Emby/" gives
    // "/media/Emby", its case kept, while "myemby" gives "/myemby/emby".
    if (lowered == "emby" || lowered.ends_with("/emby")) return "/" + path;
    return "/" + path + "/emby";
}

}  // namespace

std::string normalizeEmbyServerURL(std::string_view typed, const EmbyPartnerDomains& domains) {
    const ZeroRerid rejected = ZeroRerid::message(domains.rejectionMessage());
    std::string text = text::trimmingCharacter(platform::trimmingWhitespaceAndNewlines(typed), '/');
    auto components = platform::URLComponents::parse(text);
    if (!components) throw rejected;
    std::string scheme = text::lower(components->scheme().value_or(""));
    if (scheme != "http" && scheme != "https") throw rejected;
    auto host = components->host();
    // The lower-cased scheme and host serve the checks only; they are not written back to the
    // components.
    if (!host || host->empty() || !domains.accepts(text::lower(*host))) throw rejected;
    if (components->percentEncodedUser() || components->percentEncodedPassword() || components->percentEncodedQuery() ||
        components->percentEncodedFragment())
        throw rejected;
    // The path stays percent-encoded from reading to writing, so an escape such as %2F is neither
    // decoded into a separator nor encoded twice.
    if (!components->setPercentEncodedPath(embyPath(components->percentEncodedPath()))) throw ZeroRerid::invalidServerURL();
    auto rebuilt = components->url();
    if (!rebuilt) throw ZeroRerid::invalidServerURL();
    return text::trimmingCharacter(rebuilt->absoluteString(), '/');
}

std::string normalizeHTTPSEmbyAddress(std::string_view typed) {
    const ZeroRerid rejected = ZeroRerid::message("请输入有效的 HTTPS Emby 地址");
    std::string text = platform::trimmingWhitespaceAndNewlines(typed);
    if (text.find("://") == std::string::npos) text = "https://" + text;
    auto components = platform::URLComponents::parse(text);
    if (!components || !components->scheme() || text::lower(*components->scheme()) != "https") throw rejected;
    auto host = components->host();
    if (!host || host->empty()) throw rejected;
    if (components->percentEncodedUser() || components->percentEncodedPassword() || components->percentEncodedQuery() ||
        components->percentEncodedFragment())
        throw rejected;
    components->setScheme("https");
    if (!components->setHost(text::lower(*host))) throw ZeroRerid::invalidServerURL();
    if (components->port() == 443) components->setPort(std::nullopt);
    if (!components->setPercentEncodedPath(embyPath(components->percentEncodedPath()))) throw ZeroRerid::invalidServerURL();
    auto rebuilt = components->url();
    if (!rebuilt) throw ZeroRerid::invalidServerURL();
    return rebuilt->absoluteString();
}

bool isSameEmbyOrigin(const platform::URL& candidate, const std::optional<platform::URL>& reference) {
    if (!reference) return false;
    if (!candidate.scheme() || text::lower(*candidate.scheme()) != "https") return false;
    if (!reference->scheme() || text::lower(*reference->scheme()) != "https") return false;
    if (candidate.user() || candidate.password()) return false;
    auto candidateHost = candidate.host();
    auto referenceHost = reference->host();
    if (!candidateHost || !referenceHost || text::lower(*candidateHost) != text::lower(*referenceHost)) return false;
    return candidate.port().value_or(443) == reference->port().value_or(443);
}

}  // namespace varnu
