#pragma once
// Bytes that FFmpeg formats (log lines, error texts) read as UTF-8: every invalid sequence becomes
// U+FFFD, so a line from a library in another locale never carries broken text into the log.
// Private to the diagnostics; thread-safe.
#include <cstddef>
#include <string>

namespace halvex::detail {

std::string repairedUTF8(const char* data, std::size_t size);

}  // namespace halvex::detail
