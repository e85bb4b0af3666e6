#pragma once
// NetworkPath: whether the machine has a network path to a host, the question a session that
// waits for connectivity asks before it waits. A host the routing table can reach (loopback
// included) has a path; for a name with no address to look at (it could not be resolved), any
// interface besides loopback that is up with an address gives a path. Only the routing table and
// the interfaces are consulted: nothing is sent and no resolver is asked. Static calls; any
// thread. Tests simulate a machine without a network path (or with one) for every host.
#include <optional>
#include <string_view>

namespace platform {

class NetworkPath {
public:
    enum class Status { satisfied, unsatisfied };

    // `host`: the URL's host (a name or an IP literal, IPv6 with or without brackets);
    // `address`: the address a failed connection tried, when there was one (it is checked
    // instead of the host).
    static Status status(std::string_view host, std::string_view address = {});

    // Every later status() answers `status` until simulate(std::nullopt) restores the machine's.
    static void simulate(std::optional<Status> status);
};

}  // namespace platform
