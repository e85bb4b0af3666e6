#pragma once
// How the engine tells a TLS trust refusal from other transport failures, and how it words one.
// Every engine component that reaches media origins over HTTPS (the HTTP byte source, the origin
// relay, the native host's failure report) asks the same two questions. Pure functions; any thread.
#include <exception>
#include <optional>
#include <string>

namespace platform {
class URLError;
}

namespace halvex {

// The first code in the URL-loading error domain that lies in -1200 ... -1206, looking at the
// error itself and the errors nested below it (eight errors at most); nothing otherwise.
std::optional<int> trustRefusalCode(const platform::URLError& error);
// The same for any captured failure (a URLError, or nothing for every other kind).
std::optional<int> trustRefusalCode(const std::exception_ptr& error);

// The text for a TLS failure code: -1201 expired or future-dated, -1202 untrusted (self-signed or
// private CA), -1203 unknown root, -1204 not yet valid, -1205 client certificate rejected, -1206
// client certificate required, any other code the generic sentence.
std::string trustRefusalMessage(int code);

}  // namespace halvex
