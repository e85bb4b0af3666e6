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
#include <random>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "Platform/Concurrency/Executor.h"
#include "Platform/UI/Bitmap.h"
#include "Platform/UI/HtmlRenderer.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/WindowMediaChannel.h"
#include "Platform/UI/private/Markup.h"
#include "Platform/UI/private/Page.h"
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
    enum class Phase { reading, writing, draining, streaming, media };
    int fd = -1;
    Phase phase = Phase::reading;
    std::uint64_t order = 0;        // accept order; the oldest pending one gives way first
    Clock::time_point deadline;     // reading and writing
    std::string in, out;
    std::size_t sent = 0;
    bool closed = false;
    // An update stream: the page, the page nodes it holds and what it was last told.
    std::string client;
    std::shared_ptr<const PageNode> page;
    std::string scheme;
    std::uint64_t version = 0, ack = 0;
    // A media stream: the surface's channel and the page's attachment to it.
    std::shared_ptr<WindowMediaChannel> media;
    std::uint64_t mediaAttachment = 0;
};

bool isSurfaceName(std::string_view s) {
    return !s.empty() && s.size() <= 64 && std::all_of(s.begin(), s.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_';
    });
}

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

    // What renders published; guarded by mutex. `operations` turn the page of version `operationsFrom`
    // into the current one (what most pages hold; others are compared on their own).
    mutable std::mutex mutex;
    std::uint64_t version = 0;
    std::shared_ptr<const PageNode> page = std::make_shared<const PageNode>();
    std::string scheme = "light";
    std::string operations;
    std::uint64_t operationsFrom = 0;
    std::map<std::string, std::uint64_t> acks;   // page -> last event the window had handled

    // Window's executor only: events handled since the last publication.
    std::map<std::string, std::uint64_t> handled;
    // Window's executor only: whether each page that reported shows the app, and whether any did at
    // the last report (none before the first).
    std::map<std::string, bool> pageVisible;
    std::optional<bool> anyPageVisible;
    std::uint64_t renders = 0;

    // Media channels by surface name; guarded by mutex.
    std::map<std::string, std::shared_ptr<WindowMediaChannel>> channels;

    // I/O thread only.
    std::list<Connection> connections;
    std::uint64_t accepted = 0;

    // Media senders wake the I/O thread from any thread, also while the host stops.
    std::mutex wakeLock;
    void wake() {
        std::lock_guard guard(wakeLock);
        if (wakeFd < 0) return;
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
        options.reuseRendered = true;
        std::shared_ptr<const PageNode> fresh = HtmlRenderer::renderTree(*window, options);
        pictures->trim(generation);
        std::string s(rawValue(window->colorScheme()));
        std::shared_ptr<const PageNode> shown;
        bool first = false;
        {
            std::lock_guard lock(mutex);
            shown = page;
            first = version == 0;
        }
        // Only this thread publishes: what the page of the last version needs, compared outside the lock.
        std::string changes = first ? std::string() : pageOperations(shown->children, fresh->children);
        {
            std::unique_lock lock(mutex);
            if (!changes.empty() || s != scheme || first) {
                operationsFrom = version;
                operations = std::move(changes);
                page = std::move(fresh);
                scheme = std::move(s);
                ++version;
            } else {
                // The same page made of newer nodes: the next comparison finds the parts that stay
                // the same node again, and skips them.
                page = std::move(fresh);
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

    // A page was shown or hidden: the app is in the background while no page shows it.
    void notePageVisibility(const std::string& client, bool visible) {
        if (!isClientId(client)) return;
        pageVisible[client] = visible;
        // Pages that went away stay as hidden ones; the oldest hidden ones make room first.
        for (auto it = pageVisible.begin(); pageVisible.size() > kMaxClients && it != pageVisible.end();) {
            it = it->second || it->first == client ? std::next(it) : pageVisible.erase(it);
        }
        const bool any = std::any_of(pageVisible.begin(), pageVisible.end(),
                                     [](const auto& page) { return page.second; });
        if (anyPageVisible == any) return;
        anyPageVisible = any;
        const ScenePhase phase = any ? ScenePhase::active : ScenePhase::background;
        if (window->scenePhase() != phase) window->setScenePhase(phase);
        if (options.onScenePhase) options.onScenePhase(phase);
    }

    void dispatch(std::string type, std::string name, std::string value, std::string client, std::uint64_t seq,
                  const std::weak_ptr<State>& weak, std::string fileName = {}) {
        executor->enqueue(Job([weak, type = std::move(type), name = std::move(name), value = std::move(value),
                               client = std::move(client), seq, fileName = std::move(fileName)] {
            auto self = weak.lock();
            if (!self || self->stopping) return;
            Window& w = *self->window;
            // The page names elements by their keys; tests and tools may use identity paths.
            const std::string id = w.identityOf(name);
            if (type == "tap") w.tap(id);
            else if (type == "text") w.setText(id, value);
            else if (type == "submit") w.submit(id);
            else if (type == "toggle") w.setToggle(id, value == "1");
            else if (type == "pick" || type == "select") w.select(id, value);
            else if (type == "value") w.setValue(id, std::strtod(value.c_str(), nullptr));
            else if (type == "file") w.pickFile(id, value, fileName);
            else if (type == "back") w.navigateBack(id);
            else if (type == "dismiss") w.dismissPresentation(id);
            else if (type == "key") w.pressKey(id, value);
            else if (type == "fullscreen") w.fullscreenChanged(id, value == "1");
            else if (type == "refresh") w.refresh(id);
            else if (type == "pointer") {
                // "phase,x,y,width,height" in the element's own CSS pixels
                const std::string phaseName = value.substr(0, value.find(','));
                double n[4] = {0, 0, 0, 0};
                int count = 0;
                for (std::size_t pos = value.find(','); pos != std::string::npos && count < 4;
                     pos = value.find(',', pos + 1)) {
                    n[count++] = std::strtod(value.c_str() + pos + 1, nullptr);
                }
                auto phase = pointerPhaseFromRawValue(phaseName);
                bool finite = std::isfinite(n[0]) && std::isfinite(n[1]) && std::isfinite(n[2]) && std::isfinite(n[3]);
                if (phase && count == 4 && finite) w.pointer(id, PointerEvent{*phase, n[0], n[1], n[2], n[3]});
            } else if (type == "scroll") {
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
            } else if (type == "visibility") {
                if (value == "visible" || value == "hidden") self->notePageVisibility(client, value == "visible");
            } else if (type == "keyboard") {
                bool show = value == "show";
                w.postKeyboard(show ? KeyboardEvent::willShow : KeyboardEvent::willHide);
                w.postKeyboard(show ? KeyboardEvent::didShow : KeyboardEvent::didHide);
            }
            self->handledEvent(client, seq);
        }));
    }

    // ---- the I/O thread ---------------------------------------------------------------------------

    std::string pageMarkup() {
        std::shared_ptr<const PageNode> nodes;
        std::string currentScheme;
        {
            std::lock_guard lock(mutex);
            nodes = page;
            currentScheme = scheme;
        }
        std::string out = "<!DOCTYPE html><html><head><meta charset=\"utf-8\">";
        out += Tag("meta").attr("name", "viewport").attr("content", "width=device-width,initial-scale=1").empty().str();
        // The page's icon is none, so the browser asks for no /favicon.ico.
        out += Tag("link").attr("rel", "icon").attr("href", "data:,").empty().str();
        out += Tag("title").text(options.title).str();
        out += Tag("style").html(HtmlRenderer::styleSheet()).str();
        out += "</head><body>";
        out += HtmlRenderer::iconSprite();
        out += Tag("div").attr("id", "root").cls(currentScheme).html(html(nodes->children)).str();
        out += Tag("script").attr("src", "/app.js?token=" + token).str();
        return out + "</body></html>";
    }

    std::shared_ptr<WindowMediaChannel> findChannel(const std::string& name) {
        std::lock_guard lock(mutex);
        auto it = channels.find(name);
        return it == channels.end() ? nullptr : it->second;
    }

    // Passes what the surface's channel holds to its stream once the stream took the last of it.
    void feedMedia(Connection& c) {
        if (c.phase != Connection::Phase::media) return;
        while (c.sent >= c.out.size()) {
            c.out = c.media->take(256 * 1024);
            c.sent = 0;
            if (c.out.empty()) return;
            writeOut(c);
            if (c.closed) return;
        }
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

        // A browser asking for an icon anyway gets none, without an error on the page's console.
        if (path == "/favicon.ico") return respond(c, response(204, "No Content", "image/x-icon", ""));
        if (!sameToken(formValue(query, "token"), token)) {
            return respond(c, response(403, "Forbidden", "text/plain", "a valid token is required\n"));
        }
        if (method == "GET" && path == "/") {
            return respond(c, response(200, "OK", "text/html; charset=utf-8", pageMarkup(),
                                       "Content-Security-Policy: default-src 'none'; script-src 'self'; style-src "
                                       "'unsafe-inline'; img-src 'self' data:; connect-src 'self' http://127.0.0.1:* "
                                       "http://localhost:*; media-src 'self' blob:; base-uri 'none'; form-action "
                                       "'none'; frame-ancestors 'none'\r\n"));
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
        if (method == "GET" && path == "/hls.js") {
            return respond(c, response(200, "OK", "text/javascript; charset=utf-8", std::string(web::hlsScript)));
        }
        if (method == "GET" && path == "/media-worklet.js") {
            return respond(c,
                           response(200, "OK", "text/javascript; charset=utf-8", std::string(web::audioWorkletScript)));
        }
        if (method == "GET" && path == "/media") {
            // The page reads its channels from "localhost" (a connection group of their own, see the
            // page script), so it may read this page origin's answers.
            const std::string pageOrigin = "Access-Control-Allow-Origin: http://127.0.0.1:" + std::to_string(port) +
                                           "\r\n";
            auto channel = findChannel(formValue(query, "surface"));
            // The page opens its page-wide channels (now playing, picture in picture, ...) whether
            // or not this app serves them: one it does not serve is simply empty.
            if (!channel && formValue(query, "optional") == "1") {
                return respond(c, response(204, "No Content", "text/plain", "", pageOrigin));
            }
            if (!channel) return respond(c, response(404, "Not Found", "text/plain", "", pageOrigin));
            // The surface's earlier page gives way to this one.
            for (auto& other : connections) {
                if (&other != &c && other.media == channel) other.closed = true;
            }
            int size = options.mediaSocketBufferBytes;
            ::setsockopt(c.fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
            c.phase = Connection::Phase::media;
            c.out =
                "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nCache-Control: no-store\r\n"
                "X-Content-Type-Options: nosniff\r\n" +
                pageOrigin + "Connection: close\r\n\r\n";
            c.sent = 0;
            c.in.clear();
            c.media = channel;
            c.mediaAttachment = channel->attach();
            writeOut(c);
            return;
        }
        if (method == "POST" && path == "/media-report") {
            if (auto channel = findChannel(formValue(query, "surface"))) channel->report(requestBody);
            return respond(c, response(204, "No Content", "text/plain", ""));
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
                     std::strtoull(seq.c_str(), nullptr, 10), weak, formValue(query, "name"));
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

    // Queues the next update of a stream once it has taken the last one: the whole page for a new
    // stream, else the operations from the page it holds to the current one.
    void feed(Connection& c) {
        if (c.phase != Connection::Phase::streaming || c.sent < c.out.size()) return;
        std::shared_ptr<const PageNode> current;
        std::string currentScheme, changes;
        std::uint64_t currentVersion, ack = 0;
        bool known = false;
        {
            std::lock_guard lock(mutex);
            current = page;
            currentScheme = scheme;
            currentVersion = version;
            if (auto it = acks.find(c.client); it != acks.end()) ack = it->second;
            if (c.page && c.version == operationsFrom && currentVersion == operationsFrom + 1) {
                changes = operations;
                known = true;
            }
        }
        if (c.page && currentVersion == c.version && ack == c.ack && currentScheme == c.scheme) return;
        std::string data = "{\"version\":" + std::to_string(currentVersion) + ",\"scheme\":";
        appendJSONString(data, currentScheme);
        data += ",\"ack\":" + std::to_string(ack);
        if (!c.page) {
            data += ",\"html\":";
            appendJSONString(data, html(current->children));
        } else {
            if (!known && c.page != current) changes = pageOperations(c.page->children, current->children);
            data += ",\"ops\":[" + changes + "]";
        }
        data += "}";
        c.page = std::move(current);
        c.scheme = currentScheme;
        c.version = currentVersion;
        c.ack = ack;
        c.out += "id: " + std::to_string(currentVersion) + "\nevent: render\ndata: " + data + "\n\n";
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
                if (c.closed || c.phase == Connection::Phase::streaming || c.phase == Connection::Phase::media)
                    continue;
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
                const bool stream = c.phase == Connection::Phase::streaming || c.phase == Connection::Phase::media;
                short events = c.phase == Connection::Phase::writing ? POLLOUT
                               : stream ? static_cast<short>(POLLIN | (c.sent < c.out.size() ? POLLOUT : 0))
                                        : POLLIN;
                fds.push_back({c.fd, events, 0});
                polled.push_back(&c);
                if (!stream) next = std::min(next, c.deadline);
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
                        // A page sends nothing on its streams: bytes or an end mean it is gone.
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
                if (c.phase != Connection::Phase::streaming && c.phase != Connection::Phase::media &&
                    now >= c.deadline) {
                    c.closed = true;
                }
            }
            if (fds[0].revents & POLLIN) accept();
            for (auto& c : connections) {
                if (!c.closed) feed(c);
                if (!c.closed) feedMedia(c);
            }
            connections.remove_if([](Connection& c) {
                if (c.closed) {
                    ::close(c.fd);
                    if (c.media) c.media->detach(c.mediaAttachment);
                }
                return c.closed;
            });
        }
        for (auto& c : connections) {
            ::close(c.fd);
            if (c.media) c.media->detach(c.mediaAttachment);
        }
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
    {
        std::lock_guard guard(state_->wakeLock);
        state_->wakeFd = wake;
    }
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
    state_->listenFd = -1;
    {
        std::lock_guard guard(state_->wakeLock);
        ::close(state_->wakeFd);
        state_->wakeFd = -1;
    }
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

std::shared_ptr<WindowMediaChannel> WindowHost::mediaChannel(const std::string& name) {
    if (!isSurfaceName(name)) throw std::invalid_argument("not a surface name: " + name);
    std::lock_guard lock(state_->mutex);
    auto& channel = state_->channels[name];
    if (!channel) {
        std::weak_ptr<State> weak = state_;
        channel = std::make_shared<WindowMediaChannel>(name, state_->options.mediaChannelBytes, [weak] {
            if (auto s = weak.lock()) s->wake();
        });
    }
    return channel;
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
