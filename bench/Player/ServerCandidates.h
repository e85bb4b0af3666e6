#pragma once
// The candidates for the loopback servers' HTTP core, measured beside the gateway (ServerCandidates.cpp).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace server_candidates {

// A server of one file on 127.0.0.1 under any path, with the gateway's Range rule.
class Candidate {
public:
    virtual ~Candidate() = default;
    virtual std::string name() const = 0;
    virtual std::uint16_t port() const = 0;
};

std::vector<std::unique_ptr<Candidate>> makeCandidates(const std::string& file, std::int64_t length);
// Prints each candidate's line: throughput and CPU time per GiB (best of `rounds`), the idle
// flood's threads and whether the URL's holder is served in it, and the trickled head.
void measureCandidates(const std::string& file, std::int64_t length, int rounds);

}  // namespace server_candidates
