/*
 * Finds out whether an image is a DVD-Video or Blu-ray disc, resolves the selected title to byte
 * ranges and returns a reader that joins them into one stream. recognize is the entry point: it
 * asks the cache first, then tries DVD, then Blu-ray. Both paths produce titles, a selection and
 * extents, and store them if the caller gave a cache key. The cache and its recency list are
 * shared by the whole process under one mutex, which is taken only inside the cache functions and
 * so is not held during disc reads.
 */
#include "HalvexEngine/disc/DiscRecognition.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <mutex>

#include "HalvexEngine/disc/BluRayTitles.h"
#include "HalvexEngine/disc/ConcatIOReader.h"
#include "HalvexEngine/disc/DVDIFO.h"
#include "HalvexEngine/disc/DVDTitleSelector.h"
#include "HalvexEngine/disc/DiscError.h"
#include "HalvexEngine/disc/ISO9660Reader.h"
#include "HalvexEngine/disc/MPLSParser.h"
#include "HalvexEngine/disc/UDFReader.h"
#include "HalvexEngine/log/EngineLogEmitter.h"
#include "Platform/Foundation/ByteCursor.h"
#include "Platform/Foundation/FixedDigits.h"

namespace halvex {
namespace {

constexpr EngineLogEmitter log{EngineLog::Category::demux};

// A recognition together with the version of the image it was made from; cachedRecognition uses it
// only while that version still matches.
struct CacheEntry {
    DiscRecognition recognition;
    DiscRecognition::ImageVersion image;
};

std::mutex cacheLock;
std::map<std::string, CacheEntry> cache;
// Holds the same keys as cache, each once. Whoever changes one must change the other under
// cacheLock, or eviction would pick keys that are no longer there.
std::vector<std::string> order;  // least recently used first

// Key "movie" with title 2 gives "movie#2", and without a title "movie#-1". An explicit title of
// -1 shares the latter key, and selectedIndex maps both to title 0.
std::string keyFor(const std::string& cacheKey, std::optional<int> titleID) {
    return cacheKey + "#" + std::to_string(titleID.value_or(-1));
}

// Moves the key to the most recent end, adding it if absent. The caller must hold cacheLock.
void touch(const std::string& key) {
    order.erase(std::remove(order.begin(), order.end(), key), order.end());
    order.push_back(key);
}

std::string upper(std::string text) {
    // The cast to unsigned char is required: std::toupper is undefined for negative values, which
    // bytes from 0x80 up can be in a signed char.
    for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

std::string bracketed(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + items[i];
    return out + "]";
}

std::string threeDecimals(double value) { return platform::fixedDigits(value, 3); }

// A missing, negative or too large title falls back to 0: with 3 titles, 2 stays 2 and 3 becomes
// 0. Callers rule out an empty list first, since 0 would not be a valid index there.
int selectedIndex(std::optional<int> titleID, std::size_t count) {
    return titleID && *titleID >= 0 && static_cast<std::size_t>(*titleID) < count ? *titleID : 0;
}

bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Adds up the lengths, counting negative ones as zero. An overflowing sum stops at the largest
// value instead of wrapping to a negative or small one that could pass the size limit in readFile.
std::int64_t extentBytes(const std::vector<DiscExtent>& extents) {
    std::int64_t total = 0;
    for (const auto& e : extents) {
        if (__builtin_add_overflow(total, std::max<std::int64_t>(e.length, 0), &total)) {
            return std::numeric_limits<std::int64_t>::max();
        }
    }
    return total;
}

}  // namespace

// ISO 9660 volume descriptors start at sector 16, and the identifier follows one type byte: 16 x
// 2048 + 1 = 32769. A failed seek or early end counts as no signature.
bool DiscRecognition::hasISO9660Signature(IOReader& reader) {
    if (reader.seek(32769, IOReader::seekSet) < 0) return false;
    std::uint8_t bytes[5];
    std::int32_t filled = 0;
    // A read may deliver fewer bytes than asked for, so it is repeated until all five are there.
    while (filled < 5) {
        const auto got = reader.read(bytes + filled, 5 - filled);
        if (got <= 0) return false;
        filled += got;
    }
    return std::equal(bytes, bytes + 5, "CD001");
}

// The UDF anchor is looked for at sector 256 only: 256 x 2048 = 524288. The tag identifier is
// little-endian, so the bytes 02 00 match. Nothing beyond the identifier is checked here;
// UDFReader judges the rest of the structure.
bool DiscRecognition::hasUDFAnchorTag(IOReader& reader) {
    if (reader.seek(524288, IOReader::seekSet) < 0) return false;
    std::uint8_t bytes[2];
    std::int32_t filled = 0;
    while (filled < 2) {
        const auto got = reader.read(bytes + filled, 2 - filled);
        if (got <= 0) return false;
        filled += got;
    }
    return platform::ByteCursor(bytes, "UDF anchor tag", 524288).le16() == 2;  // tag identifier 2
}

// Reads a small file whole into memory. The result is empty if the extents hold no bytes or more
// than maximumSmallFileBytes, and shorter than the file if reading stops early, so parsers must
// cope with truncated data.
std::vector<std::uint8_t> DiscRecognition::readFile(const std::shared_ptr<IOReader>& reader,
                                                    const std::vector<DiscExtent>& extents) {
    const auto total = extentBytes(extents);
    // Tested before the buffer is allocated, because the lengths come from the disc and could ask
    // for any amount of memory.
    if (total < 1 || total > maximumSmallFileBytes) return {};
    ConcatIOReader file(reader, extents);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(total));
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        // read takes a 32-bit count, so a larger remainder is requested in pieces.
        const auto want = static_cast<std::int32_t>(
            std::min<std::size_t>(bytes.size() - filled, std::numeric_limits<std::int32_t>::max()));
        const auto got = file.read(bytes.data() + filled, want);
        if (got <= 0) break;
        filled += static_cast<std::size_t>(got);
    }
    bytes.resize(filled);
    return bytes;
}

std::optional<DiscRecognition::Result> DiscRecognition::recognize(const std::shared_ptr<IOReader>& reader,
                                                                  std::optional<int> titleID,
                                                                  const std::optional<std::string>& cacheKey) {
    if (!reader) return std::nullopt;
    // Size and identity together tell whether a cached result still belongs to this image, even if
    // the caller reuses the key for another one.
    const ImageVersion image{reader->seek(0, IOReader::seekSize), reader->fileIdentity()};
    if (cacheKey) {
        if (auto hit = cachedRecognition(*cacheKey, titleID, image)) {
            // The cache holds byte ranges, not readers, so a hit wraps the caller's current reader
            // in a new ConcatIOReader.
            return Result{std::make_shared<ConcatIOReader>(reader, hit->extents), hit->formatHint, hit->titles,
                          hit->selectedTitleIndex, hit->clipTimeline};
        }
    }
    if (hasISO9660Signature(*reader)) {
        // An ISO signature does not settle the matter, since a disc can carry ISO 9660 and UDF
        // side by side. notDVD marks an empty result as "try Blu-ray next".
        bool notDVD = false;
        auto dvd = recognizeDVD(reader, titleID, cacheKey, image, notDVD);
        if (!notDVD) return dvd;
    }
    return recognizeBluRay(reader, titleID, cacheKey, image);
}

// Sets notDVD when there is no ISO filesystem, no VIDEO_TS directory or no title set in it. Any
// other DiscError is rethrown, so a damaged DVD surfaces as an error instead of being tried as
// Blu-ray.
std::optional<DiscRecognition::Result> DiscRecognition::recognizeDVD(const std::shared_ptr<IOReader>& reader,
                                                                     std::optional<int> titleID,
                                                                     const std::optional<std::string>& cacheKey,
                                                                     const ImageVersion& image, bool& notDVD) {
    std::optional<ISO9660Reader> iso;
    std::vector<DiscFile> files;
    try {
        iso.emplace(*reader);
        files = iso->files("VIDEO_TS");
    } catch (const DiscError& error) {
        if (error.kind() == DiscError::Kind::notISO9660 || error.kind() == DiscError::Kind::directoryNotFound) {
            notDVD = true;
            return std::nullopt;
        }
        throw;
    }
    auto sets = DVDTitleSelector::titleSets(files);
    if (sets.empty()) {
        notDVD = true;
        return std::nullopt;
    }
    const auto sectorSize = iso->sectorSize();
    // Looks up a file of VIDEO_TS by name. Only the recorded name is upper-cased, so the name
    // passed in must already be upper case.
    auto fileBytes = [&](const std::string& name) -> std::optional<std::vector<std::uint8_t>> {
        for (const auto& file : files) {
            if (upper(file.name) == name) return readFile(reader, {{file.startSector * sectorSize, file.length}});
        }
        return std::nullopt;
    };

    // Keeps the sets that the disc's own title table names. If the table is missing, does not
    // parse or names none of the sets found, all of them stay, so this step cannot empty the list.
    if (auto manager = fileBytes("VIDEO_TS.IFO")) {
        if (auto table = parseVMGTitleTable(*manager)) {
            std::vector<DVDTitleSelector::TitleSet> listed;
            for (const auto& set : sets) {
                const bool named = std::any_of(table->begin(), table->end(),
                                               [&](const DVDIFOTitle& t) { return t.vtsn == set.first; });
                if (named) listed.push_back(set);
            }
            if (!listed.empty()) sets = std::move(listed);
        }
    }

    // Cut only after the filter, so unlisted sets do not use up places. The sets come largest
    // first, so the smallest are dropped.
    if (sets.size() > maximumTitleSets) sets.resize(maximumTitleSets);
    std::vector<DiscTitle> titles;
    for (std::size_t i = 0; i < sets.size(); ++i) {
        DiscTitle title;
        // The id is the position in the sorted list, not the set number: if set 3 is the largest,
        // it becomes title 0 with dvdVTSN 3.
        title.id = static_cast<int>(i);
        title.dvdVTSN = sets[i].first;
        char name[32];
        // Set 1 gives "VTS_01_0.IFO". If that file is missing or has no program chain, the title
        // is kept with a duration of 0 and no chapters.
        std::snprintf(name, sizeof name, "VTS_%02d_0.IFO", sets[i].first);
        if (auto ifo = fileBytes(name)) {
            if (auto chain = longestProgramChainOffset(*ifo)) {
                // The playback time lies 4 bytes into the program chain. It is converted from
                // seconds to 45 kHz ticks, so 1.5 s becomes 67500.
                title.durationTicks = static_cast<std::uint64_t>(std::llround(dvdPlaybackTime(*ifo, *chain + 4) * 45000.0));
                const auto starts = dvdChapterStartTicks(*ifo, *chain);
                for (std::size_t c = 0; c < starts.size(); ++c) title.chapters.push_back({static_cast<int>(c), starts[c]});
            }
            title.streamLanguages = dvdStreamLanguages(*ifo);
        }
        titles.push_back(std::move(title));
    }

    const int selected = selectedIndex(titleID, titles.size());
    std::vector<DiscExtent> extents;
    // The parts are joined in part order. With 2048-byte sectors, a file at sector 1000 starts at
    // byte 2048000.
    for (const auto& file : sets[selected].second) extents.push_back({file.startSector * sectorSize, file.length});
    DiscRecognition recognition{"mpeg", titles, selected, extents, {}};
    if (cacheKey) storeRecognition(recognition, *cacheKey, titleID, image);
    return Result{std::make_shared<ConcatIOReader>(reader, extents), "mpeg", std::move(titles), selected, {}};
}

// Returns nothing if the image is not UDF, has no BDMV directory, or yields no title or no stream
// extents. A DiscError other than notUDF passes to the caller.
std::optional<DiscRecognition::Result> DiscRecognition::recognizeBluRay(const std::shared_ptr<IOReader>& reader,
                                                                        std::optional<int> titleID,
                                                                        const std::optional<std::string>& cacheKey,
                                                                        const ImageVersion& image) {
    if (!hasUDFAnchorTag(*reader)) return std::nullopt;
    log("[disc] UDF anchor present; attempting Blu-ray BDMV");
    std::optional<UDFReader> udf;
    try {
        udf.emplace(*reader);
    } catch (const DiscError& error) {
        if (error.kind() == DiscError::Kind::notUDF) {
            log("[disc] UDF anchor present but volume structure not UDF");
            return std::nullopt;
        }
        throw;
    }
    const auto root = udf->listDirectoryOrEmpty({});
    if (std::none_of(root.begin(), root.end(), [](const UDFEntry& e) { return e.isDir && e.name == "BDMV"; })) {
        std::vector<std::string> names;
        for (const auto& e : root) names.push_back(e.name);
        std::string joined;
        for (std::size_t i = 0; i < names.size(); ++i) joined += (i ? ", " : "") + names[i];
        log("[disc] no BDMV directory in UDF root (entries: " + (names.empty() ? std::string("<none>") : joined) +
            "); not a Blu-ray");
        return std::nullopt;
    }

    const auto playlistEntries = udf->listDirectoryOrEmpty({"BDMV", "PLAYLIST"});
    std::vector<MPLSPlaylist> playlists;
    std::size_t playlistFilesRead = 0;
    for (const auto& entry : playlistEntries) {
        if (!endsWith(entry.name, ".mpls")) continue;
        // Counts each .mpls file, including those that turn out unreadable, so a huge directory
        // cannot cause unlimited reads.
        if (++playlistFilesRead > maximumPlaylistFiles) break;
        const auto extents = udf->fileExtentsIfReadable(entry);
        if (!extents) continue;
        if (auto playlist = MPLSParser::parse(readFile(reader, *extents))) playlists.push_back(std::move(*playlist));
    }
    auto titles = bluRayTitles(playlists);
    if (titles.empty()) {
        log("[disc] BDMV present but no parseable .mpls (" + std::to_string(playlistEntries.size()) +
            " PLAYLIST entries, " + std::to_string(playlists.size()) + " parsed); cannot select a title");
        return std::nullopt;
    }
    const int selected = selectedIndex(titleID, titles.size());
    const auto& title = titles[selected];
    const auto clipIDs = title.bdClipIDs.value_or(std::vector<std::string>{});

    const auto streamEntries = udf->listDirectoryOrEmpty({"BDMV", "STREAM"});
    std::vector<DiscExtent> extents;
    std::vector<ClipSpan> timeline;
    // Bytes of all clips added so far, which is where the next clip starts in the joined stream.
    std::int64_t gathered = 0;
    for (std::size_t k = 0; k < clipIDs.size(); ++k) {
        const auto file = std::find_if(streamEntries.begin(), streamEntries.end(),
                                       [&](const UDFEntry& e) { return e.name == clipIDs[k] + ".m2ts"; });
        // A missing clip adds neither bytes nor a span. k still advances, which keeps it in step
        // with the tick lists, indexed by position in clipIDs.
        if (file == streamEntries.end()) continue;
        const auto clipExtents = udf->fileExtentsIfReadable(*file);
        if (!clipExtents) continue;
        const auto& cumulative = title.bdClipCumulativeBeforeTicks;
        const auto& subtract = title.bdClipSubtractTicks;
        // The tick lists are optional and may be shorter than the clip list; a missing value
        // counts as 0.
        const std::int64_t subTicks = subtract && k < subtract->size() ? (*subtract)[k] : 0;
        ClipSpan span;
        // Must be taken before gathered grows by this clip. Clips of 1000 and 500 bytes start at 0
        // and 1000 and leave gathered at 1500.
        span.concatByteStart = gathered;
        span.cumulativeBeforeSec = cumulative && k < cumulative->size() ? double((*cumulative)[k]) / 45000.0 : 0;
        span.predictedShiftSec = double(subTicks) / 45000.0;
        log("[disc] HV#105 clip[" + std::to_string(k) + "] id=" + clipIDs[k] + " subTicks=" + std::to_string(subTicks) +
            " predictedSec=" + threeDecimals(span.predictedShiftSec) + " cumBeforeSec=" +
            threeDecimals(span.cumulativeBeforeSec) + " byteStart=" + std::to_string(span.concatByteStart));
        timeline.push_back(span);
        extents.insert(extents.end(), clipExtents->begin(), clipExtents->end());
        const auto bytes = extentBytes(*clipExtents);
        if (__builtin_add_overflow(gathered, bytes, &gathered)) gathered = std::numeric_limits<std::int64_t>::max();
    }
    if (extents.empty()) {
        log("[disc] selected title " + std::to_string(selected) + " clips=" + bracketed(clipIDs) +
            " but resolved no m2ts extents in BDMV/STREAM (" + std::to_string(streamEntries.size()) +
            " entries); cannot build stream");
        return std::nullopt;
    }
    // The timeline matters only if there are at least two clips and one of them has a non-zero
    // shift. Otherwise it is emptied before caching, so a cache hit and a new recognition return
    // the same thing.
    const bool folds = timeline.size() >= 2 &&
                       std::any_of(timeline.begin(), timeline.end(), [](const ClipSpan& s) { return s.predictedShiftSec != 0; });
    if (!folds) timeline.clear();
    log("[disc] Blu-ray recognized: " + std::to_string(titles.size()) + " title(s), selected " +
        std::to_string(selected) + " clips=" + bracketed(clipIDs) + " m2ts-extents=" + std::to_string(extents.size()) +
        " bytes=" + std::to_string(extentBytes(extents)) + " clipSpans=" + std::to_string(timeline.size()) +
        " stnLanguages=" + std::to_string(title.streamLanguages.size()));
    DiscRecognition recognition{"mpegts", titles, selected, extents, timeline};
    if (cacheKey) storeRecognition(recognition, *cacheKey, titleID, image);
    // The titles can be moved here because recognition above already holds its own copy.
    return Result{std::make_shared<ConcatIOReader>(reader, extents), "mpegts", std::move(titles), selected,
                  std::move(timeline)};
}

// An entry for a different image version counts as a miss and stays until it is overwritten or
// evicted. The result is a copy, so it remains valid after the lock is released.
std::optional<DiscRecognition> DiscRecognition::cachedRecognition(const std::string& key, std::optional<int> titleID,
                                                                  const ImageVersion& image) {
    std::lock_guard guard(cacheLock);
    const auto full = keyFor(key, titleID);
    const auto found = cache.find(full);
    if (found == cache.end() || !(found->second.image == image)) return std::nullopt;
    touch(full);
    return found->second.recognition;
}

void DiscRecognition::storeRecognition(const DiscRecognition& recognition, const std::string& key,
                                       std::optional<int> titleID, const ImageVersion& image) {
    std::lock_guard guard(cacheLock);
    auto store = [&](const std::string& full) {
        // Evicts the least recently used entry only when a new key would exceed the capacity;
        // overwriting an existing key needs no room.
        if (!cache.count(full) && cache.size() >= cacheCapacity && !order.empty()) {
            cache.erase(order.front());
            order.erase(order.begin());
        }
        cache[full] = CacheEntry{recognition, image};
        touch(full);
    };
    store(keyFor(key, titleID));
    // Also files the result under the title actually selected. A request without a title that
    // selects 0 fills "#-1" and "#0", so asking for title 0 later is a hit.
    if (!titleID || *titleID != recognition.selectedTitleIndex) store(keyFor(key, recognition.selectedTitleIndex));
}

void DiscRecognition::clearCache() {
    std::lock_guard guard(cacheLock);
    cache.clear();
    order.clear();
}

std::vector<std::string> DiscRecognition::cacheOrder() {
    std::lock_guard guard(cacheLock);
    return order;
}

// A chapter ends where the next one starts, and the last at the end of the title. Starts of 0 and
// 2700000 ticks in a title of 4500000 give 60 s and 40 s. An index out of range gives an empty
// list.
std::vector<ChapterInfo> DiscRecognition::chapterInfos(int index, const std::vector<DiscTitle>& titles) {
    std::vector<ChapterInfo> infos;
    if (index < 0 || static_cast<std::size_t>(index) >= titles.size()) return infos;
    const auto& title = titles[index];
    for (std::size_t i = 0; i < title.chapters.size(); ++i) {
        const auto& chapter = title.chapters[i];
        const auto end = i + 1 < title.chapters.size() ? title.chapters[i + 1].startTicks : title.durationTicks;
        const double start = double(chapter.startTicks) / 45000.0;
        // Clamped because the title duration can be smaller than the last start, for instance 0
        // when it is unknown.
        const double duration = std::max(0.0, double(end) / 45000.0 - start);
        infos.push_back({chapter.id, "Chapter " + std::to_string(chapter.id + 1), start, duration});
    }
    return infos;
}

// Ids count from 0 but labels from 1, so title 0 is shown as "Title 1".
TitleInfo DiscRecognition::titleInfo(const DiscTitle& title) {
    return {title.id, "Title " + std::to_string(title.id + 1), double(title.durationTicks) / 45000.0,
            static_cast<int>(title.chapters.size())};
}

}  // namespace halvex
