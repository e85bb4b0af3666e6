/*
 * Builds the site failures with a fixed or given text, and looks inside a type-erased exception so
 * that a caller holding just an exception_ptr can recognise an expired cookie.
 */
#include "VarnuIOS/site/SiteResourceError.h"

namespace varnu {

SiteResourceError SiteResourceError::invalidResponse(std::string message) {
    return SiteResourceError(Kind::invalidResponse, std::move(message));
}

SiteResourceError SiteResourceError::authenticationRequired() {
    return SiteResourceError(Kind::authenticationRequired, authenticationRequiredMessage);
}

SiteResourceError SiteResourceError::invalidCookie() {
    return SiteResourceError(Kind::invalidCookie, invalidCookieMessage);
}

bool isSiteAuthenticationRequired(const std::exception_ptr& error) {
    // std::rethrow_exception requires a non-null pointer, so "no error" is answered first.
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const SiteResourceError& siteError) {
        return siteError.isAuthenticationRequired();
    } catch (...) {
        return false;
    }
}

}  // namespace varnu
