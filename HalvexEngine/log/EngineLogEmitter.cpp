/*
 * Puts the emitter's fixed prefix and the message into one line, so that the engine log redacts
 * and writes them together.
 */
#include "HalvexEngine/log/EngineLogEmitter.h"

#include <string>

namespace halvex {

void EngineLogEmitter::emit(std::string_view message, EngineLog::Category category, EngineLog::Level level) const {
    if (prefix_.empty()) {
        EngineLog::emit(message, category, level);
        return;
    }
    std::string line;
    line.reserve(prefix_.size() + message.size());
    line.append(prefix_).append(message);
    EngineLog::emit(line, category, level);
}

}  // namespace halvex
