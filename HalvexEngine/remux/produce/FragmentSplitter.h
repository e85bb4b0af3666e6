#pragma once
// Sits between FFmpeg's MP4 muxer and the segment files: the muxer writes one continuous ISO-BMFF
// byte stream through its write callback; the splitter cuts it at box boundaries, collects the init
// header ("ftyp" and "moov") and hands it over once "moov" is complete, passes fragment boxes
// ("moof", "mdat", "styp", "sidx") straight through and drops every other box. Fragment payload is
// never copied: the fragment callback gets pointers into the caller's buffer. Only box headers (at
// most 16 bytes) and the init header are buffered.
//
// Driven from its muxer's write callback only, one call at a time; no lock. Lives as long as its
// muxer; after each complete "moov" the header starts empty again, so a re-initialised muxer's
// second header is collected afresh.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

namespace halvex {

class FragmentSplitter {
public:
    using HeaderHandler = std::function<void(const std::vector<std::uint8_t>& header)>;
    using FragmentHandler = std::function<void(const std::uint8_t* bytes, std::size_t count)>;

    FragmentSplitter(HeaderHandler onHeaderComplete, FragmentHandler onFragmentBytes);

    // Consumes all `count` bytes, calling the handlers as boxes are recognised. A count below 1
    // does nothing.
    void feed(const std::uint8_t* bytes, std::int64_t count);

private:
    struct AwaitingBoxHeader {};
    struct AwaitingLargeSize { std::string boxType; };
    struct InsideHeaderBox { std::string boxType; std::uint64_t bytesRemaining; };
    struct InsideFragmentBox { std::string boxType; std::uint64_t bytesRemaining; };
    struct InsideDiscardBox { std::string boxType; std::uint64_t bytesRemaining; };
    using Phase = std::variant<AwaitingLargeSize, InsideHeaderBox, InsideFragmentBox, InsideDiscardBox, AwaitingBoxHeader>;

    void enterBox(const std::string& type, std::uint64_t bytesRemaining);

    HeaderHandler onHeaderComplete_;
    FragmentHandler onFragmentBytes_;
    Phase phase_;
    std::vector<std::uint8_t> pendingHeaderBytes_;
    std::vector<std::uint8_t> headerBuffer_;
};

}  // namespace halvex
