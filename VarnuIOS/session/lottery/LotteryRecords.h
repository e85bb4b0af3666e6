#pragma once
// The records in which the portal describes a lottery for the signed-in member: the lottery with
// its prizes, winners, entry conditions, groups and consolation benefit. Decoded strictly from the
// portal's replies (a missing, null or mistyped required key fails the record and every list that
// holds it; optional keys treat null as absent); never sent back. Plain values; any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Foundation/JSON.h"

namespace varnu {

struct ChatLotteryPrize {
    std::string type;
    std::string name;
    std::int64_t count = 0;
    std::int64_t amount = 0;
    std::string instructions;

    std::string identity() const { return type + name; }
    bool operator==(const ChatLotteryPrize&) const = default;
};

struct ChatLotteryWinner {
    std::optional<std::string> prizeType;
    std::optional<bool> canClaimCode;
    std::int64_t id = 0;
    std::string name;
    std::string prizeName;
    std::int64_t amount = 0;
    std::string fulfillment;
    bool isSelf = false;

    bool operator==(const ChatLotteryWinner&) const = default;
};

struct ChatLotteryGroup {
    std::string name;
    std::string link;
    bool operator==(const ChatLotteryGroup&) const = default;
};

struct ChatLotteryConditions {
    std::optional<std::vector<ChatLotteryGroup>> groups;
    std::int64_t activeDays = 0;
    std::int64_t messages = 0;
    std::int64_t memberDays = 0;
    std::int64_t allowListCount = 0;
    bool operator==(const ChatLotteryConditions&) const = default;
};

struct ChatLotteryBenefit {
    std::string name;
    std::int64_t count = 0;
    std::int64_t claimDays = 0;
    bool operator==(const ChatLotteryBenefit&) const = default;
};

struct ChatLottery {
    std::int64_t id = 0;
    std::string title;
    std::string description;
    std::string creatorName;
    std::string status;
    std::optional<std::string> posterUrl;
    std::vector<ChatLotteryPrize> prizes;
    std::string keyword;
    std::int64_t participantCount = 0;
    std::int64_t deadlineMs = 0;
    std::int64_t publishAtMs = 0;
    std::int64_t targetCount = 0;
    std::int64_t minimumCount = 0;
    bool manual = false;
    std::string shortagePolicy;
    std::int64_t claimDays = 0;
    ChatLotteryConditions conditions;
    bool isCreator = false;
    bool joined = false;
    bool isWinner = false;
    bool canJoin = false;
    bool canLeave = false;
    bool canDraw = false;
    bool canCancel = false;
    bool creatorDone = false;
    bool received = false;
    bool visible = false;
    std::string reason;
    std::vector<ChatLotteryWinner> winners;
    std::optional<ChatLotteryBenefit> benefit;
    std::optional<bool> hasBenefit;

    // "待发布", "报名中", "开奖中", "已开奖", "已取消" for the five known statuses (exact match);
    // any other status is its own label.
    std::string statusLabel() const;
    // The trimmed keyword, or "抽奖#<id>" when it is blank.
    std::string joinKeyword() const;
    // With a benefit: the member's own entries, and the others; without: none, and all of them.
    std::vector<ChatLotteryWinner> myBenefitWinners() const;
    std::vector<ChatLotteryWinner> listedWinners() const;
    bool carriesBenefit() const { return hasBenefit.value_or(false); }

    bool operator==(const ChatLottery&) const = default;
};

// Strict decoders; platform::DecodingError names the first key that failed.
ChatLottery decodeChatLottery(const platform::JSON& value);
std::vector<ChatLottery> decodeChatLotteries(const platform::JSON& value);

}  // namespace varnu
