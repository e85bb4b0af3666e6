#pragma once
// A disc title as the engine offers it to the host app (published disc titles). Public; a plain
// value identified by its id (the DiscTitle id the host passes back to choose it).
#include <string>

namespace halvex {

struct TitleInfo {
    int id = 0;
    std::string name;            // "Title 1" for id 0, ...
    double durationSeconds = 0;
    int chapterCount = 0;

    bool operator==(const TitleInfo&) const = default;
};

}  // namespace halvex
