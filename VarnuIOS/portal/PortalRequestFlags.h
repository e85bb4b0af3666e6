#pragma once
// The four switches of one call of the portal request routine. All on for ordinary reads and
// mutations; sign-in calls send no CSRF token; background syncs and uploads that must not sign the
// member out leave clearsSessionOn401 off. A plain value.
namespace varnu {

struct PortalRequestFlags {
    bool sendsCSRF = true;                // send the CSRF token (never on "GET")
    bool retriesOnCSRFExpiry = true;      // refresh the session and repeat once after the CSRF-expired 403
    bool retriesOnTransportError = true;  // repeat once after a transport failure when the call is safe to repeat
    bool clearsSessionOn401 = true;       // a 401 clears the session before failing
};

}  // namespace varnu
