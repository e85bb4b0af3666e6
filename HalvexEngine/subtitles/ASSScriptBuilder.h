#pragma once
// Rebuilds one complete ASS script from the events of an ASS stream as FFmpeg delivers them in
// packets (the Matroska block layout "ReadOrder,Layer,Style,Name,MarginL,MarginR,MarginV,Effect,
// Text"): the stream's header, then an events section of "Dialogue" lines in time order. An event
// seen before (same times, same raw line) is dropped. A public utility for hosts; the engine makes
// none. Not synchronised: one thread (or one serial task) at a time.
#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace halvex {

class ASSScriptBuilder {
public:
    // The header with every NUL character removed (FFmpeg's may end with one).
    explicit ASSScriptBuilder(std::string_view header);

    // Adds the events of one packet (lines separated by line feeds that stand alone; a carriage
    // return with a line feed is text). Lines without the nine-field layout or a numeric ReadOrder
    // are skipped. True when at least one new event was accepted.
    bool add(std::string_view rawEventText, double start, double end);

    // The header, an "[Events]" section when the header has none, and the Dialogue lines ordered
    // by start time, ties in insertion order; joined by line feeds, none at the end.
    std::string script() const;

    // Forgets every event and duplicate key; the header stays.
    void reset();

    std::size_t eventCount() const { return events_.size(); }
    const std::string& header() const { return header_; }

    // "h:mm:ss.cc" (centiseconds rounded half away from zero; negative and NaN times are 0).
    static std::string timestamp(double seconds);

private:
    struct Event {
        double start;
        std::size_t seq;
        std::string line;
    };
    std::string header_;
    std::vector<Event> events_;
    std::set<std::string, std::less<>> seen_;
};

}  // namespace halvex
