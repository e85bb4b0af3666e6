#pragma once
// An error that a system service reports (a refused notification request, a refused background
// task submission, a failed remote-notification registration), shaped like the platform's error
// objects: a domain, a code and the localized description that screens show. A plain value.
#include <string>

#include "Platform/Foundation/Error.h"

namespace platform {

class SystemError : public Error {
public:
    SystemError(std::string domain, int code, std::string localizedDescription)
        : Error(std::move(localizedDescription)), domain_(std::move(domain)), code_(code) {}

    const std::string& domain() const { return domain_; }
    int code() const { return code_; }

    bool operator==(const SystemError& other) const {
        return domain_ == other.domain_ && code_ == other.code_ &&
               localizedDescription() == other.localizedDescription();
    }

private:
    std::string domain_;
    int code_;
};

}  // namespace platform
