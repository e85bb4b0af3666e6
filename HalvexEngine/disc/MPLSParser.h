#pragma once
// Parses Blu-ray movie playlist files. A namespace of static functions; no state; any thread.
// Every read is bounds-checked: a damaged playlist yields nothing, damaged marks or stream tables
// only lose chapters or languages.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "HalvexEngine/disc/MPLSPlaylist.h"

namespace halvex {

class MPLSParser {
public:
    struct STNStream {
        std::optional<int> pid;
        std::optional<std::string> language;
        std::size_t next = 0;  // offset of the following entry
    };

    // Nothing for a truncated header, a missing play list, no play items or a play item that does
    // not fit in the data.
    static std::optional<MPLSPlaylist> parse(std::span<const std::uint8_t> data);

    // Adds (PID, language) pairs of the play item at `itemStart` (its `length` bytes) to
    // `languages`, keeping a PID's first language.
    static void parseSTNTable(std::span<const std::uint8_t> data, std::size_t itemStart, std::size_t length,
                              std::map<int, std::string>& languages);
    // One stream entry at `at`; nothing when it does not fit before `end`.
    static std::optional<STNStream> parseStreamEntry(std::span<const std::uint8_t> data, std::size_t at, std::size_t end);
    static std::vector<std::uint64_t> parseChapterMarks(std::span<const std::uint8_t> data,
                                                        const std::vector<std::uint64_t>& inTimes,
                                                        const std::vector<std::uint64_t>& cumulativeBefore);

    MPLSParser() = delete;
};

}  // namespace halvex
