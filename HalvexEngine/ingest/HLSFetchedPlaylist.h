#pragma once
// A playlist as a fetch gave it: the parsed playlist and the URL its URIs resolve against (the URL
// that served it, after redirects). A plain value.
#include "HalvexEngine/ingest/HLSPlaylist.h"
#include "Platform/Foundation/URL.h"

namespace halvex {

struct HLSFetchedPlaylist {
    HLSPlaylist playlist;
    platform::URL baseURL;
};

}  // namespace halvex
