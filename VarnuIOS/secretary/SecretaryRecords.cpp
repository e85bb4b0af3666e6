/*
 * Turns the secretary's JSON text into value records and back, and derives display texts and
 * numbers from those records. A public decode function first runs parse, then walks the tree with
 * small decoders that pass the coding path along, so that an error can name the member it arose
 * at. The encoders write the member names the decoders look up, so a rename on one side needs the
 * same rename on the other. Ages and attribute values stay text in the records and are read
 * through readSecretaryNumber when a stage, mood or bar is asked for. No mutable state is kept
 * between calls.
 */
#include "VarnuIOS/secretary/SecretaryRecords.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>

#include "Platform/Foundation/DecodingError.h"
#include "Platform/Foundation/JSONDecoding.h"

namespace varnu {

using nlohmann::json;
using platform::DecodingError;

namespace {

using platform::decodeJSONArray;
using platform::decodeJSONObject;
using platform::decodeJSONText;
using platform::memberCodingPath;
using platform::optionalJSONMember;
using platform::requiredJSONBool;
using platform::requiredJSONMember;
using platform::requiredJSONText;
using platform::requiredJSONWholeNumber;

// Keeps absence apart from bad content: a member that is not found gives nullopt, while one that
// is found must decode as text, and a failure there is not caught, so it ends the decoding of the
// whole record.
std::optional<std::string> optionalText(const json& o, const char* k, const std::string& path) {
    const json* v = optionalJSONMember(o, k);
    if (!v) return std::nullopt;
    return decodeJSONText(*v, memberCodingPath(path, k));
}

SecretaryChoice decodeChoice(const json& v, const std::string& path) {
    // The result is dropped because the call is made for its check: the value has to be an object
    // before members are looked up in it.
    decodeJSONObject(v, path);
    SecretaryChoice c;
    c.id = requiredJSONText(v, "id", path);
    c.label = requiredJSONText(v, "label", path);
    // claimed has three states, absent, false and true. encodeChoice writes it only when it is
    // set, so a round trip does not turn absent into false.
    if (const json* claimed = optionalJSONMember(v, "claimed"))
        c.claimed = platform::decodeJSONBool(*claimed, memberCodingPath(path, "claimed"));
    return c;
}

std::vector<SecretaryChoice> decodeChoices(const json& o, const char* k, const std::string& path) {
    return platform::decodeJSONElements<SecretaryChoice>(requiredJSONMember(o, k, path), memberCodingPath(path, k),
                                                         decodeChoice);
}

// Members are read in a fixed order, so when several are bad the first one in this order is the
// one reported. The counts are not compared with each other here: a remainingCount above
// totalCount is passed on as it came.
SecretaryDrop decodeDrop(const json& v, const std::string& p) {
    decodeJSONObject(v, p);
    SecretaryDrop d;
    d.roundId = requiredJSONText(v, "roundId", p);
    d.revision = requiredJSONWholeNumber(v, "revision", p);
    d.title = requiredJSONText(v, "title", p);
    d.status = requiredJSONText(v, "status", p);
    d.expiresAtMs = requiredJSONWholeNumber(v, "expiresAtMs", p);
    d.totalCount = requiredJSONWholeNumber(v, "totalCount", p);
    d.remainingCount = requiredJSONWholeNumber(v, "remainingCount", p);
    d.myClaimCount = requiredJSONWholeNumber(v, "myClaimCount", p);
    d.claimLimit = requiredJSONWholeNumber(v, "claimLimit", p);
    d.canClaim = requiredJSONBool(v, "canClaim", p);
    d.disabledReason = optionalText(v, "disabledReason", p);
    d.buttons = decodeChoices(v, "buttons", p);
    d.myResults = platform::decodeJSONTexts(requiredJSONMember(v, "myResults", p), memberCodingPath(p, "myResults"));
    return d;
}

SecretaryLife decodeLife(const json& v, const std::string& p) {
    decodeJSONObject(v, p);
    SecretaryLife l;
    l.lifeId = requiredJSONText(v, "lifeId", p);
    l.historyRevision = optionalText(v, "historyRevision", p);
    l.sessionId = requiredJSONText(v, "sessionId", p);
    l.revision = requiredJSONWholeNumber(v, "revision", p);
    l.status = requiredJSONText(v, "status", p);
    l.age = requiredJSONText(v, "age", p);
    l.stage = requiredJSONText(v, "stage", p);
    // Keys are taken as they come, without a look at secretaryAttributeLabels, so an unknown
    // attribute is kept. Values are stored as text, so one that is not a number does not fail the
    // decoding; it matters only when a reader such as number parses it.
    const std::string attributesPath = memberCodingPath(p, "attributes");
    const json& attributes = decodeJSONObject(requiredJSONMember(v, "attributes", p), attributesPath);
    for (auto it = attributes.begin(); it != attributes.end(); ++it)
        l.attributes[it.key()] = decodeJSONText(it.value(), memberCodingPath(attributesPath, it.key()));
    l.title = requiredJSONText(v, "title", p);
    l.body = requiredJSONText(v, "body", p);
    l.options = decodeChoices(v, "options", p);
    l.expiresAtMs = requiredJSONWholeNumber(v, "expiresAtMs", p);
    l.myVote = optionalText(v, "myVote", p);
    l.canVote = requiredJSONBool(v, "canVote", p);
    l.disabledReason = optionalText(v, "disabledReason", p);
    l.rewardRiskText = requiredJSONText(v, "rewardRiskText", p);
    l.result = optionalText(v, "result", p);
    // The settlement may be missing as a whole, but once it is there its three members are
    // required, and a missing one fails the life and the snapshot around it.
    if (const json* s = optionalJSONMember(v, "previousSettlement")) {
        const std::string sp = memberCodingPath(p, "previousSettlement");
        decodeJSONObject(*s, sp);
        l.previousSettlement = SecretaryPreviousSettlement{requiredJSONText(*s, "sessionId", sp),
                                                           requiredJSONText(*s, "title", sp),
                                                           requiredJSONText(*s, "body", sp)};
    }
    return l;
}

SecretarySnapshot decodeSnapshot(const json& v, const std::string& p) {
    decodeJSONObject(v, p);
    SecretarySnapshot s;
    s.serverTimeMs = requiredJSONWholeNumber(v, "serverTimeMs", p);
    s.revision = requiredJSONWholeNumber(v, "revision", p);
    // Either activity may be absent without harm. A present but malformed one is not skipped: its
    // error passes through here and no snapshot is returned.
    if (const json* c = optionalJSONMember(v, "cici")) s.cici = decodeDrop(*c, memberCodingPath(p, "cici"));
    if (const json* l = optionalJSONMember(v, "life")) s.life = decodeLife(*l, memberCodingPath(p, "life"));
    return s;
}

json parse(const std::string& text) {
    // With exceptions switched off, the library marks bad text, the empty text included, as
    // discarded. Turning that mark into a DecodingError means callers meet one error type for bad
    // syntax and bad members alike.
    json v = json::parse(text, nullptr, false);
    if (v.is_discarded()) throw DecodingError(DecodingError::Kind::dataCorrupted, "");
    return v;
}

json encodeChoice(const SecretaryChoice& c) {
    json o = {{"id", c.id}, {"label", c.label}};
    if (c.claimed) o["claimed"] = *c.claimed;
    return o;
}

json encodeChoices(const std::vector<SecretaryChoice>& choices) {
    // Starting from an explicit array makes an empty list come out as [] and not as null, which
    // decodeChoices needs to read it back.
    json a = json::array();
    for (const auto& c : choices) a.push_back(encodeChoice(c));
    return a;
}

// An empty string counts as blank too. Only ASCII blanks are known here, so a text holding just a
// full-width space is not blank.
bool blank(const std::string& s) { return s.find_first_not_of(" \t\n\r\v\f") == std::string::npos; }

// The fallback stands in for a missing key only. A value that is present but unreadable returns 0
// with ok false, so the caller has to look at ok before it trusts the 0.
double number(const std::map<std::string, std::string>& attributes, const char* key, const char* fallback, bool& ok) {
    auto it = attributes.find(key);
    auto value = readSecretaryNumber(it == attributes.end() ? std::string(fallback) : it->second);
    ok = value.has_value();
    return value.value_or(0);
}

}  // namespace

std::optional<double> readSecretaryNumber(const std::string& text) {
    // strtod would skip leading blanks by itself, so they are refused beforehand. The empty text
    // is refused first, which also keeps front() valid.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) return std::nullopt;
    // strtod of the "C" locale: the app never changes LC_NUMERIC, so the decimal point is ".".
    const char* begin = text.c_str();
    char* end = nullptr;
    double value = std::strtod(begin, &end);
    // The number must reach the last byte: "42" passes, while "42 " and "42岁" stop early and give
    // nullopt. Comparing with size() also refuses a text with a NUL byte inside. Forms such as
    // "inf" and "nan" pass, so callers that need a finite value check for it themselves.
    if (end != begin + text.size()) return std::nullopt;
    return value;
}

const std::map<std::string, std::string>& secretaryAttributeLabels() {
    static const std::map<std::string, std::string> labels = {
        {"ambition", "抱负"},     {"career", "事业"},     {"courage", "勇气"},    {"curiosity", "好奇心"},
        {"family", "家庭"},       {"happiness", "幸福"},  {"health", "健康"},     {"intelligence", "智慧"},
        {"kindness", "善良"},     {"luck", "运气"},       {"maturity", "成熟"},   {"pressure", "压力"},
        {"relationship", "感情"}, {"reputation", "声望"}, {"resilience", "韧性"}, {"risk", "风险"},
        {"stability", "稳定"},    {"wealth", "财富"}};
    return labels;
}

std::string secretaryChapterDisplayBody(const std::string& body) {
    std::vector<std::pair<std::string, std::string>> pairs(secretaryAttributeLabels().begin(),
                                                           secretaryAttributeLabels().end());
    // Longer keys take their pass first; the stable sort leaves keys of equal length in the map's
    // alphabetical order, so the order of passes is fixed.
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
    // Spelled out for ASCII so that no locale plays a part. The bytes of a Chinese character are
    // not letters here, so a key standing directly against Chinese text still counts as a whole
    // word; digits and underscores are boundaries too.
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    std::string text = body;
    // One pass per key over the result of the pass before. The labels hold no ASCII letters, so a
    // replaced word cannot give a later key something new to match.
    for (const auto& [key, label] : pairs) {
        std::string out;
        std::size_t at = 0;
        while (true) {
            std::size_t found = text.find(key, at);
            if (found == std::string::npos) break;
            // Neighbours are looked up in the pass's input, not in out. For the key "health",
            // "health, unhealthy" becomes "健康, unhealthy": the first match has no letter beside
            // it, the second has "n" before it and "y" after it.
            const bool before = found > 0 && letter(text[found - 1]);
            const bool after = found + key.size() < text.size() && letter(text[found + key.size()]);
            out.append(text, at, found - at);
            out += (before || after) ? key : label;
            // Moving past the match even when it was kept is what lets the loop end.
            at = found + key.size();
        }
        out.append(text, at, std::string::npos);
        text = std::move(out);
    }
    return text;
}

std::optional<SecretaryAttributeBar> secretaryAttributeBar(const std::string& value) {
    auto v = readSecretaryNumber(value);
    if (!v || !std::isfinite(*v)) return std::nullopt;  // inf and nan have no place on a bar
    SecretaryAttributeBar bar;
    // "-5" gives a fraction of 0 and "150.9" one of 100; the latter also gets above100 = 150,
    // since the fraction is cut off. Exactly "100" fills the bar without a note.
    bar.fraction = std::clamp(*v, 0.0, 100.0);
    // The limit is 2 to the power 63, the first double too large for the type. Casting such a
    // value would be undefined behaviour, so it is replaced by INT64_MAX before the cast.
    if (*v > 100) bar.above100 = *v >= 9.2233720368547758e18 ? INT64_MAX : static_cast<std::int64_t>(std::trunc(*v));
    return bar;
}

std::string secretaryDropDeadlineText(std::int64_t expiresAtMs) {
    std::int64_t seconds = expiresAtMs / 1000;
    if (expiresAtMs % 1000 < 0) --seconds;  // -1 ms is the last second of 1969, not 1970's first
    const std::string prefix = "截止：";
    // The comparison matters where time_t is narrower than 64 bits: there the cast below would
    // change the value and yield a wrong date.
    if (seconds < std::numeric_limits<std::time_t>::min() || seconds > std::numeric_limits<std::time_t>::max())
        return prefix + "时间未知";
    const auto when = static_cast<std::time_t>(seconds);
    std::tm local{};
    // localtime_r returns null when the year does not fit into tm, which very large millisecond
    // values can reach.
    if (!localtime_r(&when, &local)) return prefix + "时间未知";
    char text[48];
    // The dash drops the leading zero of month and day, while hour and minute keep theirs, as in
    // "2024/3/5 09:07". A length of 0 means the text did not fit, and the buffer's content must
    // not be used then.
    const std::size_t length = std::strftime(text, sizeof text, "%Y/%-m/%-d %H:%M", &local);
    if (length == 0) return prefix + "时间未知";
    return prefix + std::string(text, length);
}

std::string secretaryDeadlineText(std::int64_t nowMs, std::int64_t expiresAtMs) {
    if (nowMs >= expiresAtMs) return "投票已截止";
    // Subtracting as unsigned gives the true distance even when the two moments lie so far apart
    // that a signed difference would overflow; the check above guarantees that it is positive.
    // Whole minutes are counted, so 150000 ms reads 2 and the last 59999 ms read 0.
    const auto left = static_cast<std::uint64_t>(expiresAtMs) - static_cast<std::uint64_t>(nowMs);
    return "距离截止 " + std::to_string(left / 60000) + " 分钟";
}

std::string SecretaryLife::settlementText() const {
    // A settlement with a blank body does not end the search: its title is ignored and result gets
    // its turn.
    if (previousSettlement && !blank(previousSettlement->body)) return previousSettlement->body;
    if (result && !blank(*result)) return *result;
    return "暂无已公布的上一时段结算。";
}

int SecretaryLife::ageStageIndex() const {
    auto value = readSecretaryNumber(age);
    if (!value) return 0;
    // Each bound is the first age of the next stage: "11.5" gives 0, "12" gives 1, "64" gives 4
    // and "65" passes all five bounds and gives 5. An unreadable age falls back to stage 0.
    const double bounds[] = {12, 18, 30, 50, 65};
    for (int i = 0; i < 5; ++i) {
        if (*value < bounds[i]) return i;
    }
    return 5;
}

std::string SecretaryLife::ageStageLabel() const {
    // Indexed without a check, so there must be a word for each value ageStageIndex can return, 0
    // to 5.
    static const char* const words[] = {"童年", "少年", "青年", "成年", "中年", "晚年"};
    return words[ageStageIndex()];
}

std::string SecretaryLife::moodLine() const {
    bool healthRead = false;
    double health = number(attributes, "health", "100", healthRead);
    // An unreadable health arrives as 0 and would otherwise select the tired line; it is treated
    // like a missing one instead.
    if (!healthRead) health = 100;
    // Health is tested first and wins: health "44" with pressure "150" gives the tired line, and
    // pressure counts only from 45 upwards.
    if (health < 45) return "疲惫中，仍在寻找生活的平衡";
    if (underHeavyPressure()) return "压力重重，仍然选择向前";
    return "带着过往，走向下一段人生";
}

bool SecretaryLife::underHeavyPressure() const {
    bool read = false;
    double pressure = number(attributes, "pressure", "0", read);
    // A missing pressure reads as "0" and an unreadable one clears read, so both mean no heavy
    // pressure. The limit itself does not count: "100" is false, "100.5" is true.
    return read && pressure > 100;
}

SecretarySnapshot decodeSecretarySnapshot(const std::string& text) { return decodeSnapshot(parse(text), ""); }

SecretarySubmission decodeSecretarySubmission(const std::string& text) {
    json v = parse(text);
    decodeJSONObject(v, "");
    SecretarySubmission s;
    s.code = requiredJSONText(v, "code", "");
    s.message = requiredJSONText(v, "message", "");
    // Absent and 0 stay distinct: without the member, amount remains empty.
    if (const json* a = optionalJSONMember(v, "amount")) s.amount = platform::decodeJSONWholeNumber(*a, "amount");
    // The answer has to carry a full snapshot; an error inside it fails the submission, even when
    // code and message were read.
    s.snapshot = decodeSnapshot(requiredJSONMember(v, "snapshot", ""), "snapshot");
    return s;
}

SecretaryArchive decodeSecretaryArchive(const std::string& text) {
    json v = parse(text);
    decodeJSONObject(v, "");
    SecretaryArchive a;
    a.lifeId = requiredJSONText(v, "lifeId", "");
    a.revision = requiredJSONText(v, "revision", "");
    a.totalCount = requiredJSONWholeNumber(v, "totalCount", "");
    a.summary = requiredJSONText(v, "summary", "");
    // Phases and chapters are appended in the order of the JSON arrays. totalCount is not compared
    // with the number of chapters read.
    platform::forEachJSONElement(
        requiredJSONMember(v, "phases", ""), "phases", [&](const json& e, const std::string& p) {
            decodeJSONObject(e, p);
            a.phases.push_back({requiredJSONText(e, "title", p), requiredJSONText(e, "body", p)});
        });
    platform::forEachJSONElement(requiredJSONMember(v, "chapters", ""), "chapters",
                                 [&](const json& e, const std::string& p) {
                                     decodeJSONObject(e, p);
                                     a.chapters.push_back({requiredJSONText(e, "id", p),
                                                           requiredJSONText(e, "title", p),
                                                           requiredJSONText(e, "body", p)});
                                 });
    return a;
}

SecretaryOperation decodeSecretaryOperation(const std::string& text) {
    json v = parse(text);
    decodeJSONObject(v, "");
    SecretaryOperation o;
    o.kind = requiredJSONText(v, "kind", "");
    o.activityID = requiredJSONText(v, "activityID", "");
    o.sessionID = optionalText(v, "sessionID", "");
    o.choiceID = requiredJSONText(v, "choiceID", "");
    o.requestKey = requiredJSONText(v, "requestKey", "");
    return o;
}

std::string encodeSecretaryOperation(const SecretaryOperation& op) {
    json o = json::object();
    o["kind"] = op.kind;
    o["activityID"] = op.activityID;
    // Left out when empty, which is the form decodeSecretaryOperation reads back as nullopt.
    if (op.sessionID) o["sessionID"] = *op.sessionID;
    o["choiceID"] = op.choiceID;
    o["requestKey"] = op.requestKey;
    return o.dump();
}

std::string encodeSecretaryArchive(const SecretaryArchive& a) {
    // Both lists begin as arrays, so an archive without phases or chapters still has the members
    // its decoder requires.
    json phases = json::array();
    for (const auto& p : a.phases) phases.push_back({{"title", p.title}, {"body", p.body}});
    json chapters = json::array();
    for (const auto& c : a.chapters) chapters.push_back({{"id", c.id}, {"title", c.title}, {"body", c.body}});
    json o = {{"lifeId", a.lifeId},   {"revision", a.revision}, {"totalCount", a.totalCount},
              {"summary", a.summary}, {"phases", phases},       {"chapters", chapters}};
    return o.dump();
}

std::string encodeSecretarySnapshot(const SecretarySnapshot& s) {
    // The two activities are added below only when present, so an empty optional becomes a missing
    // member, not null.
    json o = {{"serverTimeMs", s.serverTimeMs}, {"revision", s.revision}};
    if (s.cici) {
        const auto& d = *s.cici;
        json c = {{"roundId", d.roundId},
                  {"revision", d.revision},
                  {"title", d.title},
                  {"status", d.status},
                  {"expiresAtMs", d.expiresAtMs},
                  {"totalCount", d.totalCount},
                  {"remainingCount", d.remainingCount},
                  {"myClaimCount", d.myClaimCount},
                  {"claimLimit", d.claimLimit},
                  {"canClaim", d.canClaim}};
        if (d.disabledReason) c["disabledReason"] = *d.disabledReason;
        c["buttons"] = encodeChoices(d.buttons);
        c["myResults"] = d.myResults;
        o["cici"] = c;
    }
    if (s.life) {
        const auto& l = *s.life;
        json v = {{"lifeId", l.lifeId}};
        if (l.historyRevision) v["historyRevision"] = *l.historyRevision;
        v["sessionId"] = l.sessionId;
        v["revision"] = l.revision;
        v["status"] = l.status;
        v["age"] = l.age;
        v["stage"] = l.stage;
        // The map becomes a JSON object with its keys in order, and an empty map becomes {}, which
        // decodeLife accepts.
        v["attributes"] = json(l.attributes);
        v["title"] = l.title;
        v["body"] = l.body;
        v["options"] = encodeChoices(l.options);
        v["expiresAtMs"] = l.expiresAtMs;
        if (l.myVote) v["myVote"] = *l.myVote;
        v["canVote"] = l.canVote;
        if (l.disabledReason) v["disabledReason"] = *l.disabledReason;
        v["rewardRiskText"] = l.rewardRiskText;
        if (l.result) v["result"] = *l.result;
        if (l.previousSettlement) {
            v["previousSettlement"] = {{"sessionId", l.previousSettlement->sessionId},
                                       {"title", l.previousSettlement->title},
                                       {"body", l.previousSettlement->body}};
        }
        o["life"] = v;
    }
    return o.dump();
}

}  // namespace varnu
