#pragma once
// SecretaryLifePortrait: the life story's character at its age stage. One strip of six stage
// portraits ("SecretaryLifeAges", the app's own drawing) is laid out six cells wide and two high,
// cell = the larger of the width and half the height, and moved so the chosen stage's column
// stands centred in the view, clipped to it; indigo lies over it under heavy pressure. While
// animated in an active scene without reduced motion it breathes: s = sin(0.55 t) (t in seconds
// since 2001-01-01 UTC) bobs the picture by 2s points and scales it by 1.025 + 0.008 s, redrawn at
// most 24 times a second; still, s is 0.
#include <memory>

#include "Platform/UI/Bitmap.h"
#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "VarnuIOS/secretary/SecretaryRecords.h"

namespace varnu {

// The six stage portraits side by side on one 3:1 strip, stage 0 at the left edge.
std::shared_ptr<const platform::ui::Bitmap> secretaryLifeAgesPicture();

class SecretaryLifePortrait : public platform::ui::View {
public:
    // `width` × `height` is the frame the caller gives the portrait: the strip's cell is measured on
    // it (a geometry reader here is offered the window's size, not the portrait's).
    SecretaryLifePortrait(SecretaryLife life, bool animated, double width, double height)
        : life_(std::move(life)), animated_(animated), width_(width), height_(height) {}
    platform::ui::Node body() override;

    // The breathing value at `secondsSince2001` (0 when still).
    static double breathing(bool live, double secondsSince2001);

private:
    SecretaryLife life_;
    bool animated_;
    double width_;
    double height_;
    platform::ui::State<double> seconds_{this, 0};  // the frame's date while live
};

}  // namespace varnu
