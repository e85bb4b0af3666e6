#pragma once
// Media selection as the platform offers it for a presentation's alternatives: groups (audible,
// legible) of options, and the selection an item has made. Options are plain values that carry an
// identifier unique within their item, which is what selection compares.
#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/AVFoundation/AVMetadataItem.h"

namespace platform {

struct AVMediaSelectionOption {
    std::string identifier;  // unique within the item ("audio/aac/English")
    std::string displayName;
    std::optional<std::string> extendedLanguageTag;
    std::string mediaType;  // AVMediaTypeAudio, AVMediaTypeSubtitle, ...
    std::vector<std::string> characteristics;
    AVMetadataItems commonMetadata;  // carries "m3u8/NAME" for HLS renditions
    bool isPlayable = true;
    // Where the backend finds the rendition (an HLS media playlist), when it has its own.
    std::optional<std::string> uri;

    bool hasMediaCharacteristic(std::string_view characteristic) const {
        return std::find(characteristics.begin(), characteristics.end(), characteristic) != characteristics.end();
    }
    bool operator==(const AVMediaSelectionOption&) const = default;
};

struct AVMediaSelectionGroup {
    std::string characteristic;  // AVMediaCharacteristicAudible or AVMediaCharacteristicLegible
    std::vector<AVMediaSelectionOption> options;
    std::optional<AVMediaSelectionOption> defaultOption;
    bool allowsEmptySelection = false;

    const AVMediaSelectionOption* option(std::string_view identifier) const {
        for (const auto& o : options) {
            if (o.identifier == identifier) return &o;
        }
        return nullptr;
    }
    bool operator==(const AVMediaSelectionGroup&) const = default;
};

// What an item has selected, per group characteristic.
class AVMediaSelection {
public:
    std::optional<AVMediaSelectionOption> selectedMediaOptionInMediaSelectionGroup(
        const AVMediaSelectionGroup& group) const {
        auto found = selected_.find(group.characteristic);
        if (found == selected_.end()) return std::nullopt;
        return found->second;
    }
    void select(const AVMediaSelectionGroup& group, std::optional<AVMediaSelectionOption> option) {
        selected_[group.characteristic] = std::move(option);
    }
    bool operator==(const AVMediaSelection&) const = default;

private:
    std::map<std::string, std::optional<AVMediaSelectionOption>, std::less<>> selected_;
};

}  // namespace platform
