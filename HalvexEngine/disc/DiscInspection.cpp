/*
 * Walks a local image step by step and writes each finding into the report as soon as it is known,
 * so a failure midway still leaves the earlier findings. walk checks the signatures, tries the DVD
 * listing and turns to walkBluRay only if that gave no title set. It then runs the real
 * recognition on the same reader and records that outcome in separate fields, so the two results
 * can be compared.
 */
#include "HalvexEngine/disc/DiscInspection.h"

#include <algorithm>
#include <array>

#include "HalvexEngine/disc/BluRayTitles.h"
#include "HalvexEngine/disc/ConcatIOReader.h"
#include "HalvexEngine/disc/DVDTitleSelector.h"
#include "HalvexEngine/disc/DiscError.h"
#include "HalvexEngine/disc/DiscRecognition.h"
#include "HalvexEngine/disc/DiscTrace.h"
#include "HalvexEngine/disc/ISO9660Reader.h"
#include "HalvexEngine/disc/MPLSParser.h"
#include "HalvexEngine/disc/UDFReader.h"
#include "HalvexEngine/io/FileIOReader.h"

namespace halvex {
namespace {

// One table serves both directions of the name mapping. A new Kind needs a row here, since
// rawValue reports a kind without one as "notADisc".
constexpr std::array<std::pair<DiscInspection::Kind, std::string_view>, 7> kindNames = {{
    {DiscInspection::Kind::notADisc, "notADisc"},
    {DiscInspection::Kind::dvdVideo, "dvdVideo"},
    {DiscInspection::Kind::bluRay, "bluRay"},
    {DiscInspection::Kind::iso9660NoTitle, "iso9660NoTitle"},
    {DiscInspection::Kind::udfNoBDMV, "udfNoBDMV"},
    {DiscInspection::Kind::udfNoTitle, "udfNoTitle"},
    {DiscInspection::Kind::udfParseFailed, "udfParseFailed"},
}};

// Negative lengths count as zero: lengths 100, -5 and 50 give 150.
std::int64_t nonNegativeSum(const std::vector<DiscExtent>& extents) {
    std::int64_t total = 0;
    for (const auto& e : extents) total += std::max<std::int64_t>(e.length, 0);
    return total;
}

// Sets report.kind on every path that returns normally. The steps mirror
// DiscRecognition::recognizeBluRay, but names and counts are recorded along the way, so the report
// shows which step came up short.
void walkBluRay(DiscInspection& report, const std::shared_ptr<FileIOReader>& file) {
    std::optional<UDFReader> udf;
    try {
        udf.emplace(*file);
    } catch (const DiscError& error) {
        report.kind = DiscInspection::Kind::udfParseFailed;
        report.udfParseError = error.description();
        return;
    } catch (const std::exception& error) {
        report.kind = DiscInspection::Kind::udfParseFailed;
        report.udfParseError = error.what();
        return;
    }
    const auto root = udf->listDirectoryOrEmpty({});
    for (const auto& e : root) report.rootEntries.push_back((e.isDir ? "[d] " : "[f] ") + e.name);
    if (std::none_of(root.begin(), root.end(), [](const UDFEntry& e) { return e.isDir && e.name == "BDMV"; })) {
        report.kind = DiscInspection::Kind::udfNoBDMV;
        return;
    }
    report.bdmvPresent = true;
    const auto playlistEntries = udf->listDirectoryOrEmpty({"BDMV", "PLAYLIST"});
    std::vector<MPLSPlaylist> kept;
    std::size_t playlistFilesRead = 0;
    for (const auto& entry : playlistEntries) {
        report.playlistFiles.push_back(entry.name);
        // The size test comes first because size() - 5 would wrap around for shorter names. The
        // match is case-sensitive.
        if (entry.name.size() < 5 || entry.name.compare(entry.name.size() - 5, 5, ".mpls") != 0) continue;
        // Uses continue, not break, so playlists past the limit are still listed by name although
        // they are not read.
        if (++playlistFilesRead > DiscRecognition::maximumPlaylistFiles) continue;
        const auto extents = udf->fileExtentsIfReadable(entry);
        if (!extents) continue;
        const auto bytes = DiscRecognition::readFile(file, *extents);
        if (auto playlist = MPLSParser::parse(bytes)) {
            // Must run before the move below empties the playlist. 5400000 ticks / 45000 gives 120
            // seconds.
            report.parsedPlaylists.push_back({entry.name, static_cast<int>(playlist->clipIDs.size()),
                                              double(playlist->durationTicks) / 45000.0});
            kept.push_back(std::move(*playlist));
        }
    }
    const auto main = longestPlaylist(kept);
    if (!main) {
        report.kind = DiscInspection::Kind::udfNoTitle;
        return;
    }
    report.selectedTitleClipIDs = main->clipIDs;
    const auto streams = udf->listDirectoryOrEmpty({"BDMV", "STREAM"});
    for (const auto& e : streams) report.streamFiles.push_back(e.name);
    for (const auto& clip : main->clipIDs) {
        const auto found = std::find_if(streams.begin(), streams.end(),
                                        [&](const UDFEntry& e) { return e.name == clip + ".m2ts"; });
        // A missing stream file is skipped rather than ending the walk, so the totals cover just
        // the clips that were found. A clip that the playlist names twice is counted twice.
        if (found == streams.end()) continue;
        if (const auto extents = udf->fileExtentsIfReadable(*found)) {
            report.resolvedM2TSExtentCount += static_cast<int>(extents->size());
            report.resolvedM2TSBytes += nonNegativeSum(*extents);
        }
    }
    // One resolved extent is enough for bluRay, even when other clips of the title are missing.
    report.kind = report.resolvedM2TSExtentCount >= 1 ? DiscInspection::Kind::bluRay : DiscInspection::Kind::udfNoTitle;
}

void walk(DiscInspection& report, const std::shared_ptr<FileIOReader>& file) {
    report.iso9660Signature = DiscRecognition::hasISO9660Signature(*file);
    report.udfAnchor = DiscRecognition::hasUDFAnchorTag(*file);
    bool done = false;
    if (report.iso9660Signature) {
        try {
            ISO9660Reader iso(*file);
            const auto files = iso.files("VIDEO_TS");
            // Every name returned for VIDEO_TS is recorded; titleSets alone decides below whether
            // they amount to a DVD.
            for (const auto& f : files) report.dvdVOBFiles.push_back(f.name);
            if (!DVDTitleSelector::titleSets(files).empty()) {
                report.kind = DiscInspection::Kind::dvdVideo;
                done = true;
            }
        } catch (const DiscError&) {
            report.dvdVOBFiles.clear();
        }
    }
    if (!done) {
        if (report.udfAnchor) {
            walkBluRay(report, file);
        } else {
            // Without a UDF anchor there is no second format to try, so the ISO signature alone
            // separates a disc without titles from no disc.
            report.kind = report.iso9660Signature ? DiscInspection::Kind::iso9660NoTitle : DiscInspection::Kind::notADisc;
        }
    }
    // Passes no title and no cache key, so this run selects title 0 and neither reads nor fills
    // the recognition cache.
    try {
        if (auto result = DiscRecognition::recognize(file, std::nullopt, std::nullopt)) {
            report.wrapRecognized = true;
            report.wrapFormatHint = result->formatHint;
            report.selectedTitleIndex = result->selectedTitleIndex;
            for (const auto& title : result->titles) {
                DiscInspection::TitleSummary summary;
                summary.id = title.id;
                summary.durationSeconds = double(title.durationTicks) / 45000.0;
                for (const auto& chapter : title.chapters) summary.chapterStartsSeconds.push_back(double(chapter.startTicks) / 45000.0);
                summary.streamLanguages = title.streamLanguages;
                report.titles.push_back(std::move(summary));
            }
        }
    } catch (const std::exception&) {
        // The fields are filled one after another, so a throw can leave some of them set. All go
        // back to their defaults to avoid a half-filled result.
        report.wrapRecognized = false;
        report.wrapFormatHint.reset();
        report.titles.clear();
        report.selectedTitleIndex = 0;
    }
}

}  // namespace

std::string_view rawValue(DiscInspection::Kind kind) {
    for (const auto& [k, name] : kindNames) {
        if (k == kind) return name;
    }
    return "notADisc";
}

std::optional<DiscInspection::Kind> discInspectionKindFromRawValue(std::string_view raw) {
    for (const auto& [k, name] : kindNames) {
        if (name == raw) return k;
    }
    return std::nullopt;
}

DiscInspection DiscInspection::inspect(const platform::URL& url, bool verbose) {
    DiscInspection report;
    // A URL that is not a file and a file that cannot be opened both give the default report, with
    // kind notADisc.
    if (!url.isFileURL()) return report;
    const auto file = FileIOReader::open(url.path());
    if (!file) return report;
    discTraceEnabled.store(verbose);
    try {
        walk(report, file);
    } catch (const std::exception&) {
        // The report keeps what the walk found before the failure.
    }
    // Also reached after walk throws a std::exception, because the handler above swallows it;
    // tracing is then switched off and the reader closed as usual.
    discTraceEnabled.store(false);
    file->close();
    return report;
}

}  // namespace halvex
