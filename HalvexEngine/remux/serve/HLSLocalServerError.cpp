/*
 * Builds the error's text once, at construction, from the name of the failed socket call and the
 * errno value handed in.
 */
#include "HalvexEngine/remux/serve/HLSLocalServerError.h"

#include <string>

namespace halvex {
namespace {

std::string_view callName(HLSLocalServerError::Kind kind) {
    switch (kind) {
    case HLSLocalServerError::Kind::socketCreate: return "socket()";
    case HLSLocalServerError::Kind::bind: return "bind()";
    case HLSLocalServerError::Kind::listen: return "listen()";
    case HLSLocalServerError::Kind::getsockname: return "getsockname()";
    }
    // Reached only by a value outside the enumeration; with no default above, a compiler can warn
    // about an unhandled Kind.
    return "socket()";
}

}  // namespace

HLSLocalServerError::HLSLocalServerError(Kind kind, std::int32_t errnoValue)
    : platform::Error("HLSLocalServer: " + std::string(callName(kind)) + " failed (errno=" +
                      std::to_string(errnoValue) + ")"),
      kind_(kind),
      errno_(errnoValue) {}

}  // namespace halvex
