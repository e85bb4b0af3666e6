#pragma once
// IPAddress: an IPv4 or IPv6 address as a connection uses it, and where it leads (its scope): this
// machine, the local link, a private network, or the public Internet. The scope is what a session's
// connection filter judges, so every written form of one address has one scope: IPv4 inside IPv6
// (mapped ::ffff:a.b.c.d, compatible ::a.b.c.d, NAT64 64:ff9b::/96) is judged as the IPv4 address
// it carries, and the unspecified addresses (0.0.0.0/8, ::), which a connection takes to this
// machine, are loopback. A value type; pure functions, any thread.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct sockaddr;

namespace platform {

enum class IPAddressScope {
    publicInternet,
    loopback,        // 127/8, ::1, and the unspecified 0/8 and ::
    linkLocal,       // 169.254/16, fe80::/10
    privateNetwork,  // 10/8, 172.16/12, 192.168/16, 100.64/10 (shared), fc00::/7, fec0::/10
};

std::string_view rawValue(IPAddressScope scope);  // "public", "loopback", "link-local", "private"

struct IPAddress {
    enum class Family { v4, v6 };
    Family family = Family::v4;
    std::array<std::uint8_t, 16> bytes{};  // network order; an IPv4 address in the first four

    // A literal: dotted IPv4 as the resolver reads it ("127.1", "2130706433", "0x7f.0.0.1"), or
    // IPv6 with or without brackets (a zone index after "%" is dropped). Nothing for a host name.
    static std::optional<IPAddress> parse(std::string_view text);
    // An AF_INET or AF_INET6 socket address of `length` bytes; nothing for another family or a
    // length too short for its family.
    static std::optional<IPAddress> fromSocketAddress(const sockaddr* address, std::size_t length);

    // The IPv4 address an IPv6 form carries (mapped, compatible or NAT64), else nothing.
    std::optional<IPAddress> embeddedIPv4() const;
    IPAddressScope scope() const;
    // "203.0.113.9", "2001:db8::1" (no brackets).
    std::string text() const;

    bool operator==(const IPAddress&) const = default;
};

// One connection a session is about to open: the host of the URL it serves and the address and
// port it will connect to.
struct URLConnectionCandidate {
    std::string host;  // lower case, IPv6 without brackets
    int port = 0;
    IPAddress address;
};

}  // namespace platform
