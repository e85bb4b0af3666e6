/*
 * Turns error messages into short cleaned reports and moves them from a queue in memory, mirrored
 * in a JSON file, to an uploader in small batches. configure chooses the owner and loads the file,
 * record appends at the back, and flush sends from the front. Each of them first moves to the
 * executor, so the private helpers can touch queue_ without a lock and must be called from there.
 * flush saves the schedule along with the reports, so the upload limits survive a restart.
 */
#include "VarnuIOS/portal/ClientDiagnostics.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

#include "Platform/Concurrency/SystemClock.h"
#include "Platform/Foundation/AtomicFile.h"
#include "Platform/Foundation/FileLocations.h"
#include "Platform/Foundation/JSON.h"
#include "Platform/Foundation/JSONEncoder.h"
#include "Platform/Foundation/SHA256.h"
#include "Platform/Foundation/SaturatingInt64.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Foundation/UUID.h"
#include "Platform/Foundation/WallElapsed.h"
#include "Platform/System/Bundle.h"
#include "Platform/System/Device.h"
#include "VarnuIOS/portal/PortalClient.h"

namespace varnu {

using namespace platform;

namespace {

constexpr std::int64_t maximumReportAgeMs = 604'800'000;  // 7 days
constexpr std::int64_t duplicateWindowMs = 300'000;       // 5 minutes
constexpr std::size_t maximumReports = 50;
constexpr std::size_t batchSize = 3;
constexpr double sendWindowSeconds = 3600;
constexpr std::int64_t uploadsPerWindow = 20;
constexpr double waitAfterStart = 60;
constexpr double waitAfterAccepted = 60;
constexpr double waitAfterFruitless = 300;
constexpr std::int64_t maximumFailureExponent = 6;
constexpr double longestBackOff = 3600;

JSON encodeQueue(const ClientDiagnostics::Queue& queue) {
    JSON reports = JSON::array();
    for (const auto& r : queue.reports) {
        reports.push_back({{"id", r.id}, {"kind", r.kind}, {"time", r.time}, {"appVersion", r.appVersion}, {"device", r.device},
                           {"title", r.title}, {"code", r.code}, {"causes", r.causes}});
    }
    // The two dates are stored as seconds since the reference date, unlike a report's time, which
    // is milliseconds since 1970.
    return {{"reports", std::move(reports)},
            {"nextAttempt", queue.nextAttempt.timeIntervalSinceReferenceDate()},
            {"failures", queue.failures},
            {"windowStart", queue.windowStart.timeIntervalSinceReferenceDate()},
            {"attempts", queue.attempts}};
}

// Every key is required, with the type the writer gives it; anything else counts as no file.
std::optional<ClientDiagnostics::Queue> decodeQueue(const JSON& json) {
    if (!json.is_object()) return std::nullopt;
    // The returned pointers point into `json` and are null for a missing key or a wrong type.
    auto number = [&](const char* key) -> const JSON* {
        auto it = json.find(key);
        return it != json.end() && it->is_number() ? &*it : nullptr;
    };
    // Stricter than `number`: a count stored as 2.0 is refused, while a date may be whole or
    // fractional.
    auto integer = [&](const char* key) -> const JSON* {
        auto it = json.find(key);
        return it != json.end() && it->is_number_integer() ? &*it : nullptr;
    };
    auto reports = json.find("reports");
    const JSON* next = number("nextAttempt");
    const JSON* failures = integer("failures");
    const JSON* window = number("windowStart");
    const JSON* attempts = integer("attempts");
    if (reports == json.end() || !reports->is_array() || !next || !failures || !window || !attempts) return std::nullopt;
    ClientDiagnostics::Queue queue;
    for (const auto& r : *reports) {
        // One malformed report rejects the whole file instead of being skipped, and configure then
        // starts with a fresh queue.
        if (!r.is_object()) return std::nullopt;
        ClientDiagnosticReport report;
        for (auto [key, target] : {std::pair{"id", &report.id}, std::pair{"kind", &report.kind}, std::pair{"appVersion", &report.appVersion},
                                   std::pair{"device", &report.device}, std::pair{"title", &report.title}, std::pair{"code", &report.code},
                                   std::pair{"causes", &report.causes}}) {
            auto it = r.find(key);
            if (it == r.end() || !it->is_string()) return std::nullopt;
            *target = it->get<std::string>();
        }
        auto time = r.find("time");
        if (time == r.end() || !time->is_number_integer()) return std::nullopt;
        report.time = time->get<std::int64_t>();
        queue.reports.push_back(std::move(report));
    }
    queue.nextAttempt = Date(next->get<double>());
    // Counts out of the range the queue ever writes come from damage: held to it, a failure count
    // still backs the next try off and a count of uploads still spends the hour's budget.
    queue.failures = std::clamp(failures->get<std::int64_t>(), std::int64_t{0}, maximumFailureExponent);
    queue.windowStart = Date(window->get<double>());
    queue.attempts = std::clamp(attempts->get<std::int64_t>(), std::int64_t{0}, uploadsPerWindow);
    return queue;
}

std::string lowercaseUUID() {
    std::string text = UUID().uuidString();
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

std::string classifyDiagnosticError(std::string_view message) {
    // Tried from the top, so the order decides: "audio decoder failed" gives "audio_pipeline"
    // because that rule stands before "decode". The needles must be lower-case, as the message is
    // lowered before the search.
    static const std::pair<const char*, const char*> rules[] = {
        {"timed out", "timeout"}, {"timeout", "timeout"},        {"超时", "timeout"},       {"首帧", "first_frame"},
        {"音频", "audio_pipeline"}, {"audio", "audio_pipeline"}, {"iso", "disc_playback"}, {"原盘", "disc_playback"},
        {"decode", "decode"},     {"解码", "decode"},            {"网络", "connection"},    {"connection", "connection"},
    };
    std::string lower = lowercased(message);
    for (const auto& [needle, code] : rules) {
        if (lower.find(needle) != std::string::npos) return code;
    }
    return "runtime_error";
}

std::string cleanDiagnosticText(std::string_view text) {
    std::u32string kept;
    // Spaces and slashes go too: "Player / open" becomes "Playeropen". Filtering before the cut
    // makes the limit count only kept characters.
    for (char32_t scalar : unicodeScalars(text)) {
        if (isAlphanumeric(scalar) || scalar == U'.' || scalar == U'_' || scalar == U'-') kept.push_back(scalar);
    }
    return prefixGraphemes(utf8(kept), 100);
}

ClientDiagnostics::Environment ClientDiagnostics::currentEnvironment() {
    const Bundle& bundle = Bundle::main();
    const Device& device = Device::current();
    Environment environment;
    environment.appVersion = "iOS " + bundle.stringForInfoDictionaryKey(Bundle::shortVersionKey).value_or("") + " (" +
                             bundle.stringForInfoDictionaryKey(Bundle::versionKey).value_or("") + ")";
    environment.device = device.model() + " / iOS " + device.systemVersion();
    return environment;
}

ClientDiagnostics::ClientDiagnostics(std::optional<std::filesystem::path> directory, Clock* clock, std::optional<Environment> environment)
    : directory_(std::move(directory)), clock_(clock ? clock : &systemClock()), environment_(std::move(environment)) {
    queue_.windowStart = now();
}

const std::shared_ptr<ClientDiagnostics>& ClientDiagnostics::shared() {
    static const std::shared_ptr<ClientDiagnostics> instance = std::make_shared<ClientDiagnostics>();
    return instance;
}

Date ClientDiagnostics::now() const { return Date::fromSystemClock(clock_->now()); }

std::filesystem::path ClientDiagnostics::directory() {
    if (!directory_) directory_ = FileLocations::applicationSupportDirectory() / "Varnu" / "client-diagnostics";
    return *directory_;
}

std::filesystem::path ClientDiagnostics::queueFileURL(std::int64_t owner) {
    // The uid's decimal text is hashed, so a member maps to the same file in every run.
    return directory() / (SHA256::hexDigest(std::to_string(owner)) + ".json");
}

void ClientDiagnostics::saveQueue() {
    // With nobody signed in there is no file to write to.
    if (!owner_) return;
    try {
        auto file = queueFileURL(*owner_);
        // A failure here is swallowed so that the write is still tried, as the folder may already
        // exist; if it does not, the write's own error ends in the outer handler.
        try {
            FileLocations::createPrivateDirectory(file.parent_path());
        } catch (...) {
        }
        // Written atomically, so an interrupted save leaves the earlier queue readable, and with
        // access for the file's owner only.
        writeFileAtomically(file, JSONEncoder().encode(encodeQueue(queue_)), 0600);
    } catch (...) {
        // The in-memory queue stays authoritative until the next successful save.
    }
}

void ClientDiagnostics::dropOldReports(std::int64_t nowMilliseconds) {
    // A report's time may be any 64-bit figure of a damaged file: its age is held to the range.
    std::erase_if(queue_.reports, [&](const ClientDiagnosticReport& r) {
        // A report exactly 7 days old stays, and so does one dated in the future, whose age is
        // negative.
        return saturatingDifference(nowMilliseconds, r.time) > maximumReportAgeMs;
    });
}

// Both texts must already be cleaned, as the stored ones are, or nothing matches. Only reports
// still queued are compared, so an error that was uploaded a minute ago can be recorded again.
bool ClientDiagnostics::hasRecentDuplicate(const std::string& title, const std::string& code, std::int64_t nowMilliseconds) const {
    return std::any_of(queue_.reports.begin(), queue_.reports.end(), [&](const ClientDiagnosticReport& r) {
        // A report dated after now was written before the wall clock went back: it says nothing of
        // the last five minutes, and holding the same error back until the clock caught up lost it.
        const std::int64_t age = saturatingDifference(nowMilliseconds, r.time);
        return r.title == title && r.code == code && age >= 0 && age < duplicateWindowMs;
    });
}

Task<void> ClientDiagnostics::configure(std::optional<std::int64_t> owner, bool enabled) {
    co_await resumeOn(executor_);
    // For an unchanged owner the file is not read again: the queue in memory may be newer than the
    // file if a save failed.
    if (owner != owner_) {
        owner_ = owner;
        Queue loaded;
        loaded.windowStart = now();
        if (owner) {
            // A missing file, unreadable bytes, bad JSON and a refused queue all end the same way,
            // with the fresh `loaded` queue.
            try {
                if (auto bytes = readFile(queueFileURL(*owner))) {
                    if (auto json = parseJSON(*bytes)) {
                        if (auto decoded = decodeQueue(*json)) loaded = std::move(*decoded);
                    }
                }
            } catch (...) {
            }
        }
        queue_ = std::move(loaded);
    }
    enabled_ = enabled;
    // This removal is in memory only; while the feature is on, the file catches up at the next
    // save.
    dropOldReports(now().millisecondsSince1970());
    if (!enabled_) {
        queue_.reports.clear();
        saveQueue();
    }
}

Task<void> ClientDiagnostics::record(std::string title, std::string message, std::string kind, std::optional<std::string> code) {
    co_await resumeOn(executor_);
    if (!enabled_ || !owner_ || message.empty()) co_return;
    // An explicit code wins over the message's category, even when cleaning leaves it empty.
    std::string cleanCode = code ? cleanDiagnosticText(*code) : classifyDiagnosticError(message);
    std::string cleanTitle = cleanDiagnosticText(title);
    const std::int64_t nowMs = now().millisecondsSince1970();
    // Expired reports go first, so they neither take part in the duplicate check nor count towards
    // the maximum.
    dropOldReports(nowMs);
    if (hasRecentDuplicate(cleanTitle, cleanCode, nowMs)) co_return;

    ClientDiagnosticReport report;
    report.id = lowercaseUUID();
    report.kind = (kind == "error" || kind == "playback" || kind == "crash") ? kind : "error";
    report.time = nowMs;
    const Environment identity = environment_ ? *environment_ : currentEnvironment();
    report.appVersion = identity.appVersion;
    report.device = identity.device;
    report.title = cleanTitle;
    report.code = cleanCode;
    report.causes = cleanTitle;
    queue_.reports.push_back(std::move(report));
    // New reports are appended, so the surplus is at the front: with 51 queued, the single oldest
    // is erased.
    if (queue_.reports.size() > maximumReports) {
        queue_.reports.erase(queue_.reports.begin(), queue_.reports.end() - static_cast<std::ptrdiff_t>(maximumReports));
    }
    saveQueue();
}

Task<void> ClientDiagnostics::flush(std::int64_t owner, PortalClient& client) {
    // The client is held by address while the upload is suspended, so it must outlive this task.
    PortalClient* target = &client;
    co_await flush(owner, [target](std::vector<ClientDiagnosticReport> reports, std::int64_t ownerUid) {
        return target->uploadDiagnostics(std::move(reports), ownerUid);
    });
}

Task<void> ClientDiagnostics::flush(std::int64_t owner, Uploader upload) {
    co_await resumeOn(executor_);
    Date start = now();
    if (!enabled_ || owner_ != owner || sending_ || queue_.reports.empty()) co_return;
    // No wait is set further ahead than the longest back-off: one further ahead, or a window
    // begun after now, was written before the wall clock went back.
    if (wallWaitHolds(queue_.nextAttempt, start, longestBackOff)) co_return;
    // The hour is not a fixed grid: with a window begun at 10:00, a flush at 11:25 starts a new
    // one at 11:25 with a count of zero.
    if (wallSecondsElapsed(queue_.windowStart, start) >= sendWindowSeconds) {
        queue_.windowStart = start;
        queue_.attempts = 0;
    }
    if (queue_.attempts >= uploadsPerWindow) co_return;

    // Set after the last early return, which would otherwise leave it on, and before the upload
    // suspends.
    sending_ = true;
    // A copy, because record or configure may change queue_ while the upload is suspended.
    std::vector<ClientDiagnosticReport> batch(queue_.reports.begin(),
                                              queue_.reports.begin() + static_cast<std::ptrdiff_t>(std::min(batchSize, queue_.reports.size())));
    // The attempt and a provisional wait are saved before the upload begins, so an app that ends
    // in the middle of it still has the try counted and does not retry at once.
    queue_.attempts += 1;
    queue_.nextAttempt = start.addingTimeInterval(waitAfterStart);
    saveQueue();

    // Stays empty when the upload throws; an empty set means instead that the portal answered but
    // accepted nothing.
    std::optional<std::set<std::string>> accepted;
    try {
        accepted = co_await upload(batch, owner);
    } catch (...) {
    }
    Date end = now();
    if (accepted) {
        // After a change of member queue_ belongs to someone else, and after switching off it has
        // been emptied, so the result is then dropped.
        if (owner_ == owner && enabled_) {
            std::erase_if(queue_.reports, [&](const ClientDiagnosticReport& r) {
                // Checking against the batch as well keeps a returned id that was not sent from
                // removing a report.
                return accepted->count(r.id) && std::any_of(batch.begin(), batch.end(), [&](const auto& b) { return b.id == r.id; });
            });
            // A reply that accepts nothing raises the failure count but waits a flat 300 seconds;
            // the raised count lengthens the back-off if a later upload throws.
            bool anyAccepted = !accepted->empty();
            queue_.failures = anyAccepted ? 0 : queue_.failures + 1;
            queue_.nextAttempt = end.addingTimeInterval(anyAccepted ? waitAfterAccepted : waitAfterFruitless);
            saveQueue();
        }
    } else if (owner_ == owner) {
        queue_.failures = std::min(queue_.failures + 1, maximumFailureExponent);
        // The count is raised first, so from zero the waits run 120, 240, 480, 960 and 1920
        // seconds; the sixth would be 3840 and is held to 3600.
        double wait = std::min(60.0 * std::pow(2.0, static_cast<double>(queue_.failures)), longestBackOff);
        queue_.nextAttempt = end.addingTimeInterval(wait);
        saveQueue();
    }
    // Reached whether the upload returned or threw and whoever the owner is now; left on, it would
    // block every later flush.
    sending_ = false;
}

Task<ClientDiagnostics::Queue> ClientDiagnostics::currentQueue() {
    co_await resumeOn(executor_);
    co_return queue_;
}

Task<std::optional<std::int64_t>> ClientDiagnostics::currentOwner() {
    co_await resumeOn(executor_);
    co_return owner_;
}

}  // namespace varnu
