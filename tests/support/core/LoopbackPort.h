#pragma once
// Whether something listens on a port of 127.0.0.1: a daemon that came up, a server that closed.
#include <cstdint>

namespace varnu::testing {

// True when a TCP connection to 127.0.0.1:`port` is accepted (it is closed at once).
bool loopbackPortAcceptsConnections(std::uint16_t port);

}  // namespace varnu::testing
