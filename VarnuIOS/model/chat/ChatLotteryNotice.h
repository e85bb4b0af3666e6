#pragma once
// ChatLotteryNotice: the lottery part of a chat message of kind "lottery_notice" (the least the
// chat needs of the lottery records: the lottery's id and its poster reference). A value record;
// any thread.
#include <cstdint>
#include <optional>
#include <string>

#include "Platform/Foundation/JSON.h"

namespace varnu {

struct ChatLotteryNotice {
    std::int64_t id = 0;
    std::optional<std::string> posterUrl;

    // From the value under a message's "lottery" key: an object whose "id" is a JSON number with
    // an exact integer value of 1 or more; "posterUrl" when it is a string. None otherwise.
    static std::optional<ChatLotteryNotice> fromPayload(const platform::JSON* value);

    // Stored form {"id"[,"posterUrl"]}; decoding requires "id" (std::invalid_argument otherwise).
    platform::JSON encoded() const;
    static ChatLotteryNotice decoded(const platform::JSON& object);

    bool operator==(const ChatLotteryNotice&) const = default;
};

}  // namespace varnu
