#pragma once
// What the platform's ProcessInfo tells about the machine the process runs on. Any thread.
#include <cstddef>
#include <filesystem>
#include <string_view>

namespace platform {

struct ProcessInfo {
    // The processors this process may run on (its CPU affinity, as `taskset` or a container limits
    // it), at least 1. Thread pools and decoders size themselves by it, not by the machine's count.
    static std::size_t activeProcessorCount();

    // How hot the machine runs, in the platform's four steps.
    enum class ThermalState { nominal, fair, serious, critical };
    // The machine's thermal state from the kernel's thermal zones (/sys/class/thermal): each zone's
    // temperature against its trip points, the worst zone counting:
    //  - critical: at or past a "critical" trip;
    //  - serious: at or past a "hot" or "passive" trip (the kernel throttles);
    //  - fair: at or past an "active" trip (fans run), or within 10 °C of the lowest passive, hot
    //    or critical trip;
    //  - a zone without trip points: fair from 80 °C, serious from 90 °C, critical from 100 °C.
    // Nominal when no zone can be read (a machine or container that reports none). Read at most
    // every five seconds; between reads the last state is answered.
    static ThermalState thermalState();
    // The same read of the zones under `thermalClassDirectory` (".../thermal"), uncached.
    static ThermalState thermalState(const std::filesystem::path& thermalClassDirectory);
    // "nominal", "fair", "serious", "critical".
    static std::string_view name(ThermalState state);
};

}  // namespace platform
