#pragma once
// The text of a failure for log lines and error records: a thrown exception or an errno value.
// Unlike localizedDescription() (Error.h: what a screen shows, empty for a cancellation) it
// describes a cancellation like any other failure. Stateless; any thread.
#include <exception>
#include <string>
#include <string_view>

namespace platform {

// The what() of the exception `error` holds (an Error's what() is its localizedDescription()), and
// `fallback` for anything else thrown or for no exception at all.
std::string errorText(const std::exception_ptr& error, std::string_view fallback = "unknown error");

// The system's text of an errno value, as strerror() words it ("No such file or directory").
std::string errnoText(int code);

}  // namespace platform
