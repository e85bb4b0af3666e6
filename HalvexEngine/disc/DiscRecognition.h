#pragma once
// Decides whether a byte source is a disc image and, when it is, makes it playable: the title
// list, the title to play and a reader that presents that title as one continuous MPEG stream
// (DVD-Video through ISO 9660 as "mpeg", Blu-ray through UDF and BDMV as "mpegts"). Called by the
// demuxer and the loading code on any source that may be a disc, on the caller's thread; it uses
// the given reader exclusively while it runs and may run on several threads at once for different
// readers.
//
// Recognitions are kept in a process-wide cache of six keys (least recently used evicted) so
// reloads and title switches do not read the file systems again. A cached recognition is only
// reused for the same image as when it was stored: the same size and, for a local file, the same
// device, inode and modification time. The caller's key (its URL text) alone cannot tell a file
// replaced under the same name, even by one of the same size, from the one recognised.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "HalvexEngine/disc/ClipSpan.h"
#include "HalvexEngine/disc/DiscExtent.h"
#include "HalvexEngine/disc/DiscTitle.h"
#include "HalvexEngine/io/IOReader.h"
#include "HalvexEngine/model/ChapterInfo.h"
#include "HalvexEngine/model/TitleInfo.h"

namespace halvex {

struct DiscRecognition {
    // What a recognised disc gives the caller. The reader is a ConcatIOReader over the caller's
    // reader and the selected title's extents, at position 0; closing it leaves the image open.
    struct Result {
        std::shared_ptr<IOReader> reader;
        std::string formatHint;  // "mpeg" (DVD) or "mpegts" (Blu-ray)
        std::vector<DiscTitle> titles;
        int selectedTitleIndex = 0;
        std::vector<ClipSpan> clipTimeline;  // empty, or >= 2 entries with a non-zero shift
    };

    static constexpr std::size_t cacheCapacity = 6;
    static constexpr std::int64_t maximumSmallFileBytes = 8 * 1024 * 1024;
    // Playlist files read per disc: the BDMV format numbers them 00000 to 01999, so more than that
    // is a damaged or hostile directory whose every entry could name the same 8 MiB extent.
    static constexpr std::size_t maximumPlaylistFiles = 2000;
    // DVD-Video has at most 99 title sets; more (each with an IFO to read) is a damaged listing.
    static constexpr std::size_t maximumTitleSets = 99;

    // The cached form of a recognition.
    std::string formatHint;
    std::vector<DiscTitle> titles;
    int selectedTitleIndex = 0;
    std::vector<DiscExtent> extents;
    std::vector<ClipSpan> clipTimeline;
    bool operator==(const DiscRecognition&) const = default;

    // The result, or nothing when the source is not a playable disc image. Throws DiscError for
    // a disc whose file system is broken (an ISO 9660 error other than notISO9660 or a missing
    // VIDEO_TS; a UDF error other than notUDF). `titleID` out of range selects title 0.
    static std::optional<Result> recognize(const std::shared_ptr<IOReader>& reader, std::optional<int> titleID,
                                           const std::optional<std::string>& cacheKey);

    // The public chapters of the title at `index` ("Chapter 1", ...); empty for an index outside.
    static std::vector<ChapterInfo> chapterInfos(int index, const std::vector<DiscTitle>& titles);
    // A title as offered to the host: "Title " + (id + 1), seconds, chapter count.
    static TitleInfo titleInfo(const DiscTitle& title);

    static bool hasISO9660Signature(IOReader& reader);
    static bool hasUDFAnchorTag(IOReader& reader);
    // A small file (1 byte to 8 MiB over its extents) read whole; what could be read when the image
    // ends early; nothing for any other total.
    static std::vector<std::uint8_t> readFile(const std::shared_ptr<IOReader>& reader,
                                              const std::vector<DiscExtent>& extents);

    // Cache keys, least recently used first (for diagnostics and tests).
    static std::vector<std::string> cacheOrder();
    // Empties the cache and its recency list (every load recognises its image afresh).
    static void clearCache();

    // What a cached recognition must match besides its key: the image it was made from.
    struct ImageVersion {
        std::int64_t size = -1;
        std::optional<IOReader::FileIdentity> file;  // local files only
        bool operator==(const ImageVersion&) const = default;
    };

private:
    static std::optional<Result> recognizeDVD(const std::shared_ptr<IOReader>& reader, std::optional<int> titleID,
                                              const std::optional<std::string>& cacheKey, const ImageVersion& image,
                                              bool& notDVD);
    static std::optional<Result> recognizeBluRay(const std::shared_ptr<IOReader>& reader, std::optional<int> titleID,
                                                 const std::optional<std::string>& cacheKey, const ImageVersion& image);
    static std::optional<DiscRecognition> cachedRecognition(const std::string& key, std::optional<int> titleID,
                                                            const ImageVersion& image);
    static void storeRecognition(const DiscRecognition& recognition, const std::string& key,
                                 std::optional<int> titleID, const ImageVersion& image);
};

}  // namespace halvex
