#pragma once
// One row of the facade's native subtitle track table: a subtitle track that the system player
// presents as a WebVTT rendition of the loopback master playlist (bitmap tracks through OCR).
// Rows name their track by exactly one of the two ids. Plain value; main thread.
#include <cstdint>
#include <optional>
#include <string>

namespace halvex {

struct NativeSubtitleTrackEntry {
    std::optional<long> sourceStreamIndex;  // an embedded stream index
    std::optional<long> externalID;         // an external track's registry id (100000 + ordinal)
    std::optional<std::string> language;
    bool isForced = false;
    bool needsOCR = false;                  // a bitmap track whose pictures are recognised as text
    bool operator==(const NativeSubtitleTrackEntry&) const = default;
};

}  // namespace halvex
