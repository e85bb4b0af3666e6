#pragma once
// A game of the chat room open for sign-up, for the member's window suites that reach its sheet.
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>

#include "tests/support/portal/FakeChat.h"
#include "tests/support/portal/FakePortal.h"

namespace varnu::testing {

// Round 7 of ten-and-a-half open for sign-up for an hour from now: the assistant's notice in the
// lobby and the portal's reading of the game (5000 at stake, from 100).
inline void openTenHalfSignup(FakeChat& chat, FakePortal& portal) {
    const std::int64_t deadline = std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::system_clock::now().time_since_epoch())
                                      .count() +
                                  3'600'000;
    chat.postJSON({{"nickname", "小助手"},
                   {"text", "十点半第 7 场开始报名"},
                   {"kind", "game_signup_notice"},
                   {"roomType", "lobby"},
                   {"isAssistant", true},
                   {"gameSignup", {{"gameKind", "tenhalf"}, {"roundId", 7}, {"deadlineAtMs", deadline}}}});
    portal.on("/api/portal/tenhalf", [](const LoopbackRequest&) {
        return FakePortal::json(
            200,
            R"({"ok":true,"game":{"active":true,"roundId":7,"amount":5000,"actions":["join"],"limits":{"minAmount":100}}})");
    });
}

}  // namespace varnu::testing
