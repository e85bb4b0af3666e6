#pragma once
// Bytes as the platform's Data: an owning, contiguous byte buffer. Text that is really bytes
// (bodies, keychain items, hashes) crosses the layers as Data, never as std::string.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

using Data = std::vector<std::uint8_t>;

inline Data dataFromString(std::string_view text) { return Data(text.begin(), text.end()); }
inline std::string stringFromData(const Data& data) { return std::string(data.begin(), data.end()); }

}  // namespace platform
