#pragma once
// Times one download of a loopback URL by the curl command, the yardstick the throughput
// benchmarks compare against in the same run.
#include <cstdint>
#include <string>

namespace varnu::testing {

// Seconds curl took to fetch `url` to /dev/null. When curl fails or fetches other than
// `expectedBytes` the reason goes to stderr and the process exits with 1 (a benchmark's figures
// would mean nothing).
double curlDownloadSeconds(const std::string& url, std::uint64_t expectedBytes);

}  // namespace varnu::testing
