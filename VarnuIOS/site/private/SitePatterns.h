#pragma once
// Private to the site parsers: the site's patterns exactly as written for ICU, each compiled once
// (case-insensitive, but for the replacement that is specified as case-sensitive). Any thread.
#include "Platform/Foundation/Regex.h"

namespace varnu::sitepatterns {

// Shared
const platform::Regex& imageTag();  // <img\b[^>]*>
const platform::Regex& digitRun();  // \d[\d,]*
const platform::Regex& date();      // a date of 2000-2099 with an optional time
const platform::Regex& size();      // a number with a byte unit

// List page
const platform::Regex& categoryLink();         // groups: href, category id, content
const platform::Regex& detailsLink();          // groups: href, torrent id, content
const platform::Regex& anyLink();              // group: content
const platform::Regex& span();                 // groups: attributes, content
const platform::Regex& promotionTimeSuffix();  // case-sensitive

// Detail page
const platform::Regex& heading1();
const platform::Regex& heading2();
const platform::Regex& titleMark();
const platform::Regex& summary();
const platform::Regex& descriptionDiv();
const platform::Regex& descriptionID();
const platform::Regex& synopsis();
const platform::Regex& fileNameCharacter();  // case-sensitive

}  // namespace varnu::sitepatterns
