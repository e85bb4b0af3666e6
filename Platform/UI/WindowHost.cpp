#include "Platform/UI/WindowHost.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <nlohmann/json.hpp>
#include <random>
#include <system_error>
#include <thread>
#include <vector>

#include "Platform/Concurrency/Executor.h"
#include "Platform/UI/Bitmap.h"
#include "Platform/UI/HtmlRenderer.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/private/Markup.h"
#include "Platform/UI/private/WebAssets.h"

namespace platform::ui {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxHeader = 16 * 1024;
constexpr std::size_t kMaxBody = 1024 * 1024;
constexpr std::size_t kMaxClients = 32;   // pages whose handled events are remembered

std::string randomToken() {
    std::random_device device;   // the kernel's random source
    std::string token;
    static const char* hex = "0123456789abcdef";
    for (int i = 0; i < 8; ++i) {
        std::uint32_t v = device();
        for (int k = 0; k < 4; ++k) {
            token += hex[(v >> 4) & 15];
            token += hex[v & 15];
            v >>= 8;
        }
    }
    return token;
}

bool sameToken(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percentDecode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out += ' ';
        } else if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

std::string formValue(std::string_view form, std::string_view key) {
    std::size_t pos = 0;
    while (pos <= form.size()) {
        std::size_t amp = form.find('&', pos);
        std::string_view pair = form.substr(pos, amp == std::string_view::npos ? std::string_view::npos : amp - pos);
        std::size_t eq = pair.find('=');
        if (percentDecode(pair.substr(0, eq)) == key) {
            return eq == std::string_view::npos ? std::string() : percentDecode(pair.substr(eq + 1));
        }
        if (amp == std::string_view::npos) break;
        pos = amp + 1;
    }
    return {};
}

bool isContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The text with every ill-formed UTF-8 sequence replaced by U+FFFD, so that the page's copy of a
// body (which JSON carries as UTF-16) and the host's have the same characters.
std::string wellFormedUTF8(std::string text) {
    auto sequenceLength = [&](std::size_t i) -> std::size_t {
        unsigned char c = static_cast<unsigned char>(text[i]);
        std::size_t n = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
        if (n == 0 || i + n > text.size()) return 0;
        for (std::size_t k = 1; k < n; ++k) {
            if (!isContinuation(text[i + k])) return 0;
        }
        unsigned char d = static_cast<unsigned char>(text[i + 1]);
        if ((c == 0xE0 && d < 0xA0) || (c == 0xED && d > 0x9F) || (c == 0xF0 && d < 0x90) || (c == 0xF4 && d > 0x8F)) return 0;
        return n;
    };
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t n = sequenceLength(i);
        if (n == 0) break;
        i += n;
    }
    if (i == text.size()) return text;
    std::string out = text.substr(0, i);
    while (i < text.size()) {
        std::size_t n = sequenceLength(i);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            i += 1;
        } else {
            out.append(text, i, n);
            i += n;
        }
    }
    return out;
}

// UTF-16 code units of well-formed UTF-8 text.
std::size_t utf16Length(std::string_view text) {
    std::size_t units = 0;
    for (char c : text) {
        if (!isContinuation(c)) units += static_cast<unsigned char>(c) >= 0xF0 ? 2 : 1;
    }
    return units;
}

// The one span that differs between two bodies, in UTF-16 units of `before` (what the page holds).
struct Splice {
    std::size_t at = 0, remove = 0;
    std::string insert;
    std::size_t prefixBytes = 0, suffixBytes = 0;   // unchanged bytes before and after the span
};

Splice splice(const std::string& before, const std::string& after) {
    std::size_t limit = std::min(before.size(), after.size());
    std::size_t prefix = 0;
    while (prefix < limit && before[prefix] == after[prefix]) ++prefix;
    while (prefix > 0 && ((prefix < before.size() && isContinuation(before[prefix])) ||
                          (prefix < after.size() && isContinuation(after[prefix])))) {
        --prefix;
    }
    std::size_t suffix = 0;
    while (suffix < limit - prefix && before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix]) ++suffix;
    while (suffix > 0 && isContinuation(before[before.size() - suffix])) --suffix;
    std::string_view b(before);
    return Splice{utf16Length(b.substr(0, prefix)), utf16Length(b.substr(prefix, before.size() - suffix - prefix)),
                  after.substr(prefix, after.size() - suffix - prefix), prefix, suffix};
}

// The keyed elements (data-id or data-w) of a body whose start tag lies before the changed span
// [from, to) and whose end tag lies after it, innermost first: where each opens and where its end
// tag ends. The body is the renderer's own markup: every '<' in it starts a tag (texts and
// attribute values are escaped) and only <input> and <img> have no end tag. Empty when the markup
// is not well nested.
struct Holder {
    std::size_t start = 0, startTagEnd = 0, end = 0;
    std::string_view key;
};

std::vector<Holder> holders(std::string_view html, std::size_t from, std::size_t to) {
    std::vector<Holder> open, holding;
    for (std::size_t at = html.find('<'); at != std::string_view::npos; at = html.find('<', at + 1)) {
        std::size_t end = html.find('>', at);
        if (end == std::string_view::npos) return {};
        std::string_view tag = html.substr(at, end + 1 - at);
        if (tag.size() > 1 && tag[1] == '/') {
            if (open.empty()) return {};
            Holder element = open.back();
            open.pop_back();
            element.end = end + 1;
            if (element.startTagEnd <= from && at >= to && !element.key.empty()) holding.push_back(element);
        } else {
            std::string_view name = tag.substr(1, tag.find_first_of(" >") - 1);
            if (name == "input" || name == "img") {
                at = end;
                continue;
            }
            std::string_view key;
            for (std::string_view attribute : {" data-id=\"", " data-w=\""}) {
                std::size_t found = tag.find(attribute);
                if (found != std::string_view::npos) {
                    std::size_t valueStart = found + attribute.size();
                    key = tag.substr(valueStart, tag.find('"', valueStart) - valueStart);
                    break;
                }
            }
            open.push_back({at, end + 1, 0, key});
        }
        at = end;
    }
    return holding;
}

// The innermost keyed element that holds the whole change both in the page's body (`before`) and
// in the new one (`after`): its key and its new markup. The bodies share `prefix` bytes at the
// start and `suffix` at the end; the element's start tag lies in the shared start, its end tag in
// the shared end, and they are the same element's in both bodies. Shared end tags can close
// different elements: when a text of a cover changes and the sheet drawn after the cover goes, the
// cover's end tags in the new body stand where the sheet's stood, so the cover holds the change in
// the new body only. Then none holds it, and the page morphs the whole body.
struct Enclosing {
    std::string key;
    std::string_view markup;
};

std::optional<Enclosing> enclosingElement(std::string_view before, std::string_view after, std::size_t prefix,
                                          std::size_t suffix) {
    const auto inBefore = holders(before, prefix, before.size() - suffix);
    for (const Holder& element : holders(after, prefix, after.size() - suffix)) {
        const bool same = std::any_of(inBefore.begin(), inBefore.end(), [&](const Holder& old) {
            return old.start == element.start && before.size() - old.end == after.size() - element.end;
        });
        if (!same) continue;
        std::string key;
        for (std::size_t i = 0; i < element.key.size(); ++i) {  // the renderer's escapes undone
            static const std::pair<std::string_view, char> entities[] = {
                {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&#39;", '\''}};
            bool replaced = false;
            for (const auto& [entity, c] : entities) {
                if (element.key.substr(i, entity.size()) == entity) {
                    key += c;
                    i += entity.size() - 1;
                    replaced = true;
                    break;
                }
            }
            if (!replaced) key += element.key[i];
        }
        return Enclosing{std::move(key), after.substr(element.start, element.end - element.start)};
    }
    return std::nullopt;
}

const char* pictureType(const std::string& mimeType) {
    for (const char* known : {"image/png", "image/jpeg", "image/gif", "image/webp", "image/avif", "image/bmp"}) {
        if (mimeType == known) return known;
    }
    return "application/octet-stream";
}

bool isHexDigest(std::string_view s) {
    return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool isClientId(std::string_view s) {
    return !s.empty() && s.size() <= 64 &&
           std::all_of(s.begin(), s.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

std::string response(int status, const char* reason, const char* type, const std::string& body,
                     const std::string& extraHeaders = {}) {
    return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Type: " + type +
           "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nX-Content-Type-Options: nosniff\r\nReferrer-Policy: no-referrer\r\nConnection: close\r\n" +
           (extraHeaders.find("Cache-Control:") == std::string::npos ? "Cache-Control: no-store\r\n" : "") + extraHeaders +
           "\r\n" + body;
}

// Pictures by content hash: those the latest render shows, and others up to a byte cap, least
// recently shown dropped first. The window's executor adds; the I/O thread looks up.
class PictureStore {
public:
    explicit PictureStore(std::size_t cap) : cap_(cap) {}

    // The picture's hash, kept as shown by render `generation` (window's executor only).
    std::string add(const std::shared_ptr<const Bitmap>& bitmap, std::uint64_t generation) {
        std::string hash;
        auto known = hashes_.find(bitmap.get());
        if (known != hashes_.end() && known->second.first.lock() == bitmap) {
            hash = known->second.second;
        } else {
            hash = HtmlRenderer::contentHash(*bitmap);
            if (hashes_.size() > 256) {
                std::erase_if(hashes_, [](const auto& entry) { return entry.second.first.expired(); });
            }
            hashes_[bitmap.get()] = {bitmap, hash};
        }
        std::lock_guard lock(mutex_);
        auto [it, added] = pictures_.try_emplace(hash, Entry{bitmap, generation});
        if (added) bytes_ += bitmap->bytes.size();
        it->second.shown = generation;
        return hash;
    }

    // Drops pictures the render `generation` does not show until the rest fits the cap.
    void trim(std::uint64_t generation) {
        std::lock_guard lock(mutex_);
        while (bytes_ > cap_) {
            auto oldest = pictures_.end();
            for (auto it = pictures_.begin(); it != pictures_.end(); ++it) {
                if (it->second.shown < generation && (oldest == pictures_.end() || it->second.shown < oldest->second.shown)) {
                    oldest = it;
                }
            }
            if (oldest == pictures_.end()) return;
            bytes_ -= oldest->second.bitmap->bytes.size();
            pictures_.erase(oldest);
        }
    }

    std::shared_ptr<const Bitmap> find(const std::string& hash) const {
        std::lock_guard lock(mutex_);
        auto it = pictures_.find(hash);
        return it == pictures_.end() ? nullptr : it->second.bitmap;
    }

private:
    struct Entry {
        std::shared_ptr<const Bitmap> bitmap;
        std::uint64_t shown = 0;
    };
    std::size_t cap_;
    mutable std::mutex mutex_;
    std::map<std::string, Entry> pictures_;   // guarded by mutex_
    std::size_t bytes_ = 0;                   // guarded by mutex_
    std::map<const Bitmap*, std::pair<std::weak_ptr<const Bitmap>, std::string>> hashes_;   // executor only
};

// One connection of the I/O thread.
struct Connection {
    // reading a request, writing its response, reading what follows a response until the peer
    // closes (so an early answer is not lost to a reset), or streaming updates to a page
    enum class Phase { reading, writing, draining, streaming };
    int fd = -1;
    Phase phase = Phase::reading;
    std::uint64_t order = 0;        // accept order; the oldest pending one gives way first
    Clock::time_point deadline;     // reading and writing
    std::string in, out;
    std::size_t sent = 0;
    bool closed = false;
    // An update stream: the page, the body it holds and what it was last told.
    std::string client;
    std::shared_ptr<const std::string> body;
    std::string scheme;
    std::uint64_t version = 0, ack = 0;
};

}  // namespace

struct WindowHost::State {
    Window* window = nullptr;
    Executor* executor = nullptr;
    Options options;
    std::string token;
    int listenFd = -1;
    int wakeFd = -1;
    std::uint16_t port = 0;
    std::atomic<bool> stopping{false};
    std::thread thread;
    std::unique_ptr<PictureStore> pictures;

    // What renders published; guarded by mutex.
    mutable std::mutex mutex;
    std::uint64_t version = 0;
    std::shared_ptr<const std::string> body = std::make_shared<const std::string>();
    std::string scheme = "light";
    std::map<std::string, std::uint64_t> acks;   // page -> last event the window had handled

    // Window's executor only: events handled since the last publication.
    std::map<std::string, std::uint64_t> handled;
    std::uint64_t renders = 0;

    // I/O thread only.
    std::list<Connection> connections;
    std::uint64_t accepted = 0;

    void wake() {
        std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(wakeFd, &one, sizeof one);
    }

    // ---- the window's executor ------------------------------------------------------------------

    void publishAcks(std::unique_lock<std::mutex>&) {
        for (const auto& [client, seq] : handled) {
            auto& known = acks[client];
            known = std::max(known, seq);
        }
        handled.clear();
        while (acks.size() > kMaxClients) acks.erase(acks.begin());
    }

    void snapshot() {
        std::uint64_t generation = ++renders;
        HtmlRenderer::Options options;
        options.imageSource = [this, generation](const std::shared_ptr<const Bitmap>& bitmap) {
            return "/img/" + pictures->add(bitmap, generation) + "?token=" + token;
        };
        auto html = std::make_shared<const std::string>(wellFormedUTF8(HtmlRenderer::renderBody(*window, options)));
        pictures->trim(generation);
        std::string s(rawValue(window->colorScheme()));
        {
            std::unique_lock lock(mutex);
            if (*html != *body || s != scheme) {
                body = std::move(html);
                scheme = std::move(s);
                ++version;
            }
            publishAcks(lock);
        }
        wake();
    }

    // After an event: the next render publishes that it was handled, or now when none is coming.
    void handledEvent(const std::string& client, std::uint64_t seq) {
        if (!isClientId(client) || seq == 0) return;
        auto& last = handled[client];
        last = std::max(last, seq);
        if (window->needsRender()) return;
        {
            std::unique_lock lock(mutex);
            publishAcks(lock);
        }
        wake();
    }

    void dispatch(std::string type, std::string id, std::string value, std::string client, std::uint64_t seq,
                  const std::weak_ptr<State>& weak) {
        executor->enqueue(Job([weak, type = std::move(type), id = std::move(id), value = std::move(value),
                               client = std::move(client), seq] {
            auto self = weak.lock();
            if (!self || self->stopping) return;
            Window& w = *self->window;
            if (type == "tap") w.tap(id);
            else if (type == "text") w.setText(id, value);
            else if (type == "toggle") w.setToggle(id, value == "1");
            else if (type == "pick" || type == "select") w.select(id, value);
            else if (type == "value") w.setValue(id, std::strtod(value.c_str(), nullptr));
            else if (type == "file") w.pickFile(id, value);
            else if (type == "back") w.navigateBack(id);
            else if (type == "dismiss") w.dismissPresentation(id);
            else if (type == "scroll") {
                // "phase,contentHeight,offsetY,containerHeight"
                std::vector<double> numbers;
                std::string phaseName = value.substr(0, value.find(','));
                for (std::size_t pos = value.find(','); pos != std::string::npos; pos = value.find(',', pos + 1)) {
                    numbers.push_back(std::strtod(value.c_str() + pos + 1, nullptr));
                }
                if (numbers.size() == 3) {
                    ScrollPhase phase = phaseName == "interacting" ? ScrollPhase::interacting
                                        : phaseName == "animating" ? ScrollPhase::animating
                                                                   : ScrollPhase::idle;
                    w.reportScroll(id, phase, ScrollGeometry{numbers[0], numbers[1], numbers[2]});
                }
            } else if (type == "metrics") {
                // "width,height" of the page's app area, in CSS pixels
                char* end = nullptr;
                const double width = std::strtod(value.c_str(), &end);
                const double height = *end == ',' ? std::strtod(end + 1, &end) : 0;
                auto sane = [](double v) { return std::isfinite(v) && v >= 1 && v <= 100000; };
                if (*end == '\0' && sane(width) && sane(height)) {
                    WindowMetrics metrics = w.metrics();
                    if (metrics.width != width || metrics.height != height) {
                        metrics.width = width;
                        metrics.height = height;
                        w.setMetrics(metrics);
                    }
                }
            } else if (type == "keyboard") {
                bool show = value == "show";
                w.postKeyboard(show ? KeyboardEvent::willShow : KeyboardEvent::willHide);
                w.postKeyboard(show ? KeyboardEvent::didShow : KeyboardEvent::didHide);
            }
            self->handledEvent(client, seq);
        }));
    }

    // ---- the I/O thread ---------------------------------------------------------------------------

    std::string page() {
        std::shared_ptr<const std::string> html;
        std::string currentScheme;
        {
            std::lock_guard lock(mutex);
            html = body;
            currentScheme = scheme;
        }
        std::string out = "<!DOCTYPE html><html><head><meta charset=\"utf-8\">";
        out += Tag("meta").attr("name", "viewport").attr("content", "width=device-width,initial-scale=1").empty().str();
        out += Tag("title").text(options.title).str();
        out += Tag("style").html(HtmlRenderer::styleSheet()).str();
        out += "</head><body>";
        out += HtmlRenderer::iconSprite();
        out += Tag("div").attr("id", "root").cls(currentScheme).html(*html).str();
        out += Tag("script").attr("src", "/app.js?token=" + token).str();
        return out + "</body></html>";
    }

    void respond(Connection& c, std::string bytes) {
        c.out = std::move(bytes);
        c.sent = 0;
        c.phase = Connection::Phase::writing;
        c.deadline = Clock::now() + options.requestDeadline;
    }

    // A request has arrived whole: answer it (or start a stream).
    void handle(Connection& c, std::string_view head, std::string_view requestBody, const std::weak_ptr<State>& weak) {
        std::string_view line = head.substr(0, head.find("\r\n"));
        std::size_t s1 = line.find(' ');
        std::size_t s2 = s1 == std::string_view::npos ? s1 : line.find(' ', s1 + 1);
        if (s2 == std::string_view::npos) return respond(c, response(400, "Bad Request", "text/plain", ""));
        std::string_view method = line.substr(0, s1);
        std::string_view target = line.substr(s1 + 1, s2 - s1 - 1);
        std::string_view path = target.substr(0, target.find('?'));
        std::string_view query = target.find('?') == std::string_view::npos ? "" : target.substr(target.find('?') + 1);

        if (path == "/favicon.ico") return respond(c, response(404, "Not Found", "text/plain", ""));
        if (!sameToken(formValue(query, "token"), token)) {
            return respond(c, response(403, "Forbidden", "text/plain", "a valid token is required\n"));
        }
        if (method == "GET" && path == "/") {
            return respond(c, response(200, "OK", "text/html; charset=utf-8", page(),
                                       "Content-Security-Policy: default-src 'none'; script-src 'self'; style-src "
                                       "'unsafe-inline'; img-src 'self' data:; connect-src 'self'; base-uri 'none'; "
                                       "form-action 'none'; frame-ancestors 'none'\r\n"));
        }
        if (method == "GET" && path == "/app.js") {
            return respond(c, response(200, "OK", "text/javascript; charset=utf-8", std::string(web::pageScript)));
        }
        if (method == "GET" && path.substr(0, 5) == "/img/" && isHexDigest(path.substr(5))) {
            std::string hash(path.substr(5));
            auto picture = pictures->find(hash);
            if (!picture) return respond(c, response(404, "Not Found", "text/plain", ""));
            return respond(c, response(200, "OK", pictureType(picture->mimeType), picture->bytes,
                                       "Cache-Control: private, max-age=31536000, immutable\r\nETag: \"" + hash + "\"\r\n"));
        }
        if (method == "GET" && path == "/events") {
            std::string client = formValue(query, "client");
            c.client = isClientId(client) ? client : std::string();
            c.phase = Connection::Phase::streaming;
            c.out = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
                    "X-Content-Type-Options: nosniff\r\nConnection: keep-alive\r\n\r\nretry: 500\n\n";
            c.sent = 0;
            c.in.clear();
            limitStreams(c);
            return;
        }
        if (method == "POST" && path == "/event") {
            std::string seq = formValue(requestBody, "seq");
            dispatch(formValue(requestBody, "type"), formValue(requestBody, "id"), formValue(requestBody, "value"),
                     formValue(requestBody, "client"), std::strtoull(seq.c_str(), nullptr, 10), weak);
            return respond(c, response(204, "No Content", "text/plain", ""));
        }
        if (method == "POST" && path == "/file") {
            // The chosen file's bytes as the body; the control, page and order in the query.
            std::string seq = formValue(query, "seq");
            dispatch("file", formValue(query, "id"), std::string(requestBody), formValue(query, "client"),
                     std::strtoull(seq.c_str(), nullptr, 10), weak);
            return respond(c, response(204, "No Content", "text/plain", ""));
        }
        respond(c, response(404, "Not Found", "text/plain", ""));
    }

    // The largest body the request may send: a chosen file (POST /file with the run token) up to
    // WindowHost::maximumFileBytes, anything else kMaxBody. The token is checked before a large
    // body is taken in, so no other local process can make the host hold one.
    std::size_t maximumBodyOf(std::string_view head) const {
        std::string_view line = head.substr(0, head.find("\r\n"));
        std::size_t s1 = line.find(' ');
        std::size_t s2 = s1 == std::string_view::npos ? s1 : line.find(' ', s1 + 1);
        if (s2 == std::string_view::npos || line.substr(0, s1) != "POST") return kMaxBody;
        std::string_view target = line.substr(s1 + 1, s2 - s1 - 1);
        std::size_t question = target.find('?');
        if (target.substr(0, question) != "/file" || question == std::string_view::npos) return kMaxBody;
        return sameToken(formValue(target.substr(question + 1), "token"), token) ? WindowHost::maximumFileBytes : kMaxBody;
    }

    // Reads what arrived; answers as soon as the request is whole or breaks a limit.
    void readRequest(Connection& c, const std::weak_ptr<State>& weak) {
        char buffer[16384];
        for (;;) {
            ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            if (n <= 0) {
                c.closed = true;
                return;
            }
            c.in.append(buffer, static_cast<std::size_t>(n));
            std::size_t headerEnd = c.in.find("\r\n\r\n");
            if ((headerEnd == std::string::npos && c.in.size() > kMaxHeader) ||
                (headerEnd != std::string::npos && headerEnd + 4 > kMaxHeader)) {
                return respond(c, response(431, "Request Header Fields Too Large", "text/plain", ""));
            }
            if (headerEnd == std::string::npos) continue;
            std::string_view head(c.in.data(), headerEnd);
            std::size_t contentLength = 0;
            for (std::size_t pos = head.find("\r\n"); pos != std::string_view::npos;) {
                std::size_t next = head.find("\r\n", pos + 2);
                std::string_view header = head.substr(pos + 2, next == std::string_view::npos ? next : next - pos - 2);
                std::size_t colon = header.find(':');
                std::string name(header.substr(0, colon));
                for (auto& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
                if (colon != std::string_view::npos && name == "content-length") {
                    std::string value(header.substr(colon + 1));
                    char* end = nullptr;
                    unsigned long long length = std::strtoull(value.c_str(), &end, 10);
                    if (length > maximumBodyOf(head) || value.find_first_not_of(" \t0123456789") != std::string::npos) {
                        return respond(c, response(413, "Payload Too Large", "text/plain", ""));
                    }
                    contentLength = static_cast<std::size_t>(length);
                } else if (colon != std::string_view::npos && name == "transfer-encoding") {
                    return respond(c, response(400, "Bad Request", "text/plain", ""));
                }
                pos = next;
            }
            if (c.in.size() - headerEnd - 4 < contentLength) continue;
            std::string request = std::move(c.in);
            c.in.clear();
            handle(c, std::string_view(request).substr(0, headerEnd),
                   std::string_view(request).substr(headerEnd + 4, contentLength), weak);
            return;
        }
    }

    void writeOut(Connection& c) {
        while (c.sent < c.out.size()) {
            ssize_t n = ::send(c.fd, c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            if (n <= 0) {
                c.closed = true;
                return;
            }
            c.sent += static_cast<std::size_t>(n);
        }
        c.out.clear();
        c.sent = 0;
        if (c.phase == Connection::Phase::writing) {
            ::shutdown(c.fd, SHUT_WR);
            c.phase = Connection::Phase::draining;
            c.deadline = std::min(c.deadline, Clock::now() + std::chrono::seconds(1));
        }
    }

    void drain(Connection& c) {
        char scratch[16384];
        for (;;) {
            ssize_t n = ::recv(c.fd, scratch, sizeof scratch, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            if (n > 0) continue;
            c.closed = true;   // the end, or an error
            return;
        }
    }

    // Queues the next update of a stream once it has taken the last one.
    void feed(Connection& c) {
        if (c.phase != Connection::Phase::streaming || c.sent < c.out.size()) return;
        std::shared_ptr<const std::string> html;
        std::string currentScheme;
        std::uint64_t currentVersion, ack = 0;
        {
            std::lock_guard lock(mutex);
            html = body;
            currentScheme = scheme;
            currentVersion = version;
            if (auto it = acks.find(c.client); it != acks.end()) ack = it->second;
        }
        if (c.body && currentVersion == c.version && ack == c.ack && currentScheme == c.scheme) return;
        nlohmann::json update{{"version", currentVersion}, {"scheme", currentScheme}, {"ack", ack}};
        if (!c.body) {
            update["html"] = *html;
        } else {
            Splice change = splice(*c.body, *html);
            // The element to patch: the page morphs only it instead of the whole body.
            if (change.remove || !change.insert.empty()) {
                if (auto element = enclosingElement(*c.body, *html, change.prefixBytes, change.suffixBytes)) {
                    update["key"] = std::move(element->key);
                    update["element"] = std::string(element->markup);
                }
            }
            update["at"] = change.at;
            update["remove"] = change.remove;
            update["insert"] = std::move(change.insert);
        }
        c.body = std::move(html);
        c.scheme = currentScheme;
        c.version = currentVersion;
        c.ack = ack;
        c.out += "id: " + std::to_string(currentVersion) + "\nevent: render\ndata: " + update.dump() + "\n\n";
        writeOut(c);
    }

    void limitStreams(Connection& fresh) {
        std::size_t streams = 0;
        for (const auto& c : connections) streams += c.phase == Connection::Phase::streaming && !c.closed;
        for (auto& c : connections) {
            if (streams <= static_cast<std::size_t>(options.maxStreams)) break;
            if (&c != &fresh && c.phase == Connection::Phase::streaming && !c.closed) {
                c.closed = true;
                --streams;
            }
        }
    }

    void accept() {
        for (;;) {
            int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                return;   // EAGAIN, or out of descriptors: try again at the next turn
            }
            std::size_t pending = 0;
            Connection* oldest = nullptr;
            for (auto& c : connections) {
                if (c.closed || c.phase == Connection::Phase::streaming) continue;
                ++pending;
                if (!oldest || c.order < oldest->order) oldest = &c;
            }
            if (oldest && pending >= static_cast<std::size_t>(options.maxPendingConnections)) oldest->closed = true;
            Connection& c = connections.emplace_back();
            c.fd = fd;
            c.order = ++accepted;
            c.deadline = Clock::now() + options.requestDeadline;
        }
    }

    void loop(const std::weak_ptr<State>& weak) {
        std::vector<pollfd> fds;
        std::vector<Connection*> polled;
        while (!stopping) {
            fds.clear();
            polled.clear();
            fds.push_back({listenFd, POLLIN, 0});
            fds.push_back({wakeFd, POLLIN, 0});
            auto now = Clock::now();
            auto next = now + std::chrono::seconds(1);
            for (auto& c : connections) {
                short events = c.phase == Connection::Phase::writing     ? POLLOUT
                               : c.phase == Connection::Phase::streaming ? static_cast<short>(POLLIN | (c.sent < c.out.size() ? POLLOUT : 0))
                                                                         : POLLIN;
                fds.push_back({c.fd, events, 0});
                polled.push_back(&c);
                if (c.phase != Connection::Phase::streaming) next = std::min(next, c.deadline);
            }
            auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count();
            int ready = ::poll(fds.data(), fds.size(), static_cast<int>(std::clamp<long long>(wait + 1, 0, 1000)));
            if (ready < 0 && errno != EINTR) break;
            if (stopping) break;

            if (fds[1].revents & POLLIN) {
                std::uint64_t count;
                [[maybe_unused]] auto n = ::read(wakeFd, &count, sizeof count);
            }
            for (std::size_t i = 0; i < polled.size(); ++i) {
                Connection& c = *polled[i];
                short revents = fds[i + 2].revents;
                if (c.closed || !revents) continue;
                if (c.phase == Connection::Phase::reading) {
                    readRequest(c, weak);
                    if (c.phase == Connection::Phase::writing) writeOut(c);
                } else if (c.phase == Connection::Phase::writing) {
                    writeOut(c);
                } else if (c.phase == Connection::Phase::draining) {
                    drain(c);
                } else {
                    if (revents & (POLLIN | POLLHUP | POLLERR)) {
                        // A page sends nothing on its stream: bytes or an end mean it is gone.
                        char scratch[512];
                        ssize_t n = ::recv(c.fd, scratch, sizeof scratch, 0);
                        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR) || (revents & (POLLHUP | POLLERR))) {
                            c.closed = true;
                            continue;
                        }
                    }
                    if (revents & POLLOUT) writeOut(c);
                }
            }
            now = Clock::now();
            for (auto& c : connections) {
                if (c.phase != Connection::Phase::streaming && now >= c.deadline) c.closed = true;
            }
            if (fds[0].revents & POLLIN) accept();
            for (auto& c : connections) {
                if (!c.closed) feed(c);
            }
            connections.remove_if([](Connection& c) {
                if (c.closed) ::close(c.fd);
                return c.closed;
            });
        }
        for (auto& c : connections) ::close(c.fd);
        connections.clear();
    }
};

WindowHost::WindowHost(Window& window, Options options) : window_(window), state_(std::make_shared<State>()) {
    state_->window = &window;
    state_->executor = &window.executor();
    state_->options = std::move(options);
    state_->token = randomToken();
    state_->pictures = std::make_unique<PictureStore>(state_->options.imageCacheBytes);
}

WindowHost::~WindowHost() { stop(); }

void WindowHost::start() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "socket");
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(state_->options.port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 128) != 0) {
        int error = errno;
        ::close(fd);
        throw std::system_error(error, std::generic_category(), "bind 127.0.0.1");
    }
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
        int error = errno;
        ::close(fd);
        throw std::system_error(error, std::generic_category(), "eventfd");
    }
    state_->listenFd = fd;
    state_->wakeFd = wake;
    state_->port = ntohs(address.sin_port);
    state_->stopping = false;

    std::weak_ptr<State> weak = state_;
    window_.setRenderObserver([weak] {
        if (auto s = weak.lock()) s->snapshot();
    });
    if (window_.renderCount() > 0) state_->snapshot();
    state_->thread = std::thread([state = state_, weak] {
        pthread_setname_np(pthread_self(), "varnu-window");
        state->loop(weak);
    });
}

void WindowHost::stop() {
    if (!state_ || state_->listenFd < 0) return;
    state_->stopping = true;
    state_->wake();
    if (state_->thread.joinable()) state_->thread.join();
    ::close(state_->listenFd);
    ::close(state_->wakeFd);
    state_->listenFd = -1;
    state_->wakeFd = -1;
    window_.setRenderObserver({});
}

std::uint16_t WindowHost::port() const { return state_->port; }
const std::string& WindowHost::token() const { return state_->token; }
std::string WindowHost::url() const {
    return "http://127.0.0.1:" + std::to_string(state_->port) + "/?token=" + state_->token;
}
std::uint64_t WindowHost::version() const {
    std::lock_guard lock(state_->mutex);
    return state_->version;
}

std::uint16_t WindowHost::portFromEnvironment() {
    const char* text = std::getenv("VARNU_WINDOW_PORT");
    if (!text || !*text) return 0;
    char* end = nullptr;
    unsigned long v = std::strtoul(text, &end, 10);
    if (*end != '\0' || v > 65535) return 0;
    return static_cast<std::uint16_t>(v);
}

}  // namespace platform::ui
