#include "Platform/Foundation/CocoaError.h"

namespace platform {

CocoaError::CocoaError(Code code) : Error(descriptionFor(code)), code_(code) {}

std::string CocoaError::descriptionFor(Code code) {
    switch (code) {
        case fileNoSuchFile: return "The file doesn’t exist.";
        case fileReadNoPermission: return "The file couldn’t be opened because you don’t have permission to view it.";
        case fileReadCorruptFile: return "The file couldn’t be opened because it isn’t in the correct format.";
        case fileWriteUnknown: return "The file couldn’t be saved.";
        case fileWriteOutOfSpace: return "The file couldn’t be saved because there isn’t enough space.";
        case propertyListReadCorrupt: return "The data couldn’t be read because it isn’t in the correct format.";
    }
    return "The operation couldn’t be completed. (NSCocoaErrorDomain error " + std::to_string(static_cast<int>(code)) + ".)";
}

}  // namespace platform
