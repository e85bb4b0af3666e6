/*
 * Produces SHA-256 digests through OpenSSL's EVP interface, in one call for a whole buffer or
 * through a context that is fed pieces. The text overloads view their characters as bytes and the
 * hex forms format what hash returns, so both rest on the one-shot digest.
 * keepCryptoLibraryStateAtExit runs ahead of the first OpenSSL call on both paths. An OpenSSL
 * failure surfaces as CryptoError.
 */
#include "Platform/Foundation/SHA256.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "Platform/Foundation/CryptoError.h"
#include "Platform/Foundation/CryptoLibrary.h"

namespace platform {

SHA256::Digest SHA256::hash(std::span<const std::uint8_t> bytes) {
    keepCryptoLibraryStateAtExit();
    Digest digest{};
    unsigned int length = 0;
    // EVP_Digest is one-shot and keeps no shared state, so concurrent calls are safe.
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
        length != byteCount) {
        throw CryptoError(CryptoError::Kind::library, "SHA-256 failed");
    }
    return digest;
}

SHA256::Digest SHA256::hash(std::string_view text) {
    return hash(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::string SHA256::hexDigest(std::span<const std::uint8_t> bytes) { return lowercaseHexString(hash(bytes)); }

std::string SHA256::hexDigest(std::string_view text) { return lowercaseHexString(hash(text)); }

SHA256::Hasher::Hasher() : context_((keepCryptoLibraryStateAtExit(), EVP_MD_CTX_new())) {
    if (!context_ || EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(context_), EVP_sha256(), nullptr) != 1) {
        // A constructor that throws gets no destructor call, so the context has to be freed here;
        // EVP_MD_CTX_free accepts null, which covers a failed allocation.
        EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(context_));
        throw CryptoError(CryptoError::Kind::library, "SHA-256 failed");
    }
}

SHA256::Hasher::~Hasher() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(context_)); }

void SHA256::Hasher::update(std::span<const std::uint8_t> bytes) {
    if (EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(context_), bytes.data(), bytes.size()) != 1)
        throw CryptoError(CryptoError::Kind::library, "SHA-256 failed");
}

SHA256::Digest SHA256::Hasher::finalize() {
    Digest digest{};
    unsigned int length = 0;
    // Finalising ends the context's run, and nothing here initialises it again, so one Hasher
    // yields one digest.
    if (EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(context_), digest.data(), &length) != 1 || length != byteCount)
        throw CryptoError(CryptoError::Kind::library, "SHA-256 failed");
    return digest;
}

std::string lowercaseHexString(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t byte : bytes) {
        // High nibble first: 0xAF gives digits[10], then digits[15], so "af".
        out.push_back(digits[byte >> 4]);
        out.push_back(digits[byte & 0x0f]);
    }
    return out;
}

}  // namespace platform
