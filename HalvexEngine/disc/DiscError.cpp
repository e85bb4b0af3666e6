/*
 * Builds the display text once from kind and payload in the private constructor, which the four
 * factories call, so errors that compare equal also carry the same text.
 */
#include "HalvexEngine/disc/DiscError.h"

namespace halvex {

DiscError::DiscError(Kind kind, std::string payload) : kind_(kind), payload_(std::move(payload)) {
    switch (kind_) {
    case Kind::directoryNotFound: description_ = "Disc: directory not found (" + payload_ + ")"; break;
    case Kind::malformed: description_ = "Disc: malformed structure (" + payload_ + ")"; break;
    case Kind::notISO9660: description_ = "Disc: not an ISO9660 filesystem"; break;
    case Kind::notUDF: description_ = "Disc: not a UDF filesystem"; break;
    }
    // The base class gets the same text, so code that only knows platform::Error can still show
    // it.
    setLocalizedDescription(description_);
}

DiscError DiscError::directoryNotFound(std::string name) { return {Kind::directoryNotFound, std::move(name)}; }
DiscError DiscError::malformed(std::string detail) { return {Kind::malformed, std::move(detail)}; }
DiscError DiscError::notISO9660() { return {Kind::notISO9660, {}}; }
DiscError DiscError::notUDF() { return {Kind::notUDF, {}}; }

}  // namespace halvex
