/*
 * Remembers, per origin key, why tail requests are no longer worth sending, using one map of
 * denial reasons and one of failure counts under a single lock. A denial is written either
 * directly or when the failure count reaches two, and from then on the lookup returns its reason.
 * Delivered tails reset only the count, so just the test-only wipe lifts a denial.
 */
#include "HalvexEngine/io/SuffixRangeSupport.h"

#include <utility>

#include "HalvexEngine/io/OriginKey.h"
#include "HalvexEngine/io/private/ReplaceableShared.h"

namespace halvex {
namespace {

// Never destroyed.
detail::ReplaceableShared<SuffixRangeSupport>& sharedSuffixRangeMemory() {
    // Held by pointer so that no destructor runs at exit; the static's initialization happens once
    // even when several threads call first.
    static auto* place = new detail::ReplaceableShared<SuffixRangeSupport>();
    return *place;
}

}  // namespace

std::shared_ptr<SuffixRangeSupport> SuffixRangeSupport::shared() { return sharedSuffixRangeMemory().get(); }

std::shared_ptr<SuffixRangeSupport> SuffixRangeSupport::replaceSharedForTesting(
    std::shared_ptr<SuffixRangeSupport> replacement) {
    return sharedSuffixRangeMemory().replace(std::move(replacement));
}

std::optional<std::string> SuffixRangeSupport::deniedReason(const platform::URL& url) const {
    auto key = originKey(url);
    if (!key) return std::nullopt;
    std::lock_guard guard(lock_);
    auto it = denied_.find(*key);
    if (it == denied_.end()) return std::nullopt;
    // The string is copied out before the guard unlocks.
    return it->second;
}

void SuffixRangeSupport::recordDenial(const std::string& reason, const platform::URL& url) {
    auto key = originKey(url);
    if (!key) return;
    std::lock_guard guard(lock_);
    denied_[*key] = reason;
}

bool SuffixRangeSupport::recordTransportFailure(const std::string& reason, const platform::URL& url) {
    auto key = originKey(url);
    if (!key) return false;
    std::lock_guard guard(lock_);
    // An existing denial keeps its first reason.
    if (denied_.count(*key)) return false;
    // A new key starts at 0: the first failure makes it 1 and returns false, the second makes it 2
    // and denies.
    int& failures = transportFailures_[*key];
    failures += 1;
    if (failures > 1) {
        denied_[*key] = reason;
        return true;
    }
    return false;
}

void SuffixRangeSupport::forgetTransportFailures(const platform::URL& url) {
    auto key = originKey(url);
    if (!key) return;
    std::lock_guard guard(lock_);
    transportFailures_.erase(*key);
}

void SuffixRangeSupport::removeAllForTesting() {
    std::lock_guard guard(lock_);
    denied_.clear();
    transportFailures_.clear();
}

}  // namespace halvex
