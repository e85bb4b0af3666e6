#pragma once
// The process-wide switch of the UDF reader's "[udf] ..." trace lines. The disc inspection sets
// it for a verbose run and clears it at the end; every UDF reader in the process reads it. Atomic,
// so readers on other threads see a whole value.
#include <atomic>

namespace halvex {

extern std::atomic<bool> discTraceEnabled;

}  // namespace halvex
