/*
 * Checks the processor count against the CPU affinity mask, and the thermal state against zone
 * files written into a scratch directory. The affinity test narrows the real mask to one CPU and
 * puts it back, so it changes process state for as long as it runs. The thermal test builds a
 * fresh fixture for each case, writes a temperature and its trip points, and asks for the state of
 * that directory. The fixture removes its directory on destruction, so no zone of one case is seen
 * by the next.
 */
#include "Platform/Foundation/ProcessInfo.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace process_info_tests {

namespace {

// The count follows the CPU affinity the process runs under (CI pins builds and tests with
// taskset), not the machine's processor count.
TEST(ProcessInfo, TheActiveProcessorCountFollowsTheAffinity) {
    cpu_set_t original;
    CPU_ZERO(&original);
    ASSERT_EQ(sched_getaffinity(0, sizeof(original), &original), 0);
    EXPECT_EQ(platform::ProcessInfo::activeProcessorCount(), static_cast<std::size_t>(CPU_COUNT(&original)));

    // Takes the lowest CPU of the current mask rather than CPU 0, which a pinned run may not be
    // allowed to use.
    int first = -1;
    for (int cpu = 0; cpu < CPU_SETSIZE && first < 0; ++cpu) {
        if (CPU_ISSET(cpu, &original)) first = cpu;
    }
    ASSERT_GE(first, 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
    // EXPECT rather than ASSERT, so that a wrong count still reaches the line that restores the
    // mask for later tests.
    EXPECT_EQ(platform::ProcessInfo::activeProcessorCount(), 1u);
    ASSERT_EQ(sched_setaffinity(0, sizeof(original), &original), 0);
}

}  // namespace

namespace {

// Thermal zones laid out as the kernel shows them, in a scratch directory.
class ThermalZones {
public:
    // The process id keeps parallel test runs apart, and the counter keeps fixtures of one run
    // apart.
    ThermalZones()
        : root_(std::filesystem::temp_directory_path() /
                ("varnu-thermal-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++))) {
        std::filesystem::create_directories(root_);
    }
    ~ThermalZones() { std::filesystem::remove_all(root_); }
    // `trips`: (type, millidegrees) in order.
    void zone(int index, std::string temperature, const std::vector<std::pair<std::string, long>>& trips = {}) {
        // Calling this again with the same index overwrites the temperature, but trip files beyond
        // the new list stay.
        const auto dir = root_ / ("thermal_zone" + std::to_string(index));
        std::filesystem::create_directories(dir);
        write(dir / "temp", temperature);
        for (std::size_t i = 0; i < trips.size(); ++i) {
            write(dir / ("trip_point_" + std::to_string(i) + "_type"), trips[i].first);
            write(dir / ("trip_point_" + std::to_string(i) + "_temp"), std::to_string(trips[i].second));
        }
    }
    platform::ProcessInfo::ThermalState state() const { return platform::ProcessInfo::thermalState(root_); }
    const std::filesystem::path& root() const { return root_; }

private:
    static void write(const std::filesystem::path& file, const std::string& text) {
        // The temporary stream closes at the end of the statement, so the text is on disk before a
        // state is read.
        std::ofstream(file) << text << "\n";
    }
    static inline int counter_ = 0;
    std::filesystem::path root_;
};

using State = platform::ProcessInfo::ThermalState;

TEST(ProcessInfo, TheThermalStateIsTheWorstZoneAgainstItsTripPoints) {
    const std::vector<std::pair<std::string, long>> laptop = {{"active", 60'000},
                                                              {"passive", 85'000},
                                                              {"hot", 95'000},
                                                              {"critical", 105'000}};
    // With only a passive trip at 85000, fair starts 10000 below it: 76000 is past 75000 and 74000
    // is not. Reaching a trip exactly counts, as 105000 is already critical, while passing "hot"
    // at 95000 still reads serious.
    const struct {
        std::string temperature;
        std::vector<std::pair<std::string, long>> trips;
        State expected;
    } cases[] = {
        {"45000", laptop, State::nominal},
        {"61000", laptop, State::fair},                 // fans run
        {"76000", {{"passive", 85'000}}, State::fair},  // within 10 °C of throttling
        {"74000", {{"passive", 85'000}}, State::nominal},
        {"86000", laptop, State::serious},  // throttled
        {"96000", laptop, State::serious},
        {"105000", laptop, State::critical},
        {"99000", {{"passive", 0}, {"critical", 0}}, State::serious},  // unset trips: fixed steps
        {"85000", {}, State::fair},
        {"91000", {}, State::serious},
        {"70000", {}, State::nominal},
        {"garbage", laptop, State::nominal},  // unreadable zone
        {"", laptop, State::nominal},
    };
    for (const auto& c : cases) {
        ThermalZones zones;
        zones.zone(0, c.temperature, c.trips);
        EXPECT_EQ(zones.state(), c.expected) << c.temperature;
        // A second, cool zone changes nothing; the worst zone counts.
        zones.zone(1, "30000", laptop);
        EXPECT_EQ(zones.state(), c.expected) << c.temperature;
    }
    // A directory without zones and a path that does not exist both read as nominal instead of
    // failing.
    ThermalZones none;
    EXPECT_EQ(none.state(), State::nominal);
    EXPECT_EQ(platform::ProcessInfo::thermalState("/nonexistent/thermal"), State::nominal);
    EXPECT_EQ(platform::ProcessInfo::name(State::serious), "serious");
    // The machine's own zones read without fault, whatever they say.
    const auto own = platform::ProcessInfo::thermalState();
    EXPECT_EQ(platform::ProcessInfo::thermalState(), own);
}

}  // namespace

}  // namespace process_info_tests
