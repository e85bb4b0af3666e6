#include "Platform/Foundation/DecodingError.h"

namespace platform {

namespace {

std::string describeDecodingPath(DecodingError::Kind kind) {
    switch (kind) {
        case DecodingError::Kind::keyNotFound:
        case DecodingError::Kind::valueNotFound: return "The data couldn’t be read because it is missing.";
        case DecodingError::Kind::typeMismatch:
        case DecodingError::Kind::dataCorrupted: return "The data couldn’t be read because it isn’t in the correct format.";
    }
    return "The data couldn’t be read.";
}

}  // namespace

DecodingError::DecodingError(Kind kind, std::string codingPath)
    : Error(describeDecodingPath(kind)), kind_(kind), codingPath_(std::move(codingPath)) {}

}  // namespace platform
