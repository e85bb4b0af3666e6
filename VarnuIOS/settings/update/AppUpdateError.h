#pragma once
// AppUpdateError: the update service's own failure, carrying the text shown to the member (its
// description). A plain exception.
#include <exception>
#include <string>

namespace varnu {

class AppUpdateError : public std::exception {
public:
    explicit AppUpdateError(std::string message) : message_(std::move(message)) {}
    const std::string& message() const { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

}  // namespace varnu
