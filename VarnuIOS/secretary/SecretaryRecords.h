#pragma once
// The secretary's records: the activity snapshot (the reward drop and the life story), the
// answer to a claim or a vote, a life's published archive and the claim or vote kept until it is
// settled. Plain values; any thread. Their JSON form is the portal's wire format and, for the
// operation and the archive, the form stored in the settings: decoding is strict (a required
// member missing, null or of another type fails the whole record), unknown members are ignored.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace varnu {

struct SecretaryChoice {
    std::string id;
    std::string label;
    std::optional<bool> claimed;  // drop buttons only
    bool operator==(const SecretaryChoice&) const = default;
};

struct SecretaryDrop {
    std::string roundId;
    std::int64_t revision = 0;
    std::string title;
    std::string status;  // "active" while shares can be claimed
    std::int64_t expiresAtMs = 0;
    std::int64_t totalCount = 0;
    std::int64_t remainingCount = 0;
    std::int64_t myClaimCount = 0;
    std::int64_t claimLimit = 0;  // below 1: no limit
    bool canClaim = false;
    std::optional<std::string> disabledReason;
    std::vector<SecretaryChoice> buttons;
    std::vector<std::string> myResults;
    bool operator==(const SecretaryDrop&) const = default;
    const std::string& id() const { return roundId; }
};

struct SecretaryPreviousSettlement {
    std::string sessionId;
    std::string title;
    std::string body;
    bool operator==(const SecretaryPreviousSettlement&) const = default;
};

struct SecretaryLife {
    std::string lifeId;
    std::optional<std::string> historyRevision;
    std::string sessionId;
    std::int64_t revision = 0;
    std::string status;  // "voting" while the vote is open
    std::string age;
    std::string stage;
    std::map<std::string, std::string> attributes;
    std::string title;
    std::string body;
    std::vector<SecretaryChoice> options;
    std::int64_t expiresAtMs = 0;
    std::optional<std::string> myVote;
    bool canVote = false;
    std::optional<std::string> disabledReason;
    std::string rewardRiskText;
    std::optional<std::string> result;
    std::optional<SecretaryPreviousSettlement> previousSettlement;
    bool operator==(const SecretaryLife&) const = default;

    // lifeId ":" sessionId: a new voting session of the same life is a new identity.
    std::string id() const { return lifeId + ":" + sessionId; }
    // The published result of the previous period: the settlement's body, else the result, else
    // a fixed sentence (blank texts count as missing).
    std::string settlementText() const;
    // The age stage (0 childhood ... 5 old age), its word and the mood line from health and pressure.
    int ageStageIndex() const;
    std::string ageStageLabel() const;
    std::string moodLine() const;
    // Pressure above 100: the portrait is tinted.
    bool underHeavyPressure() const;
};

struct SecretarySnapshot {
    std::int64_t serverTimeMs = 0;
    std::int64_t revision = 0;
    std::optional<SecretaryDrop> cici;
    std::optional<SecretaryLife> life;
    bool operator==(const SecretarySnapshot&) const = default;
};

struct SecretaryArchivePhase {
    std::string title;
    std::string body;
};

struct SecretaryChapter {
    std::string id;
    std::string title;
    std::string body;
};

struct SecretaryArchive {
    std::string lifeId;
    std::string revision;  // text, unlike the snapshot's revision
    std::int64_t totalCount = 0;
    std::string summary;
    std::vector<SecretaryArchivePhase> phases;
    std::vector<SecretaryChapter> chapters;
};

struct SecretaryOperation {
    std::string kind;  // "claim" or "vote"
    std::string activityID;
    std::optional<std::string> sessionID;
    std::string choiceID;
    std::string requestKey;  // canonical upper-case UUID, made once
    bool operator==(const SecretaryOperation&) const = default;
};

struct SecretarySubmission {
    std::string code;  // "ok", "processing" (still pending) or another settled code
    std::string message;
    std::optional<std::int64_t> amount;
    SecretarySnapshot snapshot;
};

// Decoding from JSON text: throws platform::DecodingError (or dataCorrupted for text that is not
// JSON). Encoding writes every field, absent optionals left out.
SecretarySnapshot decodeSecretarySnapshot(const std::string& json);
SecretarySubmission decodeSecretarySubmission(const std::string& json);
SecretaryArchive decodeSecretaryArchive(const std::string& json);
SecretaryOperation decodeSecretaryOperation(const std::string& json);
std::string encodeSecretaryOperation(const SecretaryOperation& operation);
std::string encodeSecretaryArchive(const SecretaryArchive& archive);
std::string encodeSecretarySnapshot(const SecretarySnapshot& snapshot);

// The C-locale whole-text number reading of ages and attribute values: the whole text must be
// a number (strtod's forms), no surrounding blanks.
std::optional<double> readSecretaryNumber(const std::string& text);

// The labels of the life's attribute keys (18 entries).
const std::map<std::string, std::string>& secretaryAttributeLabels();
// A chapter's text with attribute keys replaced by their labels. Only whole words are replaced
// (a key with an ASCII letter right before or after it is part of a longer word and stays), and
// the comparison keeps case.
std::string secretaryChapterDisplayBody(const std::string& body);
// An attribute's bar: the value read as a finite number, clamped to 0...100 for the bar; the
// whole part for the note when it is above 100 (saturated to the 64-bit range).
struct SecretaryAttributeBar {
    double fraction = 0;  // 0...100
    std::optional<std::int64_t> above100;
};
std::optional<SecretaryAttributeBar> secretaryAttributeBar(const std::string& value);
// "距离截止 N 分钟" while nowMs is before the end, else "投票已截止".
std::string secretaryDeadlineText(std::int64_t nowMs, std::int64_t expiresAtMs);
// The drop's "截止：" line: the moment `expiresAtMs` (milliseconds since 1970, a moment before 1970
// in the second it falls in) as a numeric date and time of day in the device's time zone; a moment
// the C library cannot place in that zone reads "时间未知", never a made-up date.
std::string secretaryDropDeadlineText(std::int64_t expiresAtMs);

}  // namespace varnu
