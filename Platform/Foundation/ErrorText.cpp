/*
 * Turns a failure into text, either by rethrowing the held exception to learn its type or by
 * asking the generic error category about an errno value.
 */
#include "Platform/Foundation/ErrorText.h"

#include <system_error>

namespace platform {

std::string errorText(const std::exception_ptr& error, std::string_view fallback) {
    if (!error) return std::string(fallback);
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return std::string(fallback);
    }
}

std::string errnoText(int code) { return std::generic_category().message(code); }

}  // namespace platform
