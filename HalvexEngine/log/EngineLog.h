#pragma once
// The one log function of the engine. Every engine component writes its diagnostic lines here;
// each line is redacted first, written to the system log under its category and, at level info,
// handed to the handler the app installed. Process-wide; callable from any thread.
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Dispatch/QualityOfService.h"

namespace halvex {

class EngineLog {
public:
    enum class Category { engine, ffmpeg, session, muxer, demux, hlsServer, audioBridge, swPlayback, scrub };
    enum class Level { info, verbose };

    // Receives the redacted text only (no category, level or time stamp), on the emitting thread,
    // outside any lock of the log. Must be safe to call concurrently from any thread; it may itself
    // emit or replace the handler.
    using Handler = std::function<void(const std::string&)>;

    // The nine categories in declaration order (also the order the system loggers are made in).
    static const std::array<Category, 9>& allCategories();
    static std::string_view rawValue(Category category);
    // Exactly the nine raw values, case-sensitive; anything else gives nothing.
    static std::optional<Category> categoryFromRawValue(std::string_view raw);

    // The system log's subsystem for every category.
    static constexpr std::string_view subsystem = "com.varnu.halvexengine";

    // Redacts, writes to the category's system logger (info: default type; verbose: debug type
    // only) and, for info, then calls the handler with the redacted text. Never fails.
    static void emit(std::string_view message, Category category = Category::engine,
                     Level level = Level::info);

    // The installed handler; empty when none. Reading and assigning both take the handler lock.
    // Assigning returns once no thread is still inside the handler it replaced.
    static Handler handler();
    static void setHandler(Handler handler);

    EngineLog() = delete;
};

// Masks credentials in one log line: values of the sensitive keys (also behind percent-encoded
// separators and JSON-quoted keys), JWT-like tokens and the password (or whole user part) of a
// URL. The result is always valid UTF-8: each invalid sequence of the message becomes U+FFFD. A
// valid message in which nothing matches comes back unchanged, byte for byte.
std::string redactLogMessage(std::string_view message);

// A four-character code as exactly four characters, most significant byte first; bytes outside
// printable ASCII 32-126 become ".".
std::string fourCCString(std::uint32_t code);

// The name of a dispatch quality-of-service class for log lines: "background", "utility",
// "default", "userInitiated", "userInteractive", and "unspecified" for anything else.
std::string_view qosClassName(platform::QualityOfService qos);

}  // namespace halvex
