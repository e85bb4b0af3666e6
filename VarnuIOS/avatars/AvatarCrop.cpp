#include "VarnuIOS/avatars/AvatarCrop.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cmath>
#include <mutex>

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

}  // namespace

std::optional<AvatarPhoto> AvatarCrop::validatedPhoto(const platform::Data& bytes) {
    // The header first: size, type, one frame and the pixel bounds, before anything is decoded.
    auto picture = decodeAvatarPicture(bytes);
    if (!picture) return std::nullopt;
    if (picture->mimeType != "image/jpeg" && picture->mimeType != "image/png" && picture->mimeType != "image/webp")
        return std::nullopt;  // a GIF is refused by its type
    std::lock_guard guard(avatarCropCodecs());
    AvatarCropLoader loader(gdk_pixbuf_loader_new());
    GError* error = nullptr;
    const bool written = gdk_pixbuf_loader_write(loader.get(), bytes.data(), bytes.size(), &error);
    if (error) g_clear_error(&error);
    const bool closed = gdk_pixbuf_loader_close(loader.get(), &error);
    if (error) g_clear_error(&error);
    if (!written || !closed) return std::nullopt;
    GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader.get());
    if (!decoded) return std::nullopt;
    AvatarCropPixbuf upright(gdk_pixbuf_apply_embedded_orientation(decoded));
    if (!upright) return std::nullopt;
    AvatarCropPixbuf rgba(gdk_pixbuf_add_alpha(upright.get(), FALSE, 0, 0, 0));
    if (!rgba) return std::nullopt;
    AvatarPhoto photo;
    photo.picture = std::move(picture);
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
    gchar* buffer = nullptr;
    gsize size = 0;
    GError* error = nullptr;
    bool saved = false;
    {
        std::lock_guard guard(avatarCropCodecs());
        saved = gdk_pixbuf_save_to_buffer(out.get(), &buffer, &size, "png", &error, nullptr);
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

}  // namespace varnu
