#include "VarnuIOS/avatars/AvatarCrop.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string_view>

#include "Platform/UI/BitmapDecoding.h"
#include "VarnuIOS/avatars/AvatarPicture.h"

namespace varnu {

namespace {

struct AvatarCropRelease {
    void operator()(void* object) const {
        if (object) g_object_unref(object);
    }
};
using AvatarCropLoader = std::unique_ptr<GdkPixbufLoader, AvatarCropRelease>;
using AvatarCropPixbuf = std::unique_ptr<GdkPixbuf, AvatarCropRelease>;

// gdk-pixbuf loads its format modules under glib's own locks, which the thread checkers do not
// see: one decode or encode at a time.
std::mutex& avatarCropCodecs() {
    static std::mutex codecs;
    return codecs;
}

// The brands of a still HEIF picture (HEVC-coded "heic"/"heix", any codec "mif1"); an image
// sequence ("msf1", "hevc", "hevx") is several frames and is refused as the other formats' animations
// are.
bool heifStillBrand(std::string_view brand) { return brand == "heic" || brand == "heix" || brand == "mif1"; }
bool heifSequenceBrand(std::string_view brand) { return brand == "msf1" || brand == "hevc" || brand == "hevx"; }

std::uint32_t bigEndian32(const std::uint8_t* at) {
    return (std::uint32_t{at[0]} << 24) | (std::uint32_t{at[1]} << 16) | (std::uint32_t{at[2]} << 8) | at[3];
}

// A HEIF file's header: its "ftyp" box names a still brand (as major or compatible brand) and no
// sequence brand, and its image spatial extents ("ispe" properties) give the pixel size. The
// largest extent counts (a grid's whole picture is larger than its tiles and the thumbnail), so the
// bounds hold before anything is decoded. None when the bytes are no still HEIF or carry no size.
struct AvatarHEIFHeader {
    std::uint32_t width = 0, height = 0;
};
std::optional<AvatarHEIFHeader> heifHeader(const platform::Data& bytes) {
    if (bytes.size() < 16 || std::string_view(reinterpret_cast<const char*>(bytes.data()) + 4, 4) != "ftyp")
        return std::nullopt;
    const std::uint32_t ftypSize = bigEndian32(bytes.data());
    if (ftypSize < 16 || ftypSize > bytes.size() || ftypSize % 4 != 0) return std::nullopt;
    bool still = false;
    for (std::uint32_t at = 8; at + 4 <= ftypSize; at += 4) {
        if (at == 12) continue;  // the minor version
        const std::string_view brand(reinterpret_cast<const char*>(bytes.data()) + at, 4);
        if (heifSequenceBrand(brand)) return std::nullopt;
        still = still || heifStillBrand(brand);
    }
    if (!still) return std::nullopt;
    std::optional<AvatarHEIFHeader> largest;
    // An "ispe" box: size, fourcc, version and flags, then width and height (20 bytes in all).
    for (std::size_t at = 4; at + 16 <= bytes.size(); ++at) {
        if (std::memcmp(bytes.data() + at, "ispe", 4) != 0 || bigEndian32(bytes.data() + at - 4) != 20) continue;
        const AvatarHEIFHeader found{bigEndian32(bytes.data() + at + 8), bigEndian32(bytes.data() + at + 12)};
        if (!largest || std::uint64_t{found.width} * found.height > std::uint64_t{largest->width} * largest->height)
            largest = found;
    }
    return largest;
}

// Upright RGBA pixels of a decoded picture, or none.
std::optional<AvatarPhoto> photoOf(GdkPixbuf* decoded) {
    if (!decoded) return std::nullopt;
    AvatarCropPixbuf upright(gdk_pixbuf_apply_embedded_orientation(decoded));
    if (!upright) return std::nullopt;
    AvatarCropPixbuf rgba(gdk_pixbuf_add_alpha(upright.get(), FALSE, 0, 0, 0));
    if (!rgba) return std::nullopt;
    AvatarPhoto photo;
    photo.width = gdk_pixbuf_get_width(rgba.get());
    photo.height = gdk_pixbuf_get_height(rgba.get());
    if (photo.width < 1 || photo.height < 1) return std::nullopt;
    const auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(rgba.get()));
    const guint8* pixels = gdk_pixbuf_read_pixels(rgba.get());
    const std::size_t row = static_cast<std::size_t>(photo.width) * 4;
    photo.rgba.resize(row * static_cast<std::size_t>(photo.height));
    for (int y = 0; y < photo.height; ++y)
        std::copy_n(pixels + static_cast<std::size_t>(y) * stride, row,
                    photo.rgba.data() + static_cast<std::size_t>(y) * row);
    return photo;
}

// The pixels as a PNG file, or none.
std::optional<platform::Data> pngOf(GdkPixbuf* pixbuf) {
    gchar* buffer = nullptr;
    gsize size = 0;
    GError* error = nullptr;
    bool saved = false;
    {
        std::lock_guard guard(avatarCropCodecs());
        saved = gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", &error, nullptr);
    }
    if (error) g_clear_error(&error);
    if (!saved || !buffer) {
        g_free(buffer);
        return std::nullopt;
    }
    platform::Data png(reinterpret_cast<const std::uint8_t*>(buffer),
                       reinterpret_cast<const std::uint8_t*>(buffer) + size);
    g_free(buffer);
    return png;
}

// A decoded photo's upright pixels as a PNG file.
std::optional<platform::Data> renderUpright(const AvatarPhoto& photo) {
    AvatarCropPixbuf pixbuf(gdk_pixbuf_new_from_data(photo.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, photo.width,
                                                     photo.height, photo.width * 4, nullptr, nullptr));
    if (!pixbuf) return std::nullopt;
    return pngOf(pixbuf.get());
}

// The bytes decoded by gdk-pixbuf's loaders (the HEIF one for HEIC and HEIF), or none.
std::optional<AvatarPhoto> decoded(const platform::Data& bytes) {
    std::lock_guard guard(avatarCropCodecs());
    AvatarCropLoader loader(gdk_pixbuf_loader_new());
    GError* error = nullptr;
    const bool written = gdk_pixbuf_loader_write(loader.get(), bytes.data(), bytes.size(), &error);
    if (error) g_clear_error(&error);
    const bool closed = gdk_pixbuf_loader_close(loader.get(), &error);
    if (error) g_clear_error(&error);
    if (!written || !closed) return std::nullopt;
    return photoOf(gdk_pixbuf_loader_get_pixbuf(loader.get()));
}

}  // namespace

std::optional<AvatarPhoto> AvatarCrop::validatedPhoto(const platform::Data& bytes) {
    // The header first: size, type, one frame and the pixel bounds, before anything is decoded.
    if (bytes.size() > maximumAvatarPictureBytes) return std::nullopt;
    if (auto heif = heifHeader(bytes)) {
        if (heif->width < 1 || heif->height < 1 || heif->width > maximumAvatarPictureSide ||
            heif->height > maximumAvatarPictureSide ||
            std::uint64_t{heif->width} * heif->height > maximumAvatarPicturePixels)
            return std::nullopt;
        auto photo = decoded(bytes);
        if (!photo) return std::nullopt;
        // The window cannot draw HEIF: the crop area shows the decoded pixels as a PNG.
        auto png = renderUpright(*photo);
        if (!png) return std::nullopt;
        photo->picture = decodeAvatarPicture(*png);
        if (!photo->picture) return std::nullopt;
        return photo;
    }
    auto picture = decodeAvatarPicture(bytes);
    if (!picture) return std::nullopt;
    if (picture->mimeType != "image/jpeg" && picture->mimeType != "image/png" && picture->mimeType != "image/webp")
        return std::nullopt;  // a GIF is refused by its type
    auto photo = decoded(bytes);
    if (!photo) return std::nullopt;
    photo->picture = std::move(picture);
    return photo;
}

double AvatarCrop::scale(double width, double height, double zoom) {
    if (width <= 0 || height <= 0) return 1;
    return std::max(viewport / width, viewport / height) * std::clamp(zoom, minimumZoom, maximumZoom);
}

AvatarCropOffset AvatarCrop::clamped(AvatarCropOffset offset, double width, double height, double zoom) {
    const double s = scale(width, height, zoom);
    const double maxX = std::max(0.0, (s * width - viewport) / 2), maxY = std::max(0.0, (s * height - viewport) / 2);
    auto keep = [](double value, double bound) {
        return std::isfinite(value) ? std::min(bound, std::max(-bound, value)) : 0.0;
    };
    return {keep(offset.width, maxX), keep(offset.height, maxY)};
}

std::optional<platform::Data> AvatarCrop::renderPNG(const AvatarPhoto& photo, double zoom, AvatarCropOffset offset) {
    if (photo.width < 1 || photo.height < 1 ||
        photo.rgba.size() < static_cast<std::size_t>(photo.width) * photo.height * 4)
        return std::nullopt;
    const double s = scale(photo.width, photo.height, zoom);
    const AvatarCropOffset o = clamped(offset, photo.width, photo.height, zoom);
    // The picture's rectangle in viewport points, then in output pixels.
    const double k = outputPixels / viewport;
    const double x = ((viewport - s * photo.width) / 2 + o.width) * k,
                 y = ((viewport - s * photo.height) / 2 + o.height) * k;
    AvatarCropPixbuf source(gdk_pixbuf_new_from_data(photo.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, photo.width,
                                                     photo.height, photo.width * 4, nullptr, nullptr));
    AvatarCropPixbuf out(gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, outputPixels, outputPixels));
    if (!source || !out) return std::nullopt;
    gdk_pixbuf_fill(out.get(), 0x00000000);
    gdk_pixbuf_scale(source.get(), out.get(), 0, 0, outputPixels, outputPixels, x, y, s * k, s * k,
                     GDK_INTERP_BILINEAR);
    return pngOf(out.get());
}

}  // namespace varnu
