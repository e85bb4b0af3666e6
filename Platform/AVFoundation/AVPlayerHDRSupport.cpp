/*
 * Keeps the eligibility flag and the mode set as one process-wide pair behind a mutex: a set
 * replaces both under one lock, and queries return copies taken under it.
 */
#include "Platform/AVFoundation/AVPlayerHDRSupport.h"

#include <mutex>

namespace platform {

namespace {
std::mutex gLock;
bool gEligible = false;
AVPlayerHDRModes gModes;
}  // namespace

bool AVPlayerHDRSupport::eligibleForHDRPlayback() {
    std::lock_guard guard(gLock);
    return gEligible;
}

AVPlayerHDRModes AVPlayerHDRSupport::availableHDRModes() {
    std::lock_guard guard(gLock);
    return gModes;
}

void AVPlayerHDRSupport::set(bool eligible, AVPlayerHDRModes modes) {
    std::lock_guard guard(gLock);
    gEligible = eligible;
    gModes = modes;
}

}  // namespace platform
