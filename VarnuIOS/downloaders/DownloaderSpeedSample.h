#pragma once
// One point of a speed curve: the total rates (bytes per second) at `date`. A plain value.
#include <chrono>
#include <cstdint>

namespace varnu {

struct DownloaderSpeedSample {
    std::chrono::system_clock::time_point date;
    std::int64_t download = 0;
    std::int64_t upload = 0;

    bool operator==(const DownloaderSpeedSample&) const = default;
};

}  // namespace varnu
