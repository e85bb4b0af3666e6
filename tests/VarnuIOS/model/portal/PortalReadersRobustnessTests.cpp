// Every reader of a whole reply returns its defaults, never throws, whatever shape the reply has.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Platform/Foundation/UserDefaults.h"
#include "VarnuIOS/model/portal/EmbySilverDropClaimResult.h"
#include "VarnuIOS/model/portal/PortalDiceOverview.h"
#include "VarnuIOS/model/portal/PortalHorseSnapshot.h"
#include "VarnuIOS/model/portal/PortalLeaderboardSnapshot.h"
#include "VarnuIOS/model/portal/PortalLuckySnapshot.h"
#include "VarnuIOS/model/portal/PortalParsers.h"

namespace varnu {
namespace {

using platform::JSON;

// The first seven replies are plain JSON values and an empty object, which test the outermost
// check. The eighth is an object with familiar keys holding wrong types, so it gets past that
// check and exercises the nested ones.
TEST(PortalReadersRobustnessTests, RepliesOfAnyShapeGiveDefaults) {
    const auto base = *platform::URL::parse("https://portal.example");
    platform::UserDefaults defaults{std::filesystem::path()};
    for (const char* text : {"null", "[]", "[1,{\"a\":2}]", "\"text\"", "42", "true", "{}",
                             R"({"profile":[],"game":7,"ledger":null,"lucky":"x","horse":[1],"leaderboards":3,
                                 "result":[],"autoBet":"on","cookie":5,"statistics":[]})"}) {
        // Parsing stays outside the no-throw block, so an exception from a badly written literal
        // is not blamed on a reader. Inside, the EXPECT checks do not stop at a mismatch, so the
        // remaining readers still run. The expected game snapshot needs its kind set because the
        // reader records the kind it was asked for even when the reply is useless. The transfer
        // preview is asked with "" and 0, as other values would show up in the result and differ
        // from the defaults.
        const JSON reply = JSON::parse(text);
        EXPECT_NO_THROW({
            const auto profile = parseProfile(reply, "https://portal.example", defaults);
            EXPECT_EQ(profile.wallet, PortalWallet{});
            PortalGameSnapshot expectedGame;
            expectedGame.kind = PortalGameKind::tenhalf;
            EXPECT_EQ(parseGameSnapshot(reply, PortalGameKind::tenhalf, base, "en_US"), expectedGame);
            EXPECT_EQ(parseWalletLedgerPage(reply), WalletLedgerPage{});
            EXPECT_EQ(PortalLuckySnapshot::fromJSON(reply, ""), PortalLuckySnapshot{});
            EXPECT_EQ(PortalHorseSnapshot::fromJSON(reply), PortalHorseSnapshot{});
            EXPECT_EQ(PortalLeaderboardSnapshot::fromJSON(reply), PortalLeaderboardSnapshot{});
            EXPECT_EQ(PortalDiceOverview::fromJSON(reply), PortalDiceOverview{});
            EXPECT_EQ(EmbySilverDropClaimResult::fromJSON(reply), EmbySilverDropClaimResult{});
            EXPECT_EQ(parseTelegramChallenge(reply), TelegramChallenge{});
            EXPECT_EQ(parseTransferPreview(reply, "", 0), PortalTransferPreview{});
        }) << text;
    }
}

}  // namespace
}  // namespace varnu
