#pragma once
// An error that a system service reports (a refused notification request, a refused background
// task submission, a failed remote-notification registration), shaped like the platform's error
// objects: a domain, a code and the localized description that screens show. A plain value.
#include <exception>
#include <string>

namespace platform {

class SystemError : public std::exception {
public:
    SystemError(std::string domain, int code, std::string localizedDescription)
        : domain_(std::move(domain)), code_(code), localizedDescription_(std::move(localizedDescription)) {}

    const std::string& domain() const { return domain_; }
    int code() const { return code_; }
    const std::string& localizedDescription() const { return localizedDescription_; }
    const char* what() const noexcept override { return localizedDescription_.c_str(); }

    bool operator==(const SystemError& other) const {
        return domain_ == other.domain_ && code_ == other.code_ && localizedDescription_ == other.localizedDescription_;
    }

private:
    std::string domain_;
    int code_;
    std::string localizedDescription_;
};

}  // namespace platform
