#pragma once
// One queued diagnostics report: a privacy-reduced description of an error the member saw (app
// version, device, a cleaned source label and a category code; never the raw message). Stored in
// the member's queue file and uploaded by ClientDiagnostics. A plain value; identified by `id`.
#include <cstdint>
#include <string>

namespace varnu {

struct ClientDiagnosticReport {
    std::string id;          // new random UUID, lower-case, with dashes
    std::string kind;        // "error", "playback" or "crash"
    std::int64_t time = 0;   // milliseconds since 1970-01-01 UTC
    std::string appVersion;  // "iOS <short version> (<build>)"
    std::string device;      // "<model> / iOS <system version>"
    std::string title;       // cleaned source label
    std::string code;        // cleaned explicit code, or the category of the message
    std::string causes;      // the cleaned title again

    bool operator==(const ClientDiagnosticReport&) const = default;
};

}  // namespace varnu
