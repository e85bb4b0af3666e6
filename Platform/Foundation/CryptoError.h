#pragma once
// The failure of a hashing, cipher or random-bytes call: wrong key or IV size, input of the wrong
// length, padding that does not check out, or the crypto library refusing. Thrown by SHA256,
// AES128CBC and randomBytes; never a crash and never a silently wrong result.
#include <string>

#include "Platform/Foundation/Error.h"

namespace platform {

class CryptoError : public Error {
public:
    enum class Kind {
        invalidKeySize,      // the key is not exactly 16 bytes
        invalidIVSize,       // the IV is not exactly 16 bytes
        invalidInputLength,  // not whole 16-byte blocks where they are required, or empty ciphertext
        decryptFailed,       // the final block's padding does not check out (often a wrong key)
        randomFailed,        // the random generator could not produce bytes
        library              // the crypto library failed for another reason
    };

    CryptoError(Kind kind, std::string message) : Error(std::move(message)), kind_(kind) {}

    Kind kind() const { return kind_; }
    const std::string& message() const { return localizedDescription(); }

private:
    Kind kind_;
};

}  // namespace platform
