#pragma once
// The private parts of EmbyLocalPlaybackCache shared by its source files.
#include "VarnuIOS/player/EmbyLocalPlaybackCache.h"
#include "VarnuIOS/player/private/CacheFiles.h"

namespace varnu {

// A piece of a block ready to send: the open block file (checked to have the block's length) and
// the bytes of it to send.
struct EmbyLocalPlaybackCache::OpenPiece {
    cachefiles::FileHandle file;
    std::int64_t offset = 0;
    std::int64_t count = 0;  // at least 1
};

}  // namespace varnu
