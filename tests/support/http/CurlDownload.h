#pragma once
// Times one download of a loopback URL by the curl command, the yardstick the throughput
// benchmarks compare against in the same run.
#include <cstdint>
#include <optional>
#include <string>

namespace varnu::testing {

// Seconds curl took to fetch `url` to /dev/null, or nullopt when curl failed or fetched other than
// `expectedBytes` (the reason is printed to stderr).
std::optional<double> curlDownloadSeconds(const std::string& url, std::uint64_t expectedBytes);

}  // namespace varnu::testing
