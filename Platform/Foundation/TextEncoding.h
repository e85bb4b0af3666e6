#pragma once
// Bytes read as text in a named encoding, as the platform's String(data:encoding:): the UTF-8 text
// when every byte sequence is well formed and assigned in that encoding, none otherwise (no
// replacement characters are ever made up). The UTF-16 forms: `utf16` honours a byte-order mark
// and reads big-endian without one; `utf16LittleEndian` and `utf16BigEndian` read a leading mark
// as U+FEFF text. Windows-1252 refuses its five undefined bytes (81, 8D, 8F, 90, 9D). Pure
// functions; any thread.
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Foundation/Data.h"

namespace platform {

enum class StringEncoding { utf8, utf16, utf16LittleEndian, utf16BigEndian, gb18030, big5, windowsCP1252 };

std::optional<std::string> decodeText(std::string_view bytes, StringEncoding encoding);
inline std::optional<std::string> decodeText(const Data& bytes, StringEncoding encoding) {
    return decodeText(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), encoding);
}

}  // namespace platform
