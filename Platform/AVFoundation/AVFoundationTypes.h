#pragma once
// The small vocabulary of the media player stand-ins: statuses, waiting reasons, video gravities,
// media types and characteristics, notification names and user-info keys, error domains and codes.
// Plain values.
#include <string_view>

namespace platform {

enum class AVPlayerItemStatus { unknown = 0, readyToPlay = 1, failed = 2 };
enum class AVPlayerStatus { unknown = 0, readyToPlay = 1, failed = 2 };
enum class AVPlayerTimeControlStatus { paused = 0, waitingToPlayAtSpecifiedRate = 1, playing = 2 };
enum class AVQueuedSampleBufferRenderingStatus { unknown = 0, rendering = 1, failed = 2 };
enum class AVPlayerActionAtItemEnd { advance = 0, pause = 1, none = 2 };

// Why a player that was asked to play is waiting (AVPlayer::reasonForWaitingToPlay()).
inline constexpr std::string_view AVPlayerWaitingToMinimizeStallsReason = "AVPlayerWaitingToMinimizeStallsReason";
inline constexpr std::string_view AVPlayerWaitingWhileEvaluatingBufferingRateReason =
    "AVPlayerWaitingWhileEvaluatingBufferingRateReason";
inline constexpr std::string_view AVPlayerWaitingWithNoItemToPlayReason = "AVPlayerWaitingWithNoItemToPlayReason";
// This platform's own: the item waits for a page of the member's window to bring its picture back
// (the page that played it went, or a page opened its surface anew, and no element there has loaded
// it yet). Nothing is stalled: the picture comes once that page has loaded the item.
inline constexpr std::string_view AVPlayerWaitingForWindowPageReason = "AVPlayerWaitingForWindowPageReason";

// How a layer fits its picture.
inline constexpr std::string_view AVLayerVideoGravityResizeAspect = "AVLayerVideoGravityResizeAspect";
inline constexpr std::string_view AVLayerVideoGravityResizeAspectFill = "AVLayerVideoGravityResizeAspectFill";
inline constexpr std::string_view AVLayerVideoGravityResize = "AVLayerVideoGravityResize";

inline constexpr std::string_view AVAudioTimePitchAlgorithmTimeDomain = "TimeDomain";
inline constexpr std::string_view AVAudioTimePitchAlgorithmSpectral = "Spectral";
inline constexpr std::string_view AVAudioTimePitchAlgorithmVarispeed = "Varispeed";

// Media types of tracks and options.
inline constexpr std::string_view AVMediaTypeVideo = "vide";
inline constexpr std::string_view AVMediaTypeAudio = "soun";
inline constexpr std::string_view AVMediaTypeSubtitle = "sbtl";
inline constexpr std::string_view AVMediaTypeClosedCaption = "clcp";
inline constexpr std::string_view AVMediaTypeText = "text";

inline constexpr std::string_view AVMediaCharacteristicAudible = "public.audible";
inline constexpr std::string_view AVMediaCharacteristicLegible = "public.legible";
inline constexpr std::string_view AVMediaCharacteristicVisual = "public.visual";
inline constexpr std::string_view AVMediaCharacteristicContainsOnlyForcedSubtitles = "public.subtitles.forced-only";
inline constexpr std::string_view AVMediaCharacteristicTranscribesSpokenDialogForAccessibility =
    "public.accessibility.transcribes-spoken-dialog";
inline constexpr std::string_view AVMediaCharacteristicDescribesMusicAndSoundForAccessibility =
    "public.accessibility.describes-music-and-sound";
inline constexpr std::string_view AVMediaCharacteristicDescribesVideoForAccessibility =
    "public.accessibility.describes-video";
inline constexpr std::string_view AVMediaCharacteristicIsAuxiliaryContent = "public.auxiliary-content";

// The asset option that carries request headers (AVURLAsset's options).
inline constexpr std::string_view AVURLAssetHTTPHeaderFieldsKey = "AVURLAssetHTTPHeaderFieldsKey";

// Notifications of a player item (posted on NotificationCenter::defaultCenter() with the item as
// object, see AVNotifications.h).
inline constexpr std::string_view AVPlayerItemDidPlayToEndTimeNotification = "AVPlayerItemDidPlayToEndTimeNotification";
inline constexpr std::string_view AVPlayerItemFailedToPlayToEndTimeNotification =
    "AVPlayerItemFailedToPlayToEndTimeNotification";
inline constexpr std::string_view AVPlayerItemPlaybackStalledNotification = "AVPlayerItemPlaybackStalledNotification";
inline constexpr std::string_view AVPlayerItemNewAccessLogEntryNotification = "AVPlayerItemNewAccessLogEntry";
inline constexpr std::string_view AVPlayerItemNewErrorLogEntryNotification = "AVPlayerItemNewErrorLogEntry";
inline constexpr std::string_view AVPlayerItemMediaSelectionDidChangeNotification =
    "AVPlayerItemMediaSelectionDidChangeNotification";
inline constexpr std::string_view AVPlayerItemTimeJumpedNotification = "AVPlayerItemTimeJumpedNotification";
// User info of the failed-to-play-to-end notification: the error (AVNotifications.h reads it).
inline constexpr std::string_view AVPlayerItemFailedToPlayToEndTimeErrorKey =
    "AVPlayerItemFailedToPlayToEndTimeErrorKey";

// Notifications of the sample-buffer layers and renderers (object: the layer or renderer).
inline constexpr std::string_view AVSampleBufferDisplayLayerReadyForDisplayDidChangeNotification =
    "AVSampleBufferDisplayLayerReadyForDisplayDidChangeNotification";
inline constexpr std::string_view AVSampleBufferDisplayLayerFailedToDecodeNotification =
    "AVSampleBufferDisplayLayerFailedToDecodeNotification";
inline constexpr std::string_view AVSampleBufferAudioRendererWasFlushedAutomaticallyNotification =
    "AVSampleBufferAudioRendererWasFlushedAutomaticallyNotification";
// User info: the media time from which audio was dropped (AVNotifications.h reads it).
inline constexpr std::string_view AVSampleBufferAudioRendererFlushTimeKey = "AVSampleBufferAudioRendererFlushTimeKey";

// Error domains and the codes this layer reports. The texts of this layer's AVFoundation-domain
// errors read in the app's language (Simplified Chinese), as the phone gives them to an app
// localized in it alone; the CoreMedia error under one and the item's error log keep the detail.
inline constexpr std::string_view AVFoundationErrorDomain = "AVFoundationErrorDomain";
inline constexpr std::string_view CoreMediaErrorDomain = "CoreMediaErrorDomain";
inline constexpr long AVErrorUnknown = -11800;
inline constexpr long AVErrorDecodeFailed = -11821;
inline constexpr long AVErrorFileFormatNotRecognized = -11828;
inline constexpr long AVErrorContentIsUnavailable = -11863;
inline constexpr long AVErrorServerIncorrectlyConfigured = -11850;
inline constexpr long AVErrorOperationInterrupted = -11847;
// CoreMedia's codes for answers of an HLS origin and for playlists it cannot use.
inline constexpr long CoreMediaErrorHTTPNotFound = -12938;       // 404
inline constexpr long CoreMediaErrorHTTPForbidden = -12660;      // 403
inline constexpr long CoreMediaErrorHTTPUnauthorized = -12937;   // 401
inline constexpr long CoreMediaErrorHTTPOther = -12939;          // any other 4xx/5xx
inline constexpr long CoreMediaErrorPlaylistMalformed = -12642;  // playlist or attribute list unusable
inline constexpr long CoreMediaErrorSegmentUnreadable = -12645;  // segment could not be demuxed or decoded
inline constexpr long CoreMediaErrorUnsupportedScheme = -12886;  // a URI outside http/https

}  // namespace platform
