#pragma once
// A chapter of the media or of the selected disc title, as the engine offers it to the host app.
// Public; a plain value identified by its id.
#include <string>

namespace halvex {

struct ChapterInfo {
    int id = 0;
    std::string name;            // "Chapter 1" for id 0, ...
    double startSeconds = 0;
    double durationSeconds = 0;  // never negative

    bool operator==(const ChapterInfo&) const = default;
};

}  // namespace halvex
