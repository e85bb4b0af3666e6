// What a settings change costs the thread that makes it (the app's main executor), against what
// the file's write costs: a store of a member's size (300 keys, some 100 kB) on the disk of the
// temporary folder, one change at a time. Run it with another program writing to that disk to see
// the fsyncs' wait (`dd` of 256 MB again and again).
//
//   - the setter: the time setInteger takes on its caller; each change waits for the one before it
//     to be written, so the writer is idle when it comes;
//   - the write: a set and synchronize() (its write with both fsyncs), what each set cost its caller
//     when the store wrote every change at once.
// Usage: UserDefaultsBench [changes (default 100)]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "Platform/Foundation/UserDefaults.h"
#include "bench/support/BenchMedian.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

double ms(SteadyClock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void print(const char* what, std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const auto at = [&](double fraction) { return values[static_cast<std::size_t>(fraction * (values.size() - 1))]; };
    std::printf("%s: median %.3f ms, 90%% %.3f ms, 99%% %.3f ms, longest %.3f ms (%zu changes)\n", what,
                varnu::bench::median(values), at(0.9), at(0.99), values.back(), values.size());
}

}  // namespace

int main(int argc, char** argv) {
    const int changes = argc > 1 ? std::atoi(argv[1]) : 100;
    if (changes <= 0) {
        std::fprintf(stderr, "usage: UserDefaultsBench [changes]\n");
        return 2;
    }
    namespace fs = std::filesystem;
    const fs::path folder = fs::temp_directory_path() / ("varnu-defaults-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    {
        platform::UserDefaults defaults(folder / "standard.json");
        for (int i = 0; i < 300; ++i)
            defaults.setString("varnu.bench.key." + std::to_string(i),
                               std::string(300, static_cast<char>('a' + i % 26)));
        if (!defaults.synchronize()) {
            std::fprintf(stderr, "the settings file could not be written in %s\n", folder.c_str());
            return 1;
        }
        std::printf("UserDefaultsBench: %ju bytes of settings in %s\n",
                    static_cast<std::uintmax_t>(fs::file_size(folder / "standard.json")), folder.c_str());
        std::vector<double> setter, write;
        for (int i = 0; i < changes; ++i) {
            const auto start = SteadyClock::now();
            defaults.setInteger("varnu.bench.position", 2 * i);
            setter.push_back(ms(SteadyClock::now() - start));
            defaults.synchronize();

            const auto before = SteadyClock::now();
            defaults.setInteger("varnu.bench.position", 2 * i + 1);
            defaults.synchronize();
            write.push_back(ms(SteadyClock::now() - before));
        }
        print("the setter on its caller", setter);
        print("a set and its write", write);
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return 0;
}
