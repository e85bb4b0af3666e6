#include "Platform/Foundation/DecodingError.h"

namespace platform {

namespace {

// The platform's sentence for the kind, in the app's language (Simplified Chinese).
std::string describeDecodingPath(DecodingError::Kind kind) {
    switch (kind) {
        case DecodingError::Kind::keyNotFound:
        case DecodingError::Kind::valueNotFound: return "无法读取数据，因为数据缺失。";
        case DecodingError::Kind::typeMismatch:
        case DecodingError::Kind::dataCorrupted: return "无法读取数据，因为它的格式不正确。";
    }
    return "无法读取数据。";
}

}  // namespace

DecodingError::DecodingError(Kind kind, std::string codingPath)
    : Error(describeDecodingPath(kind)), kind_(kind), codingPath_(std::move(codingPath)) {}

}  // namespace platform
