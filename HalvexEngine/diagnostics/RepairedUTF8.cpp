/*
 * Copies sequences whose lead and continuation bytes fit and replaces other bytes one at a time.
 */
#include "HalvexEngine/diagnostics/RepairedUTF8.h"

namespace halvex::detail {

std::string repairedUTF8(const char* data, std::size_t size) {
    std::string out;
    out.reserve(size);
    std::size_t i = 0;
    while (i < size) {
        auto c = static_cast<unsigned char>(data[i]);
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        bool ok = len != 0 && i + len <= size;
        for (std::size_t k = 1; ok && k < len; ++k) {
            ok = (static_cast<unsigned char>(data[i + k]) >> 6) == 0x2;
        }
        if (ok) {
            out.append(data + i, len);
            i += len;
        } else {
            out.append("\xEF\xBF\xBD");
            // Skipping a single byte keeps the text after a broken sequence: E2 41 becomes U+FFFD
            // followed by "A".
            ++i;
        }
    }
    return out;
}

}  // namespace halvex::detail
