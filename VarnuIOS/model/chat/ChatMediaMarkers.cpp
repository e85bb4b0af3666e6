// Media markers: reading a message text into a ChatMediaReference, the GIF address rule, and the
// catalogue item's marker and recent-list rules.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <mutex>
#include <stdexcept>

#include "Platform/Foundation/Text.h"
#include "VarnuIOS/model/chat/ChatMediaReference.h"
#include "VarnuIOS/model/chat/ChatRemoteSticker.h"
#include "VarnuIOS/model/portal/PortalJSONReaders.h"

namespace varnu {

namespace {

constexpr std::string_view stickerPrefix = "[贴纸:bqb-";
// The longer prefix above decides whether a text is a sticker; this shorter one is what gets cut
// off, so that "bqb-" stays in the id: "[贴纸:bqb-0123456789abcdef]" gives "bqb-0123456789abcdef".
constexpr std::string_view stickerIdPrefix = "[贴纸:";
constexpr std::string_view imagePrefix = "[图片:";
constexpr std::string_view emojiPathPrefix = "/s/e/notoemoji/latest/";
constexpr std::string_view rawPathPrefix = "/googlefonts/noto-emoji/";

// The mutex guards both strings. "raw" starts empty, so linked GIFs are refused until setGIFHosts
// names a host for them.
struct GIFHosts {
    std::mutex mutex;
    std::string emoji = "fonts.gstatic.com";
    std::string raw;
};

// A function-local static is built on first use, and C++ guards that first use against races, so
// static initialisation elsewhere may already call this.
GIFHosts& gifHosts() {
    static GIFHosts hosts;
    return hosts;
}

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }
bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

// Returns a copy made under the lock; a reference would let a caller read the string while
// setGIFHosts replaces it.
std::string ChatMediaReference::emojiGIFHost() {
    std::lock_guard lock(gifHosts().mutex);
    return gifHosts().emoji;
}

std::string ChatMediaReference::rawGIFHost() {
    std::lock_guard lock(gifHosts().mutex);
    return gifHosts().raw;
}

void ChatMediaReference::setGIFHosts(std::string emojiHost, std::string rawHost) {
    std::lock_guard lock(gifHosts().mutex);
    gifHosts().emoji = std::move(emojiHost);
    gifHosts().raw = std::move(rawHost);
}

bool ChatMediaReference::isLowercaseHex(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

namespace {

// A path that says where it leads as written: no "." or ".." segment (the loader drops them, so
// "/googlefonts/noto-emoji/../../x" is fetched as "/x"), and no escaped dot, slash or backslash that
// a server may read as one.
bool isPlainPath(std::string_view path) {
    // "<=" lets the last segment be tested too, even an empty one: "/a/.." is read as "", "a" and
    // "..", and the third refuses it. Otherwise start ends up past the size, which stops the loop.
    for (std::size_t start = 0; start <= path.size();) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string_view segment = path.substr(start, end - start);
        if (segment == "." || segment == "..") return false;
        start = end + 1;
    }
    if (path.find('\\') != std::string_view::npos) return false;
    for (std::size_t at = path.find('%'); at != std::string_view::npos; at = path.find('%', at + 1)) {
        // Refuses an escape cut short by the end of the path, and keeps the two reads below inside
        // it.
        if (at + 2 >= path.size()) return false;
        const char hi = path[at + 1];
        // Hex letters may come in either case, so "%2F" and "%2f" must both match. tolower is
        // undefined for negative values, hence the cast to unsigned char.
        const char lo = static_cast<char>(std::tolower(static_cast<unsigned char>(path[at + 2])));
        if ((hi == '2' && (lo == 'e' || lo == 'f')) || (hi == '5' && lo == 'c')) return false;
    }
    return true;
}

}  // namespace

bool ChatMediaReference::isAllowedGIFURL(const platform::URL& url) {
    if (url.scheme() != std::optional<std::string>("https")) return false;
    if (url.user() || url.password() || url.port() || url.query() || url.fragment()) return false;
    // The escaped path is tested because, once decoded, "%2f" can't be told from a real slash.
    if (!isPlainPath(url.percentEncodedPath())) return false;
    const auto host = url.host();
    if (!host || host->empty()) return false;
    const std::string emoji = emojiGIFHost();
    const std::string raw = rawGIFHost();
    // Any plain path passes on the emoji host here; parse() narrows it to one file shape
    // afterwards.
    if (!emoji.empty() && *host == emoji) return true;
    return !raw.empty() && *host == raw && startsWith(url.path(), rawPathPrefix);
}

// A text with a sticker's or an image's prefix and closing bracket is settled in that branch: a
// wrong length or digit gives none and the later forms are not tried.
std::optional<ChatMediaReference> ChatMediaReference::parse(std::string_view text) {
    // Sticker.
    if (startsWith(text, stickerPrefix) && endsWith(text, "]")) {
        std::string_view id = text.substr(stickerIdPrefix.size(), text.size() - stickerIdPrefix.size() - 1);
        // Stays in range because the matched prefix holds "bqb-" and the bracket comes after it.
        // "[贴纸:bqb-]" leaves no digits and fails the length test.
        std::string_view digits = id.substr(4);  // after "bqb-"
        if (digits.size() != 16 || !isLowercaseHex(digits)) return std::nullopt;
        return ChatMediaReference{std::string(id), std::nullopt};
    }
    // Uploaded image.
    if (startsWith(text, imagePrefix) && endsWith(text, "]")) {
        std::string_view id = text.substr(imagePrefix.size(), text.size() - imagePrefix.size() - 1);
        if (id.size() != 32 || !isLowercaseHex(id)) return std::nullopt;
        return ChatMediaReference{std::string(id), std::nullopt};
    }
    // GIF: exactly one line feed, none at the end.
    const auto feed = text.find('\n');
    if (feed == std::string_view::npos || text.find('\n', feed + 1) != std::string_view::npos) return std::nullopt;
    const std::string_view header = text.substr(0, feed);
    const std::string_view address = text.substr(feed + 1);
    if (header != "[GIF]" && header != "[贴纸]") return std::nullopt;
    if (address.empty()) return std::nullopt;
    auto url = platform::URL::parse(address);
    if (!url || !isAllowedGIFURL(*url)) return std::nullopt;
    if (url->host() == emojiGIFHost()) {
        const std::string path = url->path();
        if (!startsWith(path, emojiPathPrefix) || !endsWith(path, "/512.gif")) return std::nullopt;
        std::string_view code = std::string_view(path).substr(emojiPathPrefix.size());
        code = code.substr(0, code.size() - std::string_view("/512.gif").size());
        // In ".../latest/512.gif" one slash satisfies both tests above. The subtraction then
        // wraps, substr clamps it, and the code stays "512.gif", which the hex test refuses.
        if (code.size() < 4 || code.size() > 8 || !isLowercaseHex(code)) return std::nullopt;
        if (path != std::string(emojiPathPrefix) + std::string(code) + "/512.gif") return std::nullopt;
        return ChatMediaReference{"gif-" + std::string(code), std::nullopt};
    }
    return ChatMediaReference{std::nullopt, std::move(*url)};
}

// ---- catalogue items -------------------------------------------------------------------------------

namespace {

// An empty string passes; a missing key, null or another type throws.
std::string requiredText(const platform::JSON& object, const char* key) {
    const platform::JSON* value = jsonValue(object, key);
    if (!value || !value->is_string()) throw std::invalid_argument(std::string("sticker: ") + key + " is missing");
    return value->get<std::string>();
}

// Null counts as missing, but a value of another type is an error and not read as none.
std::optional<std::string> optionalText(const platform::JSON& object, const char* key) {
    const platform::JSON* value = jsonValue(object, key);
    if (!value || value->is_null()) return std::nullopt;
    if (!value->is_string()) throw std::invalid_argument(std::string("sticker: ") + key + " is no text");
    return value->get<std::string>();
}

}  // namespace

ChatRemoteSticker ChatRemoteSticker::decoded(const platform::JSON& object) {
    if (!object.is_object()) throw std::invalid_argument("sticker: not an object");
    ChatRemoteSticker item;
    item.id = requiredText(object, "id");
    item.type = requiredText(object, "type");
    item.label = requiredText(object, "label");
    item.url = requiredText(object, "url");
    item.attribution = requiredText(object, "attribution");
    item.hostedUrl = optionalText(object, "hostedUrl");
    item.sourceUrl = optionalText(object, "sourceUrl");
    return item;
}

platform::JSON ChatRemoteSticker::encoded() const {
    platform::JSON object = {{"id", id}, {"type", type}, {"label", label}, {"url", url}, {"attribution", attribution}};
    if (hostedUrl) object["hostedUrl"] = *hostedUrl;
    if (sourceUrl) object["sourceUrl"] = *sourceUrl;
    return object;
}

// The built text is read back through parse(), so what is returned will be recognised as a marker.
// A GIF on a refused host, or a sticker id without its "bqb-" and 16 hex digits, gives none.
std::optional<std::string> ChatRemoteSticker::messageText() const {
    std::string text;
    if (type == "sticker") text = "[贴纸:" + id + "]";
    else if (type == "gif") text = "[GIF]\n" + url;
    else return std::nullopt;
    if (!ChatMediaReference::parse(text)) return std::nullopt;
    return text;
}

// Newest first: adding "b" to a, b, c gives b, a, c. The limit counts the new entry, so a list of
// 160 others loses its last one.
std::vector<std::string> ChatRemoteSticker::recents(const std::string& adding, const std::vector<std::string>& current) {
    constexpr std::size_t limit = 160;
    std::vector<std::string> result{adding};
    for (const auto& entry : current) {
        if (result.size() == limit) break;
        if (entry != adding) result.push_back(entry);
    }
    return result;
}

std::size_t ChatRemoteSticker::recentCount(std::size_t total, double width) {
    // Negative widths are caught here because converting a negative double to an unsigned integer
    // below would be undefined.
    const double steps = width < 0 ? 0 : std::floor(width / 80);
    // Four entries for each full 80 of width, and at least one such step: a width of 390 gives 4
    // steps and 16 entries, a width of 60 gives 4 entries.
    const std::size_t perRow = std::max<std::size_t>(static_cast<std::size_t>(steps), 1) * 4;
    return std::min(total, perRow);
}

}  // namespace varnu
