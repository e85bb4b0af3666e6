#pragma once
// The TV app's login code: "varnu://tv-login/v1/" (exact case) followed by the challenge, 43
// bytes of the base64url alphabet (A-Z, a-z, 0-9, "-", "_"; no padding). The phone never decodes
// the challenge; it passes the text on. Pure; any thread.
#include <string>
#include <string_view>
#include <variant>

namespace varnu {

struct TVLoginChallenge {
    std::string text;  // the 43 characters
};
enum class TVLoginPayloadError {
    notTVLogin,  // another code: "请扫描 Varnu TV 登录二维码。"
    malformed,   // the prefix with a wrong challenge: "电视登录二维码格式无效，请重扫。"
};

inline constexpr std::string_view tvLoginPrefix = "varnu://tv-login/v1/";
inline constexpr std::size_t tvLoginChallengeLength = 43;

std::variant<TVLoginChallenge, TVLoginPayloadError> parseTVLoginPayload(std::string_view scanned);

}  // namespace varnu
