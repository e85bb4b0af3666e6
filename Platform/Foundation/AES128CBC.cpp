/*
 * Both public calls check the key, IV and input length, then share run(), which drives OpenSSL's
 * EVP cipher in either direction. Output is gathered in two steps, update and final, into one
 * buffer that is trimmed at the end. Failures leave as CryptoError, with a kind that tells bad
 * arguments from library errors and from padding that does not match.
 */
#include "Platform/Foundation/AES128CBC.h"

#include <openssl/evp.h>

#include <climits>
#include <memory>
#include <string>

#include "Platform/Foundation/CryptoError.h"
#include "Platform/Foundation/CryptoLibrary.h"

namespace platform {
namespace {

struct ContextFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

// OpenSSL receives the key and IV as bare pointers and reads 16 bytes from each, so their sizes
// must be settled before run().
void checkSizes(std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv) {
    keepCryptoLibraryStateAtExit();
    if (key.size() != AES128CBC::keySize) {
        throw CryptoError(CryptoError::Kind::invalidKeySize,
                          "AES-128 key must be 16 bytes, not " + std::to_string(key.size()));
    }
    if (iv.size() != AES128CBC::blockSize) {
        throw CryptoError(CryptoError::Kind::invalidIVSize,
                          "AES-128-CBC IV must be 16 bytes, not " + std::to_string(iv.size()));
    }
}

Data run(bool encrypting, std::span<const std::uint8_t> input, std::span<const std::uint8_t> key,
         std::span<const std::uint8_t> iv, AES128CBC::Padding padding) {
    // OpenSSL counts lengths in int; a buffer near 2 GiB is refused rather than truncated.
    if (input.size() > static_cast<std::size_t>(INT_MAX) - AES128CBC::blockSize) {
        throw CryptoError(CryptoError::Kind::invalidInputLength, "AES-128-CBC input is too large for one call");
    }
    // Owned from here on, so each throw below frees the context.
    std::unique_ptr<EVP_CIPHER_CTX, ContextFree> context(EVP_CIPHER_CTX_new());
    if (!context ||
        EVP_CipherInit_ex(context.get(), EVP_aes_128_cbc(), nullptr, key.data(), iv.data(), encrypting ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_set_padding(context.get(), padding == AES128CBC::Padding::pkcs7 ? 1 : 0) != 1) {
        throw CryptoError(CryptoError::Kind::library, "AES-128-CBC could not be set up");
    }
    // One extra block covers the padding block that encryption may add.
    Data output(input.size() + AES128CBC::blockSize);
    int produced = 0;
    int finalProduced = 0;
    if (EVP_CipherUpdate(context.get(), output.data(), &produced, input.data(), static_cast<int>(input.size())) != 1) {
        throw CryptoError(CryptoError::Kind::library, "AES-128-CBC failed");
    }
    // Final writes straight after what update produced. Encrypting 20 bytes with padding gives 16
    // from update and 16 from final; decrypting those 32 gives 16, as update holds back the last
    // block, and then 4.
    if (EVP_CipherFinal_ex(context.get(), output.data() + produced, &finalProduced) != 1) {
        if (encrypting) {
            throw CryptoError(CryptoError::Kind::library, "AES-128-CBC failed");
        }
        throw CryptoError(CryptoError::Kind::decryptFailed, "AES-128-CBC padding does not check out");
    }
    // The sum fits in int because the input was limited to INT_MAX less one block. For the 20-byte
    // example, the buffer shrinks from 36 bytes to 32.
    output.resize(static_cast<std::size_t>(produced + finalProduced));
    return output;
}

}  // namespace

Data AES128CBC::decrypt(std::span<const std::uint8_t> ciphertext, std::span<const std::uint8_t> key,
                        std::span<const std::uint8_t> iv, Padding padding) {
    checkSizes(key, iv);
    // Padded ciphertext has at least one block, since even empty plaintext gains a full block of
    // padding. Without padding, empty input passes this check.
    if (ciphertext.size() % blockSize != 0 || (padding == Padding::pkcs7 && ciphertext.empty())) {
        throw CryptoError(CryptoError::Kind::invalidInputLength,
                          "AES-128-CBC ciphertext must be whole 16-byte blocks, not " +
                              std::to_string(ciphertext.size()) + " bytes");
    }
    return run(false, ciphertext, key, iv, padding);
}

Data AES128CBC::encrypt(std::span<const std::uint8_t> plaintext, std::span<const std::uint8_t> key,
                        std::span<const std::uint8_t> iv, Padding padding) {
    checkSizes(key, iv);
    // With pkcs7 any length will do: 20 bytes are filled up with 12 more.
    if (padding == Padding::none && plaintext.size() % blockSize != 0) {
        throw CryptoError(CryptoError::Kind::invalidInputLength,
                          "AES-128-CBC without padding needs whole 16-byte blocks, not " +
                              std::to_string(plaintext.size()) + " bytes");
    }
    return run(true, plaintext, key, iv, padding);
}

}  // namespace platform
