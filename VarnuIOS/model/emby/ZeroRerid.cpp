/*
 * Composes the member-facing text once, at construction: three factories fill in kind, status and
 * text, and the private constructor passes the result of describe to the platform's Error.
 */
#include "VarnuIOS/model/emby/ZeroRerid.h"

namespace varnu {

namespace {

std::string describe(ZeroRerid::Kind kind, int statusCode, const std::string& text) {
    switch (kind) {
        case ZeroRerid::Kind::authorization: return "Emby 授权已失效（" + std::to_string(statusCode) + "）";
        case ZeroRerid::Kind::message: return text;
        case ZeroRerid::Kind::invalidServerURL: return "请输入有效的 Emby 服务器地址（含 http:// 或 https://）";
    }
    return text;
}

}  // namespace

// The base is initialised before the members, so describe reads `text` before the move empties it
// into text_.
ZeroRerid::ZeroRerid(Kind kind, int statusCode, std::string text)
    : Error(describe(kind, statusCode, text)), kind_(kind), statusCode_(statusCode), text_(std::move(text)) {}

ZeroRerid ZeroRerid::authorization(int statusCode) { return ZeroRerid(Kind::authorization, statusCode, {}); }
ZeroRerid ZeroRerid::message(std::string text) { return ZeroRerid(Kind::message, 0, std::move(text)); }
ZeroRerid ZeroRerid::invalidServerURL() { return ZeroRerid(Kind::invalidServerURL, 0, {}); }

}  // namespace varnu
