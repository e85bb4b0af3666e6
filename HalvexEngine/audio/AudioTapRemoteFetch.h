#pragma once
// The fetch functions of one remote-HLS tap reader: the media playlist (one level of master
// playlist followed, its audio rendition chosen) and the segments, resolved against the media
// playlist the reader follows now. Both share one AudioTapBaseBox. The fetcher's session is an
// ephemeral one whose server-trust challenges go through the engine's trust hook; the load's
// headers reach the source's own origin only (AudioTapHLSFetcher), and a redirect to another
// origin carries none of them.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "HalvexEngine/audio/AudioTapHLSReader.h"
#include "HalvexEngine/ingest/HLSPlaylist.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Foundation/URL.h"

namespace platform {
class URLSession;
}

namespace halvex {

class AudioTapHLSFetcher;

// The URL of the media playlist a remote tap follows: the loaded URL at first, the chosen media
// playlist once a master was read. Any thread; `url` under `lock`.
class AudioTapBaseBox {
public:
    explicit AudioTapBaseBox(platform::URL start) : url(std::move(start)) {}
    std::mutex lock;
    platform::URL url;
};

// An ephemeral URL session for a tap's fetcher: 10 s between bytes, 30 s per resource, cookies
// off, the engine's trust delegate.
std::shared_ptr<platform::URLSession> makeAudioTapFetchSession();

// Fetches `url`; from a master playlist fetches the chosen media playlist once. Fails with
// FetchError::invalidPlaylist("expected media playlist") when a media playlist does not come.
platform::Task<HLSMediaPlaylist> fetchAudioTapMediaPlaylist(platform::URL url,
                                                            std::shared_ptr<AudioTapHLSFetcher> fetcher,
                                                            std::shared_ptr<AudioTapBaseBox> base);

// The segment `uri` (against the box's URL), decrypted; FetchError::unresolvable when it does not
// resolve.
platform::Task<std::vector<std::uint8_t>> fetchAudioTapSegment(std::string uri, std::optional<HLSSegmentCrypt> crypt,
                                                               std::shared_ptr<AudioTapHLSFetcher> fetcher,
                                                               std::shared_ptr<AudioTapBaseBox> base);

// The network side of a remote tap's reader of `url`: its playlists and segments fetched by one
// fetcher (sending `headers` to `url`'s origin only) that share one playlist box, and decoded.
void setRemoteAudioTapFetching(AudioTapHLSReader::Dependencies& deps, const platform::URL& url,
                               std::map<std::string, std::string> headers);

}  // namespace halvex
