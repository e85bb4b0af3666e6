/*
 * Reduces a resampler's input to plain numbers and compares decoded frames with them, passing both
 * layouts through `of` so that they follow one rule.
 */
#include "HalvexEngine/audio/ResamplerInputParameters.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

namespace halvex {

ResamplerInputParameters ResamplerInputParameters::of(const AVChannelLayout& layout, int format, std::int32_t rate) {
    ResamplerInputParameters parameters;
    parameters.layoutOrder = layout.order;
    parameters.layoutChannels = layout.nb_channels;
    // The mask shares a union with the pointer to a custom channel map, so it is read for native
    // order only.
    parameters.layoutMask = layout.order == AV_CHANNEL_ORDER_NATIVE ? layout.u.mask : 0;
    parameters.format = format;
    parameters.rate = rate;
    return parameters;
}

bool ResamplerInputParameters::changedBy(const AVFrame& frame) const {
    if (frame.sample_rate > 0 && frame.sample_rate != rate) return true;
    if (frame.format != -1 && frame.format != format) return true;
    if (frame.ch_layout.nb_channels <= 0) return false;
    // The zeros are placeholders; only layout fields are compared.
    const auto layout = of(frame.ch_layout, 0, 0);
    return layout.layoutOrder != layoutOrder || layout.layoutChannels != layoutChannels ||
           layout.layoutMask != layoutMask;
}

}  // namespace halvex
