/*
 * Reads a fragmented MP4 segment and hands it on with its tracks interleaved: a moof whose tracks
 * lie one after another in the mdat comes out as several small fragments, each holding one slice
 * of decode time of the tracks. read() works through a queue of steps; when it is empty, nextBox()
 * parses the next top-level box from cursor 0 and queues the steps for it. For a rewritable moof,
 * planFragment() builds new headers, and further cursors open sources of their own on the other
 * tracks' byte ranges, so no media data is held in memory. What cannot be rewritten goes on
 * unchanged. The track defaults given to the constructor have the form fragmentTracksOf() reads
 * from an initialization segment.
 */
#include "Platform/AVFoundation/HLSFragmentInterleaver.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <span>

#include "Platform/Foundation/ByteCursor.h"

namespace platform::hls {

// A forward-only reading place in the segment. Cursor 0 is the segment's own stream and has no
// end; the others cover one track's bytes, up to but not including `end`. `position` counts the
// bytes already delivered, so a source that was dropped can be opened again exactly there.
struct FragmentInterleaver::Cursor {
    std::int64_t position = 0;
    std::optional<std::int64_t> end;
    std::unique_ptr<SegmentByteSource> source;
};

// One unit of output or movement for read(). A literal and a copy yield bytes; a skip and
// closeSecondaries only change the cursors, and read() goes straight on to the next step after
// them.
struct FragmentInterleaver::Step {
    enum class Kind { literal, copy, skip, closeSecondaries };
    Kind kind = Kind::literal;
    std::string bytes;        // literal
    std::size_t cursor = 0;   // copy, skip
    std::int64_t from = 0;    // copy: the first byte; skip: where the cursor goes
    std::int64_t length = 0;  // copy
};

namespace {

using Step = FragmentInterleaver::Step;

// Limits on what one fragment can make this code hold or loop over. The moof and styp limits bound
// what is read into memory whole, the sample limit counts all tracks of a moof together, and the
// run limit applies to each track's bytes.
constexpr std::uint64_t kMaximumMoofBytes = 4 * 1024 * 1024;
constexpr std::uint64_t kMaximumStypBytes = 64 * 1024;
constexpr std::size_t kMaximumSamples = 1 << 20;
constexpr std::int64_t kMaximumRunBytes = std::int64_t{1} << 30;
constexpr std::int64_t kMaximumSlices = 100000;

std::uint32_t be32(const char* p) {
    // Through unsigned char, because a plain char may be signed and a byte of 0x80 or more would
    // then spread its sign over the higher bits.
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return (std::uint32_t{u[0]} << 24) | (std::uint32_t{u[1]} << 16) | (std::uint32_t{u[2]} << 8) | u[3];
}
std::uint64_t be64(const char* p) { return (std::uint64_t{be32(p)} << 32) | be32(p + 4); }
void put32(std::string& out, std::uint32_t v) {
    const char bytes[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                           static_cast<char>(v)};
    out.append(bytes, 4);
}
void put64(std::string& out, std::uint64_t v) {
    put32(out, static_cast<std::uint32_t>(v >> 32));
    put32(out, static_cast<std::uint32_t>(v));
}
// `size` is that of the whole box, its own 8 header bytes included, as the format counts it.
void putBox(std::string& out, std::uint32_t size, const char* type) {
    put32(out, size);
    out.append(type, 4);
}

// The child boxes of a box's payload, in order; stops (not at the end) on a box that does not fit.
struct Box {
    // Both views point into the data given to Children, which has to outlive the box.
    std::string_view type;
    std::string_view payload;
};
class Children {
public:
    explicit Children(std::string_view data) : data_(data) {}
    std::optional<Box> next() {
        // Fewer than 8 bytes left cannot be a box. With none left the walk ended cleanly; with 1
        // to 7 left, whole() turns false. After fail() the data is empty too, but whole_ keeps its
        // false.
        if (data_.size() < 8) {
            whole_ = whole_ && data_.empty();
            data_ = {};
            return std::nullopt;
        }
        std::uint64_t size = be32(data_.data());
        std::size_t header = 8;
        // A size of 1 means that the real size follows the type as 64 bits, which makes the header
        // 16 bytes; a size of 0 means that the box runs to the end of its parent.
        if (size == 1) {
            if (data_.size() < 16) return fail();
            size = be64(data_.data() + 8);
            header = 16;
        } else if (size == 0) {
            size = data_.size();
        }
        // A size below the header would make the payload length wrap around, and the walk might
        // not advance.
        if (size < header || size > data_.size()) return fail();
        Box box{data_.substr(4, 4), data_.substr(header, static_cast<std::size_t>(size) - header)};
        data_.remove_prefix(static_cast<std::size_t>(size));
        return box;
    }
    // Every byte belonged to a whole box.
    bool whole() const { return whole_; }

private:
    std::optional<Box> fail() {
        whole_ = false;
        data_ = {};
        return std::nullopt;
    }
    std::string_view data_;
    bool whole_ = true;
};

// A cursor over a box's payload: its reads throw platform::ByteCursorError past the payload's end.
platform::ByteCursor fieldsOf(const Box& box) {
    return platform::ByteCursor(std::span(reinterpret_cast<const std::uint8_t*>(box.payload.data()),
                                          box.payload.size()),
                                box.type);
}

// Whether `read` read its fields from the box's payload without running past its end.
template <class Read>
bool readFields(const Box& box, Read read) {
    try {
        auto f = fieldsOf(box);
        read(f);
        return true;
    } catch (const platform::ByteCursorError&) {
        return false;
    }
}

// A sample with its defaults already resolved, so that the output can state each field per sample
// and needs no defaults of its own.
struct Sample {
    std::uint32_t duration = 0;
    std::uint32_t size = 0;
    std::uint32_t flags = 0;
    std::uint32_t compositionOffset = 0;  // as written: signed in a version 1 run
};

// One track's samples in one moof, gathered from all its trun boxes. `info` points into the
// caller's track list, which must stay in place while the plan is made. `slice` runs parallel to
// `samples`, index by index.
struct TrackRun {
    const FragmentTrackInfo* info = nullptr;
    std::optional<std::uint32_t> sampleDescription;
    std::uint64_t baseDecodeTime = 0;
    int version = -1;
    bool compositionOffsets = false;
    std::vector<Sample> samples;
    std::int64_t start = 0;  // of its bytes, from the moof's first byte
    std::int64_t bytes = 0;
    std::size_t cursor = 0;
    std::vector<std::int64_t> slice;  // each sample's slice
};

constexpr std::uint32_t kTfhdBaseDataOffset = 0x1;
constexpr std::uint32_t kTfhdSampleDescription = 0x2;
constexpr std::uint32_t kTfhdDefaultDuration = 0x8;
constexpr std::uint32_t kTfhdDefaultSize = 0x10;
constexpr std::uint32_t kTfhdDefaultFlags = 0x20;
constexpr std::uint32_t kTfhdDurationIsEmpty = 0x10000;
constexpr std::uint32_t kTfhdDefaultBaseIsMoof = 0x20000;
constexpr std::uint32_t kTrunDataOffset = 0x1;
constexpr std::uint32_t kTrunFirstSampleFlags = 0x4;
constexpr std::uint32_t kTrunDuration = 0x100;
constexpr std::uint32_t kTrunSize = 0x200;
constexpr std::uint32_t kTrunFlags = 0x400;
constexpr std::uint32_t kTrunCompositionOffset = 0x800;

// One track fragment, when it is one this reader rewrites.
bool readTrackFragment(std::string_view traf, const std::vector<FragmentTrackInfo>& tracks, std::size_t& samples,
                       TrackRun& run) try {
    // Accepts a tfhd first, then one tfdt ahead of any samples, then trun boxes. A false result
    // means that the whole moof goes on as it came, so each doubt here costs interleaving and not
    // data.
    Children children(traf);
    bool sawHeader = false, sawTime = false;
    std::uint32_t defaultDuration = 0, defaultSize = 0, defaultFlags = 0;
    std::int64_t nextOffset = 0;
    while (auto box = children.next()) {
        auto f = fieldsOf(*box);
        if (box->type == "tfhd") {
            if (sawHeader) return false;
            sawHeader = true;
            const std::uint32_t flags = f.be32() & 0xFFFFFF;
            const std::uint32_t trackID = f.be32();
            // Data offsets are used below as distances from the moof's first byte, which holds
            // only with default-base-is-moof and without an explicit base offset.
            if ((flags & (kTfhdBaseDataOffset | kTfhdDurationIsEmpty)) || !(flags & kTfhdDefaultBaseIsMoof))
                return false;
            const auto found = std::find_if(tracks.begin(), tracks.end(),
                                            [&](const FragmentTrackInfo& t) { return t.trackID == trackID; });
            if (found == tracks.end() || found->timescale == 0) return false;
            run.info = &*found;
            // Defaults are layered: the track's trex values first, then whatever the tfhd
            // overrides; a trun that lists a field per sample overrides both. The optional tfhd
            // fields must be read in this order, since their places depend on which ones are
            // present.
            defaultDuration = found->defaultDuration;
            defaultSize = found->defaultSize;
            defaultFlags = found->defaultFlags;
            if (flags & kTfhdSampleDescription) run.sampleDescription = f.be32();
            if (flags & kTfhdDefaultDuration) defaultDuration = f.be32();
            if (flags & kTfhdDefaultSize) defaultSize = f.be32();
            if (flags & kTfhdDefaultFlags) defaultFlags = f.be32();
        } else if (box->type == "tfdt") {
            if (!sawHeader || sawTime || !run.samples.empty()) return false;
            sawTime = true;
            const std::uint32_t versionAndFlags = f.be32();
            // Version 1 writes the decode time in 64 bits, version 0 in 32.
            run.baseDecodeTime = (versionAndFlags >> 24) == 1 ? f.be64() : f.be32();
        } else if (box->type == "trun") {
            if (!sawHeader) return false;
            const std::uint32_t versionAndFlags = f.be32();
            const int version = static_cast<int>(versionAndFlags >> 24);
            const std::uint32_t flags = versionAndFlags & 0xFFFFFF;
            const std::uint32_t count = f.be32();
            // All runs of a track must share one version, because they are merged into output runs
            // with a single version, and that version decides whether composition offsets are
            // signed.
            if (!(flags & kTrunDataOffset) || version > 1 || (run.version >= 0 && run.version != version)) return false;
            run.version = version;
            const auto dataOffset = static_cast<std::int32_t>(f.be32());
            // The first sample's flags: given apart in the run, or the track's default.
            const std::uint32_t firstFlags = (flags & kTrunFirstSampleFlags) ? f.be32() : defaultFlags;
            // Bytes each sample takes in the table, 4 for each field present. With duration and
            // size it is 8, so 80 bytes left hold at most 10 samples and a count of 11 is refused
            // before anything is allocated. With no fields the table is empty, and the sample
            // limit alone bounds the count.
            const std::size_t perSample = 4 * (((flags & kTrunDuration) != 0) + ((flags & kTrunSize) != 0) +
                                               ((flags & kTrunFlags) != 0) + ((flags & kTrunCompositionOffset) != 0));
            if (count > kMaximumSamples - samples || (perSample > 0 && f.remaining() / perSample < count)) {
                return false;
            }
            // The runs of one track lie back to back (one run of bytes per track).
            if (dataOffset < 0 || (!run.samples.empty() && dataOffset != nextOffset)) return false;
            // Set again for as long as no sample has been seen, so an empty leading trun does not
            // fix the start. After that the runs must join up: one starting at 1000 with samples
            // of 300 and 200 bytes needs the next at 1500.
            if (run.samples.empty()) run.start = dataOffset;
            // One run with offsets makes the whole track carry them in the output; samples from
            // runs without them are written with 0.
            if (flags & kTrunCompositionOffset) run.compositionOffsets = true;
            std::int64_t offset = dataOffset;
            for (std::uint32_t i = 0; i < count; ++i) {
                Sample s;
                s.duration = (flags & kTrunDuration) ? f.be32() : defaultDuration;
                s.size = (flags & kTrunSize) ? f.be32() : defaultSize;
                // The flags for the first sample apply only when the run has no flags per sample;
                // the samples after it take the default.
                s.flags = (flags & kTrunFlags) ? f.be32() : i == 0 ? firstFlags : defaultFlags;
                s.compositionOffset = (flags & kTrunCompositionOffset) ? f.be32() : 0;
                offset += s.size;
                run.samples.push_back(s);
            }
            samples += count;
            nextOffset = offset;
            run.bytes = offset - run.start;
            if (run.bytes > kMaximumRunBytes) return false;
        } else {
            // Sample groups, auxiliary information, encryption: not rewritten.
            return false;
        }
    }
    // A tfdt is required, since each new fragment needs a decode time counted on from it. Trailing
    // bytes that form no box also refuse the fragment.
    return children.whole() && sawHeader && sawTime;
} catch (const platform::ByteCursorError&) {
    return false;  // a box shorter than its fields
}

// The steps that hand on one moof (at `moofPosition` in the segment, `moof` its whole box) and the
// mdat after it as fragments of a slice each; the regions the other cursors read (cursor 1 on); or
// nothing when the fragment is handed on as it came.
struct FragmentPlan {
    std::vector<Step> steps;
    std::vector<std::pair<std::int64_t, std::int64_t>> secondaryRegions;
};

// `sequence` is advanced for each fragment written, also on a plan that is dropped later, so the
// caller passes a copy and keeps it only when it uses the plan.
std::optional<FragmentPlan> planFragment(std::string_view moof, std::int64_t moofPosition, std::uint64_t mdatHeader,
                                         std::uint64_t mdatSize, const std::vector<FragmentTrackInfo>& tracks,
                                         std::uint32_t& sequence) {
    Children top(moof);
    auto moofBox = top.next();
    if (!moofBox || moofBox->type != "moof") return std::nullopt;
    std::vector<TrackRun> runs;
    std::size_t samples = 0;
    Children children(moofBox->payload);
    while (auto box = children.next()) {
        if (box->type == "mfhd") continue;
        if (box->type != "traf") return std::nullopt;
        TrackRun run;
        if (!readTrackFragment(box->payload, tracks, samples, run)) return std::nullopt;
        // Two trafs of the same track are refused: each track is planned as one run with one range
        // of bytes and one running decode time.
        for (const auto& other : runs) {
            if (other.info->trackID == run.info->trackID) return std::nullopt;
        }
        if (run.samples.empty()) continue;  // carries nothing the demuxer reads
        if (run.bytes <= 0) return std::nullopt;
        runs.push_back(std::move(run));
    }
    // With a single track left there is nothing to interleave.
    if (!children.whole() || runs.size() < 2) return std::nullopt;
    // Within each output fragment the smaller runs go first: the large one (the video) is then
    // never read ahead of the others' same second, and only they ever lead by a slice.
    std::stable_sort(runs.begin(), runs.end(), [](const TrackRun& a, const TrackRun& b) { return a.bytes < b.bytes; });

    // Every run inside the mdat that follows, none overlapping another.
    const std::int64_t payloadStart = static_cast<std::int64_t>(moof.size() + mdatHeader);
    // Offsets are from the moof, as the runs' are. With a moof of 1000 bytes and an mdat of 5000
    // with an 8-byte header, the payload spans 1008 up to 6000.
    const std::int64_t payloadEnd = static_cast<std::int64_t>(moof.size() + mdatSize);
    // The runs in the order of their bytes in the mdat, next to `runs`, which is in output order.
    // These are pointers into `runs`, so it must not be sorted or resized from here on.
    std::vector<TrackRun*> byPlace;
    for (auto& run : runs) {
        if (run.start < payloadStart || run.start + run.bytes > payloadEnd) return std::nullopt;
        byPlace.push_back(&run);
    }
    std::sort(byPlace.begin(), byPlace.end(), [](const TrackRun* a, const TrackRun* b) { return a->start < b->start; });
    for (std::size_t i = 1; i < byPlace.size(); ++i) {
        if (byPlace[i]->start < byPlace[i - 1]->start + byPlace[i - 1]->bytes) return std::nullopt;
    }

    // Slices of decode time from the earliest track's start.
    double origin = std::numeric_limits<double>::infinity();
    // Times are compared in seconds because tracks have different timescales: a start of 180000 at
    // 90000 is 2.0 s, one of 96480 at 48000 is 2.01 s, so the origin is 2.0 and the second track
    // starts 0.01 s into the first slice.
    double longest = 0;
    for (const auto& run : runs) {
        const double scale = run.info->timescale;
        origin = std::min(origin, static_cast<double>(run.baseDecodeTime) / scale);
        double total = 0;
        for (const auto& s : run.samples) total += s.duration;
        longest = std::max(longest, total / scale);
    }
    // A fragment this short gains nothing worth the extra sources and goes on as it came.
    if (longest <= FragmentInterleaver::kLeastInterleavedSeconds) return std::nullopt;
    std::int64_t lastSlice = 0;
    for (auto& run : runs) {
        const double scale = run.info->timescale;
        std::uint64_t dts = run.baseDecodeTime;
        run.slice.reserve(run.samples.size());
        for (const auto& s : run.samples) {
            const double at = (static_cast<double>(dts) / scale - origin) / FragmentInterleaver::kSliceSeconds;
            // Bounds the loop over slices below, which also passes through empty ones: a track
            // starting far from the others would otherwise make it run for very long. Written as a
            // negation so that a value that is not a number fails too.
            if (!(at < static_cast<double>(kMaximumSlices))) return std::nullopt;
            const auto slice = static_cast<std::int64_t>(std::floor(std::max(0.0, at)));
            run.slice.push_back(slice);
            lastSlice = std::max(lastSlice, slice);
            // The slice is chosen by the sample's start, so a sample that crosses a slice's border
            // stays whole in the slice where it begins.
            dts += s.duration;
        }
    }

    FragmentPlan plan;
    for (std::size_t i = 0; i < byPlace.size(); ++i) {
        // The run that lies first gets cursor 0, which already stands at the start of the mdat's
        // payload. Each later run gets a cursor of its own, numbered in the order of
        // secondaryRegions, which is the order in which readBox() opens them.
        byPlace[i]->cursor = i;
        if (i > 0)
            plan.secondaryRegions.emplace_back(moofPosition + byPlace[i]->start,
                                               moofPosition + byPlace[i]->start + byPlace[i]->bytes);
    }
    struct Span {
        std::size_t first = 0, last = 0;  // samples [first, last)
        std::uint64_t baseDecodeTime = 0;
        std::int64_t offset = 0;  // of the first sample's bytes, from the moof
        std::int64_t bytes = 0;
    };
    // Where each run goes on in the next slice: its next sample, that sample's decode time and the
    // offset of its bytes. The three advance together.
    std::vector<std::size_t> next(runs.size(), 0);
    std::vector<std::uint64_t> nextDecodeTime(runs.size());
    std::vector<std::int64_t> nextOffset(runs.size());
    for (std::size_t r = 0; r < runs.size(); ++r) {
        nextDecodeTime[r] = runs[r].baseDecodeTime;
        nextOffset[r] = runs[r].start;
    }
    // Each pass makes one moof and mdat from the samples of that slice. Taking samples while their
    // slice number matches relies on the numbers not falling along a run.
    for (std::int64_t slice = 0; slice <= lastSlice; ++slice) {
        std::vector<Span> spans(runs.size());
        std::uint64_t payload = 0;
        // The size is worked out before writing, as the data offsets inside the moof depend on it:
        // 8 for the moof header and 16 for the mfhd. It must match the bytes written below
        // exactly, or the offsets point at the wrong data.
        std::uint64_t moofSize = 8 + 16;
        for (std::size_t r = 0; r < runs.size(); ++r) {
            auto& run = runs[r];
            Span& span = spans[r];
            span.first = next[r];
            span.baseDecodeTime = nextDecodeTime[r];
            span.offset = nextOffset[r];
            while (next[r] < run.samples.size() && run.slice[next[r]] == slice) {
                span.bytes += run.samples[next[r]].size;
                nextDecodeTime[r] += run.samples[next[r]].duration;
                ++next[r];
            }
            span.last = next[r];
            nextOffset[r] += span.bytes;
            payload += static_cast<std::uint64_t>(span.bytes);
            const std::size_t count = span.last - span.first;
            if (count == 0) continue;
            // For each track: traf header 8, tfhd 16 or 20, tfdt 20, trun 20 plus 12 or 16 per
            // sample. Two tracks with 30 and 47 samples and no optional fields give 24 + 2 * 64 +
            // 77 * 12 = 1076 bytes.
            moofSize += 8 + (16 + (run.sampleDescription ? 4 : 0)) + 20 +
                        (20 + count * (12 + (run.compositionOffsets ? 4 : 0)));
        }
        // Still the bare 24 bytes: no track has a sample in this slice, so no fragment is made and
        // no sequence number is used.
        if (moofSize == 24) continue;
        // An mdat whose size does not fit in 32 bits takes the 16-byte header, which moves all
        // data offsets by 8.
        const std::uint64_t header = 8 + payload > std::numeric_limits<std::uint32_t>::max() ? 16 : 8;
        Step literal;
        std::string& out = literal.bytes;
        out.reserve(moofSize + header);
        putBox(out, static_cast<std::uint32_t>(moofSize), "moof");
        putBox(out, 16, "mfhd");
        put32(out, 0);
        put32(out, sequence++);
        // The first track's data begins right after the new moof and mdat header, at 1076 + 8 =
        // 1084 in the example above; each further track begins where the previous one's bytes end.
        std::uint64_t dataOffset = moofSize + header;
        for (std::size_t r = 0; r < runs.size(); ++r) {
            const auto& run = runs[r];
            const Span& span = spans[r];
            const std::size_t count = span.last - span.first;
            if (count == 0) continue;
            const std::uint32_t tfhdSize = 16 + (run.sampleDescription ? 4 : 0);
            const std::uint32_t trunSize = static_cast<std::uint32_t>(20 +
                                                                      count * (12 + (run.compositionOffsets ? 4 : 0)));
            putBox(out, 8 + tfhdSize + 20 + trunSize, "traf");
            putBox(out, tfhdSize, "tfhd");
            // A sample description is named only when the source's tfhd named one; otherwise the
            // trex default applies, as it did before. Duration, size and flags need no default
            // here because the trun lists them for each sample.
            put32(out, kTfhdDefaultBaseIsMoof | (run.sampleDescription ? kTfhdSampleDescription : 0));
            put32(out, run.info->trackID);
            if (run.sampleDescription) put32(out, *run.sampleDescription);
            putBox(out, 20, "tfdt");
            // Version 1, so the decode time is written in 64 bits whatever the source used.
            put32(out, 1u << 24);
            put64(out, span.baseDecodeTime);
            putBox(out, trunSize, "trun");
            put32(out, (static_cast<std::uint32_t>(run.version) << 24) | kTrunDataOffset | kTrunDuration | kTrunSize |
                           kTrunFlags | (run.compositionOffsets ? kTrunCompositionOffset : 0));
            put32(out, static_cast<std::uint32_t>(count));
            put32(out, static_cast<std::uint32_t>(dataOffset));
            for (std::size_t i = span.first; i < span.last; ++i) {
                const Sample& s = run.samples[i];
                put32(out, s.duration);
                put32(out, s.size);
                put32(out, s.flags);
                if (run.compositionOffsets) put32(out, s.compositionOffset);
            }
            dataOffset += static_cast<std::uint64_t>(span.bytes);
        }
        if (header == 16) {
            put32(out, 1);
            out.append("mdat", 4);
            put64(out, 16 + payload);
        } else {
            putBox(out, static_cast<std::uint32_t>(8 + payload), "mdat");
        }
        plan.steps.push_back(std::move(literal));
        // In the same order as the trafs above, since their data offsets assume it. A track whose
        // samples are all empty has a traf but needs no copy.
        for (std::size_t r = 0; r < runs.size(); ++r) {
            if (spans[r].bytes == 0) continue;
            Step copy;
            copy.kind = Step::Kind::copy;
            copy.cursor = runs[r].cursor;
            copy.from = moofPosition + spans[r].offset;
            copy.length = spans[r].bytes;
            plan.steps.push_back(std::move(copy));
        }
    }
    // Cursor 0 has delivered only its own run, so it reads on and discards the rest of the mdat,
    // the other runs' bytes included, until it stands at the next top-level box.
    Step skip;
    skip.kind = Step::Kind::skip;
    skip.cursor = 0;
    skip.from = moofPosition + payloadEnd;
    plan.steps.push_back(std::move(skip));
    Step close;
    close.kind = Step::Kind::closeSecondaries;
    plan.steps.push_back(std::move(close));
    return plan;
}

Step literalStep(std::string bytes) {
    Step p;
    p.bytes = std::move(bytes);
    return p;
}

Step copyStep(std::int64_t from, std::int64_t length) {
    Step p;
    p.kind = Step::Kind::copy;
    p.from = from;
    p.length = length;
    return p;
}

}  // namespace

// Returns nothing unless the movie is fragmented and each track has an ID, a timescale above zero
// and a trex. One track that cannot be read refuses the whole list.
std::optional<std::vector<FragmentTrackInfo>> fragmentTracksOf(std::string_view init) {
    Children top(init);
    while (auto box = top.next()) {
        if (box->type != "moov") continue;
        std::vector<FragmentTrackInfo> tracks;
        std::map<std::uint32_t, FragmentTrackInfo> extends;
        bool fragmented = false;
        Children moov(box->payload);
        while (auto child = moov.next()) {
            if (child->type == "trak") {
                FragmentTrackInfo info;
                bool haveID = false, haveScale = false;
                Children trak(child->payload);
                while (auto part = trak.next()) {
                    if (part->type == "tkhd") {
                        haveID = readFields(*part, [&](platform::ByteCursor& f) {
                            // After the version and flags come the creation and modification
                            // times, 8 bytes each in version 1 and 4 each otherwise; the track ID
                            // follows. The mdhd begins the same way, with the timescale in that
                            // place.
                            f.skip((f.be32() >> 24) == 1 ? 16 : 8);
                            info.trackID = f.be32();
                        });
                    } else if (part->type == "mdia") {
                        Children mdia(part->payload);
                        while (auto header = mdia.next()) {
                            if (header->type != "mdhd") continue;
                            const bool read = readFields(*header, [&](platform::ByteCursor& f) {
                                f.skip((f.be32() >> 24) == 1 ? 16 : 8);
                                info.timescale = f.be32();
                            });
                            haveScale = read && info.timescale > 0;
                        }
                    }
                }
                if (!haveID || !haveScale) return std::nullopt;
                tracks.push_back(info);
            } else if (child->type == "mvex") {
                fragmented = true;
                Children mvex(child->payload);
                while (auto part = mvex.next()) {
                    if (part->type != "trex") continue;
                    FragmentTrackInfo e;
                    const bool read = readFields(*part, [&](platform::ByteCursor& f) {
                        f.skip(4);  // version and flags
                        e.trackID = f.be32();
                        e.defaultSampleDescription = f.be32();
                        e.defaultDuration = f.be32();
                        e.defaultSize = f.be32();
                        e.defaultFlags = f.be32();
                    });
                    if (!read) return std::nullopt;
                    // Kept by track ID and joined after the walk, so the mvex may stand before or
                    // after the traks. A second trex for the same track replaces the first.
                    extends[e.trackID] = e;
                }
            }
        }
        if (!fragmented || tracks.empty()) return std::nullopt;
        for (auto& track : tracks) {
            auto found = extends.find(track.trackID);
            if (found == extends.end()) return std::nullopt;
            track.defaultSampleDescription = found->second.defaultSampleDescription;
            track.defaultDuration = found->second.defaultDuration;
            track.defaultSize = found->second.defaultSize;
            track.defaultFlags = found->second.defaultFlags;
        }
        return tracks;
    }
    return std::nullopt;
}

FragmentInterleaver::FragmentInterleaver(std::vector<FragmentTrackInfo> tracks, SegmentOpener open)
    : tracks_(std::move(tracks)), open_(std::move(open)) {
    // Cursor 0 exists from here to the end of the object's life; closeSecondaries() keeps it and
    // drops the rest.
    cursors_.push_back(std::make_unique<Cursor>());
}

// Defined here because Cursor gets its body in this file, and destroying the cursors needs the
// complete type.
FragmentInterleaver::~FragmentInterleaver() = default;

// Reads at most `size` bytes and moves the cursor by what came. A result of 0 means the cursor's
// end, the source's end or a source that did not open; the callers treat these alike.
std::size_t FragmentInterleaver::readCursor(std::size_t index, std::uint8_t* into, std::size_t size) {
    Cursor& cursor = *cursors_[index];
    if (cursor.end)
        size = static_cast<std::size_t>(
            std::min<std::int64_t>(static_cast<std::int64_t>(size), *cursor.end - cursor.position));
    if (size == 0) return 0;
    // Opened on first use, and again after a failed read, at the position reached so far. The
    // cursors for a fragment's other runs already have their source from readBox().
    if (!cursor.source) cursor.source = open_(cursor.position, cursor.end, false);
    if (!cursor.source) return 0;
    std::size_t n = 0;
    try {
        n = cursor.source->read(into, size);
    } catch (...) {
        // Opened again where it stopped on the next read.
        cursor.source.reset();
        throw;
    }
    cursor.position += static_cast<std::int64_t>(n);
    return n;
}

// Appends to `into`. On false it holds whatever did arrive, which readBox() relies on to hand on a
// cut-off box without losing bytes.
bool FragmentInterleaver::readExactly(std::size_t cursor, std::string& into, std::size_t count) {
    const std::size_t target = into.size() + count;
    while (into.size() < target) {
        std::uint8_t chunk[16 * 1024];
        const std::size_t n = readCursor(cursor, chunk, std::min(sizeof chunk, target - into.size()));
        if (n == 0) return false;
        into.append(reinterpret_cast<const char*>(chunk), n);
    }
    return true;
}

// Moves forward only, by reading and discarding; a cursor already at or past `position` is left
// where it is. False means that the source ended first.
bool FragmentInterleaver::skipTo(std::size_t cursor, std::int64_t position) {
    while (cursors_[cursor]->position < position) {
        std::uint8_t chunk[16 * 1024];
        const auto want = static_cast<std::size_t>(
            std::min<std::int64_t>(static_cast<std::int64_t>(sizeof chunk), position - cursors_[cursor]->position));
        if (readCursor(cursor, chunk, want) == 0) return false;
    }
    return true;
}

void FragmentInterleaver::closeSecondaries() { cursors_.resize(1); }

// Reads the next top-level box off the segment's own stream and queues how it goes on. A read that
// throws leaves the stream to be opened again at the box's start: nothing of it has gone on.
bool FragmentInterleaver::nextBox() {
    const std::int64_t boxStart = cursors_[0]->position;
    try {
        return readBox(boxStart);
    } catch (...) {
        cursors_[0]->source.reset();
        cursors_[0]->position = boxStart;
        // Steps may already be queued for this box, and sources for its runs may be open. Both go,
        // since the retry parses the box from its first byte and would otherwise queue them twice.
        steps_.clear();
        closeSecondaries();
        throw;
    }
}

// Queues the steps for one box and returns true, or returns false when the segment ends exactly
// between two boxes.
bool FragmentInterleaver::readBox(std::int64_t boxStart) {
    std::string head;
    // Gives up on parsing for the rest of the segment: the bytes read so far go out as they are,
    // then read() copies the stream straight through.
    auto handOnRest = [&](std::string read) {
        if (!read.empty()) steps_.push_back(literalStep(std::move(read)));
        passthrough_ = true;
        return true;
    };
    if (!readExactly(0, head, 8)) {
        if (head.empty()) return false;
        return handOnRest(std::move(head));
    }
    std::uint64_t size = be32(head.data());
    std::uint64_t header = 8;
    if (size == 1) {
        if (!readExactly(0, head, 8)) return handOnRest(std::move(head));
        size = be64(head.data() + 8);
        header = 16;
    }
    const std::string type = head.substr(4, 4);
    // A box to the segment's end, or one that cannot be: the rest as it comes. A segment index sets
    // the demuxer's timestamps by the moofs' places, which rewriting would move.
    if (size == 0 || size < header || type == "sidx") return handOnRest(std::move(head));
    // Capped so that adding the box's position and header cannot overflow. A box claiming more
    // than that is copied until the stream ends.
    const auto payload = static_cast<std::int64_t>(std::min<std::uint64_t>(size - header, INT64_MAX / 2));
    if (type == "styp" && size <= kMaximumStypBytes) {
        if (!readExactly(0, head, static_cast<std::size_t>(payload))) return handOnRest(std::move(head));
        steps_.push_back(literalStep(std::move(head)));
        return true;
    }
    // Only the header has been read here, so the payload is copied on without being held. An
    // oversized moof takes this way too, and its mdat then follows as an ordinary box.
    if (type != "moof" || size > kMaximumMoofBytes) {
        steps_.push_back(literalStep(std::move(head)));
        steps_.push_back(copyStep(boxStart + static_cast<std::int64_t>(header), payload));
        return true;
    }
    std::string moof = std::move(head);
    if (!readExactly(0, moof, static_cast<std::size_t>(payload))) return handOnRest(std::move(moof));
    std::string mdat;
    // The mdat has to follow the moof directly. Its header is taken off the stream now because the
    // plan needs its size; whichever way the fragment goes, these bytes must be handed on or
    // replaced.
    if (!readExactly(0, mdat, 8)) return handOnRest(moof + mdat);
    std::uint64_t mdatSize = be32(mdat.data());
    std::uint64_t mdatHeader = 8;
    if (mdatSize == 1) {
        if (!readExactly(0, mdat, 8)) return handOnRest(moof + mdat);
        mdatSize = be64(mdat.data() + 8);
        mdatHeader = 16;
    }
    if (mdat.compare(4, 4, "mdat") != 0 || mdatSize < mdatHeader ||
        mdatSize > static_cast<std::uint64_t>(INT64_MAX / 2)) {
        return handOnRest(moof + mdat);
    }
    // A copy, stored back only once the plan is certain to be used. If opening a source throws,
    // nextBox() starts the box over and the same sequence numbers are given out again.
    std::uint32_t sequence = sequence_;
    auto plan = planFragment(moof, boxStart, mdatHeader, mdatSize, tracks_, sequence);
    // The other runs' sources open before anything of the fragment goes on, so that one that cannot
    // open leaves the fragment to go on as it came.
    if (plan) {
        for (const auto& [from, to] : plan->secondaryRegions) {
            auto cursor = std::make_unique<Cursor>();
            cursor->position = from;
            cursor->end = to;
            cursor->source = open_(from, to, true);
            if (!cursor->source) {
                // Sources opened for earlier regions are closed as well. Cursor 0 has not moved
                // since the mdat header, so the unchanged fragment can still be copied from it.
                closeSecondaries();
                plan.reset();
                break;
            }
            cursors_.push_back(std::move(cursor));
        }
    }
    if (!plan) {
        const auto mdatStart = boxStart + static_cast<std::int64_t>(moof.size());
        steps_.push_back(literalStep(moof + mdat));
        steps_.push_back(copyStep(mdatStart + static_cast<std::int64_t>(mdatHeader),
                                  static_cast<std::int64_t>(mdatSize - mdatHeader)));
        return true;
    }
    sequence_ = sequence;
    ++interleaved_;
    steps_ = std::move(plan->steps);
    return true;
}

// Returns at least one byte, or 0 at the end of the segment or for a size of 0. If a source
// throws, the current step and the cursor's position stay as they were, so the next call goes on
// from the same byte.
std::size_t FragmentInterleaver::read(std::uint8_t* into, std::size_t size) {
    if (size == 0) return 0;
    while (true) {
        if (stepIndex_ < steps_.size()) {
            Step& step = steps_[stepIndex_];
            switch (step.kind) {
                case Step::Kind::literal: {
                    const std::size_t n = std::min(size, step.bytes.size() - stepOffset_);
                    std::memcpy(into, step.bytes.data() + stepOffset_, n);
                    stepOffset_ += n;
                    if (stepOffset_ >= step.bytes.size()) {
                        ++stepIndex_;
                        stepOffset_ = 0;
                    }
                    if (n > 0) return n;
                    continue;
                }
                case Step::Kind::copy: {
                    // Matters at the step's first read, where it passes over bytes between the
                    // cursor and the run. On later calls the cursor is already inside the range:
                    // from 5000 with length 300 and a position of 5120, 180 bytes are left.
                    if (!skipTo(step.cursor, step.from)) break;
                    const std::int64_t left = step.from + step.length - cursors_[step.cursor]->position;
                    if (left <= 0) {
                        ++stepIndex_;
                        continue;
                    }
                    const std::size_t n = readCursor(
                        step.cursor, into,
                        static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(size), left)));
                    // Leaves the switch, not the loop, and so reaches the code below for a source
                    // that ended early; `continue` is what moves on to the next step.
                    if (n == 0) break;
                    return n;
                }
                case Step::Kind::skip:
                    if (!skipTo(step.cursor, step.from)) break;
                    ++stepIndex_;
                    continue;
                case Step::Kind::closeSecondaries:
                    closeSecondaries();
                    ++stepIndex_;
                    continue;
            }
            // A source ended before the bytes its fragment listed: so does the segment.
            ended_ = true;
            steps_.clear();
            closeSecondaries();
        }
        // All steps are done. The index and offset go back to 0 before nextBox() queues new steps,
        // which are read from the front.
        steps_.clear();
        stepIndex_ = 0;
        stepOffset_ = 0;
        // Once set this stays set, so further calls return 0 and do not touch the sources again.
        if (ended_) return 0;
        if (passthrough_) {
            const std::size_t n = readCursor(0, into, size);
            if (n == 0) ended_ = true;
            return n;
        }
        if (!nextBox()) {
            ended_ = true;
            return 0;
        }
    }
}

}  // namespace platform::hls
