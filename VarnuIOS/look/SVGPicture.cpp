/*
 * Feeds the SVG text to a gdk-pixbuf loader, encodes the result as PNG and copies that into a
 * Bitmap. A failing step leaves the picture null and falls through to the shared cleanup.
 */
#include "VarnuIOS/look/SVGPicture.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace varnu {

std::shared_ptr<const platform::ui::Bitmap> rasterizedSVG(std::string_view svg, int pixelWidth, int pixelHeight) {
    if (svg.empty() || pixelWidth <= 0 || pixelHeight <= 0) return nullptr;
    std::shared_ptr<const platform::ui::Bitmap> picture;
    GError* error = nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("svg", &error);
    if (loader) {
        // Must precede the first write: the loader settles its size while it parses.
        gdk_pixbuf_loader_set_size(loader, pixelWidth, pixelHeight);
        const bool written = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(svg.data()), svg.size(),
                                                     &error) &&
                             gdk_pixbuf_loader_close(loader, error ? nullptr : &error);
        // The pixbuf is borrowed from the loader, so it is not released here and must be used
        // before the loader's unref.
        if (GdkPixbuf* pixbuf = written ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr) {
            gchar* buffer = nullptr;
            gsize length = 0;
            if (gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &length, "png", &error, nullptr)) {
                auto bitmap = std::make_shared<platform::ui::Bitmap>();
                bitmap->mimeType = "image/png";
                bitmap->bytes.assign(buffer, length);
                bitmap->pixelWidth = gdk_pixbuf_get_width(pixbuf);
                bitmap->pixelHeight = gdk_pixbuf_get_height(pixbuf);
                picture = std::move(bitmap);
                g_free(buffer);
            }
        }
        // A loader has to be closed before its last reference goes, also after a failed write;
        // closing it twice does no harm.
        if (!written) gdk_pixbuf_loader_close(loader, nullptr);
        g_object_unref(loader);
    }
    if (error) g_error_free(error);
    return picture;
}

}  // namespace varnu
