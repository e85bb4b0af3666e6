// A process the crash suite kills: it registers one stream of the origin given on its command line
// with a block store in the given directory, writes "<directory>.ready", then downloads every
// block of the stream again and again (deleting them after each pass) until it is killed.
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "Platform/Concurrency/BlockingWait.h"
#include "Platform/Foundation/URL.h"
#include "VarnuIOS/model/emby/EmbyMediaItem.h"
#include "VarnuIOS/model/emby/EmbyPlaybackSource.h"
#include "VarnuIOS/player/EmbyLocalPlaybackCache.h"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const std::filesystem::path directory = argv[1];
    auto store = varnu::EmbyLocalPlaybackCache::create(directory);
    varnu::EmbyPlaybackSource source;
    source.url = argv[2];
    source.container = "mkv";
    auto registered = platform::blockingWait(store->gatewayURL(source, varnu::EmbyMediaItem{}, 2048, {}, 5));
    auto entry = store->entry(platform::URL::parse(registered.url)->lastPathComponent());
    if (!entry) return 3;
    std::ofstream(directory.string() + ".ready") << "ready";
    const auto blocks = (entry->length - 1) / varnu::EmbyLocalPlaybackCache::blockSize + 1;
    for (;;) {
        for (std::int64_t n = 0; n < blocks; ++n) (void)platform::blockingWait(store->ensureBlock(n, entry));
        store->evictBlocks(entry, blocks - 1);
    }
}
