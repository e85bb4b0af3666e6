#pragma once
// A universally unique identifier as the platform's UUID: `UUID()` makes a new random one
// (version 4, RFC 4122 variant); the text form is the platform's, upper-case with dashes
// ("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"); parsing accepts either case. A value type; any thread.
#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class UUID {
public:
    using Bytes = std::array<std::uint8_t, 16>;

    // A new random version-4 UUID (random bytes from the crypto library).
    UUID();
    // The UUID with exactly these 16 bytes (no version or variant bits are changed).
    explicit UUID(const Bytes& bytes) : bytes_(bytes) {}

    // The UUID of a 36-character text of five dash-separated hexadecimal groups (8-4-4-4-12),
    // letters in either case; none for anything else (no braces, no surrounding blanks).
    static std::optional<UUID> fromString(std::string_view text);

    // "E621E1F8-C36C-495A-93FC-0C247A3E6E5F": 36 characters, upper-case.
    std::string uuidString() const;

    const Bytes& bytes() const { return bytes_; }

    bool operator==(const UUID&) const = default;
    auto operator<=>(const UUID&) const = default;

private:
    Bytes bytes_;
};

}  // namespace platform

template <>
struct std::hash<platform::UUID> {
    std::size_t operator()(const platform::UUID& uuid) const noexcept;
};
