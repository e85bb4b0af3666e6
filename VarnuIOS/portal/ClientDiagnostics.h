#pragma once
// ClientDiagnostics: the app's opt-in error reporting. Code that notices an error the member sees
// records a short description; the object keeps privacy-reduced reports of the signed-in member
// in a queue file (one per member, named by the SHA-256 of the member's site uid) and uploads them
// to the portal three at a time, with at most 20 uploads per hour and exponential back-off.
// Switching the feature off empties the member's pending queue.
//
// A serial-executor object: every operation runs on its own executor, one at a time, and callers
// await it. One app-wide instance (shared()); tests make their own with a scratch directory and a
// ManualClock. The upload of a batch is the only suspension inside an operation; across it other
// operations may run, so flush re-checks the owner when the upload returns and `sending` keeps a
// second flush from starting a parallel upload.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Concurrency/Clock.h"
#include "Platform/Concurrency/SerialExecutor.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Foundation/Date.h"
#include "VarnuIOS/portal/ClientDiagnosticReport.h"

namespace varnu {

class PortalClient;

// The category of an error message: the first of "timeout", "first_frame", "audio_pipeline",
// "disc_playback", "decode", "connection" whose words occur in the lower-cased message, else
// "runtime_error". Plain substring tests ("iso" inside "comparison" counts).
std::string classifyDiagnosticError(std::string_view message);

// A title or code cleaned for a report: only letters, digits (any script), ".", "_" and "-" are
// kept, then the first 100 characters.
std::string cleanDiagnosticText(std::string_view text);

class ClientDiagnostics {
public:
    // The pending reports of one member and the upload schedule, as stored in the queue file.
    struct Queue {
        std::vector<ClientDiagnosticReport> reports;        // oldest first
        platform::Date nextAttempt = platform::Date::distantPast();
        std::int64_t failures = 0;                          // consecutive failed or fruitless uploads
        platform::Date windowStart;                         // start of the one-hour send window
        std::int64_t attempts = 0;                          // uploads started in the window
        bool operator==(const Queue&) const = default;
    };

    // What the reports say about the app and the device.
    struct Environment {
        std::string appVersion;  // "iOS <short version> (<build>)"
        std::string device;      // "<model> / iOS <system version>"
    };
    // Read now from the app bundle (Bundle::main()) and the device (Device::current()); a missing
    // or non-text version entry counts as the empty text.
    static Environment currentEnvironment();

    // Uploads one batch for an owner and returns the ids the portal accepted; throws on failure.
    using Uploader = std::function<platform::Task<std::set<std::string>>(std::vector<ClientDiagnosticReport>, std::int64_t)>;

    // `directory`: the queue files' folder; none: "Varnu/client-diagnostics" under Application
    // Support (resolved when first needed). `clock`: time of reports and schedule (null: the
    // system clock). `environment`: a fixed identity for every report; none: currentEnvironment()
    // at each record. Nothing is created on disk here.
    explicit ClientDiagnostics(std::optional<std::filesystem::path> directory = std::nullopt, platform::Clock* clock = nullptr,
                               std::optional<Environment> environment = std::nullopt);
    ClientDiagnostics(const ClientDiagnostics&) = delete;
    ClientDiagnostics& operator=(const ClientDiagnostics&) = delete;

    // The app-wide instance, made on first use with the default directory. Never destroyed.
    static const std::shared_ptr<ClientDiagnostics>& shared();

    // Loads the queue of a new owner (a fresh one when its file is missing or does not decode),
    // sets `enabled`, drops reports older than 7 days, and when disabled empties the reports and
    // rewrites the file (schedule fields unchanged).
    platform::Task<void> configure(std::optional<std::int64_t> owner, bool enabled);

    // Queues a report unless disabled, signed out or the message is empty, or the same title and
    // code were recorded in the last 5 minutes. `code` absent: the category of `message`. A kind
    // other than "error", "playback" or "crash" is stored as "error". Keeps the newest 50.
    platform::Task<void> record(std::string title, std::string message, std::string kind,
                                std::optional<std::string> code = std::nullopt);

    // Uploads the oldest three reports of `owner` through `client` when allowed by the schedule:
    // the owner is current, the feature on, no upload in flight, something queued, the next
    // attempt due and fewer than 20 uploads started in the current hour. Never throws. A next
    // attempt further ahead than the longest back-off, or an hour begun after now, was written
    // before the wall clock went back: it holds nothing.
    platform::Task<void> flush(std::int64_t owner, PortalClient& client);
    // The same with any uploader (the client's uploadDiagnostics in the app).
    platform::Task<void> flush(std::int64_t owner, Uploader upload);

    // State for callers and tests, read on the executor.
    platform::Task<Queue> currentQueue();
    platform::Task<std::optional<std::int64_t>> currentOwner();

    // The queue file of `owner` in this object's directory.
    std::filesystem::path queueFileURL(std::int64_t owner);
    const std::optional<std::filesystem::path>& configuredDirectory() const { return directory_; }

private:
    std::filesystem::path directory();
    void saveQueue();
    void dropOldReports(std::int64_t nowMilliseconds);
    bool hasRecentDuplicate(const std::string& title, const std::string& code, std::int64_t nowMilliseconds) const;
    platform::Date now() const;

    platform::SerialExecutor executor_{"varnu.client-diagnostics"};
    std::optional<std::filesystem::path> directory_;
    platform::Clock* clock_;
    std::optional<Environment> environment_;

    std::optional<std::int64_t> owner_;
    bool enabled_ = true;
    Queue queue_;
    bool sending_ = false;
};

}  // namespace varnu
