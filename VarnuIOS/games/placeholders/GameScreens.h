#pragma once
// Stand-ins for the game screens of subsystems still to come, built only as far as the games tab,
// the home tab and the chat room open them, each replaced when its subsystem lands. Each says
// which game it would show (and which table), on a small card over the page, with a way back: a
// screen opened from a lobby card is never a blank that swallows the member's taps.
//  - TexasGameView and TexasLobbyPanel, DiceForumView and
//    DiceForumEntryCard, ScratchGameView and ScratchLobbyEntryCard: the other games' screens and
//    lobby cards.
// Main executor only.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Platform/UI/View.h"
#include "VarnuIOS/model/portal/PortalGameKind.h"

namespace varnu {

class PortalClient;

class TexasGameView : public platform::ui::View {
public:
    TexasGameView(std::function<void()> onExit, bool openTableInitially, std::int64_t signupRoundID = 0)
        : onExit_(std::move(onExit)), openTableInitially_(openTableInitially), signupRoundID_(signupRoundID) {}
    platform::ui::Node body() override;

private:
    std::function<void()> onExit_;
    bool openTableInitially_;
    std::int64_t signupRoundID_;
};

class TexasLobbyPanel : public platform::ui::View {
public:
    TexasLobbyPanel(std::function<void()> onOpen, std::function<void()> onEnterTable)
        : onOpen_(std::move(onOpen)), onEnterTable_(std::move(onEnterTable)) {}
    platform::ui::Node body() override;

private:
    std::function<void()> onOpen_, onEnterTable_;
};

class DiceForumView : public platform::ui::View {
public:
    explicit DiceForumView(std::shared_ptr<PortalClient> client) : client_(std::move(client)) {}
    platform::ui::Node body() override;

private:
    std::shared_ptr<PortalClient> client_;
};

class DiceForumEntryCard : public platform::ui::View {
public:
    explicit DiceForumEntryCard(std::function<void()> open) : open_(std::move(open)) {}
    platform::ui::Node body() override;

private:
    std::function<void()> open_;
};

class ScratchGameView : public platform::ui::View {
public:
    explicit ScratchGameView(std::function<void()> onExit) : onExit_(std::move(onExit)) {}
    platform::ui::Node body() override;

private:
    std::function<void()> onExit_;
};

class ScratchLobbyEntryCard : public platform::ui::View {
public:
    explicit ScratchLobbyEntryCard(std::function<void()> onOpen) : onOpen_(std::move(onOpen)) {}
    platform::ui::Node body() override;

private:
    std::function<void()> onOpen_;
};

}  // namespace varnu
