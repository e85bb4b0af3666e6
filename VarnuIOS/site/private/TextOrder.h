#pragma once
// Private to the site area: the platform's plain string ordering (`<` of two strings), which
// compares the Unicode scalars of the canonically composed texts, with no locale and no folding.
#include <string_view>

#include "Platform/Foundation/Text.h"

namespace varnu::sitetext {

inline bool precedesAsPlainText(std::string_view a, std::string_view b) {
    // UTF-8 byte order is the order of the scalars.
    return platform::normalized(a, platform::NormalizationForm::nfc) < platform::normalized(b, platform::NormalizationForm::nfc);
}

}  // namespace varnu::sitetext
