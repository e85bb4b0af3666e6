#include "VarnuIOS/watch/views/EmbyHeroSelection.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>
#include <system_error>

#include "Platform/Concurrency/Blocking.h"
#include "Platform/Foundation/AtomicFile.h"
#include "Platform/Foundation/FileLocations.h"
#include "Platform/Foundation/JSONEncoder.h"
#include "Platform/Foundation/SHA256.h"
#include "VarnuIOS/emby/library/EmbyModel.h"
#include "VarnuIOS/emby/library/EmbyPosterImageCache.h"
#include "VarnuIOS/watch/views/ArtworkTone.h"
#include "VarnuIOS/watch/views/EmbyLandscapeImage.h"

namespace varnu {

using platform::Task;

namespace {

constexpr int heroArtworkHeight = 720;
constexpr int heroJPEGQuality = 92;
constexpr std::size_t heroEntriesPerCategory = 2;
constexpr const char* heroSelectionFile = "selection.json";
// What a written selection can take: two entries of each of the four categories, each an item in
// its stored form. A larger file is none this app wrote, and is not read.
constexpr std::uintmax_t heroSelectionFileBytes = 1024 * 1024;
// What a saved selection without entries can take: it is written as "[]", and a list with an
// entry is far longer, so the look at a selection that has entries reads nothing but its size.
constexpr std::uintmax_t emptySelectionFileBytes = 16;

// The file's bytes, or nothing when it cannot be read or is larger than `limit`.
std::optional<platform::Data> readBounded(const std::filesystem::path& file, std::uintmax_t limit) {
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    if (error || size > limit) return std::nullopt;
    auto bytes = platform::readFile(file);
    if (!bytes || bytes->size() > limit) return std::nullopt;  // grown since it was measured
    return bytes;
}

bool heroSelectionWrite(const std::filesystem::path& file, const std::vector<EmbyHeroSelection::Entry>& entries) {
    try {
        platform::JSON array = platform::JSON::array();
        for (const auto& entry : entries) array.push_back(entry.toJSON());
        platform::writeFileAtomically(file, platform::JSONEncoder().encode(array));
        return true;
    } catch (...) {
        return false;
    }
}

// A picture of an entry: the 64 lower-case hex digits of the entry id's digest and ".jpg".
bool isArtworkFileName(const std::string& name) {
    if (name.size() != 68 || !name.ends_with(".jpg")) return false;
    return std::all_of(name.begin(), name.end() - 4,
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The pictures of works no longer chosen go: a restore reads only the pictures the selection file
// names, and the folder would otherwise keep the picture of every work that was ever among the
// newest. Anything else in the folder (the selection file, a write in progress) stays.
void removeUnlistedArtwork(const std::filesystem::path& folder, const std::vector<EmbyHeroSelection::Entry>& kept) {
    std::set<std::string> listed;
    for (const auto& entry : kept) listed.insert(entry.fileName);
    std::vector<std::filesystem::path> stale;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (isArtworkFileName(name) && !listed.contains(name)) stale.push_back(it->path());
    }
    for (const auto& file : stale) {
        std::error_code ignored;
        std::filesystem::remove(file, ignored);
    }
}

}  // namespace

// ---- the entry ------------------------------------------------------------------------------------

std::string EmbyHeroSelection::Entry::id() const { return std::to_string(category) + "|" + item.id; }

std::string EmbyHeroSelection::Entry::fileNameFor(std::string_view entryID) {
    return platform::SHA256::hexDigest(entryID) + ".jpg";
}

platform::JSON EmbyHeroSelection::Entry::toJSON() const {
    platform::JSON object = platform::JSON::object();
    object["category"] = category;
    object["item"] = item.toJSON();
    object["fileName"] = fileName;
    return object;
}

std::optional<EmbyHeroSelection::Entry> EmbyHeroSelection::Entry::fromJSON(const platform::JSON& object) {
    if (!object.is_object()) return std::nullopt;
    auto category = object.find("category");
    auto item = object.find("item");
    auto fileName = object.find("fileName");
    if (category == object.end() || !category->is_number_integer() || item == object.end() ||
        fileName == object.end() || !fileName->is_string())
        return std::nullopt;
    auto decoded = EmbyMediaItem::fromJSON(*item);
    if (!decoded) return std::nullopt;
    return Entry{category->get<std::int64_t>(), std::move(*decoded), fileName->get<std::string>()};
}

// ---- construction ---------------------------------------------------------------------------------

const std::array<std::string_view, 4>& EmbyHeroSelection::categories() { return EmbyModel::heroCategoryWords(); }

std::filesystem::path EmbyHeroSelection::defaultBase() {
    return platform::FileLocations::applicationSupportDirectory() / "Varnu" / "hero-artwork";
}

std::string EmbyHeroSelection::folderName(std::string_view ownerKey) { return platform::SHA256::hexDigest(ownerKey); }

EmbyHeroSelection::EmbyHeroSelection(std::optional<std::filesystem::path> root, Loader load)
    : base(root ? std::move(*root) : defaultBase()), loader(load ? std::move(load) : Loader(&loadFromPosterCache)) {}

std::shared_ptr<EmbyHeroSelection> EmbyHeroSelection::make(std::optional<std::filesystem::path> root, Loader load) {
    return std::make_shared<EmbyHeroSelection>(std::move(root), std::move(load));
}

void EmbyHeroSelection::clearPublished() {
    entries.set({});
    images.set({});
    tones.set({});
    backdrops.set({});
}

bool EmbyHeroSelection::isCurrent(const platform::UUID& run) const {
    return !platform::isCancelled() && generation == run;
}

bool EmbyHeroSelection::savedNone(const std::string& ownerKey) {
    if (ownerKey.empty()) return false;
    if (!savedLook_ || savedLook_->first != ownerKey)
        savedLook_.emplace(ownerKey, savedSelectionIsEmpty(base / folderName(ownerKey)));
    return savedLook_->second;
}

// ---- the refresh ----------------------------------------------------------------------------------

Task<void> EmbyHeroSelection::refresh(std::vector<std::vector<EmbyMediaGroup>> candidates, std::string ownerKey,
                                      bool clearsWhenEmpty) {
    auto self = shared_from_this();  // the run may outlive the carousel's last reference
    const platform::UUID run;
    generation = run;
    if (ownerKey.empty()) {
        owner.clear();
        restoredOwner.clear();
        clearPublished();
        if (!known.get()) known = true;
        co_return;
    }
    const std::filesystem::path folder = base / folderName(ownerKey);
    {
        std::error_code ignored;
        platform::FileLocations::createPrivateDirectory(folder, ignored);
    }
    if (restoredOwner != ownerKey) {
        owner = ownerKey;
        if (known.get()) known = false;
        clearPublished();
        auto read = [folder] { return std::pair(readSavedSelection(folder), savedSelectionIsEmpty(folder)); };
        auto [restored, savedEmpty] = co_await platform::blocking(read);
        if (!isCurrent(run) || owner != ownerKey) co_return;
        restoredOwner = ownerKey;
        savedLook_.emplace(ownerKey, savedEmpty);
        for (auto& saved : restored) {
            const std::string id = saved.entry.id();
            entries.modify([&](auto& list) { list.push_back(saved.entry); });
            images.modify([&](auto& map) { map[id] = saved.image; });
            tones.modify([&](auto& map) { map[id] = saved.tone; });
            backdrops.modify([&](auto& map) { map[id] = saved.backdrop; });
        }
        // A saved list without entries is the account's last selection finding no hero: the page
        // has none until this run finds one. None saved (a first start), or entries whose
        // pictures are gone, tells nothing yet: the run goes on.
        if (!restored.empty() || savedEmpty) known = true;
    }

    bool anyCandidate = false;
    for (const auto& list : candidates) anyCandidate = anyCandidate || !list.empty();
    if (!anyCandidate) {
        if (clearsWhenEmpty) {
            clearPublished();
            if (!known.get()) known = true;
            const auto file = folder / heroSelectionFile;
            auto writeEmpty = [file, folder] {
                if (!heroSelectionWrite(file, {})) return false;
                removeUnlistedArtwork(folder, {});
                return true;
            };
            if (co_await platform::blocking(writeEmpty)) savedLook_.emplace(ownerKey, true);
        }
        co_return;
    }

    std::vector<Entry> result;
    ImageMap newImages;
    for (std::size_t c = 0; c < candidates.size(); ++c) {
        std::vector<Entry> chosen;
        bool failed = false;
        for (const auto& group : candidates[c]) {
            if (!isCurrent(run)) co_return;
            bool groupDone = false;
            for (const auto& item : group.items) {
                for (const std::string& address : EmbyLandscapeImage::candidateURLs(item, heroArtworkHeight)) {
                    auto url = platform::URL::parse(address);
                    Image image;
                    if (url) image = co_await loader(*url);
                    if (!image) {
                        failed = true;
                        continue;
                    }
                    if (!EmbyLandscapeImage::isLandscape(*image)) continue;
                    Entry entry{static_cast<std::int64_t>(c), item, {}};
                    entry.fileName = Entry::fileNameFor(entry.id());
                    const auto file = folder / entry.fileName;
                    auto write = [image, file] { return writeArtwork(*image, file); };
                    const bool written = co_await platform::blocking(write);
                    if (!isCurrent(run)) co_return;
                    if (written) {
                        newImages[entry.id()] = image;
                        chosen.push_back(std::move(entry));
                    } else {
                        failed = true;
                    }
                    groupDone = true;
                    break;
                }
                if (groupDone) break;
            }
            if (chosen.size() >= heroEntriesPerCategory) break;
        }
        if (failed && chosen.size() < heroEntriesPerCategory) {
            // The previous choice of the category stays on screen while its images cannot be had.
            const auto shownImages = images.get();
            for (const auto& previous : entries.get()) {
                if (previous.category != static_cast<std::int64_t>(c)) continue;
                const std::string key = previous.item.groupKey();
                bool sameWork = false;
                for (const auto& kept : chosen) sameWork = sameWork || kept.item.groupKey() == key;
                if (sameWork) continue;
                if (chosen.size() >= heroEntriesPerCategory) break;
                auto shown = shownImages.find(previous.id());
                if (shown == shownImages.end() || !shown->second) continue;
                newImages[previous.id()] = shown->second;
                chosen.push_back(previous);
            }
        }
        result.insert(result.end(), chosen.begin(), chosen.end());
    }

    if (!isCurrent(run) || owner != ownerKey) co_return;
    const auto file = folder / heroSelectionFile;
    auto save = [file, result] { return heroSelectionWrite(file, result); };
    const bool saved = co_await platform::blocking(save);
    if (saved) savedLook_.emplace(ownerKey, result.empty());
    if (!saved) {
        // Nothing more comes of this run: what is shown is what the page has.
        if (isCurrent(run) && owner == ownerKey && !known.get()) known = true;
        co_return;
    }
    if (isCurrent(run) && owner == ownerKey) {
        auto tidy = [folder, result] { removeUnlistedArtwork(folder, result); };
        co_await platform::blocking(tidy);
    }
    auto derive = [newImages] { return derivedArtwork(newImages); };
    auto derived = co_await platform::blocking(derive);
    if (!isCurrent(run) || owner != ownerKey) co_return;
    tones = std::move(derived.first);
    backdrops = std::move(derived.second);
    images = std::move(newImages);
    entries = std::move(result);
    if (!known.get()) known = true;
}

// ---- the work of the blocking pool ----------------------------------------------------------------

std::vector<EmbyHeroSelection::Restored> EmbyHeroSelection::readSavedSelection(const std::filesystem::path& folder) {
    std::vector<Restored> restored;
    auto bytes = readBounded(folder / heroSelectionFile, heroSelectionFileBytes);
    if (!bytes) return restored;
    auto document = platform::parseJSON(*bytes);
    if (!document || !document->is_array()) return restored;
    std::vector<Entry> decoded;
    for (const auto& object : *document) {
        auto entry = Entry::fromJSON(object);
        if (!entry) return restored;  // one undecodable entry spoils the list
        decoded.push_back(std::move(*entry));
    }
    // A selection holds at most two entries of each category, each once: what a damaged or
    // planted list holds beyond that is not restored, so no more pictures are decoded than a
    // selection shows.
    std::vector<Entry> saved;
    std::vector<std::size_t> perCategory(categories().size(), 0);
    std::set<std::string> ids;
    for (auto& entry : decoded) {
        if (entry.category < 0 || entry.category >= static_cast<std::int64_t>(perCategory.size())) continue;
        auto& taken = perCategory[static_cast<std::size_t>(entry.category)];
        if (taken >= heroEntriesPerCategory || !ids.insert(entry.id()).second) continue;
        ++taken;
        saved.push_back(std::move(entry));
    }
    for (auto& entry : saved) {
        // A name with a separator could reach outside the account's folder.
        if (entry.fileName.find('/') != std::string::npos || entry.fileName.empty() || entry.fileName == "." ||
            entry.fileName == "..")
            continue;
        auto file = platform::readFile(folder / entry.fileName);
        if (!file) continue;
        auto image = EmbyPosterImageCache::thumbnail(*file);
        if (!image || !EmbyLandscapeImage::isLandscape(*image)) continue;
        Image backdrop = blurredBackdrop(*image);
        restored.push_back(Restored{std::move(entry), image, accentColor(*image), std::move(backdrop)});
    }
    return restored;
}

bool EmbyHeroSelection::savedSelectionIsEmpty(const std::filesystem::path& folder) {
    auto bytes = readBounded(folder / heroSelectionFile, emptySelectionFileBytes);
    if (!bytes) return false;
    auto document = platform::parseJSON(*bytes);
    return document && document->is_array() && document->empty();
}

bool EmbyHeroSelection::writeArtwork(const PosterImage& image, const std::filesystem::path& file) {
    auto bytes = EmbyPosterImageCache::jpegData(image, heroJPEGQuality);
    if (!bytes || bytes->empty()) return false;
    try {
        platform::writeFileAtomically(file, *bytes);
        return true;
    } catch (...) {
        return false;
    }
}

std::pair<EmbyHeroSelection::ToneMap, EmbyHeroSelection::ImageMap> EmbyHeroSelection::derivedArtwork(
    const ImageMap& source) {
    ToneMap tones;
    for (const auto& [id, image] : source) tones[id] = image ? accentColor(*image) : fallbackArtworkTone();
    return {std::move(tones), blurredBackdrops(source)};
}

EmbyHeroSelection::ImageMap EmbyHeroSelection::blurredBackdrops(const ImageMap& source) {
    ImageMap backdrops;
    for (const auto& [id, image] : source) {
        if (!image) continue;
        if (auto backdrop = blurredBackdrop(*image)) backdrops[id] = std::move(backdrop);
    }
    return backdrops;
}

Task<EmbyHeroSelection::Image> EmbyHeroSelection::loadFromPosterCache(platform::URL url) {
    auto& cache = EmbyPosterImageCache::shared();
    auto [cached, needsRefresh] = co_await cache.cachedImage(url);
    if (!needsRefresh) co_return cached;
    auto fresh = co_await cache.image(url);
    co_return fresh ? fresh : cached;
}

}  // namespace varnu
