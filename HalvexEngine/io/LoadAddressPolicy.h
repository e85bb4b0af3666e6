#pragma once
// Which addresses the engine's fetches on behalf of one load may reach. A load's origin is the
// member's own choice; the origins its answers name (a redirect, a CDN a playlist lists) are the
// origin's, and may not lead the engine to this machine's own services or to the local network
// unless the load's origin itself is there:
//  - public addresses: always;
//  - loopback (and the unspecified addresses, which reach this machine): when a load origin is on
//    loopback (a local origin and its local CDN);
//  - private and link-local: when a load origin is on loopback, a private network or the link.
// A connection to a load origin's own host and port goes wherever that host resolves.
//
// Names are judged by the addresses they resolve to, never by their text, and so is every
// connection: install() sets a session's connection filter to this policy, which checks the
// address each connection (every hop, redirects included) is about to use; a check of a name
// beforehand (allowsHost) only keeps a refused origin from being taken on.
//
// Shared (std::shared_ptr): the session's filter holds it. The blocking calls (addLoadOrigin's
// resolution in allowsHost and resolveLoadOrigins) run on the caller's thread; allowsConnection
// never blocks (the engine thread calls it). Thread-safe.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Foundation/URL.h"
#include "Platform/Network/IPAddress.h"

namespace platform {
struct URLSessionConfiguration;
}

namespace halvex {

class LoadAddressPolicy {
public:
    using Scope = platform::IPAddressScope;
    // A name's addresses; nothing: ask the system's resolver. (A test's names.)
    using Resolver = std::function<std::optional<std::vector<platform::IPAddress>>(const std::string& host)>;
    // The scope of an address reached on a port; none set: the address's own. (A test's loopback
    // origin that stands for a remote one.)
    using ScopeRule = std::function<Scope(const platform::IPAddress& address, int port)>;
    struct Hooks {
        Resolver resolver;
        ScopeRule scope;
    };

    static std::shared_ptr<LoadAddressPolicy> make(Hooks hooks = {});
    explicit LoadAddressPolicy(Hooks hooks = {});

    // A load's own origin (http or https with a host); its addresses are resolved when first needed.
    void addLoadOrigin(const platform::URL& url);
    // Resolves the load origins not resolved yet (blocking; one that does not resolve is tried again
    // next time).
    void resolveLoadOrigins();

    // Whether an address of `scope` may be reached, given the load origins resolved so far.
    bool allowsScope(Scope scope) const;
    // Whether every address `host` resolves to may be reached (blocking: resolves the load origins
    // and the host). A host that does not resolve now is let through: its connection is checked when
    // it is made. `refusedScope` gets the scope that refused it.
    bool allowsHost(std::string_view host, int port, Scope* refusedScope = nullptr);
    // The connection check (never blocks).
    bool allowsConnection(const platform::URLConnectionCandidate& candidate) const;

    // The session checks every connection with the policy, and resolves names with its resolver
    // hook when one is set; the configuration holds the policy. A refused connection is logged as
    // "<logTag> refused to connect to <host> at <address> (<scope>): the load's origin is not there".
    static void install(const std::shared_ptr<LoadAddressPolicy>& policy,
                        platform::URLSessionConfiguration& configuration, std::string logTag);

    // The addresses a host has: a literal's own, "localhost" and names under it on loopback, else the
    // resolver hook's or the system's answer (empty when it does not resolve).
    std::vector<platform::IPAddress> addressesOf(std::string_view host) const;
    Scope scopeOf(const platform::IPAddress& address, int port) const;

private:
    struct Origin {
        std::string host;
        int port = 0;
        bool resolved = false;
    };
    const Hooks hooks_;
    mutable std::mutex lock_;
    std::vector<Origin> origins_;
    std::set<Scope> loadScopes_;
};

}  // namespace halvex
