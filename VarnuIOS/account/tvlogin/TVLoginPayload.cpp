/*
 * Checks a scanned text from the front, prefix, then length, then alphabet, so that a foreign code
 * and a damaged TV code get different errors.
 */
#include "VarnuIOS/account/tvlogin/TVLoginPayload.h"

namespace varnu {

namespace {
bool isBase64URL(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}
}  // namespace

std::variant<TVLoginChallenge, TVLoginPayloadError> parseTVLoginPayload(std::string_view scanned) {
    if (!scanned.starts_with(tvLoginPrefix)) return TVLoginPayloadError::notTVLogin;
    const std::string_view challenge = scanned.substr(tvLoginPrefix.size());
    // With the 20 characters of the prefix, a valid code has exactly 63.
    if (challenge.size() != tvLoginChallengeLength) return TVLoginPayloadError::malformed;
    for (unsigned char c : challenge) {
        if (!isBase64URL(c)) return TVLoginPayloadError::malformed;
    }
    return TVLoginChallenge{std::string(challenge)};
}

}  // namespace varnu
