/*
 * Answers how many processors the process may use and how hot the machine runs. The thermal
 * reading goes from a cached call through a walk over the kernel's zone directories to a judgement
 * of each zone, and the worst zone wins. Unreadable files and directories count as nominal instead
 * of raising an error.
 */
#include "Platform/Foundation/ProcessInfo.h"

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace platform {

std::size_t ProcessInfo::activeProcessorCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return static_cast<std::size_t>(count);
    }
    // Reached when the affinity call fails, as it does when the kernel's mask is larger than
    // cpu_set_t. hardware_concurrency may return 0 for unknown, hence the floor of 1.
    const unsigned machine = std::thread::hardware_concurrency();
    return machine > 0 ? machine : 1;
}

namespace {

// A whole number in a sysfs file (millidegrees Celsius); nothing when unreadable.
std::optional<long long> readThermalNumber(const std::filesystem::path& file) {
    std::ifstream in(file);
    long long value = 0;
    if (!(in >> value)) return std::nullopt;
    return value;
}

std::string readThermalWord(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string word;
    in >> word;
    return word;
}

ProcessInfo::ThermalState thermalStateOfZone(const std::filesystem::path& zone) {
    using State = ProcessInfo::ThermalState;
    const auto temperature = readThermalNumber(zone / "temp");
    if (!temperature) return State::nominal;
    const long long t = *temperature;
    std::optional<long long> lowestLimit;  // the lowest passive, hot or critical trip
    bool anyTrip = false;
    State state = State::nominal;
    // Trips are numbered without gaps from 0, so the first one without a readable temperature ends
    // the list; 64 only bounds the loop.
    for (int index = 0; index < 64; ++index) {
        const std::string prefix = "trip_point_" + std::to_string(index) + "_";
        const auto tripTemperature = readThermalNumber(zone / (prefix + "temp"));
        if (!tripTemperature) break;
        if (*tripTemperature <= 0) continue;  // a trip the driver leaves unset
        const std::string type = readThermalWord(zone / (prefix + "type"));
        // Set before the type is known: a zone whose trips all have other types stays nominal and
        // does not fall back to the fixed limits below.
        anyTrip = true;
        State reached = State::nominal;
        if (type == "critical") {
            if (t >= *tripTemperature) reached = State::critical;
        } else if (type == "hot" || type == "passive") {
            if (t >= *tripTemperature) reached = State::serious;
        } else if (type == "active") {
            if (t >= *tripTemperature) reached = State::fair;
        } else {
            continue;
        }
        if (type != "active") lowestLimit = std::min(lowestLimit.value_or(*tripTemperature), *tripTemperature);
        // Relies on ThermalState being declared from coolest to hottest.
        state = std::max(state, reached);
    }
    if (!anyTrip) {
        if (t >= 100'000) return State::critical;
        if (t >= 90'000) return State::serious;
        if (t >= 80'000) return State::fair;
        return State::nominal;
    }
    // With the lowest limit at 95000, a reading of 85000 gives fair and 84999 stays nominal.
    if (state == State::nominal && lowestLimit && t >= *lowestLimit - 10'000) state = State::fair;
    return state;
}

}  // namespace

ProcessInfo::ThermalState ProcessInfo::thermalState(const std::filesystem::path& thermalClassDirectory) {
    ThermalState worst = ThermalState::nominal;
    std::error_code error;
    // The error_code forms keep a missing directory from throwing: the loop then ends with the
    // worst state found so far.
    for (std::filesystem::directory_iterator it(thermalClassDirectory, error), end; !error && it != end;
         it.increment(error)) {
        if (it->path().filename().string().rfind("thermal_zone", 0) != 0) continue;
        worst = std::max(worst, thermalStateOfZone(it->path()));
    }
    return worst;
}

ProcessInfo::ThermalState ProcessInfo::thermalState() {
    static std::mutex lock;
    static std::optional<std::chrono::steady_clock::time_point> readAt;
    static ThermalState last = ThermalState::nominal;
    const auto now = std::chrono::steady_clock::now();
    // Held through the read, so callers arriving together share one pass over the files. `now` is
    // taken before the wait and may lie before `readAt`; the negative difference then counts as
    // fresh.
    std::lock_guard guard(lock);
    if (!readAt || now - *readAt >= std::chrono::seconds(5)) {
        last = thermalState("/sys/class/thermal");
        readAt = now;
    }
    return last;
}

std::string_view ProcessInfo::name(ThermalState state) {
    switch (state) {
        case ThermalState::nominal: return "nominal";
        case ThermalState::fair: return "fair";
        case ThermalState::serious: return "serious";
        case ThermalState::critical: return "critical";
    }
    return "nominal";
}

}  // namespace platform
