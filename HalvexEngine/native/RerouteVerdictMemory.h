#pragma once
// Which remote HLS sources turned out to carry video the system player builds no track for, so the
// next load of the same URL goes to the ingest path at once. In memory only; a value the facade
// keeps and uses on the main executor.
#include <chrono>
#include <map>
#include <string>

#include "Platform/Foundation/URL.h"

namespace halvex {

struct RerouteVerdictMemory {
    int capacity = 32;
    double ttl = 21600;  // seconds
    // When each verdict was recorded, on a continuous timeline (the engine's time source's), so a
    // wall clock set meanwhile neither keeps nor drops a verdict.
    std::map<std::string, std::chrono::nanoseconds> recordedAt;

    // Records (or refreshes) the verdict; beyond capacity the oldest verdict goes.
    void record(const platform::URL& url, std::chrono::nanoseconds at);
    // Whether a verdict younger than ttl (inclusive) exists; an expired one is dropped.
    bool contains(const platform::URL& url, std::chrono::nanoseconds now);
};

}  // namespace halvex
