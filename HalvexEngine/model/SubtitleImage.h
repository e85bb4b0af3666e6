#pragma once
// A positioned subtitle bitmap (PGS, DVB, VobSub). The bitmap is immutable and shared by reference;
// the record has no equality.
#include <memory>

#include "Platform/Media/CGGeometry.h"
#include "Platform/Media/CGImage.h"

namespace halvex {

struct SubtitleImage {
    std::shared_ptr<const platform::CGImage> cgImage;
    platform::CGRect position;   // where the bitmap is drawn, in canvas coordinates
    platform::CGSize canvasSize; // the coordinate space of `position` (e.g. the stream's presentation size)
    bool isForced = false;       // part of a forced composition
};

}  // namespace halvex
