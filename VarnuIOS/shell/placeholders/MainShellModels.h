#pragma once
// Placeholders until their subsystems land: a model the main shell owns (the game-drop monitor)
// with the calls the shell makes.
// Main executor only.
#include <cstdint>
#include <string>
#include <vector>

#include "Platform/Combine/Published.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Foundation/UUID.h"

namespace varnu {

class AppModel;

struct GameDropCursor {
    bool initialized = false;
    std::int64_t id = 0;
    bool operator==(const GameDropCursor&) const = default;
};

class GameDropMonitor {
public:
    std::string owner;
    GameDropCursor cursor;
    platform::UUID generation;
    int runs = 0;
    platform::Task<void> run(AppModel&, std::string runOwner) {
        owner = std::move(runOwner);
        ++runs;
        co_return;
    }
    void reset() {
        owner.clear();
        cursor = {};
        generation = platform::UUID();
    }
};

}  // namespace varnu
