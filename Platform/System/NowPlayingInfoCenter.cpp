/*
 * Stores the last now-playing dictionary and keeps remote command handlers under numeric tokens,
 * with no locking of its own.
 */
#include "Platform/System/NowPlayingInfoCenter.h"

#include <nlohmann/json.hpp>

namespace platform {

NowPlayingInfoCenter& NowPlayingInfoCenter::defaultCenter() {
    static NowPlayingInfoCenter center;
    return center;
}

NowPlayingInfoCenter::NowPlayingInfoCenter() = default;
NowPlayingInfoCenter::~NowPlayingInfoCenter() = default;

std::optional<JSON> NowPlayingInfoCenter::nowPlayingInfo() const {
    if (!info_) return std::nullopt;
    return *info_;
}

void NowPlayingInfoCenter::setNowPlayingInfo(std::optional<JSON> info) {
    info_ = info ? std::make_unique<JSON>(std::move(*info)) : nullptr;
}

RemoteCommand::Token RemoteCommand::addTarget(std::function<void()> handler) {
    // Tokens start at 1 and are not reused after removal, so a stale token cannot remove a later
    // handler. Their growth also makes fire() run handlers in the order they were added.
    const Token token = next_++;
    handlers_.emplace(token, std::move(handler));
    return token;
}

void RemoteCommand::removeTarget(Token token) { handlers_.erase(token); }

void RemoteCommand::fire() const {
    for (const auto& [token, handler] : handlers_) handler();
}

}  // namespace platform
