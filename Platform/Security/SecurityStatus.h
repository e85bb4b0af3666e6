#pragma once
// The keychain's result codes, with the platform's numbers, and the system's message text for a
// code (what the stores put into their error descriptions). Stateless; any thread.
#include <cstdint>
#include <optional>
#include <string>

namespace platform {

using OSStatus = std::int32_t;

inline constexpr OSStatus errSecSuccess = 0;
inline constexpr OSStatus errSecUnimplemented = -4;
inline constexpr OSStatus errSecIO = -36;                       // the item files could not be read or written
inline constexpr OSStatus errSecParam = -50;                    // a call's arguments do not make sense
inline constexpr OSStatus errSecAllocate = -108;
inline constexpr OSStatus errSecNotAvailable = -25291;
inline constexpr OSStatus errSecDuplicateItem = -25299;         // add of an item that exists
inline constexpr OSStatus errSecItemNotFound = -25300;          // copy, update or delete of a missing item
inline constexpr OSStatus errSecInteractionNotAllowed = -25308; // keychain locked (not unlocked since start)
inline constexpr OSStatus errSecDecode = -26275;                // a stored item is damaged

// The system's message for a status ("The specified item could not be found in the keychain.");
// none for codes it has no text for.
std::optional<std::string> secCopyErrorMessageString(OSStatus status);

}  // namespace platform
