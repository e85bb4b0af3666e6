#pragma once
// One entry of a UDF directory: its name, whether it is a directory, and where its file entry
// (ICB) lies. A plain value.
#include <cstdint>
#include <string>

namespace halvex {

struct UDFEntry {
    std::string name;
    bool isDir = false;
    std::int64_t icbBlock = 0;
    int icbPartRef = 0;

    bool operator==(const UDFEntry&) const = default;
};

}  // namespace halvex
