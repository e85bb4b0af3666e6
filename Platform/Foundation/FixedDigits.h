#pragma once
// A number as a decimal with a fixed count of fraction digits, for log lines, playlists and
// diagnostics: what printf's "%.<digits>f" writes in the C locale, whatever the process's locale,
// and never cut short. (Texts a member reads take the locale's form: TextFormat.h.) Any thread.
#include <string>

namespace platform {

// `value` rounded to `digits` (0 or more) fraction digits, half to even on its exact binary value:
// fixedDigits(2.0 / 3, 2) == "0.67", fixedDigits(-0.001, 2) == "-0.00", fixedDigits(12.5, 0) == "12";
// "inf", "-inf", "nan" and "-nan" as printf writes them.
std::string fixedDigits(double value, int digits);

}  // namespace platform
