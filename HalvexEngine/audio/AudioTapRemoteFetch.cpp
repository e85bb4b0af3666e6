// The remote-HLS tap's playlist and segment fetches over one fetcher and base box.
#include "HalvexEngine/audio/AudioTapRemoteFetch.h"

#include "HalvexEngine/audio/AudioTapDecoder.h"
#include "HalvexEngine/audio/AudioTapHLSReader.h"
#include "HalvexEngine/io/EngineTLS.h"
#include "Platform/Network/URLSession.h"
#include "Platform/Network/URLSessionConfiguration.h"

namespace halvex {

std::shared_ptr<platform::URLSession> makeAudioTapFetchSession() {
    auto configuration = platform::URLSessionConfiguration::ephemeral();
    configuration.timeoutIntervalForRequest = 10;
    configuration.timeoutIntervalForResource = 30;
    configuration.httpShouldSetCookies = false;
    return platform::URLSession::create(configuration, EngineTLS::SessionTrustDelegate::shared());
}

// Both paths write the box before checking that a media playlist came back, so a call that ends in
// `invalidPlaylist` has still moved the base for later segments. The lock covers just the
// assignment and is released before any `co_await`: a coroutine may resume on another thread, and
// a mutex must be unlocked by the thread that locked it.
platform::Task<HLSMediaPlaylist> fetchAudioTapMediaPlaylist(platform::URL url,
                                                            std::shared_ptr<AudioTapHLSFetcher> fetcher,
                                                            std::shared_ptr<AudioTapBaseBox> base) {
    auto fetched = co_await fetcher->fetchPlaylist(url);
    const auto chosen = AudioTapHLSReader::audioPlaylistURI(fetched.first);
    std::optional<platform::URL> resolved;
    // The rendition's URI may be relative, so it is resolved against the URL returned with the
    // master: `a/list.m3u8` named by `v/master.m3u8` gives `v/a/list.m3u8`. A master without a
    // usable choice leaves `resolved` empty and ends at the last throw.
    if (fetched.first.isMaster() && chosen) resolved = platform::URL::parse(*chosen, fetched.second);
    if (resolved) {
        // Only one level of master playlist is followed.
        auto media = co_await fetcher->fetchPlaylist(*resolved);
        {
            std::lock_guard guard(base->lock);
            base->url = *resolved;
        }
        if (const auto* playlist = media.first.media()) co_return *playlist;
        throw AudioTapHLSFetcher::FetchError::invalidPlaylist("expected media playlist");
    }
    {
        std::lock_guard guard(base->lock);
        base->url = fetched.second;
    }
    if (const auto* playlist = fetched.first.media()) co_return *playlist;
    throw AudioTapHLSFetcher::FetchError::invalidPlaylist("expected media playlist");
}

platform::Task<std::vector<std::uint8_t>> fetchAudioTapSegment(std::string uri, std::optional<HLSSegmentCrypt> crypt,
                                                               std::shared_ptr<AudioTapHLSFetcher> fetcher,
                                                               std::shared_ptr<AudioTapBaseBox> base) {
    // Copies the base once, so a playlist fetch that moves the box meanwhile cannot change it
    // between resolving the URI and calling the fetcher.
    platform::URL against = [&] {
        std::lock_guard guard(base->lock);
        return base->url;
    }();
    auto absolute = platform::URL::parse(uri, against);
    if (!absolute) throw AudioTapHLSFetcher::FetchError::unresolvable();
    co_return co_await fetcher->fetchSegment(*absolute, std::move(crypt), against);
}

void setRemoteAudioTapFetching(AudioTapHLSReader::Dependencies& deps, const platform::URL& url,
                               std::map<std::string, std::string> headers) {
    auto fetcher = std::make_shared<AudioTapHLSFetcher>(makeAudioTapFetchSession(), std::move(headers), url);
    auto base = std::make_shared<AudioTapBaseBox>(url);
    deps.mediaURL = url;
    // The lambdas are plain functions that pass copies of the shared pointers into the coroutine's
    // by-value parameters. A fetch in flight therefore keeps fetcher and box alive even when
    // `deps` is destroyed first.
    deps.fetchPlaylist = [fetcher, base](platform::URL playlist) {
        return fetchAudioTapMediaPlaylist(std::move(playlist), fetcher, base);
    };
    deps.fetchSegment = [fetcher, base](std::string uri, std::optional<HLSSegmentCrypt> crypt) {
        return fetchAudioTapSegment(std::move(uri), std::move(crypt), fetcher, base);
    };
    deps.decodeSegment = [](const AudioTapHLSReader::Bytes& segment) {
        return AudioTapSegmentDecoder::decode(segment);
    };
}

}  // namespace halvex
