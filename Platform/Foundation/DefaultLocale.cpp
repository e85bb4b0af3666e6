#include "Platform/Foundation/DefaultLocale.h"

#include <unicode/locid.h>

#include <cstdlib>

namespace platform {

namespace {

// The locale the environment names for the process, as the C library reads it: the first of
// LC_ALL, LC_MESSAGES and LANG that is set and not empty; none when that is C or POSIX.
bool environmentNamesLocale() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (!value || !*value) continue;
        const std::string_view text(value);
        const std::string_view language = text.substr(0, text.find_first_of(".@"));
        return language != "C" && language != "POSIX";
    }
    return false;
}

}  // namespace

std::string adoptDefaultLocale(std::string_view fallback) {
    if (!environmentNamesLocale()) {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(icu::Locale(std::string(fallback).c_str()), status);
    }
    return icu::Locale::getDefault().getName();
}

}  // namespace platform
