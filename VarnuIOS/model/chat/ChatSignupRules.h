#pragma once
// The portal side of a chat sign-up, apart from the client: where each game's round is read and
// joined, how a reply becomes a SignupStatus, and whether a join reply confirms the sign-up.
// Pure; any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Foundation/JSON.h"
#include "Platform/Foundation/URL.h"
#include "VarnuIOS/model/chat/ChatGameSignup.h"
#include "VarnuIOS/model/chat/SignupStatus.h"

namespace varnu {

// What an unconfirmed join raises (with status 409 and an empty code).
inline constexpr std::string_view signupUnconfirmedMessage = "报名结果待确认，请重试原操作。";

// GET path of the round: "/api/portal/zhajinhua?roundId=<r>", "/api/portal/showhand?roundId=<r>",
// "/api/portal/tenhalf", "/api/portal/texas", "/api/portal/horse".
std::string signupReadPath(const ChatGameSignup& notice);
// POST path of the join: ".../zhajinhua/join", ".../showhand/join", ".../tenhalf/action",
// ".../texas/action", ".../horse/race/action".
std::string signupJoinPath(const ChatGameSignup& notice);
// {"action": "join", "roundId", "requestKey"[, "amount"]}.
platform::JSON signupJoinBody(const ChatGameSignup& notice, const std::string& requestKey, std::optional<std::int64_t> amount);

// An array of texts holding "join", or of objects one of whose "key" is the text "join".
bool actionsOfferJoin(const platform::JSON* value);

// The status of the round from the read reply (card games through the game reader, texas as
// zhajinhua; the horse race through the horse reader). `base` resolves avatars of the reader.
SignupStatus signupStatusFromReply(const ChatGameSignup& notice, const platform::JSON& reply, const platform::URL& base);

// Whether a join reply confirms the sign-up: not when "result" says "processing" true; for
// tenhalf only when "result"'s "roundId" is the notice's round (a missing result is unconfirmed).
bool signupConfirmed(const ChatGameSignup& notice, const platform::JSON& reply);

// A stake as typed: an optional sign and ASCII digits within 64 bits; none otherwise.
std::optional<std::int64_t> parseSignupStake(std::string_view text);

}  // namespace varnu
