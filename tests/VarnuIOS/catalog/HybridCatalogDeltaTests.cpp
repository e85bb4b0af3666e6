// The summary delta merge: which entries a manifest marks as changed, how pages are checked against
// it, and what the merged summary holds.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "Platform/Foundation/CocoaError.h"
#include "Platform/Foundation/JSON.h"
#include "VarnuIOS/catalog/MobileHybridCatalogDelta.h"
#include "VarnuIOS/model/emby/ZeroRerid.h"
#include "tests/support/portal/RunTask.h"

namespace varnu::testing {
namespace hybrid_catalog_delta_tests {

using platform::Data;
using platform::JSON;

// Documents go to the delta as bytes, so each test also passes through its parsing.
Data bytes(const JSON& value) {
    const std::string text = value.dump();
    return Data(text.begin(), text.end());
}
// The inverse of bytes. Text that is no JSON throws, which fails the test calling it.
JSON parsed(const Data& data) { return JSON::parse(std::string(data.begin(), data.end())); }

// The fields of extra are merged over the two fixed ones, so an "id" or "digest" in it would win.
JSON entry(const std::string& id, const std::string& digest, JSON extra = JSON::object()) {
    JSON object = {{"id", id}, {"digest", digest}};
    object.update(extra);
    return object;
}

// The text of the ZeroRerid message a task ends with; "" when it succeeds, "?" for another error.
template <class T>
std::string failureText(platform::Task<T> task) {
    try {
        runTask(std::move(task));
    } catch (const ZeroRerid& e) {
        return e.text();
    } catch (...) {
        // Errors of another type become "?", so they never match one of the expected texts and do
        // not end a test that goes on after a failure.
        return "?";
    }
    return "";
}

class HybridCatalogDeltaTest : public ::testing::Test {
protected:
    // Holds the merges that are planned but not finished. The calls of a test share it, and the
    // plan's id ties accept, merge and discard to one of them.
    MobileHybridCatalogDelta delta;
    // Against the manifest below, "a" has the same digest, "b" has an older one, and "gone" is no
    // longer listed.
    JSON current = {{"schemaVersion", 1},
                    {"version", "v1"},
                    {"entries", JSON::array({entry("a", "d-a", {{"Name", "A"}, {"Rating", 7.5}}), entry("b", "d-b"),
                                             entry("gone", "d-gone")})}};
    // The entries are out of id order on purpose, and "c" is new. The fields from "ok" to
    // "notModified" belong to the answer and not to the summary, so the merge drops them.
    JSON manifest = {{"ok", true},
                     {"available", true},
                     {"summaryToken", "tok"},
                     {"updating", false},
                     {"notModified", false},
                     {"schemaVersion", 1},
                     {"version", "v2"},
                     {"entries", JSON::array({entry("c", "d-c"), entry("b", "d-b2"), entry("a", "d-a")})}};

    // Each call opens another pending merge with its own id, made from current and manifest as
    // they stand at that moment. Change those two before calling it.
    MobileHybridDeltaPlan plan() { return runTask(delta.plan(bytes(current), bytes(manifest))); }
};

TEST_F(HybridCatalogDeltaTest, MergesChangedEntriesInIdOrderAndKeepsUnchangedOnesAsStored) {
    const auto made = plan();
    // Sorted by id although the manifest lists c, b, a. "a" is left out because its digest is
    // equal, "gone" because only listed entries can be changed.
    EXPECT_EQ(made.changedIDs, (std::vector<std::string>{"b", "c"}));
    // The page has its entries in yet another order; the ids asked for and the plan's id are
    // handed over with it.
    runTask(delta.accept(bytes(JSON{{"version", "v2"},
                                    {"entries", JSON::array({entry("c", "d-c", {{"Name", "C"}}),
                                                             entry("b", "d-b2", {{"Name", "B2"}})})}}),
                         {"b", "c"}, made.id));
    const JSON merged = parsed(runTask(delta.merge(made.id)));
    for (const char* key : {"ok", "available", "summaryToken", "updating", "notModified"})
        EXPECT_FALSE(merged.contains(key)) << key;
    EXPECT_EQ(merged["version"], "v2");
    EXPECT_EQ(merged["schemaVersion"], 1);
    // The manifest has only the id and digest of "a". Its Name and Rating must therefore come from
    // the stored summary.
    const JSON expected = JSON::array({entry("a", "d-a", {{"Name", "A"}, {"Rating", 7.5}}),
                                       entry("b", "d-b2", {{"Name", "B2"}}), entry("c", "d-c", {{"Name", "C"}})});
    EXPECT_EQ(merged["entries"], expected);  // "gone" is no longer listed
    // A successful merge uses the plan up, so a second merge with the same id finds nothing.
    EXPECT_EQ(delta.pendingCount(), 0u);
    EXPECT_EQ(failureText(delta.merge(made.id)), "摘要合并任务已结束");
}

TEST_F(HybridCatalogDeltaTest, EmptyManifestMergesToNoEntries) {
    // Nothing is listed, so nothing has to be fetched and the merge can follow the plan without a
    // page.
    manifest["entries"] = JSON::array();
    const auto made = plan();
    EXPECT_TRUE(made.changedIDs.empty());
    const JSON merged = parsed(runTask(delta.merge(made.id)));
    EXPECT_EQ(merged["entries"], JSON::array());
    EXPECT_EQ(merged["version"], "v2");
}

TEST_F(HybridCatalogDeltaTest, CurrentEntriesWithoutTextDigestOrWithoutEntriesCountAsChanged) {
    // "a" has no digest and that of "b" is a number, so neither can match. "c" appears twice: the
    // first digest equals the manifest's, the later one does not. Were the first kept, "c" would
    // not be in the result.
    current["entries"] = JSON::array(
        {{{"id", "a"}}, {{"id", "b"}, {"digest", 5}}, entry("c", "d-c"), entry("c", "d-old")});
    EXPECT_EQ(plan().changedIDs, (std::vector<std::string>{"a", "b", "c"}));  // the later "c" wins
    // A stored document without entries is accepted as having none, which makes everything listed
    // count as changed.
    current = JSON::object();
    EXPECT_EQ(plan().changedIDs, (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(HybridCatalogDeltaTest, PlanRefusesInvalidDocuments) {
    struct Case {
        const char* name;
        JSON current;
        JSON manifest;
        std::string text;
    };
    // Two texts are expected: one for a document or entries list of the wrong shape, one for
    // entries that are objects but lack a text id or digest or repeat an id.
    const std::vector<Case> cases{
        {"current a list", JSON::array(), manifest, "摘要清单无效"},
        {"manifest a list", current, JSON::array(), "摘要清单无效"},
        {"manifest without entries", current, {{"version", "v2"}}, "摘要清单无效"},
        {"manifest entries of texts", current, {{"entries", JSON::array({"a"})}}, "摘要清单无效"},
        {"repeated id",
         current,
         {{"entries", JSON::array({entry("a", "1"), entry("a", "2")})}},
         "摘要清单重复或不完整"},
        {"no digest", current, {{"entries", JSON::array({{{"id", "a"}}})}}, "摘要清单重复或不完整"},
        {"empty entry", current, {{"entries", JSON::array({JSON::object()})}}, "摘要清单重复或不完整"},
        {"numeric id", current, {{"entries", JSON::array({{{"id", 1}, {"digest", "x"}}})}}, "摘要清单重复或不完整"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(failureText(delta.plan(bytes(c.current), bytes(c.manifest))), c.text) << c.name;
    }
    // A refused plan leaves no pending merge behind.
    EXPECT_EQ(delta.pendingCount(), 0u);
    // Text that cannot be parsed ends in a CocoaError, unlike the ZeroRerid of a document that
    // parses but has the wrong content.
    const std::string broken = "{\"entries\":[";
    EXPECT_THROW(runTask(delta.plan(bytes(current), Data(broken.begin(), broken.end()))), platform::CocoaError);
}

TEST_F(HybridCatalogDeltaTest, BadPagesStoreNothingAndTheMergeWaitsForTheRest) {
    const auto made = plan();
    struct Case {
        const char* name;
        JSON page;
        std::vector<std::string> ids;
        std::string text;
    };
    const JSON good = entry("b", "d-b2");
    // The version and shape come first, then each entry has to be one that was asked for, appear
    // once and carry the manifest's digest, and at the end no requested id may be missing. A page
    // fails as a whole: the good "b" does not make up for the "c" beside it that nobody asked for.
    const std::vector<Case> cases{
        {"other version", {{"version", "v1"}, {"entries", JSON::array({good})}}, {"b"}, "摘要分块版本无效"},
        {"no version", {{"entries", JSON::array({good})}}, {"b"}, "摘要分块版本无效"},
        {"no entries", {{"version", "v2"}}, {"b"}, "摘要分块版本无效"},
        {"a list", JSON::array(), {"b"}, "摘要分块版本无效"},
        {"unrequested id after a good one",
         {{"version", "v2"}, {"entries", JSON::array({good, entry("c", "d-c")})}},
         {"b"},
         "摘要分块校验失败"},
        {"repeated id", {{"version", "v2"}, {"entries", JSON::array({good, good})}}, {"b"}, "摘要分块校验失败"},
        {"other digest", {{"version", "v2"}, {"entries", JSON::array({entry("b", "d-b")})}}, {"b"}, "摘要分块校验失败"},
        {"no digest", {{"version", "v2"}, {"entries", JSON::array({{{"id", "b"}}})}}, {"b"}, "摘要分块校验失败"},
        {"missing id", {{"version", "v2"}, {"entries", JSON::array({good})}}, {"b", "c"}, "摘要分块不完整"},
    };
    for (const auto& c : cases) EXPECT_EQ(failureText(delta.accept(bytes(c.page), c.ids, made.id)), c.text) << c.name;
    // The plan outlives the refused pages and this refused merge; the same id is used again below.
    EXPECT_EQ(failureText(delta.merge(made.id)), "摘要尚未获取完整");

    // Pages may cover the changed ids in parts. "b" arrives here and "c" in a call of its own.
    runTask(delta.accept(bytes(JSON{{"version", "v2"}, {"entries", JSON::array({good})}}), {"b"}, made.id));
    EXPECT_EQ(failureText(delta.merge(made.id)), "摘要尚未获取完整");  // "c" still missing
    runTask(
        delta.accept(bytes(JSON{{"version", "v2"}, {"entries", JSON::array({entry("c", "d-c")})}}), {"c"}, made.id));
    // "b" and "c" from the pages plus the unchanged "a".
    EXPECT_EQ(parsed(runTask(delta.merge(made.id)))["entries"].size(), 3u);
}

TEST_F(HybridCatalogDeltaTest, PagesWithoutVersionPassWhenTheManifestHasNone) {
    // The page's version is compared with the manifest's even when there is none: a page without a
    // version then fits, and one with "v2" does not.
    manifest.erase("version");
    const auto made = plan();
    EXPECT_EQ(failureText(delta.accept(bytes(JSON{{"entries", JSON::array({entry("b", "d-b2")})}}), {"b"}, made.id)),
              "");
    EXPECT_EQ(failureText(delta.accept(bytes(JSON{{"version", "v2"}, {"entries", JSON::array({entry("c", "d-c")})}}),
                                       {"c"}, made.id)),
              "摘要分块版本无效");
}

TEST_F(HybridCatalogDeltaTest, DiscardedPlansAreGone) {
    // Both plans come from the same documents but are separate merges, so discarding one must
    // leave the other pending.
    const auto first = plan();
    const auto second = plan();
    runTask(delta.discard(first.id));
    runTask(delta.discard(first.id));  // nothing left: no failure
    EXPECT_EQ(failureText(delta.merge(first.id)), "摘要合并任务已结束");
    // For a plan that is gone, accept gives the version text while merge says that the task has
    // ended.
    EXPECT_EQ(failureText(delta.accept(bytes(JSON{{"version", "v2"}, {"entries", JSON::array()}}), {}, first.id)),
              "摘要分块版本无效");
    EXPECT_EQ(delta.pendingCount(), 1u);  // the other merge is untouched
    EXPECT_EQ(failureText(delta.merge(second.id)), "摘要尚未获取完整");
}

// A page or summary cut anywhere, or with one byte changed, fails cleanly and leaves the merge as it
// was.
TEST_F(HybridCatalogDeltaTest, TruncatedAndCorruptedPagesNeverChangeThePendingMerge) {
    const auto made = plan();
    const std::string page = JSON{{"version", "v2"},
                                  {"entries", JSON::array({entry("b", "d-b2", {{"Name", "B"}}), entry("c", "d-c")})}}
                                 .dump();
    // cut stays below the full size, so the shortened page always lacks at least its closing
    // brace.
    for (std::size_t cut = 0; cut < page.size(); ++cut) {
        std::string broken = page.substr(0, cut);
        (void)failureText(delta.accept(Data(broken.begin(), broken.end()), {"b", "c"}, made.id));
        std::string flipped = page;
        // Flipping the bit 0x20 turns a letter into its other case, so "b" becomes "B", and the
        // opening "{" into "[". Some of these pages are no JSON any more, others parse with a
        // different content.
        flipped[cut] = static_cast<char>(flipped[cut] ^ 0x20);
        (void)failureText(delta.accept(Data(flipped.begin(), flipped.end()), {"b", "c"}, made.id));
        (void)failureText(delta.plan(Data(broken.begin(), broken.end()), Data(flipped.begin(), flipped.end())));
    }
    // After all the damaged input the plan must still be there and take the intact page.
    runTask(delta.accept(Data(page.begin(), page.end()), {"b", "c"}, made.id));
    const JSON merged = parsed(runTask(delta.merge(made.id)));
    // Index 1 because the merged entries are in id order, with "a" before it. The content must be
    // that of the intact page.
    EXPECT_EQ(merged["entries"][1], entry("b", "d-b2", {{"Name", "B"}}));
}

}  // namespace hybrid_catalog_delta_tests
}  // namespace varnu::testing
