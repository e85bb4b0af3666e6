#pragma once
// The error vocabulary of the disc readers (ISO 9660, UDF) and of disc recognition. A plain value
// (copyable, comparable by case and payload); description() is the text a load failure shows.
#include <string>

#include "Platform/Foundation/Error.h"

namespace halvex {

class DiscError : public platform::Error {
public:
    enum class Kind { directoryNotFound, malformed, notISO9660, notUDF };

    static DiscError directoryNotFound(std::string name);
    static DiscError malformed(std::string detail);
    static DiscError notISO9660();
    static DiscError notUDF();

    Kind kind() const { return kind_; }
    // The directory name (directoryNotFound) or the detail (malformed); empty otherwise.
    const std::string& payload() const { return payload_; }
    // "Disc: directory not found (VIDEO_TS)", "Disc: malformed structure (no LVD)",
    // "Disc: not an ISO9660 filesystem", "Disc: not a UDF filesystem".
    // The same text is localizedDescription().
    const std::string& description() const { return description_; }
    const std::string& message() const { return description_; }

    bool operator==(const DiscError& other) const { return kind_ == other.kind_ && payload_ == other.payload_; }

private:
    DiscError(Kind kind, std::string payload);
    Kind kind_;
    std::string payload_;
    std::string description_;
};

}  // namespace halvex
