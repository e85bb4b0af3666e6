/*
 * Probes the host's TCP sockets in three ways: a connect attempt to loopback, a listener that
 * leaves its connections queued, and a parser of the kernel's socket tables. listeningAddresses()
 * filters a fresh read by tcpSockets(), so its answer is a snapshot that can be outdated once
 * returned.
 */
#include "tests/support/core/LoopbackPort.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace varnu::testing {

bool loopbackPortAcceptsConnections(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The kernel completes the connection from the listener's queue, so true does not show that
    // the program has called accept.
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

SilentListener::SilentListener() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // sin_port is left 0, so the kernel picks a free port at bind and getsockname writes it into
    // address for port_.
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // The destructor does not run when a constructor throws, so the socket has to be closed
        // here.
        if (fd_ >= 0) ::close(fd_);
        throw std::runtime_error("silent listener: cannot listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
}

SilentListener::~SilentListener() { ::close(fd_); }

std::string SilentListener::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

bool SilentListener::connectionWaiting() const {
    pollfd waiting{fd_, POLLIN, 0};
    // Timeout 0 looks without waiting. A listening socket polls readable while a connection is
    // queued.
    return ::poll(&waiting, 1, 0) > 0;
}

std::vector<TcpSocketLine> tcpSockets() {
    std::vector<TcpSocketLine> sockets;
    for (const bool v6 : {false, true}) {
        std::ifstream table(v6 ? "/proc/net/tcp6" : "/proc/net/tcp");
        std::string line;
        std::getline(table, line);  // the heading
        while (std::getline(table, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
            const auto localColon = local.rfind(':'), remoteColon = remote.rfind(':');
            if (localColon == std::string::npos || remoteColon == std::string::npos) continue;
            // Ports are hexadecimal in the table: a local field "0100007F:1F90" gives address
            // 0100007F and port 8080.
            sockets.push_back({inode, state, local.substr(0, localColon),
                               static_cast<std::uint16_t>(std::stoul(local.substr(localColon + 1), nullptr, 16)),
                               static_cast<std::uint16_t>(std::stoul(remote.substr(remoteColon + 1), nullptr, 16)),
                               v6});
        }
    }
    return sockets;
}

std::vector<std::string> listeningAddresses(std::uint16_t port) {
    std::vector<std::string> addresses;
    // IPv6 rows are skipped, so a listener bound only to an IPv6 address gives no entry.
    for (const TcpSocketLine& socket : tcpSockets())
        if (!socket.v6 && socket.state == "0A" && socket.localPort == port) addresses.push_back(socket.localAddress);
    return addresses;
}

}  // namespace varnu::testing
