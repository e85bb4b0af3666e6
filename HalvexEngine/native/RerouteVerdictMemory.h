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
    std::map<std::string, std::chrono::system_clock::time_point> recordedAt;

    // Records (or refreshes) the verdict; beyond capacity the oldest verdict goes.
    void record(const platform::URL& url, std::chrono::system_clock::time_point at);
    // Whether a verdict younger than ttl (inclusive) exists; an expired one is dropped.
    bool contains(const platform::URL& url, std::chrono::system_clock::time_point now);
};

}  // namespace halvex
