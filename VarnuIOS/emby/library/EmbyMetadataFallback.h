#pragma once
// EmbyMetadataFallback: outside metadata (poster, backdrop, overview, title) for items the Emby
// server describes poorly, which the detail page and the poster cards ask for while they show an
// item. This base class is the service as it stands until the portal's metadata source lands: it
// finds that no item needs a supplement and has none to give. The process shares one object,
// shared(); a replacement (the portal-backed service, or a test's) is installed with setShared().
// needsSupplement() is called on the main executor; supplement() may be awaited from there.
#include <memory>
#include <optional>
#include <string>

#include "Platform/Concurrency/Task.h"
#include "Platform/Foundation/Date.h"
#include "VarnuIOS/emby/model/EmbyMediaItem.h"

namespace varnu {

struct EmbySupplement {
    std::string poster;
    std::string backdrop;
    std::string overview;
    std::optional<std::string> title;
    std::optional<std::string> source;
    platform::Date expires;
    bool operator==(const EmbySupplement&) const = default;
};

class EmbyMetadataFallback {
public:
    virtual ~EmbyMetadataFallback() = default;
    // Whether the item needs outside metadata. Default: no.
    virtual bool needsSupplement(const EmbyMediaItem&) const { return false; }
    // The item's supplement, or none when switched off, failed or nothing was found. Default: none.
    virtual platform::Task<std::optional<EmbySupplement>> supplement(EmbyMediaItem) { co_return std::nullopt; }

    static std::shared_ptr<EmbyMetadataFallback> shared();
    static void setShared(std::shared_ptr<EmbyMetadataFallback> fallback);
};

}  // namespace varnu
