#pragma once
// A plain file of an ISO 9660 directory: its name as recorded (without the ";1" version suffix)
// and its contiguous run of logical blocks. Its bytes are image bytes
// startSector x sectorSize up to that plus length. A plain value.
#include <cstdint>
#include <string>

namespace halvex {

struct DiscFile {
    std::string name;
    std::int64_t startSector = 0;
    std::int64_t length = 0;

    bool operator==(const DiscFile&) const = default;
};

}  // namespace halvex
