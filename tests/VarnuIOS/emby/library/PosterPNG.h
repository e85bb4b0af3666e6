#pragma once
// The poster suites' images: PNGs made with the library the app decodes them with.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <string>

namespace varnu::testing {

// A PNG of `width` x `height` in one colour.
inline std::string pixbufPNG(int width, int height) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
    gdk_pixbuf_fill(pixbuf, 0x3366ccff);
    gchar* buffer = nullptr;
    gsize size = 0;
    gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr);
    std::string bytes(buffer, size);
    g_free(buffer);
    g_object_unref(pixbuf);
    return bytes;
}

}  // namespace varnu::testing
