/*
 * Decides which hosts and addresses a load may reach, judged by where the load's own origins turn
 * out to live. Origins are registered first, then resolved, and the scopes of their addresses
 * collect in a shared set that later checks consult. A host can be checked by name ahead of a
 * request, and once installed on a session configuration the same rules judge each connection
 * candidate by its actual address. The origin list and scope set share one lock, which is not held
 * during name lookups.
 */
#include "HalvexEngine/io/LoadAddressPolicy.h"

#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>

#include "HalvexEngine/log/EngineLog.h"
#include "Platform/Network/URLSessionConfiguration.h"

namespace halvex {
namespace {

// Gives one spelling for comparing hosts: "Example.COM." becomes "example.com". Only one trailing
// dot is dropped. The unsigned char parameter matters, because std::tolower is undefined for
// negative values.
std::string lowercasedHost(std::string_view host) {
    std::string out(host);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (!out.empty() && out.back() == '.') out.pop_back();
    return out;
}

// RFC 6761: "localhost" and the names under it are this machine; ".invalid" names never exist.
bool isLocalhostName(std::string_view name) {
    // ".localhost" is 10 characters long, so the size test demands something before the dot:
    // "a.localhost" (11) matches, a bare ".localhost" does not.
    return name == "localhost" || (name.size() > 10 && name.ends_with(".localhost"));
}
bool isInvalidName(std::string_view name) { return name == "invalid" || name.ends_with(".invalid"); }

// A failed lookup gives an empty list, the same as a name without addresses. Entries that don't
// convert are skipped and repeats are dropped, keeping the resolver's order.
std::vector<platform::IPAddress> systemAddresses(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    std::vector<platform::IPAddress> addresses;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return addresses;
    for (const addrinfo* entry = found; entry; entry = entry->ai_next) {
        auto address = platform::IPAddress::fromSocketAddress(entry->ai_addr, entry->ai_addrlen);
        if (address && std::find(addresses.begin(), addresses.end(), *address) == addresses.end()) {
            addresses.push_back(*address);
        }
    }
    ::freeaddrinfo(found);
    return addresses;
}

// An explicit port wins over the origin's; 0 means neither is known.
int portOf(const platform::URL& url) {
    if (url.port()) return *url.port();
    const auto origin = url.origin();
    return origin && origin->port ? *origin->port : 0;
}

}  // namespace

std::shared_ptr<LoadAddressPolicy> LoadAddressPolicy::make(Hooks hooks) {
    return std::make_shared<LoadAddressPolicy>(std::move(hooks));
}

LoadAddressPolicy::LoadAddressPolicy(Hooks hooks) : hooks_(std::move(hooks)) {}

// Only http and https URLs with a host count. Host and port together identify an origin, so
// another path on the same server adds nothing, while another port is a new entry that starts
// unresolved.
void LoadAddressPolicy::addLoadOrigin(const platform::URL& url) {
    const auto origin = url.origin();
    if (!origin || origin->host.empty() || (origin->scheme != "http" && origin->scheme != "https")) return;
    Origin added{lowercasedHost(origin->host), portOf(url), false};
    std::lock_guard guard(lock_);
    const bool known = std::any_of(origins_.begin(), origins_.end(),
                                   [&](const Origin& o) { return o.host == added.host && o.port == added.port; });
    if (!known) origins_.push_back(std::move(added));
}

void LoadAddressPolicy::resolveLoadOrigins() {
    std::vector<Origin> pending;
    {
        // Unresolved origins are copied out so that the lookups below, which may block, run
        // without the lock.
        std::lock_guard guard(lock_);
        for (const auto& origin : origins_) {
            if (!origin.resolved) pending.push_back(origin);
        }
    }
    for (const auto& origin : pending) {
        const auto addresses = addressesOf(origin.host);
        // The origin stays unresolved after an empty answer, so the next call tries it again.
        if (addresses.empty()) continue;
        std::lock_guard guard(lock_);
        for (const auto& address : addresses) loadScopes_.insert(scopeOf(address, origin.port));
        // Found again by host and port, since the list may have grown while the lock was released.
        for (auto& held : origins_) {
            if (held.host == origin.host && held.port == origin.port) held.resolved = true;
        }
    }
}

// Until some origin has been resolved the scope set is empty, and only public addresses pass.
bool LoadAddressPolicy::allowsScope(Scope scope) const {
    if (scope == Scope::publicInternet) return true;
    std::lock_guard guard(lock_);
    // An origin on this machine may name any local address; one on the local network or the link
    // may name others there, not this machine's own services.
    if (loadScopes_.count(Scope::loopback)) return true;
    if (scope == Scope::loopback) return false;
    return loadScopes_.count(Scope::privateNetwork) || loadScopes_.count(Scope::linkLocal);
}

// Origins are resolved first because allowsScope reads the scopes this collects. One refused
// address refuses the whole host: a name with a public and a loopback address fails when the
// load's origins are all public. refusedScope is written only on refusal, with the first scope
// that failed.
bool LoadAddressPolicy::allowsHost(std::string_view host, int port, Scope* refusedScope) {
    resolveLoadOrigins();
    for (const auto& address : addressesOf(host)) {
        const Scope scope = scopeOf(address, port);
        if (!allowsScope(scope)) {
            if (refusedScope) *refusedScope = scope;
            return false;
        }
    }
    return true;
}

// Does no lookup itself: it relies on scopes gathered earlier by resolveLoadOrigins. A candidate
// with the host and port of a registered origin passes whether or not that origin is resolved yet.
// The lock's block must end before allowsScope, which takes the same lock.
bool LoadAddressPolicy::allowsConnection(const platform::URLConnectionCandidate& candidate) const {
    {
        std::lock_guard guard(lock_);
        const auto host = lowercasedHost(candidate.host);
        for (const auto& origin : origins_) {
            if (origin.host == host && origin.port == candidate.port) return true;
        }
    }
    return allowsScope(scopeOf(candidate.address, candidate.port));
}

void LoadAddressPolicy::install(const std::shared_ptr<LoadAddressPolicy>& policy,
                                platform::URLSessionConfiguration& configuration, std::string logTag) {
    // The filter holds a shared reference, so the policy lives at least as long as the filter
    // does.
    configuration.connectionFilter = [policy,
                                      logTag = std::move(logTag)](const platform::URLConnectionCandidate& candidate) {
        if (policy->allowsConnection(candidate)) return true;
        EngineLog::emit(logTag + " refused to connect to " + candidate.host + " at " + candidate.address.text() + " (" +
                            std::string(platform::rawValue(policy->scopeOf(candidate.address, candidate.port))) +
                            "): the load's origin is not there",
                        EngineLog::Category::hlsServer);
        return false;
    };
    // Gives the session the resolver that addressesOf asks, so both work from the same source of
    // answers.
    if (policy->hooks_.resolver) configuration.hostResolver = policy->hooks_.resolver;
}

// The order matters: address literals and localhost names are answered without any lookup, and
// ".invalid" names give nothing. The hook's resolver comes next, and the system is asked only when
// that resolver returns no answer at all.
std::vector<platform::IPAddress> LoadAddressPolicy::addressesOf(std::string_view host) const {
    if (auto literal = platform::IPAddress::parse(host)) return {*literal};
    const std::string name = lowercasedHost(host);
    if (name.empty() || isInvalidName(name)) return {};
    if (isLocalhostName(name)) return {*platform::IPAddress::parse("127.0.0.1"), *platform::IPAddress::parse("::1")};
    if (hooks_.resolver) {
        if (auto answer = hooks_.resolver(name)) return *answer;
    }
    return systemAddresses(name);
}

// A scope hook replaces the address's own classification; the port has an effect only through that
// hook.
LoadAddressPolicy::Scope LoadAddressPolicy::scopeOf(const platform::IPAddress& address, int port) const {
    return hooks_.scope ? hooks_.scope(address, port) : address.scope();
}

}  // namespace halvex
