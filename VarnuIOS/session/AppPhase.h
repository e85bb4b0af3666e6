#pragma once
// The community session phase: the launch restore runs, nobody is signed in, a member is signed
// in. The root view picks the launch, sign-in or main screen by it. A plain enumeration.
#include <string_view>

namespace varnu {

enum class AppPhase { loading, unauthenticated, authenticated };

// "loading", "unauthenticated", "authenticated" (the case names).
std::string_view rawValue(AppPhase phase);

}  // namespace varnu
