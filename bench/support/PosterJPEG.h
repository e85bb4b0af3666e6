#pragma once
// The posters the library benchmarks serve: a gradient with a pattern of the picture's own colours,
// 240 x 360, as JPEG, different for every index (the window decodes each one, as a real library's).
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <string>

namespace varnu::bench {

inline std::string posterJPEG(int index) {
    constexpr int width = 240, height = 360;
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    unsigned seed = static_cast<unsigned>(index) * 2654435761u;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            seed = seed * 1103515245u + 12345u;
            guchar* p = pixels + y * stride + x * 3;
            p[0] = static_cast<guchar>((x + index * 37) % 256);
            p[1] = static_cast<guchar>((y + index * 11) % 256);
            p[2] = static_cast<guchar>(((x ^ y) + (seed >> 28)) % 256);
        }
    }
    gchar* buffer = nullptr;
    gsize size = 0;
    GError* error = nullptr;
    gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "jpeg", &error, "quality", "85", nullptr);
    std::string bytes(buffer ? buffer : "", size);
    g_free(buffer);
    if (error) g_error_free(error);
    g_object_unref(pixbuf);
    return bytes;
}

}  // namespace varnu::bench
