#pragma once
// ZeroRerid: the failure type of the Emby client, also raised by the catalog's Emby requests, the
// summary decoder and the portal's catalog calls. `authorization` carries the HTTP status of a 401
// or 403 answer, `message` a text shown to the member as it stands, `invalidServerURL` an address
// that forms no URL. A plain value; any thread. Held here until the Emby client's area takes its
// records over (see EmbySession.h).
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
    int statusCode() const noexcept { return statusCode_; }  // authorization only; 0 otherwise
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

}  // namespace varnu
