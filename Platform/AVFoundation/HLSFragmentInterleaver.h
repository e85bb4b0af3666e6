#pragma once
// Reads one fragmented-MP4 media segment so that its tracks come interleaved in time. A muxer
// writes each movie fragment's mdat as one run per track (all of the video, then all of the audio),
// so a demuxer that reads the segment in order holds a whole fragment of the first track before it
// reaches the second one: for a fragment of 8 to 10 s that is several MiB of packets beyond the
// forward buffer. Here each track's run is read by its own forward-only source (the segment's own
// stream for the run that comes first, a ranged request for each other one) and the fragment is
// handed on as short fragments, each a second of every track: their moof lists the same samples
// with the same times, sizes, flags and offsets from the composition, and their mdat holds those
// samples' bytes. What a demuxer reads from the output is the same packets with the same
// timestamps, only in time order across the tracks.
//
// Only what is known to read the same is rewritten: a moof of track fragments with a decode time
// each, whose data offsets count from the moof and whose runs lie in the mdat right after it, one
// contiguous run per track and none overlapping. Anything else (a segment index, which sets the
// demuxer's timestamps, an unknown box inside the moof, offsets outside the mdat, a fragment shorter
// than is worth a second request) is handed on byte for byte as it came. Not thread-safe: one
// reader per segment.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::hls {

// What a movie fragment's track needs from the initialization section: its time scale and the
// sample defaults of its track extends box.
struct FragmentTrackInfo {
    std::uint32_t trackID = 0;
    std::uint32_t timescale = 0;
    std::uint32_t defaultSampleDescription = 1;
    std::uint32_t defaultDuration = 0;
    std::uint32_t defaultSize = 0;
    std::uint32_t defaultFlags = 0;
};

// The tracks of an initialization section made for movie fragments (a moov with an mvex); absent
// when it is not one or cannot be read.
std::optional<std::vector<FragmentTrackInfo>> fragmentTracksOf(std::string_view init);

// Bytes of a segment from a position on, read forward. Throws what its transfer throws.
class SegmentByteSource {
public:
    virtual ~SegmentByteSource() = default;
    // Up to `size` bytes, waiting for some; 0 at the end.
    virtual std::size_t read(std::uint8_t* into, std::size_t size) = 0;
};

// Opens the segment's bytes [from, to) (to the segment's end when `to` is absent). With `mayDecline`
// a transfer that fails gives null (the fragment then goes on as it came) rather than throwing;
// a cancelled one still throws.
using SegmentOpener = std::function<
    std::unique_ptr<SegmentByteSource>(std::int64_t from, std::optional<std::int64_t> to, bool mayDecline)>;

class FragmentInterleaver {
public:
    // Each output fragment covers this much of every track's decode time.
    static constexpr double kSliceSeconds = 1.0;
    // A fragment whose tracks last no longer than this is handed on as it is: its first run holds
    // little more than a slice would, and a second request for it would cost more than it saves.
    static constexpr double kLeastInterleavedSeconds = 2.0;

    FragmentInterleaver(std::vector<FragmentTrackInfo> tracks, SegmentOpener open);
    ~FragmentInterleaver();
    FragmentInterleaver(const FragmentInterleaver&) = delete;
    FragmentInterleaver& operator=(const FragmentInterleaver&) = delete;

    // The next bytes of the segment as handed on; 0 at its end. A source that throws is dropped
    // and opened again where it stopped at the next call, so a caller may retry after a failure.
    std::size_t read(std::uint8_t* into, std::size_t size);

    // Fragments of the segment rewritten so far.
    int fragmentsInterleaved() const { return interleaved_; }

    struct Cursor;
    struct Step;

private:
    bool nextBox();  // false at the end of the segment
    bool readBox(std::int64_t boxStart);
    std::size_t readCursor(std::size_t cursor, std::uint8_t* into, std::size_t size);
    bool readExactly(std::size_t cursor, std::string& into, std::size_t count);
    bool skipTo(std::size_t cursor, std::int64_t position);
    void closeSecondaries();

    std::vector<FragmentTrackInfo> tracks_;
    SegmentOpener open_;
    std::vector<std::unique_ptr<Cursor>> cursors_;  // [0]: the segment's own stream, read in order
    std::vector<Step> steps_;                       // what is handed on next, in order
    std::size_t stepOffset_ = 0;                    // of the front step, already handed on
    std::size_t stepIndex_ = 0;
    bool passthrough_ = false;  // the rest of the segment goes on as it comes
    bool ended_ = false;
    std::uint32_t sequence_ = 1;
    int interleaved_ = 0;
};

}  // namespace platform::hls
