/*
 * Builds the two kinds of portal failure and judges caught ones. The text to show is chosen at
 * construction, when the base class receives it. The later checks take an exception_ptr, so a
 * caller can pass on whatever it caught, PortalError or not.
 */
#include "VarnuIOS/portal/PortalError.h"

#include <utility>

#include "Platform/Foundation/ErrorText.h"

namespace varnu {

namespace {
const std::string& invalidResponseText() {
    static const std::string text = "服务器返回了无法识别的数据";
    return text;
}
}  // namespace

// The base is initialised before the members, so it reads message while the text is still there;
// message_ takes it by move afterwards.
PortalError::PortalError(Kind kind, std::string message, int statusCode, std::string code)
    : Error(kind == Kind::server ? message : invalidResponseText()),
      kind_(kind),
      message_(std::move(message)),
      statusCode_(statusCode),
      code_(std::move(code)) {}

PortalError PortalError::server(std::string message, int statusCode, std::string code) {
    return PortalError(Kind::server, std::move(message), statusCode, std::move(code));
}

PortalError PortalError::invalidResponse() { return PortalError(Kind::invalidResponse, {}, 0, {}); }

bool PortalError::operator==(const PortalError& other) const {
    if (kind_ != other.kind_) return false;
    if (kind_ == Kind::invalidResponse) return true;
    return message_ == other.message_ && statusCode_ == other.statusCode_ && code_ == other.code_;
}

std::string portalErrorDescription(const std::exception_ptr& error) { return platform::errorText(error, "未知错误"); }

bool portalAnswered(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const PortalError& failure) {
        // invalidResponse also carries status 0, so without the kind test it would pass as
        // answered.
        return failure.kind() == PortalError::Kind::server && failure.statusCode() < 500;
    } catch (...) {
        return false;
    }
}

}  // namespace varnu
