#pragma once
// What the display can present, as the facade measures it once per load. Plain value.
namespace halvex {

struct DisplayCapabilities {
    bool supportsHDR = false;
    bool supportsDolbyVision = false;
    bool supportsHDR10 = false;
    bool supportsHLG = false;

    bool operator==(const DisplayCapabilities&) const = default;

    // The host's panelPresentsDolbyVision assertion raises HDR and Dolby Vision; HDR10/HLG unchanged.
    DisplayCapabilities applyingHostAssertion(bool panelPresentsDolbyVision) const {
        DisplayCapabilities copy = *this;
        copy.supportsHDR = supportsHDR || panelPresentsDolbyVision;
        copy.supportsDolbyVision = supportsDolbyVision || panelPresentsDolbyVision;
        return copy;
    }

    DisplayCapabilities droppingDolbyVision() const {
        DisplayCapabilities copy = *this;
        copy.supportsDolbyVision = false;
        return copy;
    }
};

}  // namespace halvex
