/*
 * Writes RGBA scanlines as a PNG file and remembers recent pictures by their source object. The
 * encoder checks the sizes, deflates the scanlines with zlib and writes the chunks in order. With
 * RecentBitmaps, ask find first and pass a newly made picture to keep; show what keep returns, as
 * it may be another caller's picture. One mutex guards the list.
 */
#include "Platform/UI/BitmapEncoding.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <limits>

namespace platform::ui {

namespace {

void appendBigEndian32(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

// The length field counts the body alone, while the CRC covers the type and the body.
void appendChunk(std::string& out, std::string_view type, std::string_view body) {
    appendBigEndian32(out, static_cast<std::uint32_t>(body.size()));
    const std::size_t typeAt = out.size();
    out.append(type);
    out.append(body);
    // Taken after the appends, which may move the string's buffer.
    const auto* crcStart = reinterpret_cast<const Bytef*>(out.data() + typeAt);
    const uLong crc = crc32(crc32(0L, Z_NULL, 0), crcStart, static_cast<uInt>(type.size() + body.size()));
    appendBigEndian32(out, static_cast<std::uint32_t>(crc));
}

}  // namespace

std::string encodedRGBAPNG(std::size_t width, std::size_t height, int bitDepth, std::string_view scanlines,
                           std::string_view cicp) {
    if (width < 1 || height < 1 || (bitDepth != 8 && bitDepth != 16)) return {};
    constexpr std::size_t side = std::numeric_limits<std::uint32_t>::max() >> 1;  // PNG's largest side
    if (width > side || height > side) return {};
    const std::size_t rowBytes = width * 4 * static_cast<std::size_t>(bitDepth / 8) + 1;
    // Dividing avoids the overflow that rowBytes * height could reach. Width 2 at 8 bits makes 9
    // bytes a row, so height 3 needs exactly 27.
    if (scanlines.size() / rowBytes != height || scanlines.size() % rowBytes != 0) return {};
    if (scanlines.size() > std::numeric_limits<uLong>::max()) return {};

    uLongf packedSize = compressBound(static_cast<uLong>(scanlines.size()));
    std::string packed(packedSize, '\0');
    // packedSize goes in as the buffer's capacity and comes out as the bytes used, hence the
    // resize below.
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize,
                  reinterpret_cast<const Bytef*>(scanlines.data()), static_cast<uLong>(scanlines.size()),
                  Z_BEST_SPEED) != Z_OK) {
        return {};
    }
    packed.resize(packedSize);

    std::string header;
    appendBigEndian32(header, static_cast<std::uint32_t>(width));
    appendBigEndian32(header, static_cast<std::uint32_t>(height));
    header.push_back(static_cast<char>(bitDepth));
    header += std::string("\x06\x00\x00\x00", 4);  // RGBA, deflate, adaptive filters, no interlace

    std::string file("\x89PNG\r\n\x1a\n", 8);
    appendChunk(file, "IHDR", header);
    // PNG wants cICP ahead of the image data.
    if (!cicp.empty()) appendChunk(file, "cICP", cicp);
    appendChunk(file, "IDAT", packed);
    appendChunk(file, "IEND", {});
    return file;
}

// Call with lock_ held and a non-null source: an entry whose source is gone locks to null and
// would match a null one.
std::list<RecentBitmaps::Entry>::iterator RecentBitmaps::findLocked(const std::shared_ptr<const void>& source) {
    return std::find_if(recent_.begin(), recent_.end(),
                        [&](const Entry& entry) { return entry.source.lock() == source; });
}

std::shared_ptr<const Bitmap> RecentBitmaps::find(const std::shared_ptr<const void>& source) {
    if (!source) return nullptr;
    std::lock_guard guard(lock_);
    auto found = findLocked(source);
    if (found == recent_.end()) return nullptr;
    // splice relinks the node without copying it, so found stays valid.
    recent_.splice(recent_.begin(), recent_, found);
    return found->picture;
}

std::shared_ptr<const Bitmap> RecentBitmaps::keep(const std::shared_ptr<const void>& source,
                                                  std::shared_ptr<const Bitmap> picture) {
    if (!source || !picture) return picture;
    std::lock_guard guard(lock_);
    // Looked up again because the lock is free between find and keep, and another thread may have
    // kept a picture meanwhile.
    if (auto found = findLocked(source); found != recent_.end()) return found->picture;
    recent_.push_front(Entry{source, picture});
    // Pictures of sources that are gone go first, then the oldest beyond the capacity.
    recent_.remove_if([](const Entry& entry) { return entry.source.expired(); });
    while (recent_.size() > capacity_) recent_.pop_back();
    return picture;
}

}  // namespace platform::ui
