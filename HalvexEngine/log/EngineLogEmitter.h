#pragma once
// A file's own way into the engine log: the category its lines go under, their level and a prefix
// they all carry, fixed once, in place of a wrapper function over EngineLog::emit:
//     constexpr EngineLogEmitter demuxerLog{EngineLog::Category::demux};
//     demuxerLog("[Demuxer] open ok");                           // info, under demux
//     demuxerLog("[Demuxer] read ahead", EngineLog::Level::verbose);
//     demuxerLog("[Demuxer] session line", EngineLog::Category::session);  // the odd line elsewhere
// A constant with no state of its own: callable from any thread, as EngineLog::emit is.
#include <string_view>

#include "HalvexEngine/log/EngineLog.h"

namespace halvex {

class EngineLogEmitter {
public:
    constexpr explicit EngineLogEmitter(EngineLog::Category category, EngineLog::Level level = EngineLog::Level::info,
                                        std::string_view prefix = {})
        : category_(category), level_(level), prefix_(prefix) {}
    constexpr EngineLogEmitter(EngineLog::Category category, std::string_view prefix)
        : EngineLogEmitter(category, EngineLog::Level::info, prefix) {}

    // Emits the prefix and `message` under the emitter's category at its level, or at the one given.
    void operator()(std::string_view message) const { emit(message, category_, level_); }
    void operator()(std::string_view message, EngineLog::Level level) const { emit(message, category_, level); }
    // The same under another category (a line that belongs to another part of the log).
    void operator()(std::string_view message, EngineLog::Category category) const { emit(message, category, level_); }
    void operator()(std::string_view message, EngineLog::Category category, EngineLog::Level level) const {
        emit(message, category, level);
    }

    constexpr EngineLog::Category category() const { return category_; }
    constexpr EngineLog::Level level() const { return level_; }
    constexpr std::string_view prefix() const { return prefix_; }

private:
    void emit(std::string_view message, EngineLog::Category category, EngineLog::Level level) const;

    EngineLog::Category category_;
    EngineLog::Level level_;
    std::string_view prefix_;
};

}  // namespace halvex
