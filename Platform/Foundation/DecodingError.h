#pragma once
// DecodingError: the failure of decoding a typed record from JSON, as the platform's decoder
// reports it: a required key that is missing, a value of another JSON type (or out of the field's
// range), a null where a value is required, or data that is not JSON at all. `codingPath` names
// where it happened ("works[3].digest"). A plain value; any thread.
#include <string>

#include "Platform/Foundation/Error.h"

namespace platform {

class DecodingError : public Error {
public:
    enum class Kind { keyNotFound, typeMismatch, valueNotFound, dataCorrupted };

    DecodingError(Kind kind, std::string codingPath);

    Kind kind() const noexcept { return kind_; }
    const std::string& codingPath() const noexcept { return codingPath_; }

private:
    Kind kind_;
    std::string codingPath_;
};

}  // namespace platform
