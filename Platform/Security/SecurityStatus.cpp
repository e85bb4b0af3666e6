/*
 * Maps a keychain status code to fixed English text through one switch, with no state, so a caller
 * can turn a result straight into an error description.
 */
#include "Platform/Security/SecurityStatus.h"

namespace platform {

std::optional<std::string> secCopyErrorMessageString(OSStatus status) {
    switch (status) {
    case errSecSuccess: return "No error.";
    case errSecUnimplemented: return "Function or operation not implemented.";
    case errSecIO: return "I/O error.";
    case errSecParam: return "One or more parameters passed to a function were not valid.";
    case errSecAllocate: return "Failed to allocate memory.";
    case errSecNotAvailable: return "No keychain is available.";
    case errSecDuplicateItem: return "The specified item already exists in the keychain.";
    case errSecItemNotFound: return "The specified item could not be found in the keychain.";
    case errSecInteractionNotAllowed: return "User interaction is not allowed.";
    case errSecDecode: return "Unable to decode the provided data.";
    // A code outside the cases gives no text rather than a generic one, so callers must handle the
    // empty optional; -1, for example, ends here.
    default: return std::nullopt;
    }
}

}  // namespace platform
