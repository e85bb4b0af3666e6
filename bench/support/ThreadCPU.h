#pragma once
// The calling thread's CPU time so far (user and system), in milliseconds: what a bench reads
// before and after a step to tell how much of the main executor's thread the step took.
#include <sys/resource.h>
#include <sys/time.h>

namespace varnu::bench {

inline double threadCpuMs() {
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    auto ms = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
    };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

}  // namespace varnu::bench
