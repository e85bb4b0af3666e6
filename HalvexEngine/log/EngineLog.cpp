#include "HalvexEngine/log/EngineLog.h"

#include "HalvexEngine/log/RepairedUTF8.h"
#include "HalvexEngine/log/SystemLogger.h"

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace halvex {
namespace {

constexpr std::array<EngineLog::Category, 9> kCategories{
    EngineLog::Category::engine,    EngineLog::Category::ffmpeg,      EngineLog::Category::session,
    EngineLog::Category::muxer,     EngineLog::Category::demux,       EngineLog::Category::hlsServer,
    EngineLog::Category::audioBridge, EngineLog::Category::swPlayback, EngineLog::Category::scrub};

// The log's process-wide state is never destroyed: engine threads that live as long as the
// process (shared URL sessions, watchdog queues) may still write a line while it exits.
const std::vector<SystemLogger>& loggers() {
    // Built once, in category order, on the first emit; immutable afterwards.
    static const auto* table = [] {
        auto* out = new std::vector<SystemLogger>();
        const std::string subsystem(EngineLog::subsystem);
        for (auto category : kCategories) out->emplace_back(subsystem, std::string(EngineLog::rawValue(category)));
        return out;
    }();
    return *table;
}

std::mutex& handlerLock() {
    static auto* lock = new std::mutex();
    return *lock;
}

// Signalled when a call of an installed handler returns, for a replacement waiting on it.
std::condition_variable& handlerCallEnded() {
    static auto* ended = new std::condition_variable();
    return *ended;
}

// An installed handler and how many threads are inside it (guarded by handlerLock()). Held as a
// shared pointer so a thread that copied it keeps it alive while another replaces it.
struct InstalledHandler {
    EngineLog::Handler call;
    int callsInFlight = 0;
};

std::shared_ptr<InstalledHandler>& handlerSlot() {
    static auto* slot = new std::shared_ptr<InstalledHandler>();
    return *slot;
}

// How deep this thread is inside handler calls: a handler that replaces the handler must not wait
// for its own call to end.
thread_local int handlerCallDepth = 0;

// ---- redaction ----------------------------------------------------------------------------

struct SensitiveKey {
    std::string_view name;
    bool valueRunsToLineEnd;  // credentials whose value has inner spaces ("Bearer <token>", cookie lists)
};

// The first eleven are the engine's historical list, in priority order. "authorization" and
// "cookie" follow: without them a Bearer token or a session cookie would reach the log in clear.
constexpr std::array<SensitiveKey, 13> kSensitiveKeys{{
    {"x-mediabrowser-token", false}, {"x-emby-token", false}, {"access_token", false},
    {"accesstoken", false},          {"connect.sid", false},  {"signature", false},
    {"password", false},             {"api_key", false},      {"apikey", false},
    {"secret", false},               {"token", false},        {"authorization", true},
    {"cookie", true},
}};

constexpr std::string_view kMarker = "<redacted>";

struct Span {
    std::size_t start = 0;
    std::size_t end = 0;
    bool empty() const { return end <= start; }
};

bool isAsciiAlnum(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

unsigned char foldAscii(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c; }

bool isHex(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool isBase64URLByte(unsigned char c) { return isAsciiAlnum(c) || c == '_' || c == '-'; }

class Redactor {
public:
    explicit Redactor(std::string_view m) : m_(m) {}

    // The redacted text, always well-formed UTF-8: log sinks and the app's handler take text, and a
    // message can carry bytes from anywhere (a file name, a server's header). Invalid sequences,
    // masked or not, become U+FFFD; a valid message without matches comes back unchanged.
    std::string run() {
        if (m_.empty()) {
            return std::string(m_);
        }
        std::string out;
        bool masked = false;
        std::size_t cursor = 0;
        std::size_t copyMark = 0;
        while (cursor < m_.size()) {
            std::optional<Span> span;
            if (auto key = sensitiveKeyAt(cursor)) {
                span = keyValueSpan(cursor + key->name.size(), key->valueRunsToLineEnd);
            }
            if (!span) span = jwtLikeSpan(cursor);
            if (!span) span = urlUserInfoSpan(cursor);
            if (!span) span = loopbackPathTokenSpan(cursor);
            if (span && !span->empty()) {
                if (!masked) {
                    out.reserve(m_.size());
                    masked = true;
                }
                out.append(m_.substr(copyMark, span->start - copyMark));
                out.append(kMarker);
                cursor = copyMark = span->end;
            } else {
                ++cursor;
            }
        }
        if (!masked) {
            return detail::isValidUTF8(m_) ? std::string(m_) : detail::repairedUTF8(m_);
        }
        out.append(m_.substr(copyMark));
        // Ranges start and end at ASCII bytes, so valid UTF-8 stays whole; invalid input does not.
        return detail::isValidUTF8(out) ? out : detail::repairedUTF8(out);
    }

private:
    unsigned char at(std::size_t i) const { return static_cast<unsigned char>(m_[i]); }

    std::optional<SensitiveKey> sensitiveKeyAt(std::size_t pos) const {
        // A percent-escape ("%3F", "%26") right before the key is a boundary too: encoded query
        // strings nested in a URL carry their keys behind one.
        const bool behindEscape =
            (pos >= 3 && m_[pos - 3] == '%' && isHex(at(pos - 2)) && isHex(at(pos - 1))) ||
            (pos >= 5 && m_.compare(pos - 5, 3, "%25") == 0 && isHex(at(pos - 2)) && isHex(at(pos - 1)));
        if (pos > 0 && isAsciiAlnum(at(pos - 1)) && !behindEscape) {
            return std::nullopt;
        }
        for (const auto& key : kSensitiveKeys) {
            if (pos + key.name.size() > m_.size()) continue;
            bool match = true;
            for (std::size_t i = 0; i < key.name.size(); ++i) {
                if (foldAscii(at(pos + i)) != static_cast<unsigned char>(key.name[i])) {
                    match = false;
                    break;
                }
            }
            if (match) return key;
        }
        return std::nullopt;
    }

    // "%3D" / "%3A" (either hex case, also encoded twice as "%253D") at pos: the separator of a
    // percent-encoded query value. Returns the separator and sets `length` to the bytes it spans.
    char encodedSeparatorAt(std::size_t pos, std::size_t& length) const {
        // Behind "%" (or its own encoding "%25") comes the hex pair 3D or 3A.
        std::size_t p = pos + (m_.compare(pos, 3, "%25") == 0 ? 3 : 1);
        if (pos >= m_.size() || m_[pos] != '%' || p + 2 > m_.size() || m_[p] != '3') return 0;
        unsigned char c = foldAscii(at(p + 1));
        length = p + 2 - pos;
        if (c == 'd') return '=';
        if (c == 'a') return ':';
        return 0;
    }

    static bool isTerminator(unsigned char c) {
        switch (c) {
            case '\t': case '\n': case '\r': case ' ': case '"': case '&': case '\'':
            case ')': case ',': case ':': case ';': case '>':
                return true;
            default:
                return false;
        }
    }

    bool isEncodedTerminatorAt(std::size_t pos) const {
        // An encoded "&", space, quote or comma ends a percent-encoded value (once or twice encoded).
        if (pos >= m_.size() || m_[pos] != '%') return false;
        std::size_t p = pos + (m_.compare(pos, 3, "%25") == 0 ? 3 : 1);
        if (p + 2 > m_.size()) return false;
        unsigned char hi = at(p);
        unsigned char lo = foldAscii(at(p + 1));
        return hi == '2' && (lo == '6' || lo == '0' || lo == '2' || lo == '7' || lo == 'c');
    }

    std::optional<Span> keyValueSpan(std::size_t pos, bool toLineEnd) const {
        const std::size_t n = m_.size();
        // A JSON or quoted key ("access_token": "...") closes its quote right behind the name.
        if (pos < n && (m_[pos] == '"' || m_[pos] == '\'')) {
            std::size_t p = pos + 1;
            while (p < n && m_[p] == ' ') ++p;
            if (p < n && (m_[p] == ':' || m_[p] == '=')) pos = pos + 1;
        }
        while (pos < n && m_[pos] == ' ') ++pos;
        if (pos >= n) return std::nullopt;
        char separator = 0;
        bool encoded = false;
        if (m_[pos] == ':' || m_[pos] == '=') {
            separator = m_[pos];
            ++pos;
        } else if (std::size_t length = 0; char s = encodedSeparatorAt(pos, length)) {
            separator = s;
            encoded = true;
            pos += length;
        } else {
            return std::nullopt;
        }
        std::size_t afterSeparator = pos;
        while (pos < n && m_[pos] == ' ') ++pos;
        if (pos < n && (m_[pos] == '"' || m_[pos] == '\'')) {
            char quote = m_[pos];
            std::size_t start = pos + 1;
            std::size_t end = m_.find(quote, start);
            if (end == std::string_view::npos) end = n;
            if (end <= start) return std::nullopt;
            return Span{start, end};
        }
        std::size_t start = separator == ':' ? pos : afterSeparator;
        std::size_t end = start;
        if (toLineEnd) {
            while (end < n && m_[end] != '\n' && m_[end] != '\r' && m_[end] != '"' && m_[end] != '\'') ++end;
            while (end > start && m_[end - 1] == ' ') --end;
        } else {
            while (end < n && !isTerminator(at(end)) && !(encoded && isEncodedTerminatorAt(end))) ++end;
        }
        if (end <= start) return std::nullopt;
        return Span{start, end};
    }

    static bool isBase64URLJSON(std::string_view segment) {
        std::string s(segment);
        for (auto& c : s) {
            if (c == '-') c = '+';
            else if (c == '_') c = '/';
        }
        while (s.size() % 4 != 0) s.push_back('=');
        // Standard base64 without options: every byte in the alphabet, at most two pads at the end.
        std::string bytes;
        bytes.reserve(s.size() / 4 * 3);
        std::size_t pads = 0;
        unsigned int acc = 0;
        int bits = 0;
        for (std::size_t i = 0; i < s.size(); ++i) {
            char c = s[i];
            int v;
            if (c >= 'A' && c <= 'Z') v = c - 'A';
            else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
            else if (c >= '0' && c <= '9') v = c - '0' + 52;
            else if (c == '+') v = 62;
            else if (c == '/') v = 63;
            else if (c == '=') {
                ++pads;
                continue;
            } else return false;
            if (pads > 0) return false;
            acc = (acc << 6) | static_cast<unsigned>(v);
            bits += 6;
            if (bits >= 8) {
                bits -= 8;
                bytes.push_back(static_cast<char>((acc >> bits) & 0xFF));
            }
        }
        if (pads > 2) return false;
        auto json = nlohmann::json::parse(bytes, nullptr, false);
        return !json.is_discarded() && (json.is_object() || json.is_array());
    }

    std::optional<Span> jwtLikeSpan(std::size_t pos) const {
        const std::size_t n = m_.size();
        if (m_[pos] != 'e' && m_[pos] != 'W') return std::nullopt;
        if (pos > 0) {
            unsigned char b = at(pos - 1);
            if (isAsciiAlnum(b) || b == '-' || b == '_') return std::nullopt;
        }
        std::size_t end = pos;
        while (end < n && isBase64URLByte(at(end))) ++end;
        if (end - pos < 12) return std::nullopt;
        if (!isBase64URLJSON(m_.substr(pos, end - pos))) return std::nullopt;
        while (end + 1 < n && m_[end] == '.') {
            std::size_t segEnd = end + 1;
            while (segEnd < n && isBase64URLByte(at(segEnd))) ++segEnd;
            if (segEnd == end + 1) break;
            end = segEnd;
        }
        return Span{pos, end};
    }

    std::optional<Span> urlUserInfoSpan(std::size_t pos) const {
        const std::size_t n = m_.size();
        if (pos + 3 >= n || m_.compare(pos, 3, "://") != 0) return std::nullopt;
        std::size_t start = pos + 3;
        std::optional<std::size_t> firstColon;
        for (std::size_t p = start; p < n; ++p) {
            switch (m_[p]) {
                case '\t': case '\n': case '\r': case ' ': case '"': case '#': case '\'':
                case ')': case ',': case '/': case '>': case '?':
                    return std::nullopt;
                case ':':
                    if (!firstColon) firstColon = p;
                    break;
                case '@': {
                    Span span{firstColon ? *firstColon + 1 : start, p};
                    if (span.empty()) return std::nullopt;
                    return span;
                }
                default:
                    break;
            }
        }
        return std::nullopt;
    }

    // The engine's loopback server names a session by a token that leads every path of it
    // ("http://127.0.0.1:<port>/<32 hex digits>/master.m3u8", and the same path on this machine's
    // LAN address for a receiver): whoever holds it is served as the player, relayed origins and
    // all, so it is masked like any other credential.
    std::optional<Span> loopbackPathTokenSpan(std::size_t pos) const {
        constexpr std::size_t kTokenDigits = 32;
        const std::size_t n = m_.size();
        if (m_.compare(pos, 3, "://") != 0) return std::nullopt;
        std::size_t p = pos + 3;
        bool local = false;
        for (std::string_view host : {std::string_view("localhost"), std::string_view("[::1]")}) {
            if (m_.compare(p, host.size(), host) == 0) {
                p += host.size();
                local = true;
                break;
            }
        }
        // Else a dotted IPv4 literal (127.0.0.1, a LAN address).
        for (int part = 0; !local && part < 4; ++part) {
            const std::size_t digits = p;
            while (p < n && p - digits < 3 && at(p) >= '0' && at(p) <= '9') ++p;
            if (p == digits) return std::nullopt;
            if (part < 3) {
                if (p >= n || m_[p] != '.') return std::nullopt;
                ++p;
            }
        }
        if (p < n && m_[p] == ':') {
            ++p;
            while (p < n && at(p) >= '0' && at(p) <= '9') ++p;
        }
        if (p >= n || m_[p] != '/') return std::nullopt;
        const std::size_t start = ++p;
        while (p < n && isHex(at(p))) ++p;
        if (p - start != kTokenDigits) return std::nullopt;
        if (p < n && m_[p] != '/' && m_[p] != '?' && !isTerminator(at(p))) return std::nullopt;
        return Span{start, p};
    }

    std::string_view m_;
};

}  // namespace

const std::array<EngineLog::Category, 9>& EngineLog::allCategories() { return kCategories; }

std::string_view EngineLog::rawValue(Category category) {
    switch (category) {
        case Category::engine: return "engine";
        case Category::ffmpeg: return "ffmpeg";
        case Category::session: return "session";
        case Category::muxer: return "muxer";
        case Category::demux: return "demux";
        case Category::hlsServer: return "hls.server";
        case Category::audioBridge: return "audio.bridge";
        case Category::swPlayback: return "sw.playback";
        case Category::scrub: return "scrub";
    }
    return "engine";
}

std::optional<EngineLog::Category> EngineLog::categoryFromRawValue(std::string_view raw) {
    for (auto category : kCategories) {
        if (rawValue(category) == raw) return category;
    }
    return std::nullopt;
}

void EngineLog::emit(std::string_view message, Category category, Level level) {
    const std::string redacted = redactLogMessage(message);
    const SystemLogger& logger = loggers()[static_cast<std::size_t>(category)];
    if (level == Level::verbose) {
        if (logger.isEnabled(SystemLogType::debug)) logger.log(SystemLogType::debug, redacted);
        return;
    }
    if (logger.isEnabled(SystemLogType::defaultType)) logger.log(SystemLogType::defaultType, redacted);
    std::shared_ptr<InstalledHandler> current;
    {
        std::lock_guard<std::mutex> guard(handlerLock());
        current = handlerSlot();
        if (!current) return;
        ++current->callsInFlight;
    }
    ++handlerCallDepth;
    try {
        current->call(redacted);
    } catch (...) {
        // A handler that throws loses its line; the count below must still drop.
    }
    --handlerCallDepth;
    {
        std::lock_guard<std::mutex> guard(handlerLock());
        --current->callsInFlight;
    }
    handlerCallEnded().notify_all();
}

EngineLog::Handler EngineLog::handler() {
    std::lock_guard<std::mutex> guard(handlerLock());
    return handlerSlot() ? handlerSlot()->call : Handler{};
}

void EngineLog::setHandler(Handler handler) {
    std::shared_ptr<InstalledHandler> next;
    if (handler) next = std::make_shared<InstalledHandler>(InstalledHandler{std::move(handler), 0});
    std::shared_ptr<InstalledHandler> previous;
    {
        std::unique_lock<std::mutex> guard(handlerLock());
        previous = std::exchange(handlerSlot(), std::move(next));
        // Once this returns the previous handler is not running anywhere, so its owner may free
        // what it captured. From inside a handler call only the other threads' calls are awaited.
        if (previous) {
            const int own = handlerCallDepth > 0 ? 1 : 0;
            handlerCallEnded().wait(guard, [&] { return previous->callsInFlight <= own; });
        }
    }
    // `previous` is released here, outside the lock, in case its captures log on destruction.
}

std::string redactLogMessage(std::string_view message) { return Redactor(message).run(); }

std::string fourCCString(std::uint32_t code) {
    std::string out(4, '.');
    for (int i = 0; i < 4; ++i) {
        auto byte = static_cast<unsigned char>((code >> (24 - 8 * i)) & 0xFF);
        if (byte >= 32 && byte <= 126) out[static_cast<std::size_t>(i)] = static_cast<char>(byte);
    }
    return out;
}

std::string_view qosClassName(platform::QualityOfService qos) {
    switch (qos) {
        case platform::QualityOfService::background: return "background";
        case platform::QualityOfService::utility: return "utility";
        case platform::QualityOfService::defaultQoS: return "default";
        case platform::QualityOfService::userInitiated: return "userInitiated";
        case platform::QualityOfService::userInteractive: return "userInteractive";
        case platform::QualityOfService::unspecified: break;
    }
    return "unspecified";
}

}  // namespace halvex
