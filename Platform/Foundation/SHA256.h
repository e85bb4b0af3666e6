#pragma once
// SHA-256 digests of bytes and of text (the text's UTF-8 bytes), as the platform's CryptoKit
// `SHA256.hash(data:)` gives them, plus the lower-case hexadecimal form that file names and keys
// are built from. Stateless; any thread.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "Platform/Foundation/Data.h"

namespace platform {

struct SHA256 {
    static constexpr std::size_t byteCount = 32;
    using Digest = std::array<std::uint8_t, byteCount>;

    // The digest of the bytes.
    static Digest hash(std::span<const std::uint8_t> bytes);
    // The digest of the text's bytes exactly as given (UTF-8 for text; no terminator).
    static Digest hash(std::string_view text);
    static Digest hash(const Data& data) { return hash(std::span<const std::uint8_t>(data)); }

    // The digest as 64 lower-case hexadecimal digits.
    static std::string hexDigest(std::span<const std::uint8_t> bytes);
    static std::string hexDigest(std::string_view text);
    static std::string hexDigest(const Data& data) { return hexDigest(std::span<const std::uint8_t>(data)); }

    // The digest of bytes given piece by piece (the platform's `var hasher = SHA256()`), so a
    // large file is hashed in bounded memory. One owner; not copyable.
    class Hasher {
    public:
        Hasher();
        ~Hasher();
        Hasher(const Hasher&) = delete;
        Hasher& operator=(const Hasher&) = delete;
        void update(std::span<const std::uint8_t> bytes);
        // The digest of everything given; the hasher takes nothing after it.
        Digest finalize();

    private:
        void* context_;  // EVP_MD_CTX
    };
};

// Each byte as two lower-case hexadecimal digits, in order ("00ff10").
std::string lowercaseHexString(std::span<const std::uint8_t> bytes);

}  // namespace platform
