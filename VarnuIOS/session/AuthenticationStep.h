#pragma once
// The step of the code sign-in form: asking for the site uid, or for the code sent to the site
// inbox. A plain enumeration.
namespace varnu {

enum class AuthenticationStep { uid, code };

}  // namespace varnu
