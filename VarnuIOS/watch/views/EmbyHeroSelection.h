#pragma once
// EmbyHeroSelection: which wide artworks the watch tab's hero carousel shows for the signed-in
// account. Per hero category (EmbyModel::heroCategoryWords) it picks the newest two works of the
// candidate lists that have a landscape artwork wider than 1.25:1, keeps each artwork as a JPEG
// (quality 0.92) and the choice as "selection.json" in the account's folder
// (<base>/<sha256 of the account key>/), so the next launch shows them at once, and publishes the
// entries with their images, blurred backdrops and tones.
//
// A refresh supersedes the one before it (`generation`): a run that finds a newer one, or a
// cancelled task, stops and publishes nothing more. Published values change in one step each to a
// complete selection, except while a saved selection is restored. Nothing is reported or logged: a
// failure only narrows what is shown (a category whose images cannot be fetched keeps its previous
// entries). Once a selection is saved, the account folder's pictures of works it no longer holds
// are deleted (they would pile up as the newest works change); other accounts' folders stay.
//
// Main executor only; reading, writing and blurring run on the blocking pool with copies (but for
// savedNone's look at whether the saved list is empty, a stat and at most a few bytes).
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/Combine/Published.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Foundation/JSON.h"
#include "Platform/Foundation/URL.h"
#include "Platform/Foundation/UUID.h"
#include "Platform/UI/Color.h"
#include "VarnuIOS/model/emby/EmbyMediaGroup.h"
#include "VarnuIOS/model/emby/EmbyMediaItem.h"

namespace varnu {

struct PosterImage;

class EmbyHeroSelection : public std::enable_shared_from_this<EmbyHeroSelection> {
public:
    using Image = std::shared_ptr<const PosterImage>;
    using ImageMap = std::map<std::string, Image>;
    using ToneMap = std::map<std::string, platform::ui::Color>;
    using Loader = std::function<platform::Task<Image>(platform::URL)>;

    struct Entry {
        std::int64_t category = 0;
        EmbyMediaItem item;
        std::string fileName;

        // "<category>|<item id>".
        std::string id() const;
        // The JPEG's name for an entry id: 64 lower-case hex digits of its SHA-256, then ".jpg".
        static std::string fileNameFor(std::string_view entryID);
        platform::JSON toJSON() const;
        // All three keys required.
        static std::optional<Entry> fromJSON(const platform::JSON& object);
        bool operator==(const Entry&) const = default;
    };

    struct Restored {
        Entry entry;
        Image image;
        platform::ui::Color tone;
        Image backdrop;
    };

    // The category words, in category order (an entry's `category` is its index here).
    static const std::array<std::string_view, 4>& categories();
    // Application support / "Varnu/hero-artwork".
    static std::filesystem::path defaultBase();
    // The account's folder name: 64 lower-case hex digits of the SHA-256 of the account key.
    static std::string folderName(std::string_view ownerKey);

    // Touches no file. Without `base` the default root, without `loader` loadFromPosterCache.
    explicit EmbyHeroSelection(std::optional<std::filesystem::path> base = std::nullopt, Loader loader = {});
    static std::shared_ptr<EmbyHeroSelection> make(std::optional<std::filesystem::path> base = std::nullopt,
                                                   Loader loader = {});

    platform::Published<std::vector<Entry>> entries;
    platform::Published<ImageMap> images;
    platform::Published<ImageMap> backdrops;
    platform::Published<ToneMap> tones;
    // Whether `entries` are what the account `owner` has, as opposed to not known yet: false from
    // the start and again whenever another account's selection is begun, until a run has
    // published (a saved selection of entries, a saved one that had none, a complete one, one
    // cleared for an account with nothing, or none for no account). An empty list that is known
    // means a page without a hero.
    platform::Published<bool> known{false};

    std::string owner;
    std::string restoredOwner;
    platform::UUID generation;
    std::filesystem::path base;
    Loader loader;

    // Whether the account's saved selection is one without entries (its last selection found no
    // hero), before any run has read it: the home of such an account draws no hero's room from its
    // first frame. Looked at once per account and selection: a stat of the file and, for one of a
    // few bytes (a list with an entry is longer), its reading, on the calling thread; the answer
    // is kept until this selection saves that account's selection again.
    bool savedNone(const std::string& ownerKey);

    // One refresh run; never fails. `candidates`: one list per category, best first.
    // `clearsWhenEmpty`: all-empty candidates mean the account has nothing (true) or the data are
    // not ready (false).
    platform::Task<void> refresh(std::vector<std::vector<EmbyMediaGroup>> candidates, std::string ownerKey,
                                 bool clearsWhenEmpty);

    // Pure work for the blocking pool.
    static std::vector<Restored> readSavedSelection(const std::filesystem::path& folder);
    // Whether the folder holds a saved selection that is an empty list (as opposed to none saved,
    // one that cannot be read, or one with entries, whose pictures may be gone).
    static bool savedSelectionIsEmpty(const std::filesystem::path& folder);
    static bool writeArtwork(const PosterImage& image, const std::filesystem::path& file);
    static std::pair<ToneMap, ImageMap> derivedArtwork(const ImageMap& images);
    static ImageMap blurredBackdrops(const ImageMap& images);

    // The default loader: the poster cache's copy, downloaded again when it is stale (the stale
    // copy when the download gives nothing).
    static platform::Task<Image> loadFromPosterCache(platform::URL url);

private:
    void clearPublished();
    bool isCurrent(const platform::UUID& run) const;

    // What savedNone last found (or this selection last saved): the account and whether its
    // saved selection has no entries.
    std::optional<std::pair<std::string, bool>> savedLook_;
};

}  // namespace varnu
