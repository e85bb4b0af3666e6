#pragma once
// A process-wide tally of how the HTTP byte source reaches each origin: the first finished task to
// an origin tells, once, which protocol it speaks ("h2" and "h3" multiplex, so a per-session
// connection cap bounds nothing there); at the fourth exchange one line tells how many of them
// ran over reused connections. Called from any session queue; lines are written outside its lock.
#include <string>

#include "Platform/Foundation/URL.h"

namespace platform {
struct URLSessionTaskMetrics;
}

namespace halvex {

class ReaderTransportLog {
public:
    // Looks at the task's last exchange (after redirects); a task without one or without a
    // protocol name, or an origin without a host, is not counted.
    static void note(const platform::URLSessionTaskMetrics& metrics, const platform::URL& origin);
    // The tally step behind note().
    static void record(const std::string& protocolName, bool reused, const platform::URL& origin);

    ReaderTransportLog() = delete;
};

}  // namespace halvex
