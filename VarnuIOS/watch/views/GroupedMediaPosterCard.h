#pragma once
// GroupedMediaPosterCard: the card of one work (the copies of a film or series across libraries)
// in the watch grid and the library rows: the representative item's poster card under the work's
// title, with small badges over the poster's top leading corner: "♥" for a favourite, "4K", "HDR",
// and for a series the seasons the app knows of it ("3 季", from two seasons on). The season count
// reads the Emby model of the environment (its known-season record), so the card follows what the
// detail pages teach the model. No action of its own: hosts wrap it in a plain button. Main
// executor only.
#include <cstdint>
#include <optional>

#include "Platform/UI/View.h"
#include "VarnuIOS/model/emby/EmbyMediaGroup.h"

namespace varnu {

class GroupedMediaPosterCard : public platform::ui::View {
public:
    explicit GroupedMediaPosterCard(EmbyMediaGroup group) : group_(std::move(group)) {}

    // The seasons known for the work (the environment's model's record with the group's own);
    // none when none is known. Valid once the card has been shown.
    std::optional<std::int64_t> knownSeasonCount() const;

    platform::ui::Node body() override;

private:
    EmbyMediaGroup group_;
};

}  // namespace varnu
