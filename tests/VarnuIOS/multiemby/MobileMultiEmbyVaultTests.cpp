// The member's external accounts: the load of the store (a change of member, the cached and local
// vaults, the portal's vault with its special answers), the merge that accepts only checked
// accounts and sessions, and where the vault's tokens live.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "Platform/Foundation/JSON.h"
#include "tests/VarnuIOS/multiemby/MultiEmbyTestSupport.h"
#include "tests/support/core/JSONCorruption.h"

namespace varnu::testing {
namespace mobile_multi_emby_vault_tests {

using platform::JSON;

// Builds vault documents from the accounts and sessions below and brings them to the store by
// three ways: written to the keychain under a member's key, served by the fake portal, or parsed
// and handed straight to applyVault. The first two take effect at the next load(); the third needs
// store->owner set beforehand, as the tests that skip load() do. The checks then read the merged
// accounts, sessions, models, snapshots and shelves, or the files left in the scratch folder. The
// store carries its state from one load to the next within a test, so the order of steps matters
// there, while googletest builds a fresh fixture for the next test.
class MultiEmbyVault : public MultiEmbyTest {
protected:
    MobileEmbyAccount bob = accountOn(home, "home-server", "bob", "家");
    // Same server as bob but another user, so the two do not count as duplicates. The label tells
    // this copy from a local one of the same user when a merge has to pick between them.
    MobileEmbyAccount carol = accountOn(home, "home-server", "carol", "Portal carol");
    MobileEmbyAccount dave = accountOn(office, "office-server", "dave", "办公室");
    EmbySession bobSession = sessionOn(home, "bob", "token-bob");
    EmbySession carolSession = sessionOn(home, "carol", "token-carol");
    EmbySession daveSession = sessionOn(office, "dave", "token-dave");

    // Read in binary, so keychain items with raw length bytes come back unchanged. A file that
    // cannot be opened gives an empty string.
    static std::string fileText(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

TEST_F(MultiEmbyVault, LoadMergesTheLocalAccountsFirstThenThePortalsAndRefreshesEveryServer) {
    // The local copy has its own id and label but the server and user of the portal's carol. The
    // merge therefore has to recognise the pair by server and user, and "Portal carol" must not
    // show up in the labels.
    MobileEmbyAccount localCarol = carol;
    localCarol.id = platform::UUID();
    localCarol.label = "Local carol";
    storeVault(MobileMultiEmbyStore::localVaultKey(7), vaultOf({{localCarol, carolSession}}));
    const JSON portalVault = vaultOf({{bob, bobSession}, {carol, carolSession}, {dave, daveSession}});
    portal.setExternalEmbyVault(7, portalVault, 3);

    load();

    EXPECT_EQ(accountLabels(), (std::vector<std::string>{"Local carol", "家", "办公室"}));
    // Sessions are keyed by account id, so the session has to be found under the local copy's id,
    // the one that won.
    EXPECT_EQ(store->sessions.at(localCarol.id), carolSession);
    EXPECT_EQ(store->error.get(), "");
    for (const auto& account : *store->accounts) EXPECT_TRUE(store->snapshots->contains(account.id)) << account.label;
    EXPECT_TRUE(store->unavailable->empty());
    EXPECT_FALSE(store->native->shelves.empty());
    // The portal's copy is cached as it came, base64 of its JSON.
    auto cached = store->readVault(MobileMultiEmbyStore::remoteVaultKey(7));
    ASSERT_TRUE(cached);
    // The cached document still holds all three accounts, the portal's carol too: duplicates are
    // dropped in the merge, not in the copy that is kept.
    EXPECT_EQ(cached->toJSON(), portalVault);
    auto asked = portal.requestsFor(FakePortal::externalEmbyVaultPath);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].method, "GET");
}

TEST_F(MultiEmbyVault, AVaultIsMergedWholeOnlyWithSchemaOneAndAtMostThirtyAccounts) {
    store->owner = 7;
    // Builds a vault of users x0 to x(count-1) on one server. The reader must accept it for any
    // count and schema used here, so that a refusal below can only come from applyVault.
    auto many = [&](int count, int schema) {
        std::vector<std::pair<MobileEmbyAccount, EmbySession>> entries;
        for (int n = 0; n < count; ++n) {
            const std::string user = "x" + std::to_string(n);
            entries.emplace_back(accountOn(home, "home-server", user, user), sessionOn(home, user, "token-" + user));
        }
        auto vault = MobileMultiEmbyStore::Vault::fromJSON(vaultOf(entries, schema));
        EXPECT_TRUE(vault);
        return *vault;
    };
    store->applyVault(many(30, 1));
    EXPECT_EQ(store->accounts->size(), 30u);
    // One account over the limit refuses the whole vault: it is not cut to the first thirty, and
    // the accounts merged before stay.
    store->applyVault(many(31, 1));
    EXPECT_EQ(store->accounts->size(), 30u);
    // Had schema 2 been merged, the count would have dropped from 30 to 2.
    store->applyVault(many(2, 2));
    EXPECT_EQ(store->accounts->size(), 30u);
}

TEST_F(MultiEmbyVault, AccountsFailingACheckAreLeftOut) {
    store->owner = 7;
    struct Case {
        const char* name;
        std::function<void(MobileEmbyAccount&, EmbySession&)> spoil;
        bool withSession = true;
    };
    // The address cases change the account and the session alike, so the two still agree and only
    // the form of the address can be the reason for leaving the account out. The first two cases
    // do the opposite and spoil one side only.
    const std::vector<Case> cases{
        {"the address differs from the session's", [](auto& a, auto&) { a.address += "/other"; }},
        {"the user differs", [](auto&, auto& s) { s.userID = "u-other"; }},
        {"no token", [](auto&, auto& s) { s.accessToken.clear(); }},
        {"no server id", [](auto& a, auto&) { a.serverID.clear(); }},
        {"plain http", [](auto& a, auto& s) { a.address = s.serverURL = "http://127.0.0.1:1/emby"; }},
        {"a query", [](auto& a, auto& s) { a.address = s.serverURL = "https://127.0.0.1:1/emby?x=1"; }},
        {"a fragment", [](auto& a, auto& s) { a.address = s.serverURL = "https://127.0.0.1:1/emby#top"; }},
        {"a user before the host", [](auto& a, auto& s) { a.address = s.serverURL = "https://eve@127.0.0.1:1/emby"; }},
        {"no host", [](auto& a, auto& s) { a.address = s.serverURL = "https:///emby"; }},
        {"no session", [](auto&, auto&) {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MobileEmbyAccount spoilt = accountOn(office, "office-server", "eve", "Eve");
        EmbySession session = sessionOn(office, "eve", "token-eve");
        c.spoil(spoilt, session);
        // Bob stands in front of the spoilt account with nothing wrong, which shows that a failed
        // check costs one account and not the whole vault.
        MobileMultiEmbyStore::Vault vault = *MobileMultiEmbyStore::Vault::fromJSON(
            vaultOf({{bob, bobSession}, {spoilt, session}}));
        // vaultOf takes pairs, so a missing session can only be made after parsing, by erasing the
        // entry under the account's id.
        if (!c.withSession) vault.sessions.erase(spoilt.id);
        store->applyVault(vault);
        EXPECT_EQ(accountLabels(), std::vector<std::string>{"家"});
    }
    // The same server and user twice, or the same id twice: the first wins.
    MobileEmbyAccount twin = bob;
    // With a new id the twin can match bob only by server and user.
    twin.id = platform::UUID();
    twin.label = "Twin";
    store->applyVault(*MobileMultiEmbyStore::Vault::fromJSON(vaultOf({{bob, bobSession}, {twin, bobSession}})));
    EXPECT_EQ(accountLabels(), std::vector<std::string>{"家"});
}

TEST_F(MultiEmbyVault, TheVaultDocumentIsReadOnlyWhole) {
    const JSON good = vaultOf({{bob, bobSession}});
    // The unspoilt document must be accepted first, or the refusals below would prove nothing.
    EXPECT_TRUE(MobileMultiEmbyStore::Vault::fromJSON(good));
    // The sessions are one flat list that alternates account id and session: index 0 is bob's id,
    // index 1 his session. Pushing one more id makes three entries, and the last has no session to
    // go with it.
    std::vector<std::pair<const char*, std::function<void(JSON&)>>> spoilers{
        {"no schema", [](JSON& v) { v.erase("schema"); }},
        {"schema as text", [](JSON& v) { v["schema"] = "1"; }},
        {"no preferences", [](JSON& v) { v.erase("preferences"); }},
        {"accounts not a list", [](JSON& v) { v["preferences"]["accounts"] = JSON::object(); }},
        {"an odd session list", [](JSON& v) { v["sessions"].push_back("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"); }},
        {"a session key that is no UUID", [](JSON& v) { v["sessions"][0] = "bob"; }},
        {"a session without its token", [](JSON& v) { v["sessions"][1].erase("accessToken"); }},
        {"an account with a number label", [](JSON& v) { v["preferences"]["accounts"][0]["label"] = 3; }},
    };
    for (const auto& [name, spoil] : spoilers) {
        SCOPED_TRACE(name);
        // A fresh copy for each case, so that one case's damage does not carry over into the next.
        JSON spoilt = good;
        spoil(spoilt);
        EXPECT_FALSE(MobileMultiEmbyStore::Vault::fromJSON(spoilt));
    }
}

// The vault comes from the portal and from the keychain: damaged texts that still parse and every
// value swapped for one of another kind are refused or read whole, never thrown out of the
// reader, and what is read is what its stored form reads back as.
TEST_F(MultiEmbyVault, CorruptedVaultsAreRefusedOrReadWhole) {
    const JSON good = vaultOf({{bob, bobSession}, {dave, daveSession}});
    std::size_t accepted = 0, refused = 0;
    // A fatal assertion in a lambda only leaves the lambda. The loops below therefore ask
    // HasFatalFailure() themselves, or they would run on after the first failure.
    const auto read = [&](const JSON& document) {
        std::optional<MobileMultiEmbyStore::Vault> vault;
        ASSERT_NO_THROW(vault = MobileMultiEmbyStore::Vault::fromJSON(document)) << document.dump();
        if (!vault) {
            ++refused;
            return;
        }
        ++accepted;
        // The comparison is with the vault's own stored form, not with the damaged document, so
        // what the reader accepts needs to be stable only from its first writing on.
        const auto again = MobileMultiEmbyStore::Vault::fromJSON(vault->toJSON());
        ASSERT_TRUE(again) << document.dump();
        ASSERT_EQ(again->toJSON(), vault->toJSON()) << document.dump();
    };
    forEachValueSwapped(good, [&](const JSON& changed) {
        if (!HasFatalFailure()) read(changed);
    });
    // A fixed seed starts the generator in the same state on every run, so a failing round can be
    // run again.
    std::mt19937 random(20261229);
    for (int round = 0; round < 1500 && !HasFatalFailure(); ++round) {
        // Texts that no longer parse are skipped and count as neither accepted nor refused.
        if (auto parsed = platform::parseJSON(corruptJSONText(good.dump(), random))) read(*parsed);
    }
    // Both floors keep the test meaningful: a reader that refused everything, or damage that never
    // touched a checked value, would otherwise pass.
    EXPECT_GT(accepted, 50u);
    EXPECT_GT(refused, 200u);
}

TEST_F(MultiEmbyVault, TheSpecialAnswersOfThePortal) {
    // The steps of this test build on each other: dave is stored locally once, and each load
    // starts from the accounts the one before it left.
    storeVault(MobileMultiEmbyStore::localVaultKey(7), vaultOf({{dave, daveSession}}));
    portal.setExternalEmbyVault(7, vaultOf({{bob, bobSession}}), 4);
    load();
    EXPECT_EQ(accountLabels(), (std::vector<std::string>{"办公室", "家"}));

    // A null vault with another revision than 0 changes nothing.
    portal.setExternalEmbyVault(7, std::nullopt, 5);
    load();
    EXPECT_EQ(accountLabels(), (std::vector<std::string>{"办公室", "家"}));
    // The copy cached by the first load has to survive as well, not just the accounts in memory.
    EXPECT_TRUE(store->keychain.read(MobileMultiEmbyStore::remoteVaultKey(7)));

    // Schema 2: cached, not merged.
    MobileEmbyAccount other = accountOn(home, "home-server", "carol", "C");
    portal.setExternalEmbyVault(7, vaultOf({{other, carolSession}}, 2), 6);
    load();
    EXPECT_EQ(accountLabels(), (std::vector<std::string>{"办公室", "家"}));
    // The cache and the accounts in use now differ on purpose: the keychain holds the schema 2
    // document with carol, while bob from revision 4 is still shown.
    EXPECT_EQ(store->readVault(MobileMultiEmbyStore::remoteVaultKey(7))->schema, 2);

    // A null vault with revision 0: the portal holds none; its accounts and copy go, the local stay.
    portal.setExternalEmbyVault(7, std::nullopt, 0);
    load();
    EXPECT_EQ(accountLabels(), (std::vector<std::string>{"办公室"}));
    EXPECT_FALSE(store->keychain.read(MobileMultiEmbyStore::remoteVaultKey(7)));
    // Bob's snapshot must go with his account, or his shelves would outlive it.
    EXPECT_FALSE(store->snapshots->contains(bob.id));
    EXPECT_EQ(store->error.get(), "");
}

TEST_F(MultiEmbyVault, APortalFailureKeepsTheCachedAccountsInUseAndAnotherMembersAnswerChangesNothing) {
    // Only the keychain knows bob here, so his label and his snapshot below show that the cached
    // copy is both merged and refreshed although the portal fails.
    storeVault(MobileMultiEmbyStore::remoteVaultKey(7), vaultOf({{bob, bobSession}}));
    // No vault served: the portal answers 404.
    load();
    EXPECT_EQ(store->error.get(), "外服账号暂时无法同步");
    EXPECT_EQ(accountLabels(), std::vector<std::string>{"家"});
    EXPECT_TRUE(store->snapshots->contains(bob.id));

    // The portal now holds a vault for member 8 while the store loads for 7. The outcome is the
    // same message as for a failure, and dave does not appear.
    portal.setExternalEmbyVault(8, vaultOf({{dave, daveSession}}), 1);
    load();
    EXPECT_EQ(store->error.get(), "外服账号暂时无法同步");
    EXPECT_EQ(accountLabels(), std::vector<std::string>{"家"});
}

TEST_F(MultiEmbyVault, AChangeOfMemberEmptiesTheStoreAndSigningOutLeavesItEmpty) {
    portal.setExternalEmbyVault(7, vaultOf({{bob, bobSession}}), 1);
    load();
    // Asking for a model makes the store keep it, which gives the checks on models below something
    // to count.
    ASSERT_TRUE(store->model(bob, *nativeModel));
    // The generation is the mark of an emptied store: it stays equal across a load for the same
    // member and differs after a change of member.
    const platform::UUID before = store->generation;
    // A second load for the same member keeps everything and reads no cached copy again.
    store->keychain.remove(MobileMultiEmbyStore::remoteVaultKey(7));
    load();
    EXPECT_EQ(store->generation, before);
    EXPECT_EQ(store->models.size(), 1u);

    // Member 0 stands for nobody signed in. The community's shelves go too, not only those of the
    // external accounts.
    load(0);
    EXPECT_NE(store->generation, before);
    EXPECT_TRUE(store->accounts->empty());
    EXPECT_TRUE(store->sessions.empty());
    EXPECT_TRUE(store->models.empty());
    EXPECT_TRUE(store->snapshots->empty());
    EXPECT_TRUE(store->unavailable->empty());
    EXPECT_TRUE(store->native->shelves.empty());
    EXPECT_EQ(store->error.get(), "");
    EXPECT_EQ(store->owner, 0);
}

TEST_F(MultiEmbyVault, ANewTokenDropsThatAccountsModelAndSnapshotOnly) {
    portal.setExternalEmbyVault(7, vaultOf({{bob, bobSession}, {dave, daveSession}}), 1);
    load();
    auto bobModel = store->model(bob, *nativeModel);
    auto daveModel = store->model(dave, *nativeModel);
    ASSERT_TRUE(bobModel && daveModel);
    EmbySession renewed = bobSession;
    // Only the token changes; id, address and user stay, so the store has to compare the sessions
    // themselves to notice.
    renewed.accessToken = "token-bob-2";
    store->applyVault(*MobileMultiEmbyStore::Vault::fromJSON(vaultOf({{bob, renewed}, {dave, daveSession}})));
    // This has to be checked before model() is called for bob again, because that call would put a
    // new entry in the map.
    EXPECT_FALSE(store->models.contains(bob.id));
    EXPECT_FALSE(store->snapshots->contains(bob.id));
    EXPECT_EQ(store->models.at(dave.id), daveModel);
    EXPECT_TRUE(store->snapshots->contains(dave.id));
    EXPECT_NE(store->model(bob, *nativeModel), bobModel);
}

TEST_F(MultiEmbyVault, RemovingAnAccountFromThePortalTakesItsShelvesAwayAndKeepsItsPlaceInTheOrder) {
    portal.setExternalEmbyVault(7, vaultOf({{bob, bobSession}, {dave, daveSession}}), 1);
    load();
    std::vector<std::string> before;
    for (const auto& shelf : store->shelves(true)) before.push_back(shelf.id());
    // Saves the order with bob's shelf ids in it, so there is something to lose when his account
    // goes.
    store->setShelfOrder(before);
    portal.setExternalEmbyVault(7, vaultOf({{dave, daveSession}}), 2);
    load();
    EXPECT_EQ(accountLabels(), std::vector<std::string>{"办公室"});
    EXPECT_FALSE(store->snapshots->contains(bob.id));
    // Shelves of the community server carry no account, so its presence is tested before its id is
    // read.
    for (const auto& shelf : store->shelves(true)) EXPECT_FALSE(shelf.account && shelf.account->id == bob.id);
    EXPECT_EQ(*store->order, before);  // an unreachable account's shelves keep their places
}

// An account removed from the portal's vault (on another device) leaves no credential of it on this
// device: no file under the app's folder holds its token, as written or inside the base64 of a
// keychain item, also after its model served a page and its snapshot was read.
TEST_F(MultiEmbyVault, AnAccountRemovedFromThePortalLeavesNoCredentialOfItOnDisk) {
    portal.setExternalEmbyVault(7, vaultOf({{bob, bobSession}, {dave, daveSession}}), 1);
    load();
    // Refreshing and then borrowing and returning a model gives both the chance to leave something
    // on disk before the search.
    run(store->refresh(*nativeModel));
    ASSERT_TRUE(store->snapshots->contains(bob.id));
    auto lent = store->model(bob, *nativeModel);
    ASSERT_TRUE(lent);
    lent.reset();
    // Returns the names of the files that hold the token, so a failed comparison prints where it
    // was found.
    auto holdsToken = [&](const std::string& token) {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(scratch.path())) {
            if (!entry.is_regular_file()) continue;
            const std::string text = fileText(entry.path());
            // Every run of base64 in the file read back (a keychain item holds its text among its
            // length-prefixed fields).
            std::string decoded;
            const auto isBase64 = [](char c) {
                // The cast is needed because std::isalnum is undefined for negative values, and
                // the bytes of a binary file can be negative as char.
                return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '=';
            };
            // Walks the text run by run: end stops at the first character outside the base64
            // alphabet or at the end of the text.
            for (std::size_t at = 0; at < text.size();) {
                std::size_t end = at;
                while (end < text.size() && isBase64(text[end])) ++end;
                // The field's length before it may read as base64 too: up to four of its bytes.
                for (std::size_t skip = 0; end - at >= 16 + skip && skip <= 4; ++skip) {
                    // Decoding depends on where groups of four begin, so one length byte read as a
                    // letter would shift the whole run. Offsets 0 to 4 are tried as long as 16
                    // characters remain: a run of 18 is tried at 0, 1 and 2, and one under 16 not
                    // at all.
                    if (const auto bytes = platform::base64Decode(
                            std::string_view(text).substr(at + skip, end - at - skip)))
                        decoded += platform::stringFromData(*bytes);
                }
                // Steps over the character that ended the run, which also keeps the loop moving
                // when the run was empty.
                at = end + 1;
            }
            if (text.find(token) != std::string::npos || decoded.find(token) != std::string::npos)
                found.push_back(entry.path().filename().string());
        }
        return found;
    };
    // Shows that the search can find a stored token at all; without this, the empty result after
    // the removal would mean little.
    ASSERT_FALSE(holdsToken("token-bob").empty()) << "the vault keeps bob's token before";

    portal.setExternalEmbyVault(7, vaultOf({{dave, daveSession}}), 2);
    load();
    // Writes pending settings out first, so that the search sees them on disk as they now stand.
    ASSERT_TRUE(defaults->synchronize());
    EXPECT_EQ(accountLabels(), std::vector<std::string>{"办公室"});
    EXPECT_EQ(holdsToken("token-bob"), std::vector<std::string>{});
    // Dave's token must still be found: the removal took bob's credential, not the whole vault.
    EXPECT_FALSE(holdsToken("token-dave").empty());
}

TEST_F(MultiEmbyVault, TheVaultsTokensLiveOnlyInTheKeychain) {
    storeVault(MobileMultiEmbyStore::localVaultKey(7), vaultOf({{dave, daveSession}}));
    portal.setExternalEmbyVault(7, vaultOf({{bob, bobSession}}), 1);
    load();
    // Changes a preference so that the settings file is written with real content before it is
    // searched.
    store->setShelf(store->shelves(true).front().id(), false);
    ASSERT_TRUE(defaults->synchronize());
    const std::string settings = fileText(scratch.path() / "settings.json");
    for (const std::string token : {"token-bob", "token-dave"}) {
        EXPECT_EQ(settings.find(token), std::string::npos) << token;
        EXPECT_EQ(settings.find(platform::base64Encode(platform::dataFromString(token))), std::string::npos) << token;
    }
    struct stat info {};
    ASSERT_EQ(::stat((scratch.path() / "keychain").c_str(), &info), 0);
    // The mask drops the file type bits and leaves the permissions: the folder is open to its
    // owner alone, and the items below allow the owner reading and writing only.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    std::size_t items = 0;
    for (const auto& entry : std::filesystem::directory_iterator(scratch.path() / "keychain")) {
        ASSERT_EQ(::stat(entry.path().c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u) << entry.path();
        EXPECT_EQ(fileText(entry.path()).find("token-bob"), std::string::npos);
        ++items;
    }
    // Expects at least the local vault and the cached portal copy; an empty folder would pass the
    // loop without checking anything.
    EXPECT_GE(items, 2u);
}

}  // namespace mobile_multi_emby_vault_tests
}  // namespace varnu::testing
