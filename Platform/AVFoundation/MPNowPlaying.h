#pragma once
// The now-playing centre stand-in: the information the system shows about what plays (title,
// duration, elapsed time, rate; MediaPlayer's keys) and the sessions that publish it for their
// players. Headless it records; the window maps it to the page's Media Session API. Thread-safe.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "Platform/Media/MediaValue.h"

namespace platform {

class AVPlayer;

inline constexpr std::string_view MPMediaItemPropertyTitle = "title";
inline constexpr std::string_view MPMediaItemPropertyArtist = "artist";
inline constexpr std::string_view MPMediaItemPropertyAlbumTitle = "albumTitle";
inline constexpr std::string_view MPMediaItemPropertyPlaybackDuration = "playbackDuration";
inline constexpr std::string_view MPMediaItemPropertyArtwork = "artwork";
inline constexpr std::string_view MPNowPlayingInfoPropertyElapsedPlaybackTime =
    "MPNowPlayingInfoPropertyElapsedPlaybackTime";
inline constexpr std::string_view MPNowPlayingInfoPropertyPlaybackRate = "MPNowPlayingInfoPropertyPlaybackRate";
inline constexpr std::string_view MPNowPlayingInfoPropertyDefaultPlaybackRate =
    "MPNowPlayingInfoPropertyDefaultPlaybackRate";
inline constexpr std::string_view MPNowPlayingInfoPropertyIsLiveStream = "MPNowPlayingInfoPropertyIsLiveStream";
inline constexpr std::string_view MPNowPlayingInfoPropertyMediaType = "MPNowPlayingInfoPropertyMediaType";

enum class MPNowPlayingPlaybackState { unknown = 0, playing = 1, paused = 2, stopped = 3, interrupted = 4 };

class MPNowPlayingInfoCenter {
public:
    // The process's own centre (information the app sets by hand).
    static MPNowPlayingInfoCenter& defaultCenter();
    MPNowPlayingInfoCenter() = default;

    // The published information: what was set, or what the owning session publishes automatically.
    std::optional<MediaDictionary> nowPlayingInfo() const;
    void setNowPlayingInfo(std::optional<MediaDictionary> info);
    MPNowPlayingPlaybackState playbackState() const;
    void setPlaybackState(MPNowPlayingPlaybackState state);
    // How often the information was set (tests of publishing).
    int updateCount() const;
    // `changed()` runs (no lock held, on the thread that made the change) after the information or
    // the playback state is set, or a session starts or stops publishing here; ends with the token.
    [[nodiscard]] std::shared_ptr<void> observeChanges(std::function<void()> changed);

private:
    void notifyChanged();
    struct Observer {
        std::weak_ptr<void> token;
        std::function<void()> changed;
    };
    std::vector<Observer> observers_;
    friend class MPNowPlayingSession;
    mutable std::mutex lock_;
    std::optional<MediaDictionary> info_;
    MPNowPlayingPlaybackState state_ = MPNowPlayingPlaybackState::unknown;
    int updates_ = 0;
    std::function<std::optional<MediaDictionary>()> automatic_;
};

// A now-playing session over some players: when it publishes automatically, its centre shows the
// first player's current item's information with the elapsed time and rate filled in, and tells its
// observers again whenever that player starts, stops, changes rate, seeks, changes item or its item's
// information is set (so what the system shows never lags behind a jump). Only one session of the
// process is active at a time.
class MPNowPlayingSession : public std::enable_shared_from_this<MPNowPlayingSession> {
public:
    static std::shared_ptr<MPNowPlayingSession> make(std::vector<std::shared_ptr<AVPlayer>> players);
    ~MPNowPlayingSession();

    const std::vector<std::shared_ptr<AVPlayer>>& players() const { return players_; }
    bool automaticallyPublishesNowPlayingInfo() const;
    void setAutomaticallyPublishesNowPlayingInfo(bool publishes);
    MPNowPlayingInfoCenter& nowPlayingInfoCenter() { return center_; }
    bool isActive() const;
    // Becomes the active session (the previous one stops being active); `completion(true)`.
    void becomeActiveIfPossible(const std::function<void(bool)>& completion = {});

    // The process's active session, if one lives.
    static std::shared_ptr<MPNowPlayingSession> active();
    // The information of `player`'s current item was set: the active session that publishes it
    // automatically tells its observers (called by AVPlayerItem).
    static void playerItemInfoChanged(const AVPlayer& player);
    // `changed()` runs (no lock held, on the thread of the change) after a session becomes active or
    // an active session ends; ends with the token.
    [[nodiscard]] static std::shared_ptr<void> observeActiveSession(std::function<void()> changed);

private:
    explicit MPNowPlayingSession(std::vector<std::shared_ptr<AVPlayer>> players) : players_(std::move(players)) {}
    std::optional<MediaDictionary> automaticInfo() const;
    // Follows the first player's transport while publishing automatically (nothing otherwise).
    void watchPlayer(bool publishes);

    std::vector<std::shared_ptr<AVPlayer>> players_;
    MPNowPlayingInfoCenter center_;
    mutable std::mutex lock_;
    bool automatic_ = false;
    std::vector<std::shared_ptr<void>> playerWatches_;  // under lock_
};

}  // namespace platform
