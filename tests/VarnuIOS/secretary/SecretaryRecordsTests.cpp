// The secretary's records: strict decoding of the portal's replies (missing, null and mistyped
// members), the stored operation's round trip, the derived texts of a life, and a corruption loop.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "Platform/Foundation/DecodingError.h"
#include "VarnuIOS/secretary/SecretaryRecords.h"

namespace secretary_records_tests {

using namespace varnu;
using nlohmann::json;

// The smallest drop the decoder takes. The button has no `claimed` and the drop no
// `disabledReason`, so both must come back as empty optionals. The extra braces around the button
// make `buttons` an array holding one object, which the tests reach as `buttons[0]`.
json dropJSON() {
    return {{"roundId", "r1"},
            {"revision", 3},
            {"title", "掉落"},
            {"status", "active"},
            {"expiresAtMs", 2000},
            {"totalCount", 5},
            {"remainingCount", 4},
            {"myClaimCount", 0},
            {"claimLimit", 1},
            {"canClaim", true},
            {"buttons", {{{"id", "b1"}, {"label", "一"}}}},
            {"myResults", json::array()}};
}

// The empty members are spelled `json::object()` and `json::array()` because bare braces would not
// tell the JSON library which of the two is meant. `myVote` is left out, as it may be.
json lifeJSON() {
    return {{"lifeId", "L"},
            {"sessionId", "S"},
            {"revision", 1},
            {"status", "voting"},
            {"age", "24"},
            {"stage", "青年"},
            {"attributes", json::object()},
            {"title", "t"},
            {"body", "b"},
            {"options", json::array()},
            {"expiresAtMs", 10},
            {"canVote", true},
            {"rewardRiskText", ""}};
}

// Built anew on every call, so a test can damage its copy without touching the next one.
json snapshotJSON() {
    return {{"ok", true}, {"serverTimeMs", 1000}, {"revision", 7}, {"cici", dropJSON()}, {"life", lifeJSON()}};
}

TEST(SecretaryRecords, DecodesSnapshotAndIgnoresUnknownMembers) {
    auto s = decodeSecretarySnapshot(snapshotJSON().dump());
    EXPECT_EQ(s.revision, 7);
    ASSERT_TRUE(s.cici);
    EXPECT_EQ(s.cici->buttons.at(0).claimed, std::nullopt);
    EXPECT_EQ(s.cici->disabledReason, std::nullopt);
    ASSERT_TRUE(s.life);
    EXPECT_TRUE(s.life->attributes.empty());
    // The two ways to have no activity: `cici` is an explicit null and `life` is absent. Both must
    // decode to an empty optional, and `ok` is not required.
    json bare = {{"serverTimeMs", 1}, {"revision", 0}, {"cici", nullptr}};
    auto b = decodeSecretarySnapshot(bare.dump());
    EXPECT_FALSE(b.cici);
    EXPECT_FALSE(b.life);
}

// One bad member anywhere, however deep, must reject the whole reply instead of giving a
// half-filled snapshot.
TEST(SecretaryRecords, StrictDecodingFailsTheWholeReply) {
    struct Case {
        const char* name;
        std::function<void(json&)> change;
    };
    // Each change breaks exactly one member. The number cases matter because the JSON library's
    // own conversion to a signed 64-bit integer would quietly turn 7.5 into 7 and
    // 18446744073709551615 into -1. An optional member may be missing, but one that is present
    // must have its type.
    const std::vector<Case> cases = {
        {"drop without myResults", [](json& s) { s["cici"].erase("myResults"); }},
        {"claimed as a number", [](json& s) { s["cici"]["buttons"][0]["claimed"] = 1; }},
        {"attribute holding a number", [](json& s) { s["life"]["attributes"]["health"] = 80; }},
        {"revision as text", [](json& s) { s["revision"] = "7"; }},
        {"revision with a fraction", [](json& s) { s["revision"] = 7.5; }},
        {"boolean count", [](json& s) { s["cici"]["totalCount"] = true; }},
        {"null title", [](json& s) { s["cici"]["title"] = nullptr; }},
        {"optional of the wrong type", [](json& s) { s["life"]["myVote"] = 3; }},
        {"life as an array", [](json& s) { s["life"] = json::array(); }},
        {"revision beyond 64 bits", [](json& s) { s["revision"] = 18446744073709551615ULL; }},
    };
    for (const auto& c : cases) {
        json s = snapshotJSON();
        c.change(s);
        EXPECT_THROW(decodeSecretarySnapshot(s.dump()), platform::DecodingError) << c.name;
    }
    json whole = snapshotJSON();
    whole["revision"] = 7.0;  // a whole number written with a fraction part reads as that number
    EXPECT_EQ(decodeSecretarySnapshot(whole.dump()).revision, 7);
}

// The archive's revision is a text such as "h1", unlike the snapshot's integer revision, so here
// the number 3 is the mistyped value.
TEST(SecretaryRecords, ArchiveRevisionIsText) {
    json a = {{"lifeId", "L"}, {"revision", "h1"},        {"totalCount", 1},
              {"summary", ""}, {"phases", json::array()}, {"chapters", {{{"id", "c"}, {"title", "t"}, {"body", "b"}}}}};
    auto archive = decodeSecretaryArchive(a.dump());
    EXPECT_EQ(archive.chapters.at(0).id, "c");
    EXPECT_EQ(decodeSecretaryArchive(encodeSecretaryArchive(archive)).revision, "h1");
    a["revision"] = 3;
    EXPECT_THROW(decodeSecretaryArchive(a.dump()), platform::DecodingError);
}

TEST(SecretaryRecords, OperationRoundTripsAndAClaimHasNoSession) {
    // The empty third member is the session. It must leave no `sessionID` key in the stored text,
    // and decoding that text must give the empty optional back.
    SecretaryOperation claim{"claim", "r1", std::nullopt, "b1", "E621E1F8-C36C-495A-93FC-0C247A3E6E5F"};
    const std::string text = encodeSecretaryOperation(claim);
    EXPECT_EQ(text.find("sessionID"), std::string::npos);
    EXPECT_EQ(decodeSecretaryOperation(text), claim);
    SecretaryOperation vote{"vote", "L", std::string("S"), "o1", "K"};
    EXPECT_EQ(decodeSecretaryOperation(encodeSecretaryOperation(vote)), vote);
    auto snapshot = decodeSecretarySnapshot(snapshotJSON().dump());
    EXPECT_EQ(decodeSecretarySnapshot(encodeSecretarySnapshot(snapshot)), snapshot);
}

// The order is the previous settlement's body, then the life's result, then the fixed sentence. A
// text of whitespace alone counts as missing, but a chosen text is returned with its own spaces
// untrimmed.
TEST(SecretaryRecords, SettlementTextFallsBackOverBlankTexts) {
    SecretaryLife life;
    EXPECT_EQ(life.settlementText(), "暂无已公布的上一时段结算。");
    life.previousSettlement = SecretaryPreviousSettlement{"s", "t", " \n "};
    life.result = " 她去了北方 ";
    EXPECT_EQ(life.settlementText(), " 她去了北方 ");
    life.result = "\n";
    EXPECT_EQ(life.settlementText(), "暂无已公布的上一时段结算。");
    life.previousSettlement->body = "结算";
    EXPECT_EQ(life.settlementText(), "结算");
}

// The identity takes in the session as well as the life: the same "L" in sessions "1" and "2" is
// two different entries.
TEST(SecretaryRecords, LivesOfTwoSessionsDiffer) {
    SecretaryLife a;
    a.lifeId = "L";
    a.sessionId = "1";
    SecretaryLife b = a;
    b.sessionId = "2";
    EXPECT_NE(a.id(), b.id());
    EXPECT_NE(a, b);
}

TEST(SecretaryRecords, AgeStagesAndMoodLines) {
    // A bound belongs to the stage it opens: 11.9 is stage 0 and 12 is stage 1. The whole text
    // must be a number, so "30 " and "30岁" fall to stage 0, while "1e2" reads as 100. NaN is less
    // than no bound and ends in the last stage.
    const std::vector<std::pair<std::string, int>> ages = {{"11.9", 0}, {"12", 1},  {"29.99", 2}, {"30", 3},
                                                           {"64", 4},   {"65", 5},  {"120", 5},   {"-3", 0},
                                                           {"", 0},     {" 30", 0}, {"30 ", 0},   {"30岁", 0},
                                                           {"1e2", 5},  {"nan", 5}};
    for (const auto& [age, index] : ages) {
        SecretaryLife life;
        life.age = age;
        EXPECT_EQ(life.ageStageIndex(), index) << age;
    }
    struct Mood {
        std::map<std::string, std::string> attributes;
        std::string line;
        bool tinted;
    };
    // Low health is looked at before pressure, so the first row, which meets both conditions, gets
    // the tired line. Both limits are strict: health 45 and pressure 100 change nothing. A value
    // that is not a number counts as no reading.
    const std::vector<Mood> moods = {
        {{{"health", "44.9"}, {"pressure", "150"}}, "疲惫中，仍在寻找生活的平衡", true},
        {{{"health", "45"}, {"pressure", "100"}}, "带着过往，走向下一段人生", false},
        {{{"pressure", "100.5"}}, "压力重重，仍然选择向前", true},
        {{{"health", "累"}}, "带着过往，走向下一段人生", false},
        {{{"pressure", ""}}, "带着过往，走向下一段人生", false},
    };
    for (const auto& m : moods) {
        SecretaryLife life;
        life.attributes = m.attributes;
        EXPECT_EQ(life.moodLine(), m.line);
        EXPECT_EQ(life.underHeavyPressure(), m.tinted);
    }
}

// Every truncation and many byte flips of a valid reply either decode or fail with a decoding
// error: never another exception, never a crash.
TEST(SecretaryRecords, CorruptedRepliesFailCleanly) {
    const std::string good = snapshotJSON().dump();
    // Only the decoding error is swallowed here; any other exception leaves the lambda and fails
    // the test.
    auto attempt = [](const std::string& text) {
        try {
            decodeSecretarySnapshot(text);
            decodeSecretarySubmission(text);
        } catch (const platform::DecodingError&) {
        }
    };
    for (std::size_t n = 0; n < good.size(); ++n) EXPECT_NO_FATAL_FAILURE(attempt(good.substr(0, n)));
    // A fixed seed gives the same 4000 texts on every run, so a failure can be repeated.
    std::uint32_t seed = 7;
    for (int i = 0; i < 4000; ++i) {
        std::string text = good;
        // Unsigned arithmetic wraps at 32 bits by definition. The first step gives 7 * 1664525 +
        // 1013904223 = 1025555898, whose top byte is 61, so the first byte written is '='.
        seed = seed * 1664525u + 1013904223u;
        text[seed % text.size()] = static_cast<char>(seed >> 24);
        EXPECT_NO_THROW(attempt(text));
    }
}

}  // namespace secretary_records_tests

namespace secretary_records_tests {

TEST(SecretaryRecords, ChapterBodiesNameAttributesByTheirLabels) {
    EXPECT_EQ(secretaryChapterDisplayBody("pressure and luck rose"), "压力 and 运气 rose");
    EXPECT_EQ(secretaryChapterDisplayBody("healthy, unlucky, risky"),
              "healthy, unlucky, risky");  // inside longer words: kept
    // Matching is by case, so "Health" stays, and a Chinese character beside a key does not make
    // it part of a longer word.
    EXPECT_EQ(secretaryChapterDisplayBody("Health 与wealth"), "Health 与财富");
    EXPECT_EQ(secretaryAttributeLabels().size(), 18u);
}

TEST(SecretaryRecords, AttributeBars) {
    struct Case {
        std::string value;
        bool bar;
        double fraction;
        std::optional<std::int64_t> note;
    };
    // The bar is held within 0 to 100, and the note carries the real value cut to a whole number,
    // so 100.5 gives a full bar with the note 100. For 1e300 the note stops at INT64_MAX, since
    // converting a double beyond the integer's range is undefined.
    const std::vector<Case> cases = {
        {"72", true, 72, {}},           {"72.5", true, 72.5, {}}, {"-5", true, 0, {}},       {"130", true, 100, 130},
        {"130.9", true, 100, 130},      {"100", true, 100, {}},   {"100.5", true, 100, 100}, {" 50", false, 0, {}},
        {"50%", false, 0, {}},          {"", false, 0, {}},       {"inf", false, 0, {}},     {"nan", false, 0, {}},
        {"1e300", true, 100, INT64_MAX}};
    for (const auto& c : cases) {
        auto bar = secretaryAttributeBar(c.value);
        // An assertion, not an expectation, because the lines below read through the optional.
        ASSERT_EQ(bar.has_value(), c.bar) << c.value;
        if (!bar) continue;
        EXPECT_EQ(bar->fraction, c.fraction) << c.value;
        EXPECT_EQ(bar->above100, c.note) << c.value;
    }
}

TEST(SecretaryRecords, DeadlineCountsWholeMinutes) {
    // The first argument is the present moment, the second the deadline. Minutes are rounded down,
    // so 59 seconds left reads as 0, and equal moments already count as closed.
    EXPECT_EQ(secretaryDeadlineText(0, 59'000), "距离截止 0 分钟");
    EXPECT_EQ(secretaryDeadlineText(0, 180'001), "距离截止 3 分钟");
    EXPECT_EQ(secretaryDeadlineText(5, 5), "投票已截止");
    // The distance between these ends is 2^64 - 1, which overflows a signed subtraction; it has to
    // be taken as unsigned.
    EXPECT_EQ(secretaryDeadlineText(INT64_MIN, INT64_MAX), "距离截止 " + std::to_string(UINT64_MAX / 60000) + " 分钟");
}

// The device's time zone for a test of local dates: TZ set and read again by the C library, the
// one before it put back when the test ends.
class SecretaryTestZone {
public:
    explicit SecretaryTestZone(const char* zone) {
        // The value is copied into a string because the pointer from `getenv` may no longer hold
        // once `setenv` changes the variable.
        if (const char* before = std::getenv("TZ")) before_ = before;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    // TZ belongs to the whole process, so a zone left behind would reach later tests. A variable
    // that was not set is removed again, which differs from setting it to an empty text.
    ~SecretaryTestZone() {
        if (before_) ::setenv("TZ", before_->c_str(), 1);
        else ::unsetenv("TZ");
        ::tzset();
    }
    // A copy would restore the zone a second time, at the end of its own life.
    SecretaryTestZone(const SecretaryTestZone&) = delete;
    SecretaryTestZone& operator=(const SecretaryTestZone&) = delete;

private:
    std::optional<std::string> before_;
};

// The drop's deadline line in Beijing, in the platform's numeric date (month and day unpadded, as
// the lottery's deadline reads) and short time, for the moments a portal may send: 1970 itself, moments
// before it (a millisecond before is still 1969's last minute), the ends of the 64-bit range and
// years past 9999. Each reads as the moment it is, never as the zeroed "1900/01/00" of a local
// time the C library did not fill in.
TEST(SecretaryRecords, TheDropsDeadlineReadsEveryMomentAsItsLocalDate) {
    // It must be a named local: a temporary would put the old zone back before the first case ran.
    SecretaryTestZone zone("Asia/Shanghai");
    // Moments before 1970 must round down, not toward zero: -60'001 ms lies in second -61, which
    // is 07:58:59, while cutting toward zero would give second -60 and read 07:59.
    const struct {
        std::int64_t expiresAtMs;
        std::string text;
    } cases[] = {
        {1'767'225'600'000, "截止：2026/1/1 08:00"},
        {1'767'225'659'999, "截止：2026/1/1 08:00"},
        {0, "截止：1970/1/1 08:00"},
        {-1, "截止：1970/1/1 07:59"},
        {-60'001, "截止：1970/1/1 07:58"},
        {-62'135'596'800'000, "截止：1/1/1 08:05"},  // the year 1 (the zone's local mean time then)
        {253'402'300'799'999, "截止：10000/1/1 07:59"},
        {253'402'300'800'000, "截止：10000/1/1 08:00"},
        {INT64_MAX, "截止：292278994/8/17 15:12"},
        {INT64_MIN, "截止：-292275055/5/17 00:52"},
    };
    for (const auto& c : cases) EXPECT_EQ(secretaryDropDeadlineText(c.expiresAtMs), c.text) << c.expiresAtMs;
}

}  // namespace secretary_records_tests
