/*
 * Sums ems scalar by scalar and scales once at the end: "Hi 你" at 10 points is 0.6 + 0.6 + 0.3 + 1
 * = 2.5 ems, so 25 points.
 */
#include "VarnuIOS/look/LineWidth.h"

#include "Platform/Foundation/Text.h"

namespace varnu {

double estimatedLineWidth(std::string_view utf8, double size, double letter) {
    double ems = 0;
    for (char32_t c : platform::unicodeScalars(utf8)) {
        if (c == U' ' || c == U',' || c == U'.' || c == U'\'') ems += 0.3;
        else if (c < 0x80) ems += letter;
        else ems += 1;
    }
    return ems * size;
}

}  // namespace varnu
