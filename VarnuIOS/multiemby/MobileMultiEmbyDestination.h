#pragma once
// MobileMultiEmbyDestination: where a tap on a multi-server screen leads: the detail page of a
// source on its server, or playing it from a position (milliseconds; 0 from the start). The
// presenting screen keys its presentation by `id()`: "detail/<server key>/<item id>" or
// "play/<server key>/<item id>/<position>". A plain value; any thread.
#include <cstdint>
#include <string>
#include <variant>

#include "VarnuIOS/model/emby/MobileEmbySource.h"

namespace varnu {

struct MobileMultiEmbyDestination {
    struct Details {
        MobileEmbySource source;
    };
    struct Play {
        MobileEmbySource source;
        std::int64_t positionMilliseconds = 0;
    };

    std::variant<Details, Play> value;

    static MobileMultiEmbyDestination details(MobileEmbySource source) { return {Details{std::move(source)}}; }
    static MobileMultiEmbyDestination play(MobileEmbySource source, std::int64_t positionMilliseconds) {
        return {Play{std::move(source), positionMilliseconds}};
    }

    const MobileEmbySource& source() const {
        return std::visit([](const auto& c) -> const MobileEmbySource& { return c.source; }, value);
    }
    std::string id() const {
        if (const auto* play = std::get_if<Play>(&value))
            return "play/" + play->source.id() + "/" + std::to_string(play->positionMilliseconds);
        return "detail/" + source().id();
    }
};

}  // namespace varnu
