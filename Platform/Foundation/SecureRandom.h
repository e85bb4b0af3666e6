#pragma once
// Cryptographically strong random bytes from OpenSSL's generator, for keys, tokens and UUIDs.
// Any thread.
#include <cstddef>
#include <cstdint>
#include <span>

#include "Platform/Foundation/Data.h"

namespace platform {

// `count` random bytes; throws CryptoError (randomFailed) when the generator cannot deliver.
Data randomBytes(std::size_t count);

// Fills the buffer with random bytes; throws CryptoError (randomFailed) on failure.
void fillRandomBytes(std::span<std::uint8_t> buffer);

}  // namespace platform
