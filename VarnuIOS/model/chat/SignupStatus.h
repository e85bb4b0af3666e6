#pragma once
// SignupStatus: a round announced in the chat as the portal sees it now, condensed for the sign-up
// sheet: the status line, whether the sign-up controls are offered, whether the member is in, and
// (ten-and-a-half only) the stake's closed range. A value record; any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace varnu {

struct SignupAmountRange {
    std::int64_t lower = 0;
    std::int64_t upper = 0;
    bool contains(std::int64_t value) const { return value >= lower && value <= upper; }
    bool operator==(const SignupAmountRange&) const = default;
};

struct SignupStatus {
    static constexpr std::string_view unavailableText = "本局已结束或暂不可用";
    static constexpr std::string_view closedText = "当前场次暂不可报名";
    static constexpr std::string_view joinedText = "已报名";
    static constexpr std::string_view openText = "报名中";

    std::string message;
    bool canJoin = false;
    bool joined = false;
    std::optional<SignupAmountRange> amountRange;

    bool operator==(const SignupStatus&) const = default;
};

}  // namespace varnu
