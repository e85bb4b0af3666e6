#pragma once

namespace platform {

// Tells OpenSSL, before anything else of ours asks it for work, to leave its state to the system at
// exit instead of freeing it from an exit handler: threads of the app's pools and its network engine
// may still be hashing or in a TLS handshake as the process ends, and would then run on freed
// tables. OpenSSL takes this only at its first initialisation, so every entry into it here (random
// bytes, digests, ciphers, TLS, libcurl's global set-up) calls this first; it costs one flag check.
void keepCryptoLibraryStateAtExit();

}  // namespace platform
