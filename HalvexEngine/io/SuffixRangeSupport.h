#pragma once
// The process's memory of origins that do not serve suffix ranges ("Range: bytes=-65536"), so the
// HTTP byte source's tail prefetch does not ask them again. Keyed by the plain origin key of a URL
// (not redirect chains). A denial lasts for the process; two transport failures of tail prefetches
// of one origin count as a denial, a delivered tail clears that count. One shared instance for the
// process (a test gives its readers one of their own, so what an earlier test's origin on the same
// loopback port did is not remembered); every call takes its lock for its whole step; a URL without
// a host is ignored.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Platform/Foundation/URL.h"

namespace halvex {

class SuffixRangeSupport {
public:
    // Made on first use, never destroyed. Readers copy it when they are made.
    static std::shared_ptr<SuffixRangeSupport> shared();
    // Puts a memory of its own in the shared one's place for the readers made from now on and
    // returns the one it replaces (readers made before keep theirs): a test of a suite whose
    // readers the engine makes starts with nothing an earlier test taught them.
    static std::shared_ptr<SuffixRangeSupport> replaceSharedForTesting(std::shared_ptr<SuffixRangeSupport> replacement);

    std::optional<std::string> deniedReason(const platform::URL& url) const;
    void recordDenial(const std::string& reason, const platform::URL& url);
    // True when this failure (the origin's second) turned into a denial; false when the origin was
    // already denied or this was its first failure.
    bool recordTransportFailure(const std::string& reason, const platform::URL& url);
    void forgetTransportFailures(const platform::URL& url);
    // Forgets every origin (tests that taught the shared memory something).
    void removeAllForTesting();

private:
    mutable std::mutex lock_;
    std::map<std::string, std::string> denied_;
    std::map<std::string, int> transportFailures_;
};

}  // namespace halvex
