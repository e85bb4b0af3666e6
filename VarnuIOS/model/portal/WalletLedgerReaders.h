#pragma once
// The value readers of ledger replies, each taking the value under one key (nullptr when the key
// is missing), and the display time of a ledger row. They never fail. Pure; any thread.
#include <cstdint>
#include <string>
#include <string_view>

#include "Platform/Foundation/JSON.h"

namespace varnu {

// A number's decimal text; a text unchanged; anything else the empty text.
std::string ledgerText(const platform::JSON* value);
// A number's decimal text; a text trimmed of blanks and line breaks (an all-blank text gives the
// empty text, not the fallback); anything else the fallback.
std::string ledgerTrimmedText(const platform::JSON* value, std::string_view fallback);
// A number's 64-bit value; a text with every "," removed, read as strict decimal (0 when not);
// anything else 0.
std::int64_t ledgerInt64(const platform::JSON* value);
// A number: non-zero is true. A text: lower-case "true", "1" or "yes". Anything else false.
bool ledgerBool(const platform::JSON* value);

// The display time of a row's time value: "时间未知" for nothing; a strict decimal above 0 is
// milliseconds since 1970; other texts are read as ISO 8601 internet date-times; an instant is
// written "yyyy-MM-dd HH:mm:ss" in Asia/Shanghai; a text that gives no instant is shown as is.
std::string ledgerTimeText(const platform::JSON* value);

}  // namespace varnu
