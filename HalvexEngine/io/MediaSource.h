#pragma once
// What a load or a probe plays: a URL the engine opens itself, or an app-supplied reader with an
// optional libavformat input format name (absent: let libavformat probe). Not comparable.
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "HalvexEngine/io/IOReader.h"
#include "Platform/Foundation/URL.h"

namespace halvex {

class MediaSource {
public:
    struct Custom {
        std::shared_ptr<IOReader> reader;
        std::optional<std::string> formatHint;
    };

    static MediaSource url(platform::URL url) { return MediaSource(std::move(url)); }
    static MediaSource custom(std::shared_ptr<IOReader> reader, std::optional<std::string> formatHint = std::nullopt) {
        return MediaSource(Custom{std::move(reader), std::move(formatHint)});
    }

    const platform::URL* asURL() const { return std::get_if<platform::URL>(&value_); }
    const Custom* asCustom() const { return std::get_if<Custom>(&value_); }

private:
    explicit MediaSource(std::variant<platform::URL, Custom> value) : value_(std::move(value)) {}
    std::variant<platform::URL, Custom> value_;
};

}  // namespace halvex
