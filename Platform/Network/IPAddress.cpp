/*
 * Builds addresses from text or from a socket address and sorts them into scopes by their leading
 * bytes. Both sources end in the same form, bytes in network order plus a family, and IPv4 goes
 * through one helper that takes a host-order number. Scope looks inside IPv6 forms that carry an
 * IPv4 address, so the same IPv4 host gets the same answer however it was written.
 */
#include "Platform/Network/IPAddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

namespace platform {
namespace {

// Shifting puts the highest byte first on any machine: 0x7F000001 becomes 127, 0, 0, 1. Callers
// convert with ntohl beforehand.
IPAddress ipv4(std::uint32_t hostOrder) {
    IPAddress address;
    address.family = IPAddress::Family::v4;
    address.bytes[0] = static_cast<std::uint8_t>(hostOrder >> 24);
    address.bytes[1] = static_cast<std::uint8_t>(hostOrder >> 16);
    address.bytes[2] = static_cast<std::uint8_t>(hostOrder >> 8);
    address.bytes[3] = static_cast<std::uint8_t>(hostOrder);
    return address;
}

IPAddressScope scopeOfIPv4(const std::array<std::uint8_t, 16>& b) {
    const std::uint8_t a = b[0];
    if (a == 127 || a == 0) return IPAddressScope::loopback;
    if (a == 169 && b[1] == 254) return IPAddressScope::linkLocal;
    // The masks select ranges of the second byte: & 0xF0 equal to 16 accepts 172.16 to 172.31, and
    // & 0xC0 equal to 64 accepts 100.64 to 100.127.
    if (a == 10 || (a == 172 && (b[1] & 0xF0) == 16) || (a == 192 && b[1] == 168) ||
        (a == 100 && (b[1] & 0xC0) == 64)) {
        return IPAddressScope::privateNetwork;
    }
    return IPAddressScope::publicInternet;
}

bool allZero(const std::uint8_t* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        if (bytes[i] != 0) return false;
    }
    return true;
}

}  // namespace

std::string_view rawValue(IPAddressScope scope) {
    switch (scope) {
        case IPAddressScope::publicInternet: return "public";
        case IPAddressScope::loopback: return "loopback";
        case IPAddressScope::linkLocal: return "link-local";
        case IPAddressScope::privateNetwork: return "private";
    }
    return "public";
}

std::optional<IPAddress> IPAddress::parse(std::string_view text) {
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
    if (text.empty() || text.size() > 64) return std::nullopt;
    // inet_aton takes "1.2.3.4 anything": a host holds no white space.
    for (const char c : text) {
        // Also rejects NUL, which would otherwise end the text early at c_str(). The cast keeps
        // bytes above 127 from comparing as negative.
        if (static_cast<unsigned char>(c) <= ' ') return std::nullopt;
    }
    // Drops an IPv6 zone: "fe80::1%eth0" is read as "fe80::1", and the zone is not kept in the
    // result.
    const std::string literal(text.substr(0, text.find('%')));
    if (literal.find(':') != std::string::npos) {
        in6_addr v6{};
        if (::inet_pton(AF_INET6, literal.c_str(), &v6) != 1) return std::nullopt;
        IPAddress address;
        address.family = Family::v6;
        std::memcpy(address.bytes.data(), v6.s6_addr, 16);
        return address;
    }
    // inet_aton reads IPv4 as the resolver does: fewer parts, octal and hexadecimal parts, one
    // 32-bit number. A text it takes that ends in a dot-less name part is no address.
    in_addr v4{};
    if (::inet_aton(literal.c_str(), &v4) == 0) return std::nullopt;
    return ipv4(ntohl(v4.s_addr));
}

std::optional<IPAddress> IPAddress::fromSocketAddress(const sockaddr* address, std::size_t length) {
    if (!address || length < sizeof(sa_family_t)) return std::nullopt;
    // The length is checked against the family's full structure before copying, so a truncated
    // address gives nothing. memcpy avoids relying on the alignment of the caller's pointer.
    if (address->sa_family == AF_INET && length >= sizeof(sockaddr_in)) {
        sockaddr_in v4{};
        std::memcpy(&v4, address, sizeof v4);
        return ipv4(ntohl(v4.sin_addr.s_addr));
    }
    if (address->sa_family == AF_INET6 && length >= sizeof(sockaddr_in6)) {
        sockaddr_in6 v6{};
        std::memcpy(&v6, address, sizeof v6);
        IPAddress made;
        made.family = Family::v6;
        std::memcpy(made.bytes.data(), v6.sin6_addr.s6_addr, 16);
        return made;
    }
    return std::nullopt;
}

std::optional<IPAddress> IPAddress::embeddedIPv4() const {
    if (family != Family::v6) return std::nullopt;
    const auto* b = bytes.data();
    const bool mapped = allZero(b, 10) && b[10] == 0xFF && b[11] == 0xFF;
    const bool compatible = allZero(b, 12) && !allZero(b + 12, 3);  // not :: or ::1
    const bool nat64 = b[0] == 0x00 && b[1] == 0x64 && b[2] == 0xFF && b[3] == 0x9B && allZero(b + 4, 8);
    if (!mapped && !compatible && !nat64) return std::nullopt;
    return ipv4((std::uint32_t(b[12]) << 24) | (std::uint32_t(b[13]) << 16) | (std::uint32_t(b[14]) << 8) |
                std::uint32_t(b[15]));
}

IPAddressScope IPAddress::scope() const {
    if (family == Family::v4) return scopeOfIPv4(bytes);
    if (const auto inner = embeddedIPv4()) return scopeOfIPv4(inner->bytes);
    const auto* b = bytes.data();
    if (allZero(b, 15) && (b[15] == 0 || b[15] == 1)) return IPAddressScope::loopback;  // :: and ::1
    if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return IPAddressScope::linkLocal;        // fe80::/10
    // Masking with 0xFE accepts both 0xFC and 0xFD as first byte.
    if ((b[0] & 0xFE) == 0xFC || (b[0] == 0xFE && (b[1] & 0xC0) == 0xC0)) {             // fc00::/7, fec0::/10
        return IPAddressScope::privateNetwork;
    }
    return IPAddressScope::publicInternet;
}

std::string IPAddress::text() const {
    // Sized for the longest IPv6 text with its terminator, which also covers IPv4.
    char buffer[INET6_ADDRSTRLEN] = {0};
    if (family == Family::v4) {
        ::inet_ntop(AF_INET, bytes.data(), buffer, sizeof buffer);
    } else {
        ::inet_ntop(AF_INET6, bytes.data(), buffer, sizeof buffer);
    }
    return buffer;
}

}  // namespace platform
