#include "VarnuIOS/secretary/SecretaryRecords.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdlib>

#include "Platform/Foundation/DecodingError.h"

namespace varnu {

using nlohmann::json;
using platform::DecodingError;

namespace {

// Strict readers: every failure names where it happened.
const json& member(const json& object, const char* key, const std::string& path) {
    auto it = object.find(key);
    if (it == object.end()) throw DecodingError(DecodingError::Kind::keyNotFound, path + key);
    if (it->is_null()) throw DecodingError(DecodingError::Kind::valueNotFound, path + key);
    return *it;
}

const json* optionalMember(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

[[noreturn]] void mismatch(const std::string& path) { throw DecodingError(DecodingError::Kind::typeMismatch, path); }

std::string text(const json& value, const std::string& path) {
    if (!value.is_string()) mismatch(path);
    return value.get<std::string>();
}

// A whole number: an integer, or a floating-point value without a fraction inside the 64-bit
// range (the platform decoder reads 12.0 as 12); booleans are never numbers.
std::int64_t integer(const json& value, const std::string& path) {
    if (value.is_number_unsigned()) {
        auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(INT64_MAX)) mismatch(path);
        return static_cast<std::int64_t>(u);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number_float()) {
        double d = value.get<double>();
        if (!std::isfinite(d) || std::trunc(d) != d || d < -9.2233720368547758e18 || d >= 9.2233720368547758e18)
            mismatch(path);
        return static_cast<std::int64_t>(d);
    }
    mismatch(path);
}

bool boolean(const json& value, const std::string& path) {
    if (!value.is_boolean()) mismatch(path);
    return value.get<bool>();
}

const json& object(const json& value, const std::string& path) {
    if (!value.is_object()) mismatch(path);
    return value;
}

const json& array(const json& value, const std::string& path) {
    if (!value.is_array()) mismatch(path);
    return value;
}

std::string req(const json& o, const char* k, const std::string& p) { return text(member(o, k, p), p + k); }
std::int64_t reqInt(const json& o, const char* k, const std::string& p) { return integer(member(o, k, p), p + k); }
bool reqBool(const json& o, const char* k, const std::string& p) { return boolean(member(o, k, p), p + k); }
std::optional<std::string> opt(const json& o, const char* k, const std::string& p) {
    const json* v = optionalMember(o, k);
    if (!v) return std::nullopt;
    return text(*v, p + k);
}

SecretaryChoice decodeChoice(const json& v, const std::string& p) {
    object(v, p);
    SecretaryChoice c;
    c.id = req(v, "id", p + ".");
    c.label = req(v, "label", p + ".");
    if (const json* claimed = optionalMember(v, "claimed")) c.claimed = boolean(*claimed, p + ".claimed");
    return c;
}

std::vector<SecretaryChoice> decodeChoices(const json& o, const char* k, const std::string& p) {
    std::vector<SecretaryChoice> out;
    const json& a = array(member(o, k, p), p + k);
    for (std::size_t i = 0; i < a.size(); ++i) out.push_back(decodeChoice(a[i], p + k + "[" + std::to_string(i) + "]"));
    return out;
}

SecretaryDrop decodeDrop(const json& v, const std::string& path) {
    object(v, path);
    const std::string p = path + ".";
    SecretaryDrop d;
    d.roundId = req(v, "roundId", p);
    d.revision = reqInt(v, "revision", p);
    d.title = req(v, "title", p);
    d.status = req(v, "status", p);
    d.expiresAtMs = reqInt(v, "expiresAtMs", p);
    d.totalCount = reqInt(v, "totalCount", p);
    d.remainingCount = reqInt(v, "remainingCount", p);
    d.myClaimCount = reqInt(v, "myClaimCount", p);
    d.claimLimit = reqInt(v, "claimLimit", p);
    d.canClaim = reqBool(v, "canClaim", p);
    d.disabledReason = opt(v, "disabledReason", p);
    d.buttons = decodeChoices(v, "buttons", p);
    const json& results = array(member(v, "myResults", p), p + "myResults");
    for (std::size_t i = 0; i < results.size(); ++i)
        d.myResults.push_back(text(results[i], p + "myResults[" + std::to_string(i) + "]"));
    return d;
}

SecretaryLife decodeLife(const json& v, const std::string& path) {
    object(v, path);
    const std::string p = path + ".";
    SecretaryLife l;
    l.lifeId = req(v, "lifeId", p);
    l.historyRevision = opt(v, "historyRevision", p);
    l.sessionId = req(v, "sessionId", p);
    l.revision = reqInt(v, "revision", p);
    l.status = req(v, "status", p);
    l.age = req(v, "age", p);
    l.stage = req(v, "stage", p);
    const json& attributes = object(member(v, "attributes", p), p + "attributes");
    for (auto it = attributes.begin(); it != attributes.end(); ++it)
        l.attributes[it.key()] = text(it.value(), p + "attributes." + it.key());
    l.title = req(v, "title", p);
    l.body = req(v, "body", p);
    l.options = decodeChoices(v, "options", p);
    l.expiresAtMs = reqInt(v, "expiresAtMs", p);
    l.myVote = opt(v, "myVote", p);
    l.canVote = reqBool(v, "canVote", p);
    l.disabledReason = opt(v, "disabledReason", p);
    l.rewardRiskText = req(v, "rewardRiskText", p);
    l.result = opt(v, "result", p);
    if (const json* s = optionalMember(v, "previousSettlement")) {
        object(*s, p + "previousSettlement");
        const std::string sp = p + "previousSettlement.";
        l.previousSettlement = SecretaryPreviousSettlement{req(*s, "sessionId", sp), req(*s, "title", sp),
                                                           req(*s, "body", sp)};
    }
    return l;
}

SecretarySnapshot decodeSnapshot(const json& v, const std::string& path) {
    object(v, path);
    const std::string p = path.empty() ? "" : path + ".";
    SecretarySnapshot s;
    s.serverTimeMs = reqInt(v, "serverTimeMs", p);
    s.revision = reqInt(v, "revision", p);
    if (const json* c = optionalMember(v, "cici")) s.cici = decodeDrop(*c, p + "cici");
    if (const json* l = optionalMember(v, "life")) s.life = decodeLife(*l, p + "life");
    return s;
}

json parse(const std::string& text) {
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
    json a = json::array();
    for (const auto& c : choices) a.push_back(encodeChoice(c));
    return a;
}

bool blank(const std::string& s) { return s.find_first_not_of(" \t\n\r\v\f") == std::string::npos; }

double number(const std::map<std::string, std::string>& attributes, const char* key, const char* fallback, bool& ok) {
    auto it = attributes.find(key);
    auto value = readSecretaryNumber(it == attributes.end() ? std::string(fallback) : it->second);
    ok = value.has_value();
    return value.value_or(0);
}

}  // namespace

std::optional<double> readSecretaryNumber(const std::string& text) {
    if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) return std::nullopt;
    // strtod of the "C" locale: the app never changes LC_NUMERIC, so the decimal point is ".".
    const char* begin = text.c_str();
    char* end = nullptr;
    double value = std::strtod(begin, &end);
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
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    std::string text = body;
    for (const auto& [key, label] : pairs) {
        std::string out;
        std::size_t at = 0;
        while (true) {
            std::size_t found = text.find(key, at);
            if (found == std::string::npos) break;
            const bool before = found > 0 && letter(text[found - 1]);
            const bool after = found + key.size() < text.size() && letter(text[found + key.size()]);
            out.append(text, at, found - at);
            out += (before || after) ? key : label;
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
    bar.fraction = std::clamp(*v, 0.0, 100.0);
    if (*v > 100) bar.above100 = *v >= 9.2233720368547758e18 ? INT64_MAX : static_cast<std::int64_t>(std::trunc(*v));
    return bar;
}

std::string secretaryDeadlineText(std::int64_t nowMs, std::int64_t expiresAtMs) {
    if (nowMs >= expiresAtMs) return "投票已截止";
    const auto left = static_cast<std::uint64_t>(expiresAtMs) - static_cast<std::uint64_t>(nowMs);
    return "距离截止 " + std::to_string(left / 60000) + " 分钟";
}

std::string SecretaryLife::settlementText() const {
    if (previousSettlement && !blank(previousSettlement->body)) return previousSettlement->body;
    if (result && !blank(*result)) return *result;
    return "暂无已公布的上一时段结算。";
}

int SecretaryLife::ageStageIndex() const {
    auto value = readSecretaryNumber(age);
    if (!value) return 0;
    const double bounds[] = {12, 18, 30, 50, 65};
    for (int i = 0; i < 5; ++i) {
        if (*value < bounds[i]) return i;
    }
    return 5;
}

std::string SecretaryLife::ageStageLabel() const {
    static const char* const words[] = {"童年", "少年", "青年", "成年", "中年", "晚年"};
    return words[ageStageIndex()];
}

std::string SecretaryLife::moodLine() const {
    bool healthRead = false;
    double health = number(attributes, "health", "100", healthRead);
    if (!healthRead) health = 100;
    if (health < 45) return "疲惫中，仍在寻找生活的平衡";
    if (underHeavyPressure()) return "压力重重，仍然选择向前";
    return "带着过往，走向下一段人生";
}

bool SecretaryLife::underHeavyPressure() const {
    bool read = false;
    double pressure = number(attributes, "pressure", "0", read);
    return read && pressure > 100;
}

SecretarySnapshot decodeSecretarySnapshot(const std::string& text) { return decodeSnapshot(parse(text), ""); }

SecretarySubmission decodeSecretarySubmission(const std::string& text) {
    json v = parse(text);
    object(v, "");
    SecretarySubmission s;
    s.code = req(v, "code", "");
    s.message = req(v, "message", "");
    if (const json* a = optionalMember(v, "amount")) s.amount = integer(*a, "amount");
    s.snapshot = decodeSnapshot(member(v, "snapshot", ""), "snapshot");
    return s;
}

SecretaryArchive decodeSecretaryArchive(const std::string& text) {
    json v = parse(text);
    object(v, "");
    SecretaryArchive a;
    a.lifeId = req(v, "lifeId", "");
    a.revision = req(v, "revision", "");
    a.totalCount = reqInt(v, "totalCount", "");
    a.summary = req(v, "summary", "");
    const json& phases = array(member(v, "phases", ""), "phases");
    for (std::size_t i = 0; i < phases.size(); ++i) {
        const std::string p = "phases[" + std::to_string(i) + "].";
        object(phases[i], p);
        a.phases.push_back({req(phases[i], "title", p), req(phases[i], "body", p)});
    }
    const json& chapters = array(member(v, "chapters", ""), "chapters");
    for (std::size_t i = 0; i < chapters.size(); ++i) {
        const std::string p = "chapters[" + std::to_string(i) + "].";
        object(chapters[i], p);
        a.chapters.push_back({req(chapters[i], "id", p), req(chapters[i], "title", p), req(chapters[i], "body", p)});
    }
    return a;
}

SecretaryOperation decodeSecretaryOperation(const std::string& text) {
    json v = parse(text);
    object(v, "");
    SecretaryOperation o;
    o.kind = req(v, "kind", "");
    o.activityID = req(v, "activityID", "");
    o.sessionID = opt(v, "sessionID", "");
    o.choiceID = req(v, "choiceID", "");
    o.requestKey = req(v, "requestKey", "");
    return o;
}

std::string encodeSecretaryOperation(const SecretaryOperation& op) {
    json o = json::object();
    o["kind"] = op.kind;
    o["activityID"] = op.activityID;
    if (op.sessionID) o["sessionID"] = *op.sessionID;
    o["choiceID"] = op.choiceID;
    o["requestKey"] = op.requestKey;
    return o.dump();
}

std::string encodeSecretaryArchive(const SecretaryArchive& a) {
    json phases = json::array();
    for (const auto& p : a.phases) phases.push_back({{"title", p.title}, {"body", p.body}});
    json chapters = json::array();
    for (const auto& c : a.chapters) chapters.push_back({{"id", c.id}, {"title", c.title}, {"body", c.body}});
    json o = {{"lifeId", a.lifeId},   {"revision", a.revision}, {"totalCount", a.totalCount},
              {"summary", a.summary}, {"phases", phases},       {"chapters", chapters}};
    return o.dump();
}

std::string encodeSecretarySnapshot(const SecretarySnapshot& s) {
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
