#pragma once
// PortalError: the failure of a portal call. `server` carries what the portal answered (the text
// shown to the member, the HTTP status or 0 for a refusal made before sending, and the portal's
// machine code, empty when it gave none); `invalidResponse` means no usable HTTP reply or a request
// that could not be formed. Raised only by PortalClient; every caller of the portal catches it and
// shows localizedDescription(). A plain value; any thread.
#include <exception>
#include <string>

#include "Platform/Foundation/Error.h"

namespace varnu {

class PortalError : public platform::Error {
public:
    enum class Kind { server, invalidResponse };

    static PortalError server(std::string message, int statusCode, std::string code);
    static PortalError invalidResponse();

    Kind kind() const { return kind_; }
    bool isServer() const { return kind_ == Kind::server; }
    // The server case's payload; empty and 0 for invalidResponse.
    const std::string& message() const { return message_; }
    int statusCode() const { return statusCode_; }
    const std::string& code() const { return code_; }

    // localizedDescription(), what the screen shows: the message for `server` (even when empty),
    // else "服务器返回了无法识别的数据".

    // Two invalidResponse values are equal; two server values when message, status and code are.
    bool operator==(const PortalError& other) const;

private:
    PortalError(Kind kind, std::string message, int statusCode, std::string code);

    Kind kind_;
    std::string message_;
    int statusCode_ = 0;
    std::string code_;
};

// The text of any failure of a portal call: an error's localizedDescription() (a PortalError's
// message, a URLError's sentence), another exception's what(), else "未知错误". Unlike
// platform::localizedDescription it describes a cancellation too ("已取消").
std::string portalErrorDescription(const std::exception_ptr& error);

// Whether the portal answered a request that failed with `error`: a refusal (4xx, or a refusal
// before sending) spends the request's key; a failure without an answer, or a 5xx, may have been
// carried out and leaves the key pending, so that the same press again sends the same key.
bool portalAnswered(const std::exception_ptr& error);

}  // namespace varnu
