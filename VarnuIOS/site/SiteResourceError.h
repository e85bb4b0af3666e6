#pragma once
// SiteResourceError: the failures of the site calls. `invalidResponse` carries the text shown to
// the member; `authenticationRequired` means the site answered with its login page (the only way
// it reports an expired cookie); `invalidCookie` refuses a cookie text that cannot be sent as a
// header (a line break or NUL inside it) before anything is stored or sent. Callers that must tell
// an expired cookie from other failures test the kind, never the text. A plain value; any thread.
#include <string>

#include "Platform/Foundation/Error.h"

namespace varnu {

class SiteResourceError : public platform::Error {
public:
    enum class Kind { invalidResponse, authenticationRequired, invalidCookie };

    // The texts the client raises.
    static constexpr const char* networkErrorMessage = "VARNU 返回网络错误";
    static constexpr const char* missingDownloadLinkMessage = "资源页没有返回种子下载地址";
    static constexpr const char* downloadFailedMessage = "种子文件下载失败";
    static constexpr const char* emptyRelayMessage = "VPS 资源中转返回为空";
    static constexpr const char* authenticationRequiredMessage = "VARNU Cookie 已失效，请重新导入";
    static constexpr const char* invalidCookieMessage = "VARNU Cookie 含有换行或空字符，请重新复制";

    static SiteResourceError invalidResponse(std::string message);
    static SiteResourceError authenticationRequired();
    static SiteResourceError invalidCookie();

    Kind kind() const { return kind_; }
    bool isAuthenticationRequired() const { return kind_ == Kind::authenticationRequired; }

private:
    SiteResourceError(Kind kind, std::string message) : Error(std::move(message)), kind_(kind) {}
    Kind kind_;
};

// True when `error` holds a SiteResourceError of the kind authenticationRequired.
bool isSiteAuthenticationRequired(const std::exception_ptr& error);

}  // namespace varnu
