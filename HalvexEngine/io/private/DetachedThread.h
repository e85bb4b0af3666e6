#pragma once
// Private: starts a named, detached thread (platform's, with SIGPIPE blocked on it) for work whose owner may be released on that very
// thread (a held connection's transfer, a streaming GET, a size probe). Nothing joins it; the
// work must hold what it needs (shared or weak references) and end when its owner cancels it.
#include <functional>
#include <string>

namespace halvex::detail {

void startDetachedThread(const std::string& name, std::function<void()> work);

}  // namespace halvex::detail
