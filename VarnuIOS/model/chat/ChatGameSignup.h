#pragma once
// ChatGameSignup: the game sign-up notice that the portal's assistant attaches to a lobby chat
// message when a round opens for sign-up: game, round, sign-up deadline and the round's optional
// amount. Read from the whole message object; encoded inside a message's coded form. A value
// record; any thread.
#include <cstdint>
#include <optional>
#include <string_view>

#include "Platform/Foundation/JSON.h"

namespace varnu {

struct ChatGameSignup {
    // The games a notice may announce. Not PortalGameKind: it has texas and no lucky.
    enum class Kind { zhajinhua, showhand, tenhalf, texas, horse };

    Kind gameKind = Kind::zhajinhua;
    std::int64_t roundId = 0;       // > 0
    std::int64_t deadlineAtMs = 0;  // > 0, milliseconds since 1970
    std::optional<std::int64_t> amount;

    // The notice of a chat message object, or none: "kind" "game_signup_notice", "roomType"
    // "lobby", "isAssistant" a JSON true, and a "gameSignup" object with a known "gameKind" and
    // positive whole numbers under "roundId" and "deadlineAtMs" ("amount" only when positive).
    static std::optional<ChatGameSignup> fromMessageJSON(const platform::JSON& message);

    // Coded form: {"gameKind","roundId","deadlineAtMs"[,"amount"]}; decoding throws
    // std::invalid_argument for a missing or mistyped key or an unknown kind.
    platform::JSON encoded() const;
    static ChatGameSignup decoded(const platform::JSON& object);

    bool operator==(const ChatGameSignup&) const = default;
};

// "zhajinhua", "showhand", "tenhalf", "texas", "horse"; exact, case-sensitive matching.
std::string_view rawValue(ChatGameSignup::Kind kind);
std::optional<ChatGameSignup::Kind> chatGameSignupKindFromRawValue(std::string_view text);
// "炸金花", "梭哈", "十点半", "德州扑克", "玩家养马赛".
std::string_view title(ChatGameSignup::Kind kind);
// The card's amount label: "底注" for the card games, "买入" for texas, "报名额" for horse.
std::string_view amountLabel(ChatGameSignup::Kind kind);

// A JSON number (not a boolean) whose decimal value is a whole signed 64-bit number above 0
// (100.0 counts, 1.5 and texts do not); none otherwise, and for an absent value.
std::optional<std::int64_t> positiveJSONInt64(const platform::JSON* value);

}  // namespace varnu
