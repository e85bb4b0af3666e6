#pragma once
// A public cancellation handle for probes; one handle may be shared by any number of probes and is
// held by std::shared_ptr. cancel() may come from any thread; it fires the abort action of every
// probe registered at that moment (outside the handle's lock). Cancelled once, never cleared.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "HalvexEngine/model/ProbeInterruption.h"

namespace halvex {

class ProbeControl;

class ProbeCancellation {
public:
    static std::shared_ptr<ProbeCancellation> make() { return std::make_shared<ProbeCancellation>(); }

    void cancel();
    bool isCancelled() const;

    // ---- engine-internal (ProbeControl) ----
    // Stores the interruption and fires it at once when the handle is already cancelled.
    std::uint64_t registerInterruption(std::shared_ptr<ProbeInterruption> interruption);
    // Removes the entry and disarms it: its action never runs afterwards.
    void unregisterInterruption(std::uint64_t id);

private:
    friend class ProbeControl;
    mutable std::mutex lock_;
    bool cancelled_ = false;
    std::uint64_t nextID_ = 1;
    std::map<std::uint64_t, std::shared_ptr<ProbeInterruption>> handlers_;
};

}  // namespace halvex
