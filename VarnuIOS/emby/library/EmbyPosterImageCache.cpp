// The poster cache: decoded images in a bounded memory store, downloaded bytes in a bounded folder.
#include "VarnuIOS/emby/library/EmbyPosterImageCache.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <list>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>

#include "Platform/Concurrency/Blocking.h"
#include "Platform/Concurrency/SystemClock.h"
#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/Concurrency/ThreadPool.h"
#include "Platform/Foundation/AtomicFile.h"
#include "Platform/Foundation/ByteCursor.h"
#include "Platform/Foundation/FileLocations.h"
#include "Platform/Foundation/URL.h"
#include "Platform/Network/URLRequest.h"
#include "VarnuIOS/model/emby/EmbyStableCacheKey.h"

namespace varnu {

using platform::Task;

namespace {

struct GObjectRelease {
    void operator()(void* object) const {
        if (object) g_object_unref(object);
    }
};
using LoaderHandle = std::unique_ptr<GdkPixbufLoader, GObjectRelease>;
using PixbufHandle = std::unique_ptr<GdkPixbuf, GObjectRelease>;

// The file's type when a browser shows it as it is: JPEG, PNG or WebP, told by their signatures.
const char* shownAsReceived(const platform::Data& bytes) {
    auto starts = [&](std::string_view magic, std::size_t at = 0) {
        return bytes.size() >= at + magic.size() &&
               std::equal(magic.begin(), magic.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
                          [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
    };
    if (starts("\xFF\xD8\xFF")) return "image/jpeg";
    if (starts("\x89PNG\r\n\x1A\n")) return "image/png";
    if (starts("RIFF") && starts("WEBP", 8)) return "image/webp";
    return nullptr;
}

// Loads the module of a gdk-pixbuf format: a pixel written and read back in it. False when it is
// missing.
bool loadFormat(GdkPixbuf* pixel, const char* format) {
    gchar* buffer = nullptr;
    gsize size = 0;
    GError* error = nullptr;
    const bool saved = gdk_pixbuf_save_to_buffer(pixel, &buffer, &size, format, &error, nullptr);
    if (error) g_clear_error(&error);
    LoaderHandle loader(gdk_pixbuf_loader_new());
    const bool read = saved &&
                      gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(buffer), size, &error) &&
                      gdk_pixbuf_loader_close(loader.get(), &error);
    if (error) g_clear_error(&error);
    g_free(buffer);
    return read;
}

// Loads gdk-pixbuf's JPEG and PNG modules. False when either is missing.
bool loadCommonFormats() {
    PixbufHandle pixel(gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 1, 1));
    if (!pixel) return false;
    gdk_pixbuf_fill(pixel.get(), 0x808080ff);
    return loadFormat(pixel.get(), "jpeg") && loadFormat(pixel.get(), "png");
}

// What the loader's size signal decided.
struct DecodeBounds {
    bool scaled = false;
    bool refused = false;
};

void boundSize(GdkPixbufLoader* loader, int width, int height, gpointer data) {
    auto& bounds = *static_cast<DecodeBounds*>(data);
    if (width <= 0 || height <= 0) return;
    if (static_cast<std::int64_t>(width) * height > EmbyPosterImageCache::maxDecodedPixels) {
        // A size of nothing makes every loader stop before it allocates the picture.
        bounds.refused = true;
        gdk_pixbuf_loader_set_size(loader, 0, 0);
        return;
    }
    const int longer = std::max(width, height);
    if (longer <= EmbyPosterImageCache::maxPixelSize) return;
    bounds.scaled = true;
    const double scale = static_cast<double>(EmbyPosterImageCache::maxPixelSize) / longer;
    gdk_pixbuf_loader_set_size(loader, std::max(1, static_cast<int>(width * scale)),
                               std::max(1, static_cast<int>(height * scale)));
}

// A GIF up to the end of its first picture, the one a poster shows, then its trailer: the frames
// after it are never decoded. The bytes as they are when they are no GIF or end before that
// picture does (the decoder then meets their end itself).
std::span<const std::uint8_t> firstGIFPicture(std::span<const std::uint8_t> bytes, std::string& cut) {
    platform::ByteCursor file(bytes, "GIF");
    if (!file.peekEquals("GIF87a") && !file.peekEquals("GIF89a")) return bytes;
    const auto colourTable = [](std::uint8_t flags) { return (flags & 0x80) ? 3u << ((flags & 0x07) + 1) : 0u; };
    const auto skipSubBlocks = [](platform::ByteCursor& in) {
        for (std::uint8_t length = in.u8(); length != 0; length = in.u8()) in.skip(length);
    };
    try {
        file.skip(10);
        file.skip(colourTable(file.u8()) + 2);  // the screen's flags, background and aspect, its colours
        for (;;) {
            const std::uint8_t introducer = file.u8();
            if (introducer == 0x21) {  // an extension: its label, then its sub-blocks
                file.skip(1);
                skipSubBlocks(file);
            } else if (introducer == 0x2C) {  // a picture: its descriptor, colours and LZW data
                file.skip(8);
                file.skip(colourTable(file.u8()) + 1);
                skipSubBlocks(file);
                break;
            } else {
                return bytes;  // the trailer or damage before any picture
            }
        }
    } catch (const platform::ByteCursorError&) {
        return bytes;
    }
    if (file.atEnd() || (file.remaining() == 1 && file.unread()[0] == 0x3B)) return bytes;
    cut.assign(reinterpret_cast<const char*>(bytes.data()), file.position());
    cut += '\x3B';
    return {reinterpret_cast<const std::uint8_t*>(cut.data()), cut.size()};
}

// The loader is fed this much at a time, and given up once the decode has taken longer than
// `decodeTimeLimit`: a poster is not worth more.
constexpr std::size_t decodeFeedBytes = 256 * 1024;
constexpr auto decodeTimeLimit = std::chrono::seconds(2);

std::chrono::system_clock::time_point fileTimeToSystem(std::filesystem::file_time_type time) {
    return std::chrono::time_point_cast<std::chrono::system_clock::duration>(std::chrono::file_clock::to_sys(time));
}

// A file the disk bound counts: not hidden, its size and date readable. Any other file is left
// alone, never deleted.
struct PosterFile {
    std::filesystem::path path;
    std::int64_t size;
    std::filesystem::file_time_type date;
};

// The folder's counted files; none when the folder cannot be listed.
std::optional<std::vector<PosterFile>> listPosterFolder(const std::filesystem::path& directory) {
    std::vector<PosterFile> files;
    std::error_code error;
    std::filesystem::directory_iterator it(directory, error);
    for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name.front() == '.') continue;
        std::error_code sizeError, dateError;
        const auto size = it->file_size(sizeError);
        const auto date = it->last_write_time(dateError);
        if (sizeError || dateError) continue;
        files.push_back(PosterFile{it->path(), static_cast<std::int64_t>(size), date});
    }
    if (error) return std::nullopt;
    return files;
}

// What one file adds to the folder's total, as a listing would count it.
std::int64_t countedSize(const std::filesystem::path& file) {
    std::error_code sizeError, dateError;
    const auto size = std::filesystem::file_size(file, sizeError);
    (void)std::filesystem::last_write_time(file, dateError);
    return sizeError || dateError ? 0 : static_cast<std::int64_t>(size);
}

std::optional<std::filesystem::file_time_type> folderDate(const std::filesystem::path& directory) {
    std::error_code error;
    const auto date = std::filesystem::last_write_time(directory, error);
    if (error) return std::nullopt;
    return date;
}

// The folder is listed again after this many writes even when its date shows no other writer:
// a write by another process within the same tick of the file system's clock as one of ours
// leaves the date as ours left it.
constexpr std::size_t writesBetweenScans = 64;

}  // namespace

struct EmbyPosterImageCache::State {
    std::filesystem::path directory;
    Limits limits;
    platform::Clock* clock;
    std::shared_ptr<EmbyPosterNetwork> network;

    // The memory store: least recently used at the back.
    mutable std::mutex lock;
    std::list<std::pair<std::string, std::shared_ptr<const PosterImage>>> order;
    std::unordered_map<std::string, decltype(order)::iterator> index;
    std::size_t cost = 0;

    // The disk's accounting. Listing and stating the whole folder after every download cost more
    // than the downloads, so the total is learnt by one listing and then kept by this cache's own
    // writes and deletions, which this lock serialises. Every change to the folder changes its
    // date (a write is a rename), so a date other than the one this cache last left tells of
    // another writer: the folder is listed again then, and whenever a listing or a date fails.
    // The folder is listed to choose what to delete only when the total is above the limit.
    mutable std::mutex diskLock;
    bool diskKnown = false;
    std::int64_t diskTotal = 0;
    std::optional<std::filesystem::file_time_type> diskDate;
    std::size_t writesSinceScan = 0;
    std::size_t diskScans = 0;

    // Writes the file and keeps the total (the caller holds diskLock).
    void writeLocked(const std::filesystem::path& file, const platform::Data& bytes) {
        if (diskKnown && folderDate(directory) != diskDate) diskKnown = false;
        const std::int64_t replaced = countedSize(file);
        try {
            platform::writeFileAtomically(file, bytes);
        } catch (...) {
            diskKnown = false;  // a temporary file may have come and gone
            return;
        }
        ++writesSinceScan;
        diskTotal += static_cast<std::int64_t>(bytes.size()) - replaced;
        diskDate = folderDate(directory);
        if (!diskDate) diskKnown = false;
    }
    // The folder's counted files, and the total and date learnt from them (the caller holds
    // diskLock); none when the folder cannot be listed.
    std::optional<std::vector<PosterFile>> scanLocked() {
        const auto before = folderDate(directory);
        ++diskScans;
        auto files = listPosterFolder(directory);
        if (!files) {
            diskKnown = false;
            return std::nullopt;
        }
        diskTotal = 0;
        for (const auto& file : *files) diskTotal += file.size;
        diskDate = before;
        diskKnown = before.has_value();
        writesSinceScan = 0;
        return files;
    }
    // Deletes the oldest files while the folder holds more than the limit (the caller holds
    // diskLock).
    void trimLocked() {
        std::optional<std::vector<PosterFile>> files;
        if (!diskKnown || writesSinceScan >= writesBetweenScans || folderDate(directory) != diskDate) {
            files = scanLocked();
            if (!files) return;
        }
        if (diskTotal <= limits.maxDiskBytes) return;
        if (!files) {
            files = scanLocked();
            if (!files || diskTotal <= limits.maxDiskBytes) return;
        }
        std::sort(files->begin(), files->end(),
                  [](const PosterFile& a, const PosterFile& b) { return a.date < b.date; });
        for (const auto& file : *files) {
            if (diskTotal <= limits.maxDiskBytes) break;
            std::error_code removeError;
            if (std::filesystem::remove(file.path, removeError) && !removeError) diskTotal -= file.size;
        }
        diskDate = folderDate(directory);
        diskKnown = diskKnown && diskDate.has_value();
    }

    std::shared_ptr<const PosterImage> lookup(const std::string& key) {
        std::lock_guard guard(lock);
        auto found = index.find(key);
        if (found == index.end()) return nullptr;
        order.splice(order.begin(), order, found->second);
        return found->second->second;
    }
    void store(const std::string& key, std::shared_ptr<const PosterImage> image) {
        std::lock_guard guard(lock);
        if (auto found = index.find(key); found != index.end()) {
            cost -= found->second->second->cost();
            order.erase(found->second);
            index.erase(found);
        }
        if (image->cost() > limits.memoryCost) return;
        cost += image->cost();
        order.emplace_front(key, std::move(image));
        index[key] = order.begin();
        while (order.size() > limits.memoryCount || cost > limits.memoryCost) {
            cost -= order.back().second->cost();
            index.erase(order.back().first);
            order.pop_back();
        }
    }
    // Whether a file dated `modified` is stale now.
    bool stale(std::chrono::system_clock::time_point modified) const {
        return clock->now() - modified >= limits.staleInterval;
    }
    std::optional<std::chrono::system_clock::time_point> modified(const std::filesystem::path& file) const {
        std::error_code error;
        auto time = std::filesystem::last_write_time(file, error);
        if (error) return std::nullopt;
        return fileTimeToSystem(time);
    }
};

EmbyPosterImageCache::EmbyPosterImageCache(std::optional<std::filesystem::path> directory, Limits limits,
                                           platform::Clock* clock, std::shared_ptr<EmbyPosterNetwork> network)
    : state_(std::make_shared<State>()) {
    state_->directory = directory ? *directory : platform::FileLocations::cachesDirectory() / "Varnu" / "emby-posters";
    state_->limits = limits;
    state_->clock = clock ? clock : &platform::systemClock();
    state_->network = network ? std::move(network) : EmbyPosterNetwork::shared();
    try {
        platform::FileLocations::createPrivateDirectory(state_->directory);
    } catch (...) {
    }
}

EmbyPosterImageCache::~EmbyPosterImageCache() = default;

EmbyPosterImageCache& EmbyPosterImageCache::shared() {
    static EmbyPosterImageCache cache;
    return cache;
}

const std::filesystem::path& EmbyPosterImageCache::directory() const { return state_->directory; }

std::filesystem::path EmbyPosterImageCache::fileURL(const platform::URL& url) const {
    return state_->directory / (embyStableCacheKey(url) + ".image");
}

std::shared_ptr<const PosterImage> EmbyPosterImageCache::memoryImage(const platform::URL& url) const {
    return state_->lookup(embyStableCacheKey(url));
}

std::size_t EmbyPosterImageCache::memoryCount() const {
    std::lock_guard guard(state_->lock);
    return state_->order.size();
}

std::size_t EmbyPosterImageCache::memoryCost() const {
    std::lock_guard guard(state_->lock);
    return state_->cost;
}

namespace {

std::shared_ptr<const PosterImage> decodeBounded(const platform::Data& bytes) {
    // gdk-pixbuf loads and caches a format's module the first time it meets the format, under
    // glib's own locks, which the thread checkers do not see. The JPEG and PNG modules (what the
    // servers send nearly always) are loaded once, before the first decode; their decodes then run
    // side by side (a screen of posters decodes on every core). Any other format decodes one at a
    // time.
    static std::mutex decoding;
    static const bool warmed = [] {
        std::lock_guard guard(decoding);
        return loadCommonFormats();
    }();
    const char* kind = shownAsReceived(bytes);
    const bool alone = !warmed || !kind || std::string_view(kind) == "image/webp";
    std::unique_lock guard(decoding, std::defer_lock);
    if (alone) guard.lock();
    std::string cut;
    const auto fed = firstGIFPicture(std::span<const std::uint8_t>(bytes.data(), bytes.size()), cut);
    LoaderHandle loader(gdk_pixbuf_loader_new());
    DecodeBounds bounds;
    g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(boundSize), &bounds);
    GError* error = nullptr;
    const auto deadline = std::chrono::steady_clock::now() + decodeTimeLimit;
    bool written = true;
    for (std::size_t at = 0; written && at < fed.size(); at += decodeFeedBytes) {
        const std::size_t size = std::min(decodeFeedBytes, fed.size() - at);
        written = gdk_pixbuf_loader_write(loader.get(), fed.data() + at, size, &error) && !bounds.refused &&
                  std::chrono::steady_clock::now() < deadline;
        if (error) g_clear_error(&error);
    }
    const bool closed = gdk_pixbuf_loader_close(loader.get(), &error);
    if (error) g_clear_error(&error);
    if (!written || !closed || bounds.refused) return nullptr;
    GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader.get());
    if (!decoded) return nullptr;
    const gchar* orientation = gdk_pixbuf_get_option(decoded, "orientation");
    const bool upright = !orientation || std::string_view(orientation) == "1";
    PixbufHandle oriented(gdk_pixbuf_apply_embedded_orientation(decoded));
    if (!oriented) return nullptr;
    PixbufHandle rgba(gdk_pixbuf_add_alpha(oriented.get(), FALSE, 0, 0, 0));
    if (!rgba) return nullptr;
    auto image = std::make_shared<PosterImage>();
    image->width = gdk_pixbuf_get_width(rgba.get());
    image->height = gdk_pixbuf_get_height(rgba.get());
    image->bytesPerRow = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(rgba.get()));
    const guint8* pixels = gdk_pixbuf_read_pixels(rgba.get());
    image->pixels.assign(pixels, pixels + gdk_pixbuf_get_byte_length(rgba.get()));
    if (upright && !bounds.scaled) {
        if (const char* mime = shownAsReceived(bytes)) {
            image->encodedMimeType = mime;
            image->encoded.assign(bytes.begin(), bytes.end());
        }
    }
    return image;
}

// A body is decoded twice on its way in: the poster network checks that it is an image, then the
// cache decodes it to keep it. The latest decodes of files kept as received are held (16 MiB of
// pixels at most), so the second decode of the same bytes is a lookup.
class RecentDecodes {
public:
    std::shared_ptr<const PosterImage> find(const platform::Data& bytes, std::size_t hash) {
        std::lock_guard guard(lock_);
        for (const auto& entry : entries_) {
            if (entry.hash == hash && entry.image->encoded.size() == bytes.size() &&
                std::equal(bytes.begin(), bytes.end(), entry.image->encoded.begin(),
                           [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); }))
                return entry.image;
        }
        return nullptr;
    }
    void keep(std::size_t hash, std::shared_ptr<const PosterImage> image) {
        if (image->encoded.empty() || image->cost() > limit) return;
        std::lock_guard guard(lock_);
        cost_ += image->cost();
        entries_.push_front(Entry{hash, std::move(image)});
        while (cost_ > limit) {
            cost_ -= entries_.back().image->cost();
            entries_.pop_back();
        }
    }

private:
    static constexpr std::size_t limit = 16u << 20;
    struct Entry {
        std::size_t hash;
        std::shared_ptr<const PosterImage> image;
    };
    std::mutex lock_;
    std::list<Entry> entries_;
    std::size_t cost_ = 0;
};

}  // namespace

std::shared_ptr<const PosterImage> EmbyPosterImageCache::thumbnail(const platform::Data& bytes) {
    if (bytes.empty()) return nullptr;
    // Never destroyed: a decode on the blocking pool's threads may still run while the process
    // exits, and would read the list as its static destructor freed it.
    static RecentDecodes& recent = *new RecentDecodes;
    const std::size_t hash = std::hash<std::string_view>()(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (auto held = recent.find(bytes, hash)) return held;
    auto image = decodeBounded(bytes);
    if (image) recent.keep(hash, image);
    return image;
}

std::optional<platform::Data> EmbyPosterImageCache::jpegData(const PosterImage& image, int quality) {
    if (image.width <= 0 || image.height <= 0 || image.bytesPerRow < static_cast<std::size_t>(image.width) * 4 ||
        image.pixels.size() < image.bytesPerRow * static_cast<std::size_t>(image.height))
        return std::nullopt;
    // RGB rows for the JPEG writer (it has no alpha channel).
    PixbufHandle rgb(gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, image.width, image.height));
    if (!rgb) return std::nullopt;
    guint8* rows = gdk_pixbuf_get_pixels(rgb.get());
    const auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(rgb.get()));
    for (int y = 0; y < image.height; ++y) {
        const std::uint8_t* from = image.pixels.data() + static_cast<std::size_t>(y) * image.bytesPerRow;
        guint8* to = rows + static_cast<std::size_t>(y) * stride;
        for (int x = 0; x < image.width; ++x) {
            to[x * 3] = from[x * 4];
            to[x * 3 + 1] = from[x * 4 + 1];
            to[x * 3 + 2] = from[x * 4 + 2];
        }
    }
    const std::string level = std::to_string(std::clamp(quality, 0, 100));
    gchar* buffer = nullptr;
    gsize size = 0;
    GError* error = nullptr;
    bool saved = false;
    {
        static std::mutex encoding;  // gdk-pixbuf's writer modules load under glib's own locks
        std::lock_guard guard(encoding);
        saved = gdk_pixbuf_save_to_buffer(rgb.get(), &buffer, &size, "jpeg", &error, "quality", level.c_str(),
                                          nullptr);
    }
    if (error) g_clear_error(&error);
    if (!saved || !buffer) {
        g_free(buffer);
        return std::nullopt;
    }
    platform::Data bytes(reinterpret_cast<const std::uint8_t*>(buffer), reinterpret_cast<const std::uint8_t*>(buffer) + size);
    g_free(buffer);
    return bytes;
}

Task<std::shared_ptr<const PosterImage>> EmbyPosterImageCache::image(platform::URL url) {
    return download(state_, std::move(url));
}

// The asynchronous paths hold only the cache's state, so a prefetch may outlive the object.
Task<std::shared_ptr<const PosterImage>> EmbyPosterImageCache::download(std::shared_ptr<State> state,
                                                                        platform::URL url) {
    platform::URLRequest request(url, platform::URLRequest::CachePolicy::reloadIgnoringLocalCacheData, 15.0);
    std::optional<platform::Data> bytes = co_await state->network->data(std::move(request));
    if (!bytes) co_return nullptr;
    std::shared_ptr<const PosterImage> decoded;
    co_await platform::blocking([&] { decoded = thumbnail(*bytes); });
    if (!decoded) co_return nullptr;
    const std::string key = embyStableCacheKey(url);
    state->store(key, decoded);
    const auto file = state->directory / (key + ".image");
    co_await platform::blocking([&] {
        std::lock_guard guard(state->diskLock);
        state->writeLocked(file, *bytes);
        state->trimLocked();
    });
    co_return decoded;
}

Task<std::pair<std::shared_ptr<const PosterImage>, bool>> EmbyPosterImageCache::cachedImage(platform::URL url) {
    return lookup(state_, std::move(url));
}

Task<std::pair<std::shared_ptr<const PosterImage>, bool>> EmbyPosterImageCache::lookup(std::shared_ptr<State> state,
                                                                                       platform::URL url) {
    const std::string key = embyStableCacheKey(url);
    const auto file = state->directory / (key + ".image");
    if (auto held = state->lookup(key)) {
        auto date = state->modified(file);
        co_return std::make_pair(held, date ? state->stale(*date) : false);
    }
    std::shared_ptr<const PosterImage> decoded;
    co_await platform::blocking([&] {
        try {
            if (auto bytes = platform::readFile(file)) decoded = thumbnail(*bytes);
        } catch (...) {
        }
    });
    if (!decoded) {
        auto downloaded = co_await download(state, url);
        co_return std::make_pair(downloaded, false);
    }
    state->store(key, decoded);
    auto date = state->modified(file);
    co_return std::make_pair(decoded, date ? state->stale(*date) : true);
}

void EmbyPosterImageCache::prefetch(const std::vector<platform::URL>& urls) {
    std::set<std::string> seen;
    std::vector<platform::URL> distinct;
    for (const auto& url : urls) {
        if (distinct.size() == prefetchLimit) break;
        if (seen.insert(url.absoluteString()).second) distinct.push_back(url);
    }
    auto state = state_;
    for (const auto& url : distinct) {
        platform::spawn(platform::sharedPool(), [state, url]() -> Task<void> { (void)co_await lookup(state, url); });
    }
}

void EmbyPosterImageCache::trimDiskIfNeeded() { trim(*state_); }

void EmbyPosterImageCache::trim(State& state) {
    std::lock_guard guard(state.diskLock);
    state.trimLocked();
}

std::size_t EmbyPosterImageCache::diskScanCount() const {
    std::lock_guard guard(state_->diskLock);
    return state_->diskScans;
}

}  // namespace varnu
