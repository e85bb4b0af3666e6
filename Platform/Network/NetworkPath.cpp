#include "Platform/Network/NetworkPath.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

namespace platform {
namespace {

// -1: no simulation; else the simulated Status.
std::atomic<int> simulated{-1};

// Whether the routing table has a route to the address: connecting a datagram socket only picks
// the route (and the source address), it sends nothing.
bool hasRoute(const sockaddr* address, socklen_t length) {
    const int fd = ::socket(address->sa_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return errno != EAFNOSUPPORT;  // a family the machine lacks has no route
    const int result = ::connect(fd, address, length);
    const int error = errno;
    ::close(fd);
    if (result == 0) return true;
    // Only the answers that mean "no way out" count as no path.
    return error != ENETUNREACH && error != EHOSTUNREACH && error != EADDRNOTAVAIL && error != EAFNOSUPPORT;
}

// The route to an IP literal, or none when the text is no IP literal.
std::optional<bool> routeToLiteral(std::string_view text) {
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
    const std::string literal(text.substr(0, text.find('%')));  // a zone index is not part of the address
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    v4.sin_port = htons(9);
    if (::inet_pton(AF_INET, literal.c_str(), &v4.sin_addr) == 1) return hasRoute(reinterpret_cast<sockaddr*>(&v4), sizeof v4);
    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(9);
    if (::inet_pton(AF_INET6, literal.c_str(), &v6.sin6_addr) == 1) return hasRoute(reinterpret_cast<sockaddr*>(&v6), sizeof v6);
    return std::nullopt;
}

// An interface other than loopback that is up and running with an IPv4 address or an IPv6
// address beyond its link.
bool hasUsableInterface() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return true;  // cannot tell: do not wait on a guess
    bool usable = false;
    for (const ifaddrs* entry = list; entry && !usable; entry = entry->ifa_next) {
        if (!entry->ifa_addr || (entry->ifa_flags & IFF_LOOPBACK) || !(entry->ifa_flags & IFF_UP) || !(entry->ifa_flags & IFF_RUNNING)) {
            continue;
        }
        if (entry->ifa_addr->sa_family == AF_INET) {
            usable = true;
        } else if (entry->ifa_addr->sa_family == AF_INET6) {
            const auto* v6 = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
            usable = !IN6_IS_ADDR_LINKLOCAL(&v6->sin6_addr);
        }
    }
    ::freeifaddrs(list);
    return usable;
}

}  // namespace

NetworkPath::Status NetworkPath::status(std::string_view host, std::string_view address) {
    if (const int fixed = simulated.load(); fixed >= 0) return static_cast<Status>(fixed);
    std::optional<bool> route = routeToLiteral(address.empty() ? host : address);
    if (!route && (host == "localhost" || host.ends_with(".localhost"))) route = true;
    if (!route) route = hasUsableInterface();
    return *route ? Status::satisfied : Status::unsatisfied;
}

void NetworkPath::simulate(std::optional<Status> status) { simulated = status ? static_cast<int>(*status) : -1; }

}  // namespace platform
