#pragma once
// The process's default locale, which formatting and collation take when no locale is given
// (currentLocaleIdentifier(), Text.h). Read from the environment (LC_ALL, LC_MESSAGES, LANG) as
// ICU reads it; a process started without one (a plain shell: no variable, or only C or POSIX)
// would otherwise format as en_US_POSIX, without digit grouping.
#include <string>
#include <string_view>

namespace platform {

// Makes `fallback` ("zh_CN") the default locale when the environment names none; a locale the
// environment names stays. Returns the identifier in force afterwards. Call once at process start,
// before other threads format text.
std::string adoptDefaultLocale(std::string_view fallback);

}  // namespace platform
