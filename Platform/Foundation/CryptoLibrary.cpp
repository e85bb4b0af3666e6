#include "Platform/Foundation/CryptoLibrary.h"

#include <openssl/crypto.h>

namespace platform {

void keepCryptoLibraryStateAtExit() {
    static const bool kept = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;
    (void)kept;
}

}  // namespace platform

namespace {

// The same at the program's start, for a first use of OpenSSL that does not come through the calls
// above (a library of others linked in). A static initialiser of another file may come first; those
// of ours go through the calls above.
const bool cryptoLibraryKeptFromTheStart = (platform::keepCryptoLibraryStateAtExit(), true);

}  // namespace
