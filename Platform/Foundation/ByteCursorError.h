#pragma once
// The one failure of ByteCursor: a read, skip, seek or sub-range that would leave the structure
// being read. It names the structure (the cursor's tag path, "MPLS PlayItem STN") and where the
// read started, in the offsets of the outermost cursor, so a damaged file can be located from the
// log line alone: "MPLS PlayItem: read of 4 bytes at offset 118 past end 120".
// Parsers usually catch it and turn it into their own verdict (nothing, a partial list, their area
// error); it derives from platform::Error so that one that escapes still carries its text.
// A plain value; any thread.
#include <cstdint>
#include <string>
#include <string_view>

#include "Platform/Foundation/Error.h"

namespace platform {

class ByteCursorError : public Error {
public:
    enum class Operation { read, skip, seek, range };

    // `offset` is where the operation starts (for a seek: its target), `count` how many bytes it
    // needed from there (0 for a seek), `end` the structure's end; all absolute.
    ByteCursorError(std::string structure, Operation operation, std::uint64_t offset, std::uint64_t count,
                    std::uint64_t end);

    const std::string& structure() const noexcept { return structure_; }
    Operation operation() const noexcept { return operation_; }
    std::uint64_t offset() const noexcept { return offset_; }
    std::uint64_t count() const noexcept { return count_; }
    std::uint64_t end() const noexcept { return end_; }

private:
    std::string structure_;
    Operation operation_;
    std::uint64_t offset_;
    std::uint64_t count_;
    std::uint64_t end_;
};

}  // namespace platform
