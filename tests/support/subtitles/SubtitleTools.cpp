/*
 * Makes subtitle test material and picks results out of ASS text. Pictures come from ffmpeg as raw
 * RGBA; pgsStream reduces such pixels to a three-value palette, run-length codes them and wraps
 * them in timed segments. A failed render returns an empty vector, which pgsStream would draw as a
 * solid white rectangle, so callers need to check for it first.
 */
#include "tests/support/subtitles/SubtitleTools.h"

#include <cstdint>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace varnu::testing {

ToolResult runTool(const std::vector<std::string>& arguments) {
    return runProcess(arguments);
}

bool toolAvailable(const std::string& program) { return programAvailable(program); }

void writeTextFile(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    // Writing to a stream that failed to open sets its fail state, so this one test covers a
    // failed open as well.
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::vector<unsigned char> renderSubtitlePicture(const std::vector<std::string>& lines, int width, int height,
                                                 int fontSize, const std::string& font) {
    std::string filters = "format=rgba";
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Each text is centred, and lines step down by one and a half font sizes: at size 40 they
        // start at y 10, 70 and 130.
        filters += ",drawtext=fontfile=" + font + ":text='" + lines[i] + "':fontcolor=white:borderw=2:bordercolor=black" +
                   ":fontsize=" + std::to_string(fontSize) + ":x=(w-text_w)/2:y=" +
                   std::to_string(10 + static_cast<int>(i) * (fontSize * 3 / 2));
    }
    const std::string source = "color=c=black@0.0:s=" + std::to_string(width) + "x" + std::to_string(height);
    auto result = runTool({"ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", source, "-vf", filters, "-frames:v", "1",
                           "-f", "rawvideo", "-pix_fmt", "rgba", "-"});
    // The size check also rejects a run that exits with 0 but delivers no complete frame, so a
    // non-empty result can be indexed by width and height.
    if (result.exitCode != 0 || result.output.size() != static_cast<std::size_t>(width) * height * 4) return {};
    return std::vector<unsigned char>(result.output.begin(), result.output.end());
}

std::string pgsStream(double showAt, double clearAt, int x, int y, int width, int height,
                      const std::vector<unsigned char>& rgba, double repeatAt) {
    std::string out;
    const auto u8 = [](std::string& to, int value) { to.push_back(static_cast<char>(value & 0xff)); };
    const auto u16 = [&](std::string& to, int value) {
        u8(to, value >> 8);
        u8(to, value);
    };
    // Writes the segment header, then the body. Times are in 90 kHz ticks, high byte first: 1.5 s
    // is 135000, written 00 02 0F 58. The decoding time stays zero. The size field has 16 bits, so
    // a body may hold at most 65535 bytes.
    const auto segment = [&](double at, int type, const std::string& body) {
        out += "PG";
        const auto pts = static_cast<std::uint32_t>(at * 90000);
        for (int shift : {24, 16, 8, 0}) u8(out, static_cast<int>(pts >> shift));
        for (int i = 0; i < 4; ++i) u8(out, 0);
        u8(out, type);
        u16(out, static_cast<int>(body.size()));
        out += body;
    };
    // Starts a display set; the caller must close it with a 0x80 segment. With an object it begins
    // a new epoch at (x, y); without one it lists no objects, which clears the screen.
    const auto composition = [&](double at, int number, bool withObject) {
        std::string pcs;
        u16(pcs, 320), u16(pcs, 240), u8(pcs, 0x10), u16(pcs, number), u8(pcs, withObject ? 0x80 : 0x00);
        u8(pcs, 0), u8(pcs, 0), u8(pcs, withObject ? 1 : 0);
        if (withObject) u16(pcs, 0), u8(pcs, 0), u8(pcs, 0), u16(pcs, x), u16(pcs, y);
        segment(at, 0x16, pcs);
        std::string wds;
        u8(wds, 1), u8(wds, 0), u16(wds, x), u16(wds, y), u16(wds, width), u16(wds, height);
        segment(at, 0x17, wds);
    };
    composition(0, 0, false);
    segment(0, 0x80, {});
    std::string pds;
    u8(pds, 0), u8(pds, 0);
    // Entries are index, Y, Cr, Cb and alpha; 128 in both chroma bytes makes them grey.
    u8(pds, 1), u8(pds, 235), u8(pds, 128), u8(pds, 128), u8(pds, 255);  // entry 1: opaque white
    u8(pds, 2), u8(pds, 16), u8(pds, 128), u8(pds, 128), u8(pds, 255);   // entry 2: opaque black
    // Maps a pixel to its palette index. Any buffer of the wrong size, including an empty one,
    // gives 1 everywhere. Index 0 is transparent; an opaque pixel of (200, 100, 90) averages 130
    // and becomes 1.
    const auto colour = [&](int px, int py) {
        if (rgba.size() != static_cast<std::size_t>(width) * height * 4) return 1;
        const unsigned char* p = &rgba[(static_cast<std::size_t>(py) * width + px) * 4];
        if (p[3] < 128) return 0;
        return (p[0] + p[1] + p[2]) / 3 >= 128 ? 1 : 2;
    };
    std::string rle;
    for (int row = 0; row < height; ++row) {
        // Each row is coded by itself. A zero byte introduces a run: 5 pixels of index 2 become 00
        // 85 02, and 300 of index 1 become 00 C1 2C 01. Index 0 omits the colour byte, so 300
        // transparent pixels are 00 41 2C. Lengths have 14 bits, so a run may not exceed 16383.
        for (int px = 0; px < width;) {
            const int c = colour(px, row);
            int n = 1;
            while (px + n < width && colour(px + n, row) == c) ++n;
            if (c == 0) {
                if (n < 64) {
                    u8(rle, 0), u8(rle, n);
                } else {
                    u8(rle, 0), u8(rle, 0x40 | (n >> 8)), u8(rle, n & 0xff);
                }
            } else if (n < 3) {
                // One or two pixels are cheaper as plain bytes; this is unambiguous because index
                // 0 was handled above.
                for (int k = 0; k < n; ++k) u8(rle, c);
            } else if (n < 64) {
                u8(rle, 0), u8(rle, 0x80 | n), u8(rle, c);
            } else {
                u8(rle, 0), u8(rle, 0xC0 | (n >> 8)), u8(rle, n & 0xff), u8(rle, c);
            }
            px += n;
        }
        // Ends the row. No run can look like this, since n is at least 1.
        u8(rle, 0), u8(rle, 0);
    }
    std::string ods;
    u16(ods, 0), u8(ods, 0), u8(ods, 0xC0);
    // The stored length also counts the four bytes of width and height: a solid 100x2 object has
    // 12 coded bytes and stores 16.
    const int length = static_cast<int>(rle.size()) + 4;
    u8(ods, length >> 16), u8(ods, length >> 8), u8(ods, length);
    u16(ods, width), u16(ods, height);
    ods += rle;
    // Palette and object are sent again for each showing, because a new epoch does not keep
    // earlier ones. Each call uses two composition numbers, hence 1 and then 3 below.
    const auto show = [&](double from, double until, int number) {
        composition(from, number, true);
        segment(from, 0x14, pds);
        segment(from, 0x15, ods);
        segment(from, 0x80, {});
        composition(until, number + 1, false);
        segment(until, 0x80, {});
    };
    show(showAt, clearAt, 1);
    // The repeat lasts as long as the first showing: shown 1 to 3 and repeated at 5, it clears at
    // 7.
    if (repeatAt >= 0) show(repeatAt, repeatAt + (clearAt - showAt), 3);
    return out;
}

std::vector<std::string> dialogueLines(const std::string& assScript) {
    std::vector<std::string> lines;
    std::istringstream in(assScript);
    std::string line;
    while (std::getline(in, line)) {
        // getline leaves the carriage return of a CRLF ending, which would spoil comparisons.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("Dialogue: ", 0) == 0) lines.push_back(line);
    }
    return lines;
}

}  // namespace varnu::testing
