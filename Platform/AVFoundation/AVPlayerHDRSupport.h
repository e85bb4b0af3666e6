#pragma once
// The system player's class-level display queries: whether the display is eligible for HDR
// playback and which HDR modes it offers. Headless and in the window the display is an SDR panel
// (all false) unless a test or the window host sets what it measured. Process-wide; thread-safe.
namespace platform {

struct AVPlayerHDRModes {
    bool hlg = false;
    bool hdr10 = false;
    bool dolbyVision = false;
    bool operator==(const AVPlayerHDRModes&) const = default;
};

class AVPlayerHDRSupport {
public:
    static bool eligibleForHDRPlayback();
    static AVPlayerHDRModes availableHDRModes();
    // Test and window-host side.
    static void set(bool eligible, AVPlayerHDRModes modes);
    AVPlayerHDRSupport() = delete;
};

}  // namespace platform
