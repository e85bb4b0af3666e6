/*
 * Forwards hex encoding to the platform helper and tests hex text byte by byte, stopping at the
 * first other character.
 */
#include "VarnuIOS/model/catalog/CatalogHashing.h"

#include "Platform/Foundation/SHA256.h"

namespace varnu {

std::string hexEncodedString(std::span<const std::uint8_t> bytes) { return platform::lowercaseHexString(bytes); }

bool isLowercaseHex(std::string_view text) {
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

}  // namespace varnu
