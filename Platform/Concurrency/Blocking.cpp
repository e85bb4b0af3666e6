/*
 * Builds the pool once, on first call, even under concurrent callers.
 */
#include "Platform/Concurrency/Blocking.h"

namespace platform {

ThreadPool& blockingPool() {
    static auto* pool = new ThreadPool(8, "varnu.blocking");
    return *pool;
}

}  // namespace platform
