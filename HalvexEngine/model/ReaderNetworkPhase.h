#pragma once
// The network phase an HTTP byte-source reader reports: bytes arrive, it retries, or it gave up.
namespace halvex {

enum class ReaderNetworkPhase { flowing, reconnecting, exhausted };

}  // namespace halvex
