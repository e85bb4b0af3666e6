#pragma once
// EmbyPosterImageCache: posters, backdrops and cast photos of the watching screens, decoded images
// in memory and the downloaded bytes on disk. It answers at once with what it holds and says when
// the disk copy is old (6 hours), downloads through the poster network, and keeps both stores
// bounded: memory by count (300) and bitmap bytes (64 MiB), least recently used out first; disk by
// 256 MiB, oldest files deleted after each download. Keys are the stream key of the media cache
// (embyStableCacheKey), which ignores the "api_key", "PlaySessionId" and
// "DeviceId" query items, so an image asked for with another token is the same image. Files
// hold the bytes as received ("<key>.image" under "Varnu/emby-posters" in Caches, 0600); images in
// memory are decoded bounded to 1,600 pixels on their longer side, orientation applied. Decoding
// runs on the shared pool, never on the caller's executor.
//
// Thread-safe: any thread may call any operation; the memory store is guarded by one leaf lock and
// the disk's writes and trims by another, which also guards the folder's running total; the folder
// is shared with other processes without a lock (each write is atomic; a deletion that another
// trim won is passed over). The asynchronous operations run their file work on the shared pool. The
// process shares one instance, shared().
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Concurrency/Task.h"
#include "Platform/Foundation/Data.h"
#include "VarnuIOS/emby/library/EmbyPosterNetwork.h"

namespace platform {
class Clock;
class URL;
class URLRequest;
}  // namespace platform

namespace varnu {

// A decoded image: RGBA rows. When the received file showed at its own size and orientation
// (no scaling to the bound, no rotation) and is a JPEG, PNG or WebP file, the file itself is kept
// too, so the window can show it as it came instead of encoding the pixels again.
struct PosterImage {
    int width = 0;
    int height = 0;
    std::size_t bytesPerRow = 0;
    std::vector<std::uint8_t> pixels;
    std::string encodedMimeType;  // "image/jpeg", "image/png", "image/webp"; empty when not kept
    std::string encoded;
    // The bitmap's bytes (the memory bound counts these; a kept file is a fraction of them).
    std::size_t cost() const { return bytesPerRow * static_cast<std::size_t>(height); }
};

// The bounds of a poster cache (the app's values by default).
struct EmbyPosterCacheLimits {
    std::size_t memoryCount = 300;
    std::size_t memoryCost = 64u << 20;
    std::int64_t maxDiskBytes = 256ll << 20;
    std::chrono::seconds staleInterval{21600};
};

class EmbyPosterImageCache {
public:
    using Limits = EmbyPosterCacheLimits;
    static constexpr int maxPixelSize = 1600;
    // The largest picture decoded at all (an 8K frame is 33 million pixels): a larger one, whatever
    // its format says, is refused before its pixels are allocated.
    static constexpr std::int64_t maxDecodedPixels = 40'000'000;
    static constexpr std::size_t prefetchLimit = 48;

    // `directory`: none for the default folder. `clock`: the age of disk copies; null: the system
    // clock. `network`: null for the shared poster network.
    explicit EmbyPosterImageCache(std::optional<std::filesystem::path> directory = std::nullopt, Limits limits = {},
                                  platform::Clock* clock = nullptr,
                                  std::shared_ptr<EmbyPosterNetwork> network = nullptr);
    ~EmbyPosterImageCache();
    EmbyPosterImageCache(const EmbyPosterImageCache&) = delete;
    EmbyPosterImageCache& operator=(const EmbyPosterImageCache&) = delete;

    static EmbyPosterImageCache& shared();

    const std::filesystem::path& directory() const;
    std::filesystem::path fileURL(const platform::URL& url) const;

    // What is held for the URL, and whether it came from a stale or undated disk copy (to be
    // refreshed). A miss, or bytes that no longer decode, downloads (answered as fresh).
    platform::Task<std::pair<std::shared_ptr<const PosterImage>, bool>> cachedImage(platform::URL url);
    // Downloads, stores in memory and on disk, trims the disk and answers the image; none when
    // the download or the decoding fails (nothing is stored then).
    platform::Task<std::shared_ptr<const PosterImage>> image(platform::URL url);
    // The decoded image the memory store holds for the URL, at once; null on a miss.
    std::shared_ptr<const PosterImage> memoryImage(const platform::URL& url) const;
    // Starts background lookups of the first 48 distinct URLs; returns at once.
    void prefetch(const std::vector<platform::URL>& urls);
    // The bytes decoded bounded to 1,600 pixels, orientation applied; none for bytes that are no image.
    static std::shared_ptr<const PosterImage> thumbnail(const platform::Data& bytes);
    // The image as a JPEG file at `quality` (0-100, alpha dropped); none when it cannot be encoded.
    static std::optional<platform::Data> jpegData(const PosterImage& image, int quality);
    // Deletes the oldest files while the folder holds more than the disk limit.
    void trimDiskIfNeeded();

    // The memory store's figures (for the bounds).
    std::size_t memoryCount() const;
    std::size_t memoryCost() const;
    // How many times the disk folder has been listed (the total is kept between listings).
    std::size_t diskScanCount() const;

private:
    struct State;
    static platform::Task<std::shared_ptr<const PosterImage>> download(std::shared_ptr<State> state, platform::URL url);
    static platform::Task<std::pair<std::shared_ptr<const PosterImage>, bool>> lookup(std::shared_ptr<State> state,
                                                                                      platform::URL url);
    static void trim(State& state);
    std::shared_ptr<State> state_;
};

}  // namespace varnu
