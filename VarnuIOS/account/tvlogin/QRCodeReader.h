#pragma once
// Reads QR codes in camera frames and in picture files, for the TV login scanner. Frames go to
// zbar with only the QR symbology enabled; the payloads come back in the reader's order, texts
// only (a code without data is skipped). Pictures (PNG or JPEG, recognised by their signature) are
// decoded by FFmpeg's image decoders to luma under caps that hold before any pixel is decoded: at
// most maximumPictureBytes of file and maximumPicturePixels declared by the header. Pure; any
// thread.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Media/Camera.h"

namespace varnu {

inline constexpr std::size_t maximumPictureBytes = 16u << 20;         // a photo of a TV screen
inline constexpr std::int64_t maximumPicturePixels = 50'000'000;       // width × height declared
inline constexpr int maximumScanSide = 2048;                          // larger pictures are scaled down

// The texts of the QR codes in the frame, in the order the reader reports them.
std::vector<std::string> readQRCodes(const platform::CameraFrame& frame);

// The picture as a luma frame (scaled down to maximumScanSide), or none when the bytes are over
// the cap, of no known format, declare too many pixels or do not decode.
std::optional<platform::CameraFrame> decodePicture(const std::string& bytes);

}  // namespace varnu
