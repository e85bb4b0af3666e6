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

// A refusal of what was asked before anything went to the download client (no task chosen, an
// empty save path, an action the model does not know): its text stands alone on the error line,
// where a failure of the exchange with a downloader is said under its name.
class DownloaderInputError : public DownloaderError {
public:
    using DownloaderError::DownloaderError;
};

}  // namespace varnu
