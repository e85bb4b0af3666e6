#pragma once
// A parsed HLS playlist (master or media) and the one parser every engine path that reads remote
// HLS uses. The parser is a pure function of the text: no I/O, URIs kept exactly as written (each
// consumer resolves them against the URL that served the playlist), no state between calls. Any
// thread may call it.
//
// Errors: parse() throws only HLSIngestError::playlistInvalid, with the reasons
// "missing #EXTM3U", "master playlist without variants", "missing TARGETDURATION",
// "no segments", and two refusals of input it cannot serve safely:
// "playlist too large" (text beyond maximumTextBytes) and
// "EXT-X-BYTERANGE not supported" (byte-range segments would otherwise be fetched whole, once per
// segment). Every other oddity degrades to defaults.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "HalvexEngine/ingest/HLSMasterPlaylist.h"
#include "HalvexEngine/ingest/HLSMediaPlaylist.h"

namespace halvex {

class HLSPlaylist {
public:
    // The largest playlist text the parser accepts: well above a long event playlist with signed
    // segment URIs, well below what would let one refresh hold the ingest hostage.
    static constexpr std::size_t maximumTextBytes = 8 * 1024 * 1024;

    static HLSPlaylist parse(std::string_view text);

    // The value of attribute `name` in one tag line, or nothing (see the lookup rules in the .cpp:
    // the name must start the line or follow ":" or ",", outside quotes; quoted values run to the
    // next quote, others to the next ","; values are neither trimmed nor unescaped).
    static std::optional<std::string> attributeValue(std::string_view name, std::string_view line);

    // Steps of parse(), over trimmed non-empty lines.
    static HLSMasterPlaylist parseMaster(const std::vector<std::string>& lines);
    static HLSMediaPlaylist parseMedia(const std::vector<std::string>& lines);
    // "0x" + 32 hexadecimal digits (either case, the prefix optional) -> 16 bytes; else nothing.
    static std::optional<std::array<std::uint8_t, 16>> parseIV(std::string_view text);

    explicit HLSPlaylist(HLSMasterPlaylist master) : value_(std::move(master)) {}
    explicit HLSPlaylist(HLSMediaPlaylist media) : value_(std::move(media)) {}

    bool isMaster() const { return std::holds_alternative<HLSMasterPlaylist>(value_); }
    bool isMedia() const { return std::holds_alternative<HLSMediaPlaylist>(value_); }
    // Null when the playlist is of the other kind.
    const HLSMasterPlaylist* master() const { return std::get_if<HLSMasterPlaylist>(&value_); }
    const HLSMediaPlaylist* media() const { return std::get_if<HLSMediaPlaylist>(&value_); }

    bool operator==(const HLSPlaylist&) const = default;

private:
    std::variant<HLSMasterPlaylist, HLSMediaPlaylist> value_;
};

}  // namespace halvex
