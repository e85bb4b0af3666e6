/*
 * Numbers tasks from one atomic counter starting at 1, and copies state and error out under the
 * mutex that subclasses lock to change them.
 */
#include "Platform/Network/URLSessionTask.h"

namespace platform {
namespace {
std::atomic<std::uint64_t> nextIdentifier{1};
}

URLSessionTask::URLSessionTask() : identifier_(nextIdentifier.fetch_add(1)) {}

URLSessionTask::State URLSessionTask::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

std::optional<URLError> URLSessionTask::error() const {
    std::lock_guard lock(mutex_);
    return error_;
}

}  // namespace platform
