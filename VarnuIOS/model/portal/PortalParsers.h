#pragma once
// The readers that turn a portal reply object into the records the PortalClient calls return.
// The reply has already passed the request routine's envelope check. None of them fails: every
// missing or unusable value takes the record's stated default. Pure functions of their arguments
// (parseProfile may also remember a forum name in the defaults store); any thread.
#include <cstdint>
#include <string_view>

#include "Platform/Foundation/JSON.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Foundation/URL.h"
#include "VarnuIOS/model/portal/PortalGameKind.h"
#include "VarnuIOS/model/portal/PortalGameSnapshot.h"
#include "VarnuIOS/model/portal/PortalProfile.h"
#include "VarnuIOS/model/portal/PortalTransferPreview.h"
#include "VarnuIOS/model/portal/TelegramChallenge.h"
#include "VarnuIOS/model/portal/TelegramStatus.h"
#include "VarnuIOS/model/portal/WalletLedgerPage.h"

namespace platform {
class UserDefaults;
}

namespace varnu {

// The profile of a reply: its "profile" object when it has one, else the reply itself; the today
// block falls back to the reply's top-level "todayInfo". `portalAddress` is the absolute text of
// the client's base URL (the display-name resolver keys remembered names by it).
PortalProfile parseProfile(const platform::JSON& reply, std::string_view portalAddress,
                           platform::UserDefaults& defaults);
// The same with the app's standard defaults store.
PortalProfile parseProfile(const platform::JSON& reply, std::string_view portalAddress);

// The quote of a transfer preview reply ("preview" and its "recipient"). `uidText` and `amount`
// are what the caller asked about: the uid text (strict decimal, 0 when not) stands in for a
// recipient uid that is not a JSON number, the amount for a preview amount that is not one.
PortalTransferPreview parseTransferPreview(const platform::JSON& reply, std::string_view uidText,
                                           std::int64_t amount);

// A Telegram sign-in start reply: "challenge", "deepLink", "expiresIn" (fallback 300).
TelegramChallenge parseTelegramChallenge(const platform::JSON& reply);

// A Telegram sign-in poll reply: "status" (fallback "pending"), "error", and the profile of the
// whole reply only when the status is exactly "confirmed". The CSRF token of a confirmed reply
// is the caller's to take.
TelegramStatus parseTelegramStatus(const platform::JSON& reply, std::string_view portalAddress,
                                   platform::UserDefaults& defaults);
TelegramStatus parseTelegramStatus(const platform::JSON& reply, std::string_view portalAddress);

// A game reply read into the snapshot of `kind` (the kind asked for; it is not read from the
// reply). Seat avatars given as relative addresses resolve against `portalBase` (the portal's
// base address); amounts in settled-round texts use the digit grouping of `locale`.
PortalGameSnapshot parseGameSnapshot(const platform::JSON& reply, PortalGameKind kind, const platform::URL& portalBase,
                                     const std::string& locale = platform::currentLocaleIdentifier());

// A wallet ledger reply: its "ledger" object's rows, sources (entries without id skipped), total
// and, only when "hasMore" is true, the next cursor (absent when empty or "0").
WalletLedgerPage parseWalletLedgerPage(const platform::JSON& reply);

}  // namespace varnu
