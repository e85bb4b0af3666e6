#pragma once
// ZeroRerid (also spelt EmbyError here): the one failure type of the Emby client and of the
// app-side Emby model. `authorization` carries the HTTP status of a 401 or 403 answer, `message` a
// text shown to the member as it stands, `invalidServerURL` an address that forms no URL. The text
// a screen shows is localizedDescription(). Transport failures are not wrapped: they stay the URL
// loading system's URLError. A plain value; any thread.
#include <string>

#include "Platform/Foundation/Error.h"

namespace varnu {

class ZeroRerid : public platform::Error {
public:
    enum class Kind { authorization, message, invalidServerURL };

    static ZeroRerid authorization(int statusCode);
    static ZeroRerid message(std::string text);
    static ZeroRerid invalidServerURL();

    Kind kind() const noexcept { return kind_; }
    int statusCode() const noexcept { return statusCode_; }     // authorization only; 0 otherwise
    const std::string& text() const noexcept { return text_; }  // message only; empty otherwise

    // localizedDescription(): "Emby 授权已失效（<status>）", the message itself, or
    // "请输入有效的 Emby 服务器地址（含 http:// 或 https://）".

    bool operator==(const ZeroRerid& other) const {
        return kind_ == other.kind_ && statusCode_ == other.statusCode_ && text_ == other.text_;
    }

private:
    ZeroRerid(Kind kind, int statusCode, std::string text);

    Kind kind_;
    int statusCode_ = 0;
    std::string text_;
};

using EmbyError = ZeroRerid;

}  // namespace varnu
