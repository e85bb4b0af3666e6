#pragma once
// JSONEncoder: writes a JSON value as the phone platform's JSONEncoder writes it, byte for byte,
// for the documents and bodies that are hashed, compared or stored. A plain value; any thread.
//
// Rules of the output:
// - compact (no white space) unless prettyPrinted: two-space indent, one member per line and
//   " : " between key and value, as the platform writes it;
// - strings: '"' and '\' escaped; "/" written as "\/" (unless withoutEscapingSlashes); \b \f \n
//   \r \t; other characters below U+0020 as \u00xx (lower-case hex); everything else, non-ASCII
//   included, as plain UTF-8. A string that is not valid UTF-8 fails with InvalidValue;
// - integers (signed or unsigned 64-bit) in plain decimal;
// - doubles in the shortest text that reads back to the same double, in the platform's number
//   description: decimal notation, or exponent notation ("1e-05", "1.5e+20", "1e+21") when the
//   decimal exponent is below -4 or the magnitude is above 2^54; a trailing ".0" is dropped, so
//   1.0 is "1", -0.0 is "-0", 1e16 is "10000000000000000". NaN and infinities fail with
//   InvalidValue;
// - keys in byte order when sortedKeys is set (which is also the order the value holds them in).
#include <stdexcept>
#include <string>

#include "Platform/Foundation/Data.h"
#include "Platform/Foundation/JSON.h"

namespace platform {

class JSONEncoder {
public:
    struct OutputFormatting {
        bool sortedKeys = false;
        bool prettyPrinted = false;
        bool withoutEscapingSlashes = false;
    };

    // The writer's error: a value the platform refuses to write (non-finite number, text that is
    // not UTF-8). Nothing has been written when it is thrown.
    class InvalidValue : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    OutputFormatting outputFormatting;

    std::string encodeToString(const JSON& value) const;  // throws InvalidValue
    Data encode(const JSON& value) const;                 // throws InvalidValue

    // One double in the number form above (no ".0" stripping undone); throws InvalidValue for
    // NaN and infinities.
    static std::string numberText(double value);
};

}  // namespace platform
