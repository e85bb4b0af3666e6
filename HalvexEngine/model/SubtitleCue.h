#pragma once
// One timed subtitle cue as the engine publishes it: identity, start and end on the media
// timeline, and a body of plain text, a positioned bitmap or styled runs. Plain value; safe to copy
// between threads (an image body shares its immutable bitmap).
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "HalvexEngine/model/SubtitleImage.h"
#include "HalvexEngine/model/SubtitleTextPlacement.h"
#include "HalvexEngine/model/SubtitleTextRun.h"

namespace halvex {

struct SubtitleCue {
    // The tagged body: text(String), image(SubtitleImage), richText([SubtitleTextRun]).
    class Body {
    public:
        enum class Kind { text, image, richText };

        static Body text(std::string value) { return Body(std::move(value)); }
        static Body image(SubtitleImage value) { return Body(std::move(value)); }
        static Body richText(std::vector<SubtitleTextRun> runs) { return Body(std::move(runs)); }

        Kind kind() const { return static_cast<Kind>(value_.index()); }
        const std::string* asText() const { return std::get_if<std::string>(&value_); }
        const SubtitleImage* asImage() const { return std::get_if<SubtitleImage>(&value_); }
        const std::vector<SubtitleTextRun>* asRichText() const {
            return std::get_if<std::vector<SubtitleTextRun>>(&value_);
        }

    private:
        using Storage = std::variant<std::string, SubtitleImage, std::vector<SubtitleTextRun>>;
        explicit Body(Storage value) : value_(std::move(value)) {}
        Storage value_;
    };

    long id = 0;           // identity within its track, assigned by the decoder that built it
    double startTime = 0;  // seconds on the media timeline
    double endTime = 0;
    Body body = Body::text({});
    std::optional<SubtitleTextPlacement> placement;

    // Identity and times only: two cues with the same id and times are equal whatever their bodies.
    bool operator==(const SubtitleCue& other) const {
        return id == other.id && startTime == other.startTime && endTime == other.endTime;
    }

    // The text of a text body; the runs' texts joined without separator for rich text (present even
    // when empty); nothing for an image.
    std::optional<std::string> text() const {
        if (auto t = body.asText()) return *t;
        if (auto runs = body.asRichText()) {
            std::string joined;
            for (const auto& run : *runs) joined += run.text;
            return joined;
        }
        return std::nullopt;
    }

    // True exactly for an image body whose bitmap belongs to a forced composition.
    bool isForced() const {
        auto image = body.asImage();
        return image && image->isForced;
    }
};

}  // namespace halvex
