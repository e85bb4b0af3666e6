#pragma once
// Whether something listens on a port of 127.0.0.1: a daemon that came up, a server that closed;
// and where the sockets listening on a port are bound.
#include <cstdint>
#include <string>
#include <vector>

namespace varnu::testing {

// True when a TCP connection to 127.0.0.1:`port` is accepted (it is closed at once).
bool loopbackPortAcceptsConnections(std::uint16_t port);

// A socket on 127.0.0.1 that listens and never accepts: a connection made to it waits in the
// kernel's queue, taken at once and never answered (an origin that goes silent). Closed as it goes.
class SilentListener {
public:
    SilentListener();  // throws std::runtime_error when no socket can listen
    ~SilentListener();
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    std::uint16_t port() const { return port_; }
    std::string url() const;  // "http://127.0.0.1:<port>"
    // Whether a connection waits in its queue now.
    bool connectionWaiting() const;

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// One line of the kernel's TCP tables (IPv4 and IPv6), the host's sockets: the socket's inode, its
// state ("0A" listening, "01" connected), its local address as the table writes it (hexadecimal,
// "0100007F" for 127.0.0.1) and its local and remote ports.
struct TcpSocketLine {
    std::string inode, state, localAddress;
    std::uint16_t localPort = 0, remotePort = 0;
    bool v6 = false;
};
std::vector<TcpSocketLine> tcpSockets();

// The local addresses of this host's IPv4 sockets listening on `port`, as the kernel's TCP table
// writes them (hexadecimal, "0100007F" for 127.0.0.1).
std::vector<std::string> listeningAddresses(std::uint16_t port);

}  // namespace varnu::testing
