#pragma once
// Parses Blu-ray movie playlist files. A namespace of static functions; no state; any thread.
// Every read goes through a ByteCursor bounded by the structure it belongs to: a damaged playlist
// yields nothing, damaged marks or stream tables only lose chapters or languages.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "HalvexEngine/disc/MPLSPlaylist.h"

namespace platform {
class ByteCursor;
}

namespace halvex {

class MPLSParser {
public:
    struct STNStream {
        std::optional<int> pid;
        std::optional<std::string> language;
        std::size_t next = 0;  // offset of the following entry in the table
    };

    // Nothing for a truncated header, a missing play list, no play items or a play item that does
    // not fit in the data.
    static std::optional<MPLSPlaylist> parse(std::span<const std::uint8_t> data);

    // Adds (PID, language) pairs of one play item (`item` covers its announced length, the length
    // field included) to `languages`, keeping a PID's first language. Never throws.
    static void parseSTNTable(const platform::ByteCursor& item, std::map<int, std::string>& languages);
    // The stream entry at the table's position; the table moves past it. Throws ByteCursorError
    // when the entry does not fit in the table.
    static STNStream parseStreamEntry(platform::ByteCursor& table);
    // Title-relative entry-mark starts, ascending and unique. Never throws.
    static std::vector<std::uint64_t> parseChapterMarks(std::span<const std::uint8_t> data,
                                                        const std::vector<std::uint64_t>& inTimes,
                                                        const std::vector<std::uint64_t>& cumulativeBefore);

    MPLSParser() = delete;
};

}  // namespace halvex
