#pragma once
// What the fragmented-MP4 muxer does with the source's Dolby Vision configuration record in the init
// segment (the muxer's DoviConfigPolicy), chosen by the codec route.
namespace halvex {

enum class DoviConfigPolicy {
    keep,                // the container's record goes into the init segment unchanged
    strip,               // no record in the init segment
    rewriteToProfile81,  // the record is written as profile 8 with compatibility id 1
    rewriteToProfile5,   // the record is written as profile 5 with compatibility id 0
};

}  // namespace halvex
