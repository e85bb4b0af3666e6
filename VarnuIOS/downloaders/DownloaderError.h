#pragma once
// The downloader feature's own failure: a refusal the client or the model detects itself (a
// login the server refused, a reply it could not use, an input it will not send). Its text is
// what the member sees. Transport and JSON failures travel as their own errors. A plain value.
#include <string>

#include "Platform/Foundation/Error.h"

namespace varnu {

class DownloaderError : public platform::Error {
public:
    explicit DownloaderError(std::string message) : platform::Error(std::move(message)) {}
    const std::string& message() const noexcept { return localizedDescription(); }
};

}  // namespace varnu
