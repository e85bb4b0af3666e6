#pragma once
// CocoaError: the platform's file and data errors (domain "NSCocoaErrorDomain") with the codes that
// stores and readers of this system report: a file that may not be opened, a corrupt or unreadable
// file, an unknown write failure, a full disk, and the JSON reader's refusal of text that is not
// JSON. Screens rarely show its text; callers turn the code into their own message. A plain value;
// any thread.
#include <string>

#include "Platform/Foundation/Error.h"

namespace platform {

class CocoaError : public Error {
public:
    enum Code : int {
        fileNoSuchFile = 4,
        fileReadNoPermission = 257,
        fileReadCorruptFile = 259,
        fileWriteUnknown = 512,
        fileWriteOutOfSpace = 640,
        propertyListReadCorrupt = 3840,  // the JSON reader's "not valid JSON"
    };

    static constexpr const char* errorDomain = "NSCocoaErrorDomain";

    explicit CocoaError(Code code);

    Code code() const noexcept { return code_; }

    bool operator==(const CocoaError& other) const { return code_ == other.code_; }

    // The platform's sentence for the code, in the app's language ("文件不存在。").
    static std::string descriptionFor(Code code);

private:
    Code code_;
};

}  // namespace platform
