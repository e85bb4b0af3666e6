#include "Platform/UI/WindowHost.h"

#include <poll.h>
#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <vector>

#include "Platform/Concurrency/Executor.h"
#include "Platform/Concurrency/SystemClock.h"
#include "Platform/Foundation/Base64.h"
#include "Platform/Foundation/PathMarks.h"
#include "Platform/Foundation/SHA256.h"
#include "Platform/Foundation/URLCharacterSet.h"
#include "Platform/Network/LoopbackHTTPServer.h"
#include "Platform/System/Pasteboard.h"
#include "Platform/System/UserNotificationCenter.h"
#include "Platform/UI/AwaitedPicture.h"
#include "Platform/UI/Bitmap.h"
#include "Platform/UI/HtmlRenderer.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/WindowMediaChannel.h"
#include "Platform/UI/private/FrameAddress.h"
#include "Platform/UI/private/Markup.h"
#include "Platform/UI/private/Page.h"
#include "Platform/UI/private/WebAssets.h"

namespace platform::ui {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxHeader = 16 * 1024;
constexpr std::size_t kMaxBody = 1024 * 1024;
constexpr std::size_t kMaxClients = 32;   // pages whose handled events are remembered
constexpr int kMaxRequestsAtOnce = 16;    // requests answered at once (and the most worker threads)
constexpr int kMaxMediaStreams = 32;      // surfaces' media streams beside the update streams
constexpr std::size_t kMaxAwaitedKept = 256;  // awaited pictures kept beyond those the latest render shows
// Pictures the page asks for before the app has them come from this name of the loopback address
// (the browser resolves every name under "localhost" to it): a browser keeps at most six
// connections to one host, and requests held until the app has their picture must never keep the
// page's events (a tap) waiting for one of them.
constexpr const char* kPictureHost = "pictures.localhost";
// The platform's address of the system's settings page of the app.
constexpr const char* kSettingsAddress = "app-settings:";
// How often a held picture request looks whether its page went away or the host stops.
constexpr auto kHoldSlice = std::chrono::milliseconds(100);

// What the host remembers per page (the events it handled, links and copies waiting for it, the
// pages gone) is bounded to kMaxClients pages. Page ids sort at random, so a record that made
// room by id could forget the page it was just told of (a new page then never heard that its
// events were handled, and its fields stopped following the app): each record forgets the page it
// was told of longest ago. `told` holds, per page of `pages`, when it was told of it.
class PagesByAge {
public:
    void told(const std::string& page) { at_[page] = ++clock_; }
    void forget(const std::string& page) { at_.erase(page); }
    template <class Pages>
    void makeRoom(Pages& pages) {
        while (pages.size() > kMaxClients && !at_.empty()) {
            auto oldest = std::min_element(at_.begin(), at_.end(),
                                           [](const auto& a, const auto& b) { return a.second < b.second; });
            pages.erase(oldest->first);
            at_.erase(oldest);
        }
    }

private:
    std::map<std::string, std::uint64_t> at_;
    std::uint64_t clock_ = 0;
};
// The page's markup holds the window's layout for the size the window knew when it was served
// (root's data-size). That may be another page's size, or the stand-in size of a window whose page
// has never reported, so it stays hidden until the page's script has seen that it is laid out for
// the page's own size; else the update stream's first body, laid out for the page, takes its
// place and shows (the script then drops the attribute).
// Until the page's script runs, a window that follows the system's scheme shows the app's colour
// of the device's (the page's script takes the attribute off as it comes, see client.js).
constexpr const char* kFirstBodyStyle =
    "#root[data-size]>*{visibility:hidden}"
    "@media (prefers-color-scheme:dark){#root.light[data-system]{background:#000}}"
    "@media (prefers-color-scheme:light){#root.dark[data-system]{background:#fff}}";

// A finite number for the page, to a tenth (CSS pixels of a scroll position).
std::string jsonNumber(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", std::isfinite(value) ? value : 0.0);
    return text;
}

// The page's first script, inline in its head so that it runs before any frame of the first body
// exists: the app's script comes at the end of the body, and an embedded page may load and post
// to the window before that script has its listener. Messages of other windows are kept (at most
// 64, the first ones: a page's greeting comes first) until the app's script takes them over and
// handles them with its own checks of source and origin, in the order they came.
constexpr const char* kHoldFrameMessages =
    "(function(){var held=[];function hold(e){if(e.source&&e.source!==window&&held.length<64)held.push(e)}"
    "addEventListener('message',hold);window.varnuHeldMessages={take:function(){"
    "removeEventListener('message',hold);var taken=held;held=[];return taken}}})();";

// The page's script-src lets that script run by its digest (the page allows no other inline script).
const std::string& holdFrameMessagesSource() {
    static const std::string source = [] {
        const auto digest = SHA256::hash(std::string_view(kHoldFrameMessages));
        return "'sha256-" + base64Encode(digest) + "'";
    }();
    return source;
}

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

// The value of `key` in the form; none when the form has no such key.
std::optional<std::string> formField(std::string_view form, std::string_view key) {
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
    return std::nullopt;
}

std::string formValue(std::string_view form, std::string_view key) { return formField(form, key).value_or(""); }

const char* pictureType(const std::string& mimeType) {
    for (const char* known : {"image/png", "image/jpeg", "image/gif", "image/webp", "image/avif", "image/bmp"}) {
        if (mimeType == known) return known;
    }
    return "application/octet-stream";
}

bool isHexDigest(std::string_view s) {
    return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool isAwaitedId(std::string_view s) {
    return s.size() == 32 &&
           std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Whether the client of a connection whose request is being answered has hung up.
bool clientLeft(int fd) {
    pollfd p{fd, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

bool isClientId(std::string_view s);

// The page a media request names (its client id), empty when it names none that could be one.
std::string pageOf(std::string_view query) {
    std::string client = formValue(query, "client");
    return isClientId(client) ? client : std::string();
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
           (extraHeaders.find("Cache-Control:") == std::string::npos ? "Cache-Control: no-store\r\n" : "") +
           extraHeaders + "\r\n" + body;
}

// Whether the client may send its next request on this connection: HTTP/1.1 keeps it unless the
// request says "Connection: close"; anything older closes.
bool clientKeepsConnection(const platform::HTTPRequestHead& head) {
    if (head.version != "HTTP/1.1") return false;
    const auto field = head.field("Connection");
    if (!field) return true;
    std::string value = *field;
    std::transform(value.begin(), value.end(), value.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return value.find("close") == std::string::npos;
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

// Pictures the page may ask for before the app has them, by their id: those the latest render
// shows and a few more that earlier renders showed, the least recently shown dropped first. The
// window's executor adds; the server's workers look up.
class AwaitedStore {
public:
    // `given`: whether a page was given its address (it was shown before the app had it).
    std::string add(const std::shared_ptr<AwaitedPicture>& picture, std::uint64_t generation, bool& given) {
        const bool pending = picture->outcome() == AwaitedPicture::Outcome::pending;
        std::lock_guard lock(mutex_);
        auto& entry = pictures_[picture->id()];
        entry.picture = picture;
        entry.shown = generation;
        entry.given = entry.given || pending;
        given = entry.given;
        return picture->id();
    }

    void trim(std::uint64_t generation) {
        std::lock_guard lock(mutex_);
        std::size_t older = 0;
        for (const auto& [id, entry] : pictures_) older += entry.shown < generation ? 1 : 0;
        while (older > kMaxAwaitedKept) {
            auto oldest = pictures_.end();
            for (auto it = pictures_.begin(); it != pictures_.end(); ++it) {
                if (it->second.shown < generation &&
                    (oldest == pictures_.end() || it->second.shown < oldest->second.shown))
                    oldest = it;
            }
            pictures_.erase(oldest);
            --older;
        }
    }

    // Marks the picture `id` as shown by render `generation`; false when it is not kept.
    bool keep(const std::string& id, std::uint64_t generation) {
        std::lock_guard lock(mutex_);
        auto it = pictures_.find(id);
        if (it == pictures_.end()) return false;
        it->second.shown = generation;
        return true;
    }

    std::shared_ptr<AwaitedPicture> find(const std::string& id) const {
        std::lock_guard lock(mutex_);
        auto it = pictures_.find(id);
        return it == pictures_.end() ? nullptr : it->second.picture;
    }

private:
    struct Entry {
        std::shared_ptr<AwaitedPicture> picture;
        std::uint64_t shown = 0;
        bool given = false;
    };
    mutable std::mutex mutex_;
    std::map<std::string, Entry> pictures_;  // guarded by mutex_
};

// The files of buttons' downloads by content hash, kept as pictures are: those the latest render
// shows, and others up to a byte cap, least recently shown first (a click may ask for a file just
// after the render that followed it took the button away). The window's executor adds; the
// server's workers look up.
class DownloadStore {
public:
    explicit DownloadStore(std::size_t cap) : cap_(cap) {}

    std::string add(const std::shared_ptr<const std::string>& bytes, std::uint64_t generation) {
        std::string hash;
        auto known = hashes_.find(bytes.get());
        if (known != hashes_.end() && known->second.first.lock() == bytes) {
            hash = known->second.second;
        } else {
            hash = HtmlRenderer::contentHash(std::string_view(*bytes));
            std::erase_if(hashes_, [](const auto& entry) { return entry.second.first.expired(); });
            hashes_[bytes.get()] = {bytes, hash};
        }
        std::lock_guard lock(mutex_);
        auto [it, added] = files_.try_emplace(hash, Entry{bytes, generation});
        if (added) bytes_ += bytes->size();
        it->second.shown = generation;
        return hash;
    }

    void trim(std::uint64_t generation) {
        std::lock_guard lock(mutex_);
        while (bytes_ > cap_) {
            auto oldest = files_.end();
            for (auto it = files_.begin(); it != files_.end(); ++it) {
                if (it->second.shown < generation &&
                    (oldest == files_.end() || it->second.shown < oldest->second.shown)) {
                    oldest = it;
                }
            }
            if (oldest == files_.end()) return;
            bytes_ -= oldest->second.bytes->size();
            files_.erase(oldest);
        }
    }

    std::shared_ptr<const std::string> find(const std::string& hash) const {
        std::lock_guard lock(mutex_);
        auto it = files_.find(hash);
        return it == files_.end() ? nullptr : it->second.bytes;
    }

private:
    struct Entry {
        std::shared_ptr<const std::string> bytes;
        std::uint64_t shown = 0;
    };
    std::size_t cap_;
    mutable std::mutex mutex_;
    std::map<std::string, Entry> files_;  // guarded by mutex_
    std::size_t bytes_ = 0;               // guarded by mutex_
    std::map<const std::string*, std::pair<std::weak_ptr<const std::string>, std::string>> hashes_;  // executor only
};

// `text` with every byte but the unreserved ones (letters, digits, "-._~") percent-encoded.
std::string percentEncoded(std::string_view text) { return addingPercentEncoding(text, URLCharacterSet::unreserved()); }

// The Content-Disposition of a download named `name` (the page's own text: any character): the
// name's last path part, percent-encoded as RFC 5987 asks, with a plain ASCII fallback.
std::string attachmentHeader(std::string_view name) {
    if (auto slash = name.find_last_of("/\\"); slash != std::string_view::npos) name = name.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") name = "download";
    std::string fallback;
    for (unsigned char c : name)
        fallback += std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' ? static_cast<char>(c) : '_';
    return "Content-Disposition: attachment; filename=\"" + fallback + "\"; filename*=UTF-8''" + percentEncoded(name) +
           "\r\n";
}

// A window's size in whole CSS pixels, as the page measures and reports it.
struct LaidOutSize {
    long width = 0, height = 0;
    bool operator==(const LaidOutSize&) const = default;
};

LaidOutSize laidOutSize(const WindowMetrics& metrics) {
    auto whole = [](double v) { return std::isfinite(v) ? std::lround(std::clamp(v, 0.0, 100000.0)) : 0L; };
    return {whole(metrics.width), whole(metrics.height)};
}

// "width,height" of the page's app area (each 1 to 100000), as a metrics event carries it, and
// the page's device pixels a point after them (",scale", 0.25 to 16) where it tells them; a size
// stated in a stream's address has none (`displayScale` is then 0).
std::optional<WindowMetrics> reportedSize(const std::string& value) {
    char* end = nullptr;
    const double width = std::strtod(value.c_str(), &end);
    const double height = *end == ',' ? std::strtod(end + 1, &end) : 0;
    double scale = 0;
    if (*end == ',') {
        scale = std::strtod(end + 1, &end);
        if (!(std::isfinite(scale) && scale >= 0.25 && scale <= 16)) return std::nullopt;
    }
    auto sane = [](double v) { return std::isfinite(v) && v >= 1 && v <= 100000; };
    if (value.empty() || *end != '\0' || !sane(width) || !sane(height)) return std::nullopt;
    WindowMetrics metrics;
    metrics.width = width;
    metrics.height = height;
    metrics.displayScale = scale;
    return metrics;
}

// What an update stream's page holds: the page it is, the page nodes it was sent and what it was
// last told.
struct StreamedPage {
    std::string client;
    std::shared_ptr<const PageNode> page;
    std::string scheme;
    std::string size;  // the window's size its layout was made for, "width,height"
    std::uint64_t version = 0, ack = 0;
    std::uint64_t starts = 0;  // the number of the last held start of a surface handed on
    std::uint64_t banner = 0;  // the system banner the page was given (its number; 0: none)
    std::uint64_t question = 0;  // the system's question the page was given (its number; 0: none)
    std::string settings;        // the system's settings page it was given ("number,allowed"; empty: none)
};

// What a page's event is to the window. A person's act there (a press, typing, a choice, a key, a
// chosen or pasted file, a pinch, a pull to refresh, a drag's end) makes that page the one the
// window's links open from and, once the act is done, makes its size the window's (see takeSizeOf);
// the page's own reports (its size, visibility, scrolling, what is in view, a pointer moving or
// hovering) are none. A pointer's press goes on until it is over: the layout must not change under
// a press, so the size waits for the release of a drag, the tap (or double tap) a release that did
// not travel makes (the page marks such a release "tapping"; its tap comes after it, on the layout
// pressed), or the page taking the pointer away. A pinch's steps are held so while its fingers are
// down (the page marks them "pinching"); its end comes after them.
enum class Act { none, held, done };

// Whether a pointer report carries `word` among the words after its numbers.
bool pointerWord(std::string_view value, std::string_view word) {
    for (std::size_t start = value.find(','); start != std::string_view::npos;) {
        const std::size_t end = value.find(',', start + 1);
        if (value.substr(start + 1, end == std::string_view::npos ? end : end - start - 1) == word) return true;
        start = end;
    }
    return false;
}

Act actOf(std::string_view type, std::string_view value) {
    if (type == "pointer") {
        if (value.starts_with("down,") || (value.starts_with("up,") && pointerWord(value, "tapping"))) return Act::held;
        return value.starts_with("move,") || value.starts_with("hover,") ? Act::none : Act::done;
    }
    if (type == "magnify" && value.ends_with(",pinching")) return Act::held;
    for (std::string_view act : {"tap", "text", "submit", "toggle", "pick", "select", "value", "file", "back",
                                 "dismiss", "key", "adjust", "refresh", "longpress", "paste", "magnify", "link"}) {
        if (type == act) return Act::done;
    }
    return Act::none;
}

// Whether the page waits to hear that the window handled an event that rendered nothing. The
// reports a page makes as it scrolls (where each view stands, what came into view, how many lazy
// rows it needs, the pointer moving or hovering) come dozens a second and wait for nothing; an
// answer to each was an update the page took and the stream sent for nothing. A render after them,
// or an answer to any other event, tells the page they were handled all the same.
bool awaitsAnswer(std::string_view type, std::string_view value) {
    if (type == "pointer") return !(value.starts_with("move,") || value.starts_with("hover,"));
    return type != "scroll" && type != "visibles" && type != "visible" && type != "lazy";
}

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
    std::atomic<std::uint16_t> port{0};  // read by the server's workers
    std::atomic<bool> stopping{false};
    std::unique_ptr<PictureStore> pictures;
    std::unique_ptr<AwaitedStore> awaited;
    std::unique_ptr<DownloadStore> downloads;

    // What renders published; guarded by mutex. `operations` turn the page of version `operationsFrom`
    // into the current one (what most pages hold; others are compared on their own).
    mutable std::mutex mutex;
    std::uint64_t version = 0;
    std::shared_ptr<const PageNode> page = std::make_shared<const PageNode>();
    std::string scheme = "light";
    bool schemeIsSystems = true;                      // `scheme` is the system's (the app chose none of its own)
    LaidOutSize size = laidOutSize(WindowMetrics{});  // the window's size `page` was laid out for
    std::condition_variable laidOut;                  // a render published its page (and size)
    std::string operations;
    std::uint64_t operationsFrom = 0;
    std::map<std::string, std::uint64_t> acks;   // page -> last event the window had handled
    PagesByAge acksByAge;
    // The scroll request `page` names (its sequence number, 0: none), and the last one a page was
    // given: a request made while no page was open is carried out by the next page served, and by
    // no later one (which comes where the member left each view).
    std::uint64_t pageScroll = 0, scrollGiven = 0;
    // page -> the links the window opened while that page was the one acted in last, for it to open
    std::map<std::string, std::vector<std::string>> opens;
    // page -> the last event taken from it. A page that goes sends the events of its request still on
    // its way once more, with those that waited behind it (that request may never arrive): an event
    // a page has sent before is not taken again, whichever of its requests brings it first.
    std::mutex takenLock;
    std::map<std::string, std::uint64_t> taken;  // guarded by takenLock
    PagesByAge takenByAge;                       // guarded by takenLock
    PagesByAge opensByAge;
    // page -> the text the app copied last while that page was the one acted in last, for it to
    // write to the browser's clipboard
    std::map<std::string, std::string> copies;
    PagesByAge copiesByAge;
    // The general pasteboard's copies while the host serves.
    platform::AnyCancellable pasteboardObservation;

    // The system banner the pages show; guarded by mutex. Numbered anew for each notification shown.
    struct Banner {
        std::uint64_t number = 0;
        std::string identifier, title, subtitle, body;
        // The buttons of its category (identifier, title), which a long press on it shows.
        std::vector<std::pair<std::string, std::string>> actions;
    };
    std::optional<Banner> banner;
    // The system's question whether the app may send notifications, while it shows (its number in
    // the centre; 0: none); guarded by mutex.
    std::uint64_t question = 0;
    // The system's settings page of the app, opened by the platform's open-settings address, while it
    // shows (its number; 0: none); guarded by mutex. The app is in the background meanwhile.
    std::uint64_t settingsShown = 0, settingsOpened = 0;
    // The notification centre's deliveries and presentations while the host serves.
    platform::AnyCancellable notificationObservation;
    // Window's executor only: the last banner's number, the timer that takes it away, and the
    // notification delivered last while the app was in the background (shown when it comes back).
    std::uint64_t bannersShown = 0;
    std::string lastBannerIdentifier;  // the notification of the banner numbered bannersShown
    platform::Clock::TimerID bannerTimer = 0;
    std::optional<platform::UserNotification> deliveredAway;
    std::weak_ptr<State> weakSelf;

    // Window's executor only: events handled since the last publication, and whether one of them
    // waits for its answer (see awaitsAnswer).
    std::map<std::string, std::uint64_t> handled;
    bool answerOwed = false;
    // Window's executor only: whether each page that reported shows the app, and whether any did at
    // the last report (none before the first).
    std::map<std::string, bool> pageVisible;
    // Window's executor only: each page's open update streams, and the pages whose streams all
    // ended (a page gone without a word: its renderer crashed or was killed).
    std::map<std::string, int> openStreams;
    std::map<std::string, std::uint64_t> opening;  // page -> when its latest stream opened
    std::uint64_t streamsOpened = 0;
    std::set<std::string> gonePages;
    PagesByAge goneByAge;
    // Window's executor only: the page whose size the window was laid out for last.
    std::string sizingPage;
    // Window's executor only: the awaited picture each picture was given as, by content hash. The
    // page holds that address's answer for good (it never changes once given), so a later render
    // of the same picture names it, not an address the page would ask for again.
    std::map<std::string, std::string> givenAs;
    std::optional<bool> anyPageVisible;
    // Window's executor only: a page said the browser refused a copy (noted once).
    bool copyRefusalNoted = false;
    std::uint64_t renders = 0;
    // Window's executor only: the page a person acted in last, and each page's app area as it
    // last reported it.
    std::string actingPage;
    std::map<std::string, WindowMetrics> pageSizes;

    // Media channels by surface name; guarded by mutex.
    std::map<std::string, std::shared_ptr<WindowMediaChannel>> channels;

    // Where each scroll view on screen came to rest in a page, by its key; guarded by mutex. A page
    // opened anew (a reload, another window) gets them with its first body and stands where the
    // member left each list, as an app brought back does. Kept for the views of the current page
    // only (a key whose identity went is forgotten at the next render).
    struct ScrollPlace {
        std::string identity;
        double top = 0;
        double belowEnd = 0;  // what lay below the view's sight then (a view anchored at its end)
        double left = 0;      // how far across (a row of posters)
    };
    std::map<std::string, ScrollPlace> scrollPlaces;
    // Window's executor only: a scroll view's reported rest (a place that is no number, or before
    // the view's start, counts as its start; one past any list is held to a bound).
    void keepScrollPlace(const std::string& id, const ScrollGeometry& g, double left) {
        const Element* e = window->element(id);
        if (!e || e->kind() != NodeKind::scrollView || e->key.empty()) return;
        const auto offset = [](double v) { return std::isfinite(v) && v >= 1 ? std::min(v, 1e7) : 0.0; };
        const double top = offset(g.contentOffsetY), across = offset(left);
        std::lock_guard lock(mutex);
        if (top == 0 && across == 0) {
            scrollPlaces.erase(e->key);
            return;
        }
        const double below = g.contentHeight - g.containerHeight - g.contentOffsetY;
        scrollPlaces[e->key] = ScrollPlace{e->id, top, std::isfinite(below) ? std::clamp(below, 0.0, 1e7) : 0, across};
    }

    // The server (Platform/Network's loopback core); renders and media senders wake its streams
    // from any thread, also while the host stops.
    std::mutex wakeLock;
    std::unique_ptr<platform::LoopbackHTTPServer> server;  // guarded by wakeLock
    void wake() {
        std::lock_guard guard(wakeLock);
        if (server) server->wakeStreams();
    }

    // ---- the window's executor ------------------------------------------------------------------

    void publishAcks(std::unique_lock<std::mutex>&) {
        for (const auto& [client, seq] : handled) {
            auto& known = acks[client];
            known = std::max(known, seq);
            acksByAge.told(client);
        }
        handled.clear();
        answerOwed = false;
        acksByAge.makeRoom(acks);
    }

    void snapshot() {
        std::uint64_t generation = ++renders;
        HtmlRenderer::Options options;
        auto imageSource = [this, generation](const std::shared_ptr<const Bitmap>& bitmap) {
            const std::string hash = pictures->add(bitmap, generation);
            if (auto given = givenAs.find(hash); given != givenAs.end()) {
                if (awaited->keep(given->second, generation)) return awaitedAddress(given->second);
                givenAs.erase(given);
            }
            return "/img/" + hash + "?token=" + token;
        };
        options.imageSource = imageSource;
        options.awaitedSource = [this, generation, imageSource](const std::shared_ptr<AwaitedPicture>& picture) {
            bool given = false;
            const std::string id = awaited->add(picture, generation, given);
            if (auto shown = picture->picture()) {
                // Known before a page was given its address: a picture like any other. Once given,
                // the address stays: the page may be asking for it or may hold its answer already.
                if (!given) return imageSource(shown);
                auto& given = givenAs[pictures->add(shown, generation)];
                if (given.empty()) given = id;
                if (givenAs.size() > 2 * kMaxAwaitedKept) {
                    std::erase_if(givenAs, [&](const auto& entry) { return !awaited->find(entry.second); });
                }
            }
            return awaitedAddress(id);
        };
        options.downloadSource = [this, generation](const std::shared_ptr<const std::string>& bytes,
                                                    const std::string& fileName) {
            return "/download/" + downloads->add(bytes, generation) + "?token=" + token +
                   "&name=" + percentEncoded(fileName);
        };
        options.reuseRendered = true;
        std::shared_ptr<const PageNode> fresh = HtmlRenderer::renderTree(*window, options);
        pictures->trim(generation);
        awaited->trim(generation);
        downloads->trim(generation);
        std::string s(rawValue(window->colorScheme()));
        const bool systems = window->followsSystemColorScheme();
        const LaidOutSize laidOutFor = laidOutSize(window->metrics());
        const auto& requests = window->scrollRequests();
        const std::uint64_t lastScroll = requests.empty() ? 0 : requests.back().sequence;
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
            std::erase_if(scrollPlaces, [this](const auto& place) {
                const Element* e = window->elementByKey(place.first);
                return !e || e->id != place.second.identity;
            });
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
            size = laidOutFor;
            schemeIsSystems = systems;
            pageScroll = lastScroll;
            publishAcks(lock);
        }
        laidOut.notify_all();
        wake();
    }

    // After an event: the next render publishes that it was handled, or now when none is coming
    // and the page awaits its answer (`awaited`). `publish` false: more events of the same request
    // follow, the last of them tells the page.
    void handledEvent(const std::string& client, std::uint64_t seq, bool awaited, bool publish = true) {
        const bool counts = isClientId(client) && seq != 0;
        if (counts) {
            auto& last = handled[client];
            last = std::max(last, seq);
            answerOwed = answerOwed || awaited;
        }
        if (!publish || window->needsRender()) return;
        // The last line of a request tells what the ones before it handled, whatever it was itself.
        if (!answerOwed) return;
        {
            std::unique_lock lock(mutex);
            publishAcks(lock);
        }
        wake();
    }

    // A page was shown or hidden: the app is in the background while no page shows it. A page
    // whose streams have all ended shows nothing of the app, whatever it said last (a report it
    // sent before it went may come after its stream's end).
    void notePageVisibility(const std::string& client, bool visible) {
        if (!isClientId(client)) return;
        pageVisible[client] = visible && !gonePages.contains(client);
        // Pages that went away stay as hidden ones; hidden ones make room first (never the page that
        // reports).
        for (auto it = pageVisible.begin(); pageVisible.size() > kMaxClients && it != pageVisible.end();) {
            it = it->second || it->first == client ? std::next(it) : pageVisible.erase(it);
        }
        updatePhase();
    }

    // The app is in the foreground while a page shows it and the system's settings page does not
    // stand over it (the member went to the system's settings, as on the phone).
    void updatePhase() {
        bool settingsOver = false;
        {
            std::lock_guard lock(mutex);
            settingsOver = settingsShown != 0;
        }
        const bool any = !settingsOver && std::any_of(pageVisible.begin(), pageVisible.end(),
                                                      [](const auto& page) { return page.second; });
        if (anyPageVisible == any) return;
        anyPageVisible = any;
        const ScenePhase phase = any ? ScenePhase::active : ScenePhase::background;
        if (window->scenePhase() != phase) window->setScenePhase(phase);
        if (options.onScenePhase) options.onScenePhase(phase);
        if (any) showDeliveredAway();
    }

    // ---- the system banner (window's executor) ----------------------------------------------------

    platform::Clock& bannerClock() const {
        return options.bannerClock ? *options.bannerClock : platform::systemClock();
    }

    void cancelBannerTimer() {
        if (bannerTimer) bannerClock().cancelTimer(bannerTimer);
        bannerTimer = 0;
    }

    // `notification` shows as the banner (in place of any other) until its time is up.
    void showBanner(const platform::UserNotification& notification) {
        const std::uint64_t number = ++bannersShown;
        lastBannerIdentifier = notification.request.identifier;
        const auto& content = notification.request.content;
        Banner shown{number, notification.request.identifier, content.title, content.subtitle, content.body, {}};
        if (options.notifications) {
            for (const auto& category : options.notifications->notificationCategories()) {
                if (category.identifier != content.categoryIdentifier) continue;
                for (const auto& action : category.actions) shown.actions.emplace_back(action.identifier, action.title);
            }
        }
        {
            std::lock_guard lock(mutex);
            banner = std::move(shown);
        }
        cancelBannerTimer();
        const auto duration = std::chrono::duration_cast<platform::Clock::Duration>(options.bannerDuration);
        bannerTimer = bannerClock().schedule(bannerClock().deadlineAfter(duration), [weak = weakSelf, number] {
            auto self = weak.lock();
            if (!self) return;
            self->executor->enqueue(Job([weak, number] {
                if (auto s = weak.lock()) s->takeBannerAway(number);
            }));
        });
        wake();
    }

    // The banner numbered `number` goes, unless another has taken its place; its notification's
    // identifier when it was the one showing.
    std::optional<std::string> takeBannerAway(std::uint64_t number) {
        std::optional<std::string> identifier;
        {
            std::lock_guard lock(mutex);
            if (!banner || banner->number != number) return std::nullopt;
            identifier = banner->identifier;
            banner.reset();
        }
        cancelBannerTimer();
        wake();
        return identifier;
    }

    // The page's word on the banner: "open,<number>" (a press on it), "close,<number>" (swiped
    // up), "hold,<number>" (a long press showed its actions: it stays until the member answers or
    // puts it away, as the phone's expanded notification does) or "action,<number>,<identifier>"
    // (one of its actions pressed). A press answers its notification with the default action, as
    // a tap on the phone's does; also a press on the latest banner that reaches the window just
    // after its time was up (the member pressed what the page showed), unless the notification was
    // answered already. An action answers it with that action.
    void bannerAnswered(const std::string& value) {
        const std::size_t comma = value.find(',');
        if (comma == std::string::npos) return;
        const std::string action = value.substr(0, comma);
        char* end = nullptr;
        const unsigned long long number = std::strtoull(value.c_str() + comma + 1, &end, 10);
        if (action == "action" && *end == ',' && options.notifications) {
            const std::string chosen(end + 1);
            std::optional<std::string> identifier;
            {
                std::lock_guard lock(mutex);
                if (banner && banner->number == number &&
                    std::any_of(banner->actions.begin(), banner->actions.end(),
                                [&](const auto& a) { return a.first == chosen; }))
                    identifier = banner->identifier;
            }
            if (identifier && takeBannerAway(number)) options.notifications->respond(*identifier, chosen);
            return;
        }
        if (*end != '\0') return;
        if (action == "hold") {
            bool current = false;
            {
                std::lock_guard lock(mutex);
                current = banner && banner->number == number;
            }
            if (current) cancelBannerTimer();
            return;
        }
        if (action != "open" && action != "close") return;
        const auto identifier = takeBannerAway(number);
        if (action != "open" || !options.notifications) return;
        if (identifier) options.notifications->respond(*identifier);
        else if (number == bannersShown && !lastBannerIdentifier.empty())
            options.notifications->respond(lastBannerIdentifier);
    }

    // The member's word on the system's settings page numbered <number>: "allow,<number>" or
    // "deny,<number>" (its notifications switch turned), "close,<number>" (back to the app). Words of
    // a page no longer showing are none.
    void settingsAnswered(const std::string& value) {
        const std::size_t comma = value.find(',');
        if (comma == std::string::npos || !options.notifications) return;
        const std::string word = value.substr(0, comma);
        char* end = nullptr;
        const unsigned long long number = std::strtoull(value.c_str() + comma + 1, &end, 10);
        if (*end != '\0' || number == 0) return;
        {
            std::lock_guard lock(mutex);
            if (number != settingsShown) return;
            if (word == "close") settingsShown = 0;
        }
        if (word == "allow" || word == "deny")
            options.notifications->setAuthorizationStatus(word == "allow" ? platform::AuthorizationStatus::authorized
                                                                          : platform::AuthorizationStatus::denied);
        wake();
        if (word == "close") updatePhase();
    }

    // The member's answer to the system's question: "allow,<number>" or "deny,<number>". An answer to
    // a question no longer showing (answered in another window) is none.
    void questionAnswered(const std::string& value) {
        const std::size_t comma = value.find(',');
        if (comma == std::string::npos || !options.notifications) return;
        const std::string answer = value.substr(0, comma);
        if (answer != "allow" && answer != "deny") return;
        char* end = nullptr;
        const unsigned long long number = std::strtoull(value.c_str() + comma + 1, &end, 10);
        if (*end != '\0' || number == 0 || number != options.notifications->authorizationQuestion()) return;
        options.notifications->answerAuthorization(answer == "allow");
    }

    // The app came back to the foreground: the notification delivered last while it was away shows,
    // when the member has not answered it elsewhere and it was not taken from the delivered list.
    void showDeliveredAway() {
        if (!deliveredAway || !options.notifications) return;
        const platform::UserNotification waiting = std::move(*deliveredAway);
        deliveredAway.reset();
        for (const auto& notification : options.notifications->deliveredNotifications()) {
            if (notification.request.identifier == waiting.request.identifier && notification.date == waiting.date) {
                showBanner(notification);
                return;
            }
        }
    }

    // A page's update stream opened or ended. A page that crashed sends no visibilitychange: the
    // end of its last stream is all the host hears of it, and it no longer shows the app. (A page
    // that lives opens its stream again and tells its visibility as the stream opens.)
    void streamOpened(const std::string& client) {
        if (!isClientId(client)) return;
        ++openStreams[client];
        opening[client] = ++streamsOpened;
        gonePages.erase(client);
        goneByAge.forget(client);
    }
    void streamEnded(const std::string& client) {
        if (!isClientId(client) || stopping) return;
        auto it = openStreams.find(client);
        if (it == openStreams.end()) return;
        if (--it->second > 0) return;
        openStreams.erase(it);
        opening.erase(client);
        gonePages.insert(client);
        goneByAge.told(client);
        goneByAge.makeRoom(gonePages);
        if (auto page = pageVisible.find(client); page != pageVisible.end() && page->second)
            notePageVisibility(client, false);
        // The window's size and its links were that page's: another open page's now (the one whose
        // stream opened last), so that a window left open is laid out for itself at once, not for
        // a page that is gone until the person's next act there.
        if (client != sizingPage && client != actingPage) return;
        std::string heir;
        for (const auto& [other, streams] : openStreams)
            if (streams > 0 && pageSizes.contains(other) && (heir.empty() || opening[other] > opening[heir]))
                heir = other;
        if (heir.empty()) return;
        if (client == actingPage) actingPage = heir;
        if (client == sizingPage) {
            sizingPage = heir;
            resizeWindow(pageSizes[heir]);
        }
    }

    // `base`: for a text, the field's text as the page had it when the member typed (none from a
    // page that does not say).
    void dispatch(std::string type, std::string name, std::string value, std::string client, std::uint64_t seq,
                  const std::weak_ptr<State>& weak, std::string fileName = {}, bool lastOfRequest = true,
                  std::optional<std::string> base = std::nullopt) {
        executor->enqueue(Job([weak, type = std::move(type), name = std::move(name), value = std::move(value),
                               client = std::move(client), seq, fileName = std::move(fileName), lastOfRequest,
                               base = std::move(base)] {
            auto self = weak.lock();
            if (!self || self->stopping) return;
            Window& w = *self->window;
            // The page a person acts in opens the links the window opens from then on.
            const Act act = isClientId(client) ? actOf(type, value) : Act::none;
            if (act != Act::none) self->actingPage = client;
            // The page names elements by their keys; tests and tools may use identity paths.
            const std::string id = w.identityOf(name);
            if (type == "tap") {
                pathMark("window: tap handled");
                // Taken on the window as the events before it left it: a button the text typed just
                // before offers is pressed, though no render has followed the text yet.
                w.renderPending();
                w.tap(w.identityOf(name));
                pathMark("window: tap done");
            } else if (type == "text") {
                if (base) w.setText(id, value, *base);
                else w.setText(id, value);
            } else if (type == "submit") w.submit(id);
            else if (type == "toggle") w.setToggle(id, value == "1");
            else if (type == "pick" || type == "select") w.select(id, value);
            else if (type == "value") w.setValue(id, std::strtod(value.c_str(), nullptr));
            else if (type == "file") w.pickFile(id, value, fileName);
            else if (type == "back") w.navigateBack(id);
            else if (type == "dismiss") w.dismissPresentation(id);
            else if (type == "key") w.pressKey(id, value);
            else if (type == "adjust") w.adjust(id, value);
            else if (type == "link") {
                // The run's place in its text, a decimal number.
                char* end = nullptr;
                const unsigned long long run = std::strtoull(value.c_str(), &end, 10);
                if (!value.empty() && *end == '\0' && value.front() != '-' && value.size() <= 6)
                    w.openTextLink(id, run);
            } else if (type == "fullscreen") w.fullscreenChanged(id, value == "1");
            else if (type == "refresh") w.refresh(id);
            else if (type == "longpress") w.longPress(id);
            else if (type == "paste") w.pasteImage(id, value);
            else if (type == "visible") w.visibilityChanged(id, value == "1");
            // What one look of the page found for several watched elements: "<name>=<1|0>" each,
            // separated by spaces (names never hold either).
            else if (type == "visibles") {
                std::string_view rest(value);
                while (!rest.empty()) {
                    const std::size_t end = rest.find(' ');
                    const std::string_view item = rest.substr(0, end);
                    if (const std::size_t eq = item.rfind('='); eq != std::string_view::npos && eq > 0)
                        w.visibilityChanged(w.identityOf(std::string(item.substr(0, eq))), item.substr(eq + 1) == "1");
                    if (end == std::string_view::npos) break;
                    rest.remove_prefix(end + 1);
                }
            }
            // An embedded page's message, relayed by the page that holds the frame, and that page
            // having posted the window's answers into the frame up to a sequence number.
            else if (type == "frame")
                w.frameMessage(id, value, client);
            else if (type == "frame-ack") w.frameDelivered(id, client, std::strtoull(value.c_str(), nullptr, 10));
            else if (type == "lazy") {
                // How many of the lazy stack's first children the page needs built.
                char* end = nullptr;
                const unsigned long long count = std::strtoull(value.c_str(), &end, 10);
                if (!value.empty() && *end == '\0' && value.front() != '-') w.lazyStackNeeds(id, count);
            } else if (type == "magnify") {
                // "scale[,pinching]": one step's scale factor (the page sends steps of at most 4x
                // either way; see actOf for what follows), or "end", a pinch's end, no step.
                const double scale = std::strtod(value.c_str(), nullptr);
                if (std::isfinite(scale) && scale >= 0.25 && scale <= 4) w.magnify(id, scale);
            } else if (type == "pointer") {
                // "phase,x,y,width,height[,windowX,windowY[,word...]]": the point and the size in
                // the element's own CSS pixels, then the point in the window's, then words:
                // "tapping" (the window's alone, see actOf), "over" (a hover over a control
                // floating above the node), "touch" (a finger's, not the mouse's)
                const std::string phaseName = value.substr(0, value.find(','));
                double n[6] = {0, 0, 0, 0, 0, 0};
                int count = 0;
                for (std::size_t pos = value.find(','); pos != std::string::npos && count < 6;
                     pos = value.find(',', pos + 1)) {
                    n[count++] = std::strtod(value.c_str() + pos + 1, nullptr);
                }
                auto phase = pointerPhaseFromRawValue(phaseName);
                bool finite = std::all_of(n, n + 6, [](double v) { return std::isfinite(v); });
                if (phase && (count == 4 || count == 6) && finite)
                    w.pointer(id, PointerEvent{*phase, n[0], n[1], n[2], n[3], n[4], n[5],
                                               *phase == PointerEvent::Phase::hover && pointerWord(value, "over"),
                                               pointerWord(value, "touch")});
            } else if (type == "scroll") {
                // "phase,contentHeight,offsetY,containerHeight[,containerWidth[,offsetX]]"
                std::vector<double> numbers;
                std::string phaseName = value.substr(0, value.find(','));
                for (std::size_t pos = value.find(','); pos != std::string::npos && numbers.size() < 6;
                     pos = value.find(',', pos + 1)) {
                    numbers.push_back(std::strtod(value.c_str() + pos + 1, nullptr));
                }
                // A height or offset that is no number (NaN, an infinity) reads as 0, as the place
                // kept for the list reads it (a rest there is a rest at the top): the view's
                // handlers are given numbers only.
                for (double& v : numbers) v = std::isfinite(v) ? v : 0;
                if (numbers.size() >= 3 && numbers.size() <= 5) {
                    ScrollPhase phase = phaseName == "interacting" ? ScrollPhase::interacting
                                        : phaseName == "animating" ? ScrollPhase::animating
                                                                   : ScrollPhase::idle;
                    // A width the page could not measure counts as none measured.
                    const double width = numbers.size() >= 4 && std::isfinite(numbers[3]) && numbers[3] > 0
                                             ? std::min(numbers[3], 100000.0)
                                             : 0;
                    const ScrollGeometry geometry{numbers[0], numbers[1], numbers[2], width};
                    if (w.reportScroll(id, phase, geometry) && phase == ScrollPhase::idle)
                        self->keepScrollPlace(id, geometry, numbers.size() == 5 ? numbers[4] : 0);
                }
            } else if (type == "metrics") {
                // "width,height" of the page's app area, in CSS pixels. A page that measures just
                // the stand-in size still makes it the window's measured one.
                if (const auto reported = reportedSize(value)) {
                    self->notePageSize(client, *reported);
                    self->resizeWindow(*reported);
                    if (isClientId(client)) self->sizingPage = client;
                }
            } else if (type == "visibility") {
                if (value == "visible" || value == "hidden") self->notePageVisibility(client, value == "visible");
            } else if (type == "scheme") {
                // The device's appearance as the page's browser has it: the window follows it
                // wherever the app does not choose its own.
                if (value == "dark" || value == "light")
                    w.setSystemColorScheme(value == "dark" ? ColorScheme::dark : ColorScheme::light);
            } else if (type == "banner") {
                self->bannerAnswered(value);
            } else if (type == "permission") {
                self->questionAnswered(value);
            } else if (type == "settings") {
                self->settingsAnswered(value);
            } else if (type == "clipboard") {
                if (value == "refused") self->copyRefused();
            } else if (type == "keyboard") {
                bool show = value == "show";
                w.postKeyboard(show ? KeyboardEvent::willShow : KeyboardEvent::willHide);
                w.postKeyboard(show ? KeyboardEvent::didShow : KeyboardEvent::didHide);
            }
            // Taken on the layout the page showed; from now on the window is laid out for that page.
            if (act == Act::done) self->takeSizeOf(client);
            self->handledEvent(client, seq, awaitsAnswer(type, value), lastOfRequest);
        }));
    }

    // The window laid out for `size` (a page's app area), unless it is already.
    void resizeWindow(const WindowMetrics& size) {
        WindowMetrics metrics = window->metrics();
        const double scale = size.displayScale > 0 ? size.displayScale : metrics.displayScale;
        if (window->metricsMeasured() && metrics.width == size.width && metrics.height == size.height &&
            metrics.displayScale == scale)
            return;
        metrics.width = size.width;
        metrics.height = size.height;
        metrics.displayScale = scale;
        window->setMetrics(metrics);
    }

    void notePageSize(const std::string& client, const WindowMetrics& size) {
        if (!isClientId(client)) return;
        pageSizes[client] = size;
        for (auto it = pageSizes.begin(); pageSizes.size() > kMaxClients && it != pageSizes.end();) {
            it = it->first == client ? std::next(it) : pageSizes.erase(it);
        }
    }

    // The window has one size at a time, as the app's one window has: that of the page a person
    // opened, resized or acted in last. A page of another size shows the window's layout whole
    // (zoomed into its own area); once a person's act there is done, its own size becomes the
    // window's, as it last reported it.
    void takeSizeOf(const std::string& client) {
        if (auto it = pageSizes.find(client); it != pageSizes.end()) {
            resizeWindow(it->second);
            sizingPage = client;
        }
    }

    // A link the window opened (a torrent's page on the site, a group's link, a bot's link once the
    // portal has given it): the page the person acted in last opens it, in a browser window of its
    // own (their press there lets it, for a few seconds). Only a plain http(s) address: a script, a
    // data document or a local file never opens.
    void opened(const std::string& url) {
        if (url == kSettingsAddress && options.notifications) {
            {
                std::lock_guard lock(mutex);
                if (settingsShown == 0) settingsShown = ++settingsOpened;
            }
            wake();
            updatePhase();
            return;
        }
        const auto address = embeddableAddress(url);
        if (!address || actingPage.empty()) return;
        {
            std::lock_guard lock(mutex);
            auto& links = opens[actingPage];
            if (links.size() < 8) links.push_back(address->absoluteString());
            opensByAge.told(actingPage);
            opensByAge.makeRoom(opens);
        }
        wake();
    }

    // A copy to the general pasteboard (the lottery's keyword, a prize code, a tracker's address):
    // the page the person acted in last writes it to the browser's clipboard as the update that
    // answers their press comes, while the press still lets it. Of copies its stream has not taken
    // yet the last one counts, as on the pasteboard.
    void copied(const std::string& text) {
        if (actingPage.empty()) return;
        {
            std::lock_guard lock(mutex);
            copies[actingPage] = text;
            copiesByAge.told(actingPage);
            copiesByAge.makeRoom(copies);
        }
        wake();
    }

    // The page could write the copy neither through the clipboard API nor with the copy command
    // (the browser refused both): the text stays only in the app's pasteboard. Noted once a run,
    // as the browser will refuse the next ones for the same reason.
    void copyRefused() {
        if (copyRefusalNoted) return;
        copyRefusalNoted = true;
        const std::string line =
            "window: the browser refused to put a copy on its clipboard; the text stays in the app's pasteboard";
        if (options.log) options.log(line);
        else std::fprintf(stderr, "%s\n", line.c_str());
    }

    // ---- the server: requests on its workers, streams on its loop ---------------------------------

    std::string pageMarkup() {
        std::shared_ptr<const PageNode> nodes;
        std::string currentScheme;
        bool systems = true;
        LaidOutSize laidOutFor;
        std::uint64_t newScroll = 0;  // the request no page was given yet, which this one is to carry out
        {
            std::lock_guard lock(mutex);
            nodes = page;
            currentScheme = scheme;
            systems = schemeIsSystems;
            laidOutFor = size;
            if (pageScroll > scrollGiven) newScroll = pageScroll;
            scrollGiven = std::max(scrollGiven, pageScroll);
        }
        std::string out = "<!DOCTYPE html><html><head><meta charset=\"utf-8\">";
        out += Tag("meta").attr("name", "viewport").attr("content", "width=device-width,initial-scale=1").empty().str();
        // The page's icon is none, so the browser asks for no /favicon.ico.
        out += Tag("link").attr("rel", "icon").attr("href", "data:,").empty().str();
        out += Tag("title").text(options.title).str();
        out += Tag("style").html(HtmlRenderer::styleSheet()).str();
        out += Tag("style").html(kFirstBodyStyle).str();
        out += Tag("script").html(kHoldFrameMessages).str();
        out += "</head><body>";
        out += HtmlRenderer::iconSprite();
        Tag body("div");
        if (newScroll) body.attr("data-scroll-new", std::to_string(newScroll));
        // The page shows this scheme's body at once only where it is the device's or the app's own.
        if (systems) body.attr("data-system", "1");
        out += body.attr("data-size", std::to_string(laidOutFor.width) + "," + std::to_string(laidOutFor.height))
                   .attr("id", "root")
                   .cls(currentScheme)
                   .html(html(nodes->children))
                   .str();
        out += Tag("script").attr("src", "/app.js?token=" + token).str();
        return out + "</body></html>";
    }

    std::shared_ptr<WindowMediaChannel> findChannel(const std::string& name) {
        std::lock_guard lock(mutex);
        auto it = channels.find(name);
        return it == channels.end() ? nullptr : it->second;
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
        return sameToken(formValue(target.substr(question + 1), "token"), token) ? WindowHost::maximumFileBytes
                                                                                 : kMaxBody;
    }

    // A page that has shown nothing yet states its size (`size`, as its metrics event, which it
    // sent first) as its update stream opens: the stream's first update, the body the page shows
    // first, waits until the window has published its layout for that size, so no layout for
    // another size shows, not even for a frame. At most Options::firstLayoutWait (another page may
    // have told the window its own size since); not past the page's going or the host's stop.
    // The device's scheme it states (`scheme`, as its scheme event) is waited for the same way
    // where the window follows the system's: a dark device's first screen is a dark one.
    // Whether the layout for that size (and scheme) came.
    bool awaitLayoutFor(const std::optional<WindowMetrics>& stated, const std::string& statedScheme,
                        platform::HTTPExchange& exchange) {
        const LaidOutSize wanted = stated ? laidOutSize(*stated) : LaidOutSize{};
        const auto laidOutForPage = [&] {
            return (!stated || size == wanted) && (statedScheme.empty() || !schemeIsSystems || scheme == statedScheme);
        };
        const auto until = Clock::now() + options.firstLayoutWait;
        std::unique_lock lock(mutex);
        while (!laidOutForPage() && !stopping.load() && Clock::now() < until) {
            if (clientLeft(exchange.socket())) return false;
            laidOut.wait_until(lock, std::min(until, Clock::now() + kHoldSlice));
        }
        return laidOutForPage();
    }

    // Where the page asks for the pictures it may ask for before the app has them.
    std::string pictureOrigin() const {
        return std::string("http://") + kPictureHost + ":" + std::to_string(port.load());
    }
    std::string pageOrigin() const { return "http://127.0.0.1:" + std::to_string(port.load()); }
    std::string awaitedAddress(const std::string& id) const {
        return pictureOrigin() + "/await/" + id + "?token=" + token;
    }

    // The answer to a held request for an awaited picture: its bytes once the app has them, a 404
    // when it will have none. False when the page went away first or the host stops (nothing is
    // answered then). The connection stays open for the page's next picture: only pictures come
    // from this host, and a screen of them asks for a dozen one after another.
    bool answerAwaited(platform::HTTPExchange& exchange, const AwaitedPicture& picture, bool keep) {
        auto outcome = picture.outcome();
        while (outcome == AwaitedPicture::Outcome::pending) {
            if (stopping.load() || clientLeft(exchange.socket())) return false;
            outcome = picture.waitUntil(Clock::now() + kHoldSlice);
        }
        const auto shown = picture.picture();
        std::string answer =
            shown ? response(200, "OK", pictureType(shown->mimeType), shown->bytes,
                             "Cache-Control: private, max-age=31536000, immutable\r\nTiming-Allow-Origin: " +
                                 pageOrigin() + "\r\n")
                  : response(404, "Not Found", "text/plain", "");
        if (keep) answer.erase(answer.find("Connection: close\r\n"), std::strlen("Connection: close\r\n"));
        return exchange.send(answer) && keep;
    }

    // The page's frame-src: the addresses of Options::frameSources written as source expressions
    // (origin and path; "'none'" when there is none). An address no frame may show, one whose path
    // holds more than unreserved characters, "/", ":" and escapes, or one of the window's own origin
    // is left out: a frame of the window's origin could lift its own sandbox.
    std::string frameSourceList() const {
        const int own = port.load();
        std::string list;
        for (const std::string& text : options.frameSources) {
            const auto address = embeddableAddress(text);
            if (!address) continue;
            const std::string& path = address->percentEncodedPath();
            const bool plain = std::all_of(path.begin(), path.end(), [](char c) {
                return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("-._~/%:", c) != nullptr;
            });
            const auto origin = address->origin();
            if (!plain || ((origin->host == "127.0.0.1" || origin->host == "localhost") && origin->port == own))
                continue;
            list += (list.empty() ? "" : " ") + origin->serialized() + path;
        }
        return list.empty() ? "'none'" : list;
    }

    // On the server's loop thread, before the request counts: a browser's icon request, then the run
    // token. Bodies: see maximumBodyOf.
    platform::HTTPAdmission admit(const platform::HTTPRequestHead& head) const {
        if (head.malformed)
            return platform::HTTPAdmission::answerAndClose(response(400, "Bad Request", "text/plain", ""));
        // A browser asking for an icon anyway gets none, without an error on the page's console.
        if (head.path == "/favicon.ico") {
            return platform::HTTPAdmission::answerAndClose(response(204, "No Content", "image/x-icon", ""));
        }
        if (!sameToken(formValue(head.query, "token"), token)) {
            return platform::HTTPAdmission::answerAndClose(
                response(403, "Forbidden", "text/plain", "a valid token is required\n"));
        }
        return platform::HTTPAdmission::admit(maximumBodyOf(head.bytes));
    }

    // An admitted request, on a worker: answer it (or start a stream). Every answer but an awaited
    // picture's closes its connection.
    bool handle(platform::HTTPExchange& exchange, const std::weak_ptr<State>& weak) {
        const auto& head = exchange.request();
        const std::string_view method = head.method;
        const std::string_view path = head.path;
        const std::string_view query = head.query;
        const std::string_view requestBody = exchange.body();
        auto respond = [&](const std::string& bytes) {
            (void)exchange.send(bytes);
            return false;
        };
        if (method == "GET" && path == "/") {
            return respond(
                response(200, "OK", "text/html; charset=utf-8", pageMarkup(),
                         "Content-Security-Policy: default-src 'none'; script-src 'self' " + holdFrameMessagesSource() +
                             "; style-src 'unsafe-inline'; img-src 'self' data: " + pictureOrigin() +
                             "; connect-src 'self' http://127.0.0.1:* "
                             "http://localhost:*; media-src 'self' blob:; frame-src " +
                             frameSourceList() + "; base-uri 'none'; form-action 'none'; frame-ancestors 'none'\r\n"));
        }
        if (method == "GET" && path == "/app.js") {
            return respond(response(200, "OK", "text/javascript; charset=utf-8", std::string(web::pageScript)));
        }
        if (method == "GET" && path.substr(0, 5) == "/img/" && isHexDigest(path.substr(5))) {
            std::string hash(path.substr(5));
            auto picture = pictures->find(hash);
            if (!picture) return respond(response(404, "Not Found", "text/plain", ""));
            return respond(
                response(200, "OK", pictureType(picture->mimeType), picture->bytes,
                         "Cache-Control: private, max-age=31536000, immutable\r\nETag: \"" + hash + "\"\r\n"));
        }
        if (method == "GET" && path.substr(0, 7) == "/await/" && isAwaitedId(path.substr(7))) {
            auto picture = awaited->find(std::string(path.substr(7)));
            if (!picture) return respond(response(404, "Not Found", "text/plain", ""));
            return answerAwaited(exchange, *picture, clientKeepsConnection(head));
        }
        if (method == "GET" && path.substr(0, 10) == "/download/" && isHexDigest(path.substr(10))) {
            auto file = downloads->find(std::string(path.substr(10)));
            if (!file) return respond(response(404, "Not Found", "text/plain", ""));
            return respond(
                response(200, "OK", "application/octet-stream", *file, attachmentHeader(formValue(query, "name"))));
        }
        if (method == "GET" && path == "/events") {
            std::string client = formValue(query, "client");
            const auto stated = reportedSize(formValue(query, "size"));
            std::string statedScheme = formValue(query, "scheme");
            if (statedScheme != "dark" && statedScheme != "light") statedScheme.clear();
            const bool waited = stated || !statedScheme.empty();
            const bool laidOutForPage = waited && awaitLayoutFor(stated, statedScheme, exchange);
            // A host that stops while the stream waited (or before it began) opens none: the page
            // gets no head and no render, only the end of its connection. A page that went while it
            // waited has nothing to open either.
            if (stopping.load() || (waited && !laidOutForPage && clientLeft(exchange.socket()))) return false;
            auto stream = std::make_shared<UpdateStream>(weak, isClientId(client) ? client : std::string());
            // A new stream beyond the most the host keeps closes the oldest.
            exchange.stream(
                "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
                "X-Content-Type-Options: nosniff\r\nConnection: keep-alive\r\n\r\nretry: 500\n\n",
                std::move(stream), {"events", options.maxStreams, 0});
            return false;
        }
        if (method == "GET" && path == "/hls.js") {
            // The same script for the run's address (its token): cached, so a reload takes it and
            // its compiled code from the browser's caches.
            return respond(response(200, "OK", "text/javascript; charset=utf-8", std::string(web::hlsScript),
                                    "Cache-Control: private, max-age=31536000, immutable\r\n"));
        }
        if (method == "GET" && path == "/media-worklet.js") {
            return respond(response(200, "OK", "text/javascript; charset=utf-8", std::string(web::audioWorkletScript)));
        }
        if (method == "GET" && path == "/media-reader.js") {
            return respond(response(200, "OK", "text/javascript; charset=utf-8", std::string(web::mediaReaderScript)));
        }
        if (method == "GET" && path == "/picture-pick.js") {
            return respond(response(200, "OK", "text/javascript; charset=utf-8", std::string(web::picturePickScript)));
        }
        if (method == "GET" && path == "/media") {
            // The page reads its channels from "localhost" (a connection group of their own, see the
            // page script), so it may read this page origin's answers.
            const std::string pageOrigin = "Access-Control-Allow-Origin: http://127.0.0.1:" +
                                           std::to_string(port.load()) + "\r\n";
            auto channel = findChannel(formValue(query, "surface"));
            // The page opens its page-wide channels (now playing, picture in picture, ...) whether
            // or not this app serves them: one it does not serve is simply empty.
            if (!channel && formValue(query, "optional") == "1") {
                return respond(response(204, "No Content", "text/plain", "", pageOrigin));
            }
            if (!channel) return respond(response(404, "Not Found", "text/plain", "", pageOrigin));
            // The surface's earlier page gives way to this one (one stream per surface).
            exchange.stream(
                "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nCache-Control: no-store\r\n"
                "X-Content-Type-Options: nosniff\r\n" +
                    pageOrigin + "Connection: close\r\n\r\n",
                std::make_shared<MediaStream>(channel, pageOf(query), formValue(query, "optional") == "1"),
                {"media:" + channel->name(), 1, options.mediaSocketBufferBytes});
            return false;
        }
        if (method == "POST" && path == "/media-report") {
            // One report per line, in the order the page made them: the page sends a surface's next
            // reports only once this answer has come, so they reach the channel in that order.
            if (auto channel = findChannel(formValue(query, "surface"))) {
                const std::string page = pageOf(query);
                std::string_view rest = requestBody;
                while (!rest.empty()) {
                    const std::size_t end = rest.find('\n');
                    if (const std::string_view line = rest.substr(0, end); !line.empty()) channel->report(line, page);
                    if (end == std::string_view::npos) break;
                    rest.remove_prefix(end + 1);
                }
            }
            return respond(response(204, "No Content", "text/plain", ""));
        }
        if (method == "POST" && path == "/event") {
            pathMark("window: event received");
            // One event per line, in the order the page made them (events that waited together come
            // in one request), each taken once (see `taken`): the lines are judged and handed on
            // under one lock, so two requests of a page cannot interleave their events.
            std::vector<std::string_view> lines;
            std::string_view rest = requestBody;
            while (!rest.empty()) {
                const std::size_t end = rest.find('\n');
                if (const std::string_view line = rest.substr(0, end); !line.empty()) lines.push_back(line);
                if (end == std::string_view::npos) break;
                rest.remove_prefix(end + 1);
            }
            std::lock_guard order(takenLock);
            std::vector<std::pair<std::string_view, std::uint64_t>> fresh;
            for (const auto line : lines) {
                const std::string client = formValue(line, "client");
                const std::uint64_t seq = std::strtoull(formValue(line, "seq").c_str(), nullptr, 10);
                if (isClientId(client) && seq != 0) {
                    auto& last = taken[client];
                    if (seq <= last) continue;
                    last = seq;
                    takenByAge.told(client);
                }
                fresh.emplace_back(line, seq);
            }
            takenByAge.makeRoom(taken);
            for (std::size_t i = 0; i < fresh.size(); ++i) {
                const auto line = fresh[i].first;
                dispatch(formValue(line, "type"), formValue(line, "id"), formValue(line, "value"),
                         formValue(line, "client"), fresh[i].second, weak, {}, i + 1 == fresh.size(),
                         formField(line, "base"));
            }
            return respond(response(204, "No Content", "text/plain", ""));
        }
        if (method == "POST" && path == "/file") {
            // The chosen file's bytes as the body; the control, page and order in the query.
            std::string seq = formValue(query, "seq");
            // A pasted picture comes the same way, marked as one.
            dispatch(formValue(query, "kind") == "paste" ? "paste" : "file", formValue(query, "id"),
                     std::string(requestBody), formValue(query, "client"), std::strtoull(seq.c_str(), nullptr, 10),
                     weak, formValue(query, "name"));
            return respond(response(204, "No Content", "text/plain", ""));
        }
        return respond(response(404, "Not Found", "text/plain", ""));
    }

    // The next update of a stream that has taken the last one: the whole page for a new stream,
    // else the operations from the page it holds to the current one; empty when it holds the
    // current page. On the server's loop thread.
    std::string nextUpdate(StreamedPage& c) {
        std::shared_ptr<const PageNode> current;
        std::string currentScheme, currentSize, changes;
        std::uint64_t currentVersion, ack = 0;
        bool known = false;
        // Surfaces the app started while no page held them: the page gets the start with the
        // update (or on its own), and starts a surface whose element it has at once.
        std::vector<std::pair<std::string, std::pair<std::uint64_t, std::string>>> starts;
        std::vector<std::string> links;
        std::optional<std::string> copy;
        std::vector<std::pair<std::string, std::array<double, 3>>> places;
        std::optional<Banner> shownBanner;
        std::uint64_t shownQuestion = 0;
        std::string shownSettings;
        {
            std::lock_guard lock(mutex);
            shownQuestion = question;
            if (settingsShown && options.notifications) {
                const auto status = options.notifications->authorizationStatus();
                const bool allowed = status == platform::AuthorizationStatus::authorized ||
                                     status == platform::AuthorizationStatus::provisional ||
                                     status == platform::AuthorizationStatus::ephemeral;
                shownSettings = std::to_string(settingsShown) + (allowed ? ",true" : ",false");
            }
            if (auto it = opens.find(c.client); it != opens.end()) {
                links = std::move(it->second);
                opens.erase(it);
                opensByAge.forget(c.client);
            }
            if (auto it = copies.find(c.client); it != copies.end()) {
                copy = std::move(it->second);
                copies.erase(it);
                copiesByAge.forget(c.client);
            }
            shownBanner = banner;
            current = page;
            scrollGiven = std::max(scrollGiven, pageScroll);
            currentScheme = scheme;
            currentSize = std::to_string(size.width) + "," + std::to_string(size.height);
            currentVersion = version;
            if (auto it = acks.find(c.client); it != acks.end()) ack = it->second;
            if (c.page && c.version == operationsFrom && currentVersion == operationsFrom + 1) {
                changes = operations;
                known = true;
            }
            for (const auto& [name, channel] : channels) {
                if (auto held = channel->heldStart(c.starts)) starts.emplace_back(name, std::move(*held));
            }
            if (!c.page)
                for (const auto& [key, place] : scrollPlaces)
                    places.emplace_back(key, std::array{place.top, place.belowEnd, place.left});
        }
        if (c.page && currentVersion == c.version && ack == c.ack && currentScheme == c.scheme &&
            currentSize == c.size && starts.empty() && links.empty() && !copy &&
            (shownBanner ? shownBanner->number : 0) == c.banner && shownQuestion == c.question &&
            shownSettings == c.settings)
            return {};
        std::string data = "{\"version\":" + std::to_string(currentVersion) + ",\"scheme\":";
        appendJSONString(data, currentScheme);
        // The size the window's layout was made for, when the page has not been told it: a page of
        // another size shows that layout whole.
        if (!c.page || currentSize != c.size) {
            data += ",\"size\":";
            appendJSONString(data, currentSize);
        }
        data += ",\"ack\":" + std::to_string(ack);
        if (!c.page) {
            data += ",\"html\":";
            appendJSONString(data, html(current->children));
            if (!places.empty()) {
                // {key: [top, below its end, left]} of the lists the page is to stand where they were.
                data += ",\"scrolls\":{";
                for (std::size_t i = 0; i < places.size(); ++i) {
                    if (i > 0) data += ",";
                    appendJSONString(data, places[i].first);
                    const auto& [top, below, left] = places[i].second;
                    data += ":[" + jsonNumber(top) + "," + jsonNumber(below) + "," + jsonNumber(left) + "]";
                }
                data += "}";
            }
        } else {
            if (!known && c.page != current) changes = pageOperations(c.page->children, current->children);
            data += ",\"ops\":[" + changes + "]";
        }
        if (!links.empty()) {
            data += ",\"open\":[";
            for (std::size_t i = 0; i < links.size(); ++i) {
                if (i > 0) data += ",";
                appendJSONString(data, links[i]);
            }
            data += "]";
        }
        if (copy) {
            data += ",\"copy\":";
            appendJSONString(data, *copy);
        }
        // The system banner, when it is not the one the page shows: {number, app, title, subtitle,
        // body, actions: [{id, title}]}, or null once it has gone.
        if (const std::uint64_t number = shownBanner ? shownBanner->number : 0; number != c.banner) {
            data += ",\"banner\":";
            if (shownBanner) {
                data += "{\"number\":" + std::to_string(number) + ",\"app\":";
                appendJSONString(data, options.title);
                data += ",\"title\":";
                appendJSONString(data, shownBanner->title);
                data += ",\"subtitle\":";
                appendJSONString(data, shownBanner->subtitle);
                data += ",\"body\":";
                appendJSONString(data, shownBanner->body);
                data += ",\"actions\":[";
                for (std::size_t i = 0; i < shownBanner->actions.size(); ++i) {
                    data += i > 0 ? ",{\"id\":" : "{\"id\":";
                    appendJSONString(data, shownBanner->actions[i].first);
                    data += ",\"title\":";
                    appendJSONString(data, shownBanner->actions[i].second);
                    data += "}";
                }
                data += "]}";
            } else {
                data += "null";
            }
            c.banner = number;
        }
        // The system's question, when the page does not show it: {number, app}, or null once answered.
        if (shownQuestion != c.question) {
            data += ",\"permission\":";
            if (shownQuestion) {
                data += "{\"number\":" + std::to_string(shownQuestion) + ",\"app\":";
                appendJSONString(data, options.title);
                data += "}";
            } else {
                data += "null";
            }
            c.question = shownQuestion;
        }
        // The system's settings page of the app, when the page does not show it as it is:
        // {number, app, allowed}, or null once the member went back to the app.
        if (shownSettings != c.settings) {
            data += ",\"settings\":";
            if (!shownSettings.empty()) {
                const std::size_t comma = shownSettings.find(',');
                data += "{\"number\":" + shownSettings.substr(0, comma) + ",\"app\":";
                appendJSONString(data, options.title);
                data += ",\"allowed\":" + shownSettings.substr(comma + 1) + "}";
            } else {
                data += "null";
            }
            c.settings = shownSettings;
        }
        if (!starts.empty()) {
            data += ",\"starts\":{";
            for (std::size_t i = 0; i < starts.size(); ++i) {
                if (i > 0) data += ",";
                appendJSONString(data, starts[i].first);
                data += ":";
                appendJSONString(data, starts[i].second.second);
                c.starts = std::max(c.starts, starts[i].second.first);
            }
            data += "}";
        }
        data += "}";
        c.page = std::move(current);
        c.scheme = currentScheme;
        c.size = std::move(currentSize);
        c.version = currentVersion;
        c.ack = ack;
        return "id: " + std::to_string(currentVersion) + "\nevent: render\ndata: " + data + "\n\n";
    }

    // An open page's update stream: what the page holds, fed on the server's loop thread.
    class UpdateStream final : public platform::HTTPStreamSource {
    public:
        UpdateStream(std::weak_ptr<State> state, std::string client) : state_(std::move(state)) {
            page_.client = std::move(client);
        }
        void started() override { tell(&State::streamOpened); }
        void closed() override { tell(&State::streamEnded); }
        std::string pull() override {
            auto state = state_.lock();
            std::string update = state ? state->nextUpdate(page_) : std::string();
            if (!update.empty() && pathMarking()) {
                pathMark("window: update sent");
                if (update.find("data-surface") != std::string::npos) pathMark("window: surface update sent");
            }
            return update;
        }

    private:
        // Tells the window's executor of the stream's start or end, in the order they happen.
        void tell(void (State::*what)(const std::string&)) {
            auto state = state_.lock();
            if (!state || page_.client.empty()) return;
            state->executor->enqueue(Job([weak = state_, client = page_.client, what] {
                if (auto self = weak.lock(); self && !self->stopping) ((*self).*what)(client);
            }));
        }
        std::weak_ptr<State> state_;
        StreamedPage page_;
    };

    // A surface's decoded-media stream: the channel's messages as the page takes them.
    class MediaStream final : public platform::HTTPStreamSource {
    public:
        MediaStream(std::shared_ptr<WindowMediaChannel> channel, std::string page, bool pageWide)
            : channel_(std::move(channel)), page_(std::move(page)), pageWide_(pageWide) {}
        void started() override {
            pathMark("window: surface channel opened");
            attachment_ = channel_->attach(page_);
        }
        std::string pull() override { return channel_->take(256 * 1024); }
        void closed() override {
            channel_->detach(attachment_);
            // A page-wide channel (now playing, game sounds, ...) its page left with no other page
            // holding it: another open page that gave it up to this one takes it back at once (a
            // window left open after the other closed), not only at the person's next press there.
            if (pageWide_) channel_->holdStart("{\"type\":\"again\"}");
        }

    private:
        std::shared_ptr<WindowMediaChannel> channel_;
        const std::string page_;
        const bool pageWide_;
        std::uint64_t attachment_ = 0;
    };
};

WindowHost::WindowHost(Window& window, Options options) : window_(window), state_(std::make_shared<State>()) {
    state_->window = &window;
    state_->weakSelf = state_;
    state_->executor = &window.executor();
    state_->options = std::move(options);
    state_->token = randomToken();
    state_->pictures = std::make_unique<PictureStore>(state_->options.imageCacheBytes);
    state_->awaited = std::make_unique<AwaitedStore>();
    state_->downloads = std::make_unique<DownloadStore>(state_->options.imageCacheBytes);
}

WindowHost::~WindowHost() { stop(); }

void WindowHost::start() {
    const auto& options = state_->options;
    platform::LoopbackHTTPServer::Options serving;
    serving.name = "varnu-window";
    serving.port = options.port;
    serving.limits.requestTimeout = options.requestDeadline;
    serving.limits.sendTimeout = options.requestDeadline;
    serving.limits.maximumHeadBytes = kMaxHeader;
    serving.limits.maximumConnections = kMaxRequestsAtOnce;
    serving.limits.maximumPendingConnections = options.maxPendingConnections;
    // Update streams are capped by their group; media streams one per surface.
    serving.limits.maximumStreams = options.maxStreams + kMaxMediaStreams;
    serving.headTooLargeAnswer = response(431, "Request Header Fields Too Large", "text/plain", "");
    serving.bodyTooLargeAnswer = response(413, "Payload Too Large", "text/plain", "");
    serving.unsupportedBodyAnswer = response(400, "Bad Request", "text/plain", "");
    serving.badRequestAnswer = response(400, "Bad Request", "text/plain", "");
    serving.refusalAnswer = response(503, "Service Unavailable", "text/plain", "", "Retry-After: 1\r\n");
    std::weak_ptr<State> weak = state_;
    serving.admit = [weak](const platform::HTTPRequestHead& head) {
        auto state = weak.lock();
        return state ? state->admit(head) : platform::HTTPAdmission::close();
    };
    serving.handle = [weak](platform::HTTPExchange& exchange) {
        auto state = weak.lock();
        return state && state->handle(exchange, weak);
    };
    auto server = std::make_unique<platform::LoopbackHTTPServer>(std::move(serving));
    // Cleared before the server takes its first request, so none of its requests sees the last stop.
    state_->stopping = false;
    server->start();  // throws std::system_error when the port is taken
    state_->port = server->port();
    {
        std::lock_guard guard(state_->wakeLock);
        state_->server = std::move(server);
    }
    window_.setRenderObserver([weak] {
        if (auto s = weak.lock()) s->snapshot();
    });
    // While it serves, the host is where the window's links open (nothing else opens them here).
    window_.setOpenURLHandler([weak](const std::string& url) {
        if (auto s = weak.lock()) s->opened(url);
    });
    // And where the app's copies go to the person's clipboard: a press's action copies on the
    // window's executor; a copy made elsewhere is taken there.
    state_->pasteboardObservation = platform::Pasteboard::general().observe([weak](const std::string& text) {
        auto s = weak.lock();
        if (!s || s->stopping) return;
        if (platform::Executor::current() == s->executor) {
            s->copied(text);
            return;
        }
        s->executor->enqueue(Job([weak, text] {
            if (auto self = weak.lock(); self && !self->stopping) self->copied(text);
        }));
    });
    // And what the system shows of the app's notifications: a banner for each the delegate presents
    // with one, and the last one delivered while the app was away, for when it comes back.
    if (auto* center = options.notifications) {
        auto onExecutor = [weak](std::function<void(State&)> job) {
            auto s = weak.lock();
            if (!s || s->stopping) return;
            s->executor->enqueue(Job([weak, job = std::move(job)] {
                if (auto self = weak.lock(); self && !self->stopping) job(*self);
            }));
        };
        auto asked = [weak](std::uint64_t question) {
            auto s = weak.lock();
            if (!s || s->stopping) return;
            {
                std::lock_guard lock(s->mutex);
                s->question = question;
            }
            s->wake();
        };
        state_->notificationObservation = center->observe(
            {.delivered =
                 [onExecutor](const platform::UserNotification& notification, bool inForeground) {
                     if (inForeground) return;
                     onExecutor([notification](State& s) { s.deliveredAway = notification; });
                 },
             .presented =
                 [onExecutor](const platform::UserNotification& notification,
                              platform::NotificationPresentationOptions presentation) {
                     if (!presentation.contains(platform::NotificationPresentationOptions::banner())) return;
                     onExecutor([notification](State& s) { s.showBanner(notification); });
                 },
             .asked = asked});
        asked(center->authorizationQuestion());  // a question the app asked before the host started
    }
    if (window_.renderCount() > 0) state_->snapshot();
}

void WindowHost::stop() {
    std::unique_ptr<platform::LoopbackHTTPServer> server;
    {
        std::lock_guard guard(state_->wakeLock);
        server = std::move(state_->server);
    }
    if (!server) return;
    state_->stopping = true;
    {
        std::lock_guard lock(state_->mutex);  // a waiting stream sees the stop
    }
    state_->laidOut.notify_all();
    server.reset();  // every connection ends; the loop and the workers are waited for
    state_->pasteboardObservation.cancel();
    state_->notificationObservation.cancel();
    state_->cancelBannerTimer();
    window_.setRenderObserver({});
    window_.setOpenURLHandler({});
}

std::uint16_t WindowHost::port() const { return state_->port; }
const std::string& WindowHost::token() const { return state_->token; }
std::string WindowHost::url() const {
    return "http://127.0.0.1:" + std::to_string(state_->port.load()) + "/?token=" + state_->token;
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
