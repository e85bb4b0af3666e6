/*
 * Holds each remote command's enabled flag, handlers and skip intervals, and delivers an event to
 * the handlers. Changes to the flag or the handlers reach one listener after the lock is released,
 * so the listener can query the command; send() likewise runs handlers on a copy of the list.
 */
#include "Platform/AVFoundation/MPRemoteCommand.h"

#include <algorithm>

namespace platform {

bool MPRemoteCommand::isEnabled() const {
    std::lock_guard guard(lock_);
    return enabled_;
}

void MPRemoteCommand::setEnabled(bool enabled) {
    {
        std::lock_guard guard(lock_);
        if (enabled_ == enabled) return;
        enabled_ = enabled;
    }
    changed();
}

std::shared_ptr<void> MPRemoteCommand::addTarget(Handler handler) {
    auto token = std::make_shared<int>(0);
    {
        std::lock_guard guard(lock_);
        // The list shares ownership of the token, so letting go of the returned one does not
        // unregister the handler; only removeTarget() with that token does.
        targets_.push_back({token, std::move(handler)});
    }
    changed();
    return token;
}

void MPRemoteCommand::removeTarget(const std::shared_ptr<void>& token) {
    {
        std::lock_guard guard(lock_);
        const auto before = targets_.size();
        std::erase_if(targets_, [&](const Target& t) { return t.token == token; });
        if (targets_.size() == before) return;
    }
    changed();
}

bool MPRemoteCommand::hasTargets() const {
    std::lock_guard guard(lock_);
    return !targets_.empty();
}

std::vector<double> MPRemoteCommand::preferredIntervals() const {
    std::lock_guard guard(lock_);
    return intervals_;
}

void MPRemoteCommand::setPreferredIntervals(std::vector<double> intervals) {
    std::lock_guard guard(lock_);
    intervals_ = std::move(intervals);
}

MPRemoteCommandHandlerStatus MPRemoteCommand::send(const MPRemoteCommandEvent& event) {
    std::vector<Handler> handlers;
    {
        std::lock_guard guard(lock_);
        if (!enabled_) return MPRemoteCommandHandlerStatus::commandFailed;
        for (const auto& t : targets_) handlers.push_back(t.handler);
    }
    if (handlers.empty()) return MPRemoteCommandHandlerStatus::commandFailed;
    auto status = MPRemoteCommandHandlerStatus::success;
    for (const auto& handler : handlers) {
        const auto answer = handler(event);
        // A later answer never replaces the first failure, yet the remaining handlers still run:
        // success, noSuchContent, commandFailed calls all three and returns noSuchContent.
        if (status == MPRemoteCommandHandlerStatus::success) status = answer;
    }
    return status;
}

void MPRemoteCommand::setChangeListener(std::function<void()> listener) {
    std::lock_guard guard(lock_);
    listener_ = std::move(listener);
}

// Callers must have released lock_, which is not recursive and is taken again here.
void MPRemoteCommand::changed() {
    std::function<void()> listener;
    {
        std::lock_guard guard(lock_);
        listener = listener_;
    }
    if (listener) listener();
}

MPRemoteCommandCenter& MPRemoteCommandCenter::sharedCommandCenter() {
    static MPRemoteCommandCenter center;
    return center;
}

MPRemoteCommandCenter::MPRemoteCommandCenter() = default;

std::vector<MPRemoteCommand*> MPRemoteCommandCenter::commands() {
    // These point at the centre's own members, so they are valid only while it lives and are not
    // the caller's to delete.
    return {
        &playCommand,        &pauseCommand,       &togglePlayPauseCommand, &stopCommand, &changePlaybackPositionCommand,
        &skipForwardCommand, &skipBackwardCommand};
}

}  // namespace platform
