/*
 * Draws the subtitle cues active at a frame's time onto a copy of that frame. composite picks the
 * cues, has renderOverlay paint them into a transparent RGBA bitmap of the frame's size, copies
 * the frame into a pooled buffer and blends the bitmap into its luma and chroma planes. The bitmap
 * is cached by cue ids, so it is redrawn only when the active set changes. Cues, cache and pool
 * share one lock, which is released while drawing and blending; glyph work runs under the font
 * catalog's own mutex. When a step fails, the untouched input frame is returned and the reason is
 * logged once until reset.
 */
#include "HalvexEngine/software/SubtitleFrameCompositor.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#include "HalvexEngine/log/EngineLog.h"

namespace halvex {

using namespace platform;

namespace {

// ---- fonts ----------------------------------------------------------------------------------

// One FreeType library and the faces resolved so far, process-wide. FreeType faces are not
// thread-safe: every use of a face happens under `mutex`.
struct FontCatalog {
    std::mutex mutex;
    FT_Library library = nullptr;
    std::map<std::string, FT_Face> faces;  // "<family>|<bold>|<italic>" -> face (never freed)

    static FontCatalog& shared() {
        // The catalog is allocated once and never deleted, so its faces stay usable during static
        // destruction at process exit.
        static FontCatalog* catalog = new FontCatalog();
        return *catalog;
    }

    FontCatalog() {
        // A null library makes face() return null for every request; text then measures zero and
        // draws nothing, while image cues still work.
        if (FT_Init_FreeType(&library) != 0) library = nullptr;
    }

    // The face for the family with the traits (fontconfig's best match: the plain face when the
    // family has no such variant, a default sans face when the family is unknown). Under `mutex`.
    FT_Face face(const std::string& family, bool bold, bool italic) {
        if (!library) return nullptr;
        // The key holds the full requested name, not the shortened family. Bold
        // "HelveticaNeue-Medium" is stored under "HelveticaNeue-Medium|b|" but searched as
        // "HelveticaNeue"; a name without a dash is searched whole.
        const std::string key = family + "|" + (bold ? "b" : "") + "|" + (italic ? "i" : "");
        if (auto found = faces.find(key); found != faces.end()) return found->second;
        FT_Face face = nullptr;
        if (FcPattern* pattern = FcPatternCreate()) {
            // Platform PostScript names ("HelveticaNeue-Medium") name a family before the dash.
            const std::string familyName = family.substr(0, family.find('-'));
            // Order matters: fontconfig prefers families added earlier, so sans-serif only steps
            // in when the requested family is not found.
            FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(familyName.c_str()));
            FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>("sans-serif"));
            FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_MEDIUM);
            FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
            // fontconfig expects both substitutions before FcFontMatch: the first applies the
            // configured rules, the second fills in properties still unset.
            FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
            FcDefaultSubstitute(pattern);
            FcResult result = FcResultNoMatch;
            if (FcPattern* match = FcFontMatch(nullptr, pattern, &result)) {
                FcChar8* file = nullptr;
                int index = 0;
                if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
                    FcPatternGetInteger(match, FC_INDEX, 0, &index);
                    // The file name belongs to the match pattern, so the face has to be opened
                    // before that pattern is destroyed.
                    if (FT_New_Face(library, reinterpret_cast<const char*>(file), index, &face) != 0) face = nullptr;
                }
                FcPatternDestroy(match);
            }
            FcPatternDestroy(pattern);
        }
        // A null result is stored too, so a font that cannot be opened is not searched for again
        // on each cue.
        faces.emplace(key, face);
        return face;
    }
};

// ---- the overlay bitmap (premultiplied RGBA, rows top-down; drawing coordinates bottom-up) ----

struct Canvas {
    std::size_t width;
    std::size_t height;
    std::vector<std::uint8_t> pixels;

    // Source-over of a premultiplied colour with coverage `alpha` (0...1) at (x, row).
    void blend(long x, long row, double r, double g, double b, double a) {
        // Clipping happens here for each pixel, so glyphs and boxes may hang over any edge without
        // their callers checking.
        if (x < 0 || row < 0 || x >= static_cast<long>(width) || row >= static_cast<long>(height) || a <= 0) return;
        std::uint8_t* p = &pixels[(static_cast<std::size_t>(row) * width + static_cast<std::size_t>(x)) * 4];
        const double keep = 1.0 - a;
        // The colour comes in unmultiplied and is scaled by the coverage here, which keeps the
        // stored pixel premultiplied. White at coverage 0.5 over an empty pixel gives 127.5,
        // rounded to 128, in all four channels.
        p[0] = static_cast<std::uint8_t>(std::lround(std::min(255.0, r * a * 255 + p[0] * keep)));
        p[1] = static_cast<std::uint8_t>(std::lround(std::min(255.0, g * a * 255 + p[1] * keep)));
        p[2] = static_cast<std::uint8_t>(std::lround(std::min(255.0, b * a * 255 + p[2] * keep)));
        p[3] = static_cast<std::uint8_t>(std::lround(std::min(255.0, a * 255 + p[3] * keep)));
    }

    // Fills [x0, x1) x [y0, y1) given bottom-up.
    void fill(double x0, double y0, double x1, double y1, double r, double g, double b, double a) {
        // Edges are widened to whole pixels, so a partly covered pixel gets the full alpha and a
        // thin stroke does not vanish.
        const long left = std::lround(std::floor(x0));
        const long right = std::lround(std::ceil(x1));
        const long bottom = std::lround(std::floor(y0));
        const long top = std::lround(std::ceil(y1));
        for (long y = bottom; y < top; ++y) {
            // Drawing coordinates count upward and rows count downward: in a canvas 1080 high, y =
            // 0 lands in row 1079.
            for (long x = left; x < right; ++x) blend(x, static_cast<long>(height) - 1 - y, r, g, b, a);
        }
    }

    // Draws a premultiplied RGBA image scaled into the rectangle (top-left origin), bilinear.
    void drawImage(const CGImage& image, double left, double top, double w, double h) {
        if (w <= 0 || h <= 0) return;
        const long x0 = std::lround(std::floor(left));
        const long y0 = std::lround(std::floor(top));
        const long x1 = std::lround(std::ceil(left + w));
        const long y1 = std::lround(std::ceil(top + h));
        for (long row = std::max(0L, y0); row < std::min(static_cast<long>(height), y1); ++row) {
            // Target pixel centres are mapped to source pixel centres, which is why 0.5 is added
            // and later subtracted. Without it the scaled image would shift. An image 100 wide
            // drawn 200 wide from left 0 gives u = -0.25 for x = 0.
            const double v = ((row + 0.5) - top) / h * static_cast<double>(image.height()) - 0.5;
            for (long x = std::max(0L, x0); x < std::min(static_cast<long>(width), x1); ++x) {
                const double u = ((x + 0.5) - left) / w * static_cast<double>(image.width()) - 0.5;
                double sample[4] = {0, 0, 0, 0};
                const long iu = static_cast<long>(std::floor(u));
                const long iv = static_cast<long>(std::floor(v));
                const double fu = u - iu;
                const double fv = v - iv;
                for (int dy = 0; dy < 2; ++dy) {
                    for (int dx = 0; dx < 2; ++dx) {
                        // Neighbours beyond the border repeat the edge pixel. For u = -0.25 the
                        // columns are -1 and 0, and both clamp to 0, so the outermost pixel keeps
                        // its full colour.
                        const long sx = std::clamp(iu + dx, 0L, static_cast<long>(image.width()) - 1);
                        const long sy = std::clamp(iv + dy, 0L, static_cast<long>(image.height()) - 1);
                        const double weight = (dx ? fu : 1 - fu) * (dy ? fv : 1 - fv);
                        const std::uint8_t* s = &image.pixels()[static_cast<std::size_t>(sy) * image.bytesPerRow() +
                                                                static_cast<std::size_t>(sx) * 4];
                        for (int c = 0; c < 4; ++c) sample[c] += weight * s[c];
                    }
                }
                const double a = sample[3] / 255.0;
                if (a <= 0) continue;
                std::uint8_t* p = &pixels[(static_cast<std::size_t>(row) * width + static_cast<std::size_t>(x)) * 4];
                for (int c = 0; c < 4; ++c) {
                    // The sample is already premultiplied, so only the pixel underneath is scaled.
                    // Multiplying the sample by alpha again would darken soft edges.
                    p[c] = static_cast<std::uint8_t>(std::lround(std::min(255.0, sample[c] + p[c] * (1 - a))));
                }
            }
        }
    }
};

// A piece of text without line feeds in one style. A null face makes it take no width and draw
// nothing.
struct RunStyle {
    std::string text;
    FT_Face face = nullptr;
    double size = 0;  // pixels
    double r = 1, g = 1, b = 1;
    bool underlined = false;
    bool struckThrough = false;
};

// One row of text. The ascent and descent are the largest among its runs, so runs of different
// sizes share a baseline.
struct Line {
    std::vector<RunStyle> runs;
    double width = 0;
    double ascent = 0;   // above the baseline
    double descent = 0;  // below it (positive)
};

// The next code point of UTF-8 text (U+FFFD for a broken sequence).
char32_t nextCodePoint(const std::string& text, std::size_t& i) {
    const auto byte = static_cast<unsigned char>(text[i++]);
    if (byte < 0x80) return byte;
    // The lead byte gives the number of continuation bytes; a stray continuation byte counts as
    // one broken sequence. The bytes C3 A9 give 3 shifted by six bits plus 29 hex, which is E9
    // hex.
    int extra = byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : byte >= 0xC0 ? 1 : -1;
    if (extra < 0) return 0xFFFD;
    char32_t code = byte & (0x3F >> extra);
    for (int k = 0; k < extra; ++k) {
        // The offending byte is not consumed, so it is read again as the start of the next
        // character and a cut sequence does not swallow valid text.
        if (i >= text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) return 0xFFFD;
        code = (code << 6) | (static_cast<unsigned char>(text[i++]) & 0x3F);
    }
    return code;
}

// FreeType takes sizes in 1/64 point, and at 72 dpi one point is one pixel, so 54 pixels become
// 3456. The size is state of the shared face, so it must be set again before each run is measured
// or drawn.
void setSize(FT_Face face, double size) {
    FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(std::lround(size * 64)), 72, 72);
}

// Adds up the glyph advances, which FreeType gives in 1/64 pixel. Like drawRun, it skips glyphs
// that fail to load, so box widths agree with what is drawn.
double advanceOf(const RunStyle& run) {
    if (!run.face) return 0;
    setSize(run.face, run.size);
    double advance = 0;
    for (std::size_t i = 0; i < run.text.size();) {
        const char32_t code = nextCodePoint(run.text, i);
        if (FT_Load_Char(run.face, code, FT_LOAD_DEFAULT) == 0) advance += run.face->glyph->advance.x / 64.0;
    }
    return advance;
}

// Draws one run with its baseline origin at (x, baseline) bottom-up; returns the advance.
double drawRun(Canvas& canvas, const RunStyle& run, double x, double baseline) {
    if (!run.face) return 0;
    setSize(run.face, run.size);
    const double start = x;
    for (std::size_t i = 0; i < run.text.size();) {
        const char32_t code = nextCodePoint(run.text, i);
        if (FT_Load_Char(run.face, code, FT_LOAD_RENDER) != 0) continue;
        const FT_GlyphSlot glyph = run.face->glyph;
        const FT_Bitmap& bitmap = glyph->bitmap;
        // Only the bitmap position is rounded; the pen itself keeps its fraction, so rounding
        // errors do not add up along the line.
        const long left = std::lround(x) + glyph->bitmap_left;
        // bitmap_top is the height of the bitmap's top edge above the baseline. With a height of
        // 1080, a baseline at 100 and a bitmap_top of 40, topRow is 939 and the first bitmap row
        // lands in row 940.
        const long topRow = static_cast<long>(canvas.height) - 1 - (std::lround(baseline) + glyph->bitmap_top);
        for (unsigned row = 0; row < bitmap.rows; ++row) {
            for (unsigned column = 0; column < bitmap.width; ++column) {
                const std::uint8_t coverage =
                    bitmap.buffer[row * static_cast<unsigned>(std::abs(bitmap.pitch)) + column];
                if (coverage == 0) continue;
                canvas.blend(left + column, topRow + 1 + row, run.r, run.g, run.b, coverage / 255.0);
            }
        }
        x += glyph->advance.x / 64.0;
    }
    // Scales with the text but never drops below one pixel, so lines stay visible at small sizes.
    // At size 54 it is 3.24 pixels.
    const double thickness = std::max(0.06 * run.size, 1.0);
    if (run.underlined) {
        canvas.fill(start, baseline - 0.1 * run.size - thickness, x, baseline - 0.1 * run.size, run.r, run.g, run.b, 1);
    }
    if (run.struckThrough && !run.text.empty()) {
        const double y = baseline + 0.28 * run.size;
        canvas.fill(start, y - thickness / 2, x, y + thickness / 2, run.r, run.g, run.b, 1);
    }
    return x - start;
}

// Draws a text cue; moves the stacking cursor for a cue without placement.
void drawTextCue(Canvas& canvas, const std::vector<SubtitleTextRun>& runs,
                 const std::optional<SubtitleTextPlacement>& placement, double& stackingCursor) {
    FontCatalog& fonts = FontCatalog::shared();
    const double W = static_cast<double>(canvas.width);
    const double H = static_cast<double>(canvas.height);
    // All measures follow the picture size, so subtitles look alike at any resolution. At 1080
    // rows the base text size F is 54 and the margin M 64.8, while B caps the box at 90 percent of
    // the width.
    const double F = 0.05 * H;
    const double M = 0.06 * H;
    const double B = 0.9 * W;
    // Lines at every line feed; empty pieces add no run, lines without runs are dropped.
    std::vector<std::vector<const SubtitleTextRun*>> pieces(1);
    // Runs parallel to pieces: the same indices give a run's style in one and its text in the
    // other, so both must grow together.
    std::vector<std::vector<std::string>> texts(1);
    for (const SubtitleTextRun& run : runs) {
        std::size_t start = 0;
        bool first = true;
        while (true) {
            const std::size_t feed = run.text.find('\n', start);
            const std::string piece = run.text.substr(start,
                                                      feed == std::string::npos ? std::string::npos : feed - start);
            // Each line feed starts a new line, while a run's first piece continues the current
            // one. The runs "a" and "b\nc" therefore give the lines "ab" and "c".
            if (!first) {
                pieces.emplace_back();
                texts.emplace_back();
            }
            if (!piece.empty()) {
                pieces.back().push_back(&run);
                texts.back().push_back(piece);
            }
            first = false;
            if (feed == std::string::npos) break;
            start = feed + 1;
        }
    }
    // Held to the end of the function, because lookup, measuring and drawing all touch shared
    // faces whose size and glyph slot change with each use.
    std::lock_guard guard(fonts.mutex);
    std::vector<Line> lines;
    for (std::size_t l = 0; l < pieces.size(); ++l) {
        if (pieces[l].empty()) continue;
        Line line;
        for (std::size_t k = 0; k < pieces[l].size(); ++k) {
            const SubtitleTextRun& run = *pieces[l][k];
            RunStyle style;
            style.text = texts[l][k];
            style.face = fonts.face(run.fontName.value_or("HelveticaNeue-Medium"), run.isBold, run.isItalic);
            // A font size of 16 stands for the base size F, so at 1080 rows a size of 32 gives 108
            // pixels.
            style.size = run.fontSize ? F * static_cast<double>(*run.fontSize) / 16.0 : F;
            if (run.color) {
                style.r = run.color->r / 255.0;
                style.g = run.color->g / 255.0;
                style.b = run.color->b / 255.0;
            }
            style.underlined = run.isUnderlined;
            style.struckThrough = run.isStruckThrough;
            if (style.face) {
                setSize(style.face, style.size);
                line.ascent = std::max(line.ascent, style.face->size->metrics.ascender / 64.0);
                // FreeType reports the descender as a negative number below the baseline; the sign
                // is flipped to get a positive height.
                line.descent = std::max(line.descent, -style.face->size->metrics.descender / 64.0);
            }
            line.width += advanceOf(style);
            line.runs.push_back(std::move(style));
        }
        // Drops a line for which no run found a face, so that no empty box is painted.
        if (line.width <= 0 && line.ascent <= 0) continue;
        lines.push_back(std::move(line));
    }
    // Returning here leaves the stacking cursor where it was, and the gap count below can rely on
    // at least one line.
    if (lines.empty()) return;
    const double P = 0.4 * F;
    double widest = 0;
    double blockHeight = 0;
    for (const Line& line : lines) {
        widest = std::max(widest, line.width);
        blockHeight += P + line.ascent + line.descent;
    }
    const double boxWidth = std::min(widest + 2 * P, B);
    // Gaps lie only between lines, so one line adds none and two lines add 0.2 F once.
    blockHeight += 0.2 * F * static_cast<double>(lines.size() - 1);
    double x = (W - boxWidth) / 2;
    double y = stackingCursor;
    if (placement) {
        long alignment = placement->alignment.value_or(2);
        if (alignment < 1 || alignment > 9) alignment = 2;  // outside the keypad: bottom centre
        // Alignment follows the numeric keypad: column 0 to 2 runs left to right, row 0 to 2
        // bottom to top. Alignment 6 gives column 2 and row 1, the middle of the right edge.
        const long column = (alignment - 1) % 3;
        const long row = (alignment - 1) / 3;
        if (placement->position) {
            // The position is a fraction of the picture from the top left, and the alignment says
            // which point of the block sits there. At 1920 x 1080, position (0.5, 0.9) with
            // alignment 2 and a box 400 wide gives x = 760 and y = 108.
            x = W * placement->position->x - (column == 1 ? boxWidth / 2 : column == 2 ? boxWidth : 0);
            y = H - H * placement->position->y - (row == 1 ? blockHeight / 2 : row == 2 ? blockHeight : 0);
        } else {
            x = column == 0 ? M : column == 1 ? (W - boxWidth) / 2 : W - boxWidth - M;
            y = row == 0 ? M : row == 1 ? (H - blockHeight) / 2 : H - blockHeight - M;
        }
    }
    // Lines are drawn from last to first, because y grows upward from the bottom of the block.
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        const double boxHeight = P + line->ascent + line->descent;
        canvas.fill(x - 2, y - P / 2 - 2, x + boxWidth + 2, y - P / 2 + boxHeight + 2, 0, 0, 0, 0.6);
        // Each line starts at the left padding of the shared box, whatever its own width.
        double penX = x + P;
        const double baseline = y + P / 2 + line->descent;
        for (const RunStyle& run : line->runs) penX += drawRun(canvas, run, penX, baseline);
        y += boxHeight + 0.2 * F;
    }
    // The next cue without placement starts above this one; placed cues leave the cursor alone.
    if (!placement) stackingCursor = y;
}

// ---- blending into a picture ----------------------------------------------------------------

struct MatrixCoefficients {
    double kr, kb;
};

// Uses the frame's own matrix tag so that overlay colours match the video. A missing or other tag
// falls back to the BT.709 weights.
MatrixCoefficients coefficientsOf(const CVPixelBuffer& frame) {
    const auto matrix = frame.stringAttachment(kCVImageBufferYCbCrMatrixKey);
    if (matrix && *matrix == kCVImageBufferYCbCrMatrix_ITU_R_601_4) return {0.299, 0.114};
    if (matrix && *matrix == kCVImageBufferYCbCrMatrix_ITU_R_2020) return {0.2627, 0.0593};
    return {0.2126, 0.0722};
}

// A sample of plane `plane` at (x, y) as a value 0...maxCode, and its writer.
struct PlaneAccess {
    CVPixelBuffer& buffer;
    int bits;
    bool topAligned;  // P010: the ten bits at the top of 16

    std::uint32_t read(std::size_t plane, std::size_t x, std::size_t y, std::size_t component,
                       std::size_t stride) const {
        const std::uint8_t* row = buffer.baseAddressOfPlane(plane) + y * buffer.bytesPerRowOfPlane(plane);
        if (bits == 8) return row[x * stride + component];
        std::uint16_t value = 0;
        std::memcpy(&value, row + (x * stride + component) * 2, 2);
        // Ten-bit samples in the top-aligned formats are shifted down on reading and back up on
        // writing: code 512 is stored as 32768. memcpy reads the word without needing an aligned
        // address.
        return topAligned ? value >> 6 : value;
    }
    void write(std::size_t plane, std::size_t x, std::size_t y, std::size_t component, std::size_t stride,
               std::uint32_t value) const {
        std::uint8_t* row = buffer.baseAddressOfPlane(plane) + y * buffer.bytesPerRowOfPlane(plane);
        if (bits == 8) {
            row[x * stride + component] = static_cast<std::uint8_t>(value);
            return;
        }
        // The cast keeps only the low 16 bits, so callers must clamp the value to the format's
        // largest code first.
        const auto stored = static_cast<std::uint16_t>(topAligned ? value << 6 : value);
        std::memcpy(row + (x * stride + component) * 2, &stored, 2);
    }
};

// Blends the overlay (same size) into `out`, a copy of the picture; false for a format this
// cannot blend into.
bool blendOverlay(const CGImage& overlay, CVPixelBuffer& out) {
    const CVPixelFormatLayout& layout = out.layout();
    // Needs separate luma and chroma planes, and an overlay of equal size because pixels are
    // matched one to one.
    if (layout.planeCount < 2 || out.width() != overlay.width() || out.height() != overlay.height()) return false;
    const OSType format = out.pixelFormatType();
    const bool topAligned = format == kCVPixelFormatType_420YpCbCr10BiPlanarVideoRange ||
                            format == kCVPixelFormatType_420YpCbCr10BiPlanarFullRange;
    const PlaneAccess access{out, layout.bitsPerComponent, topAligned};
    const MatrixCoefficients k = coefficientsOf(out);
    const double kg = 1 - k.kr - k.kb;
    // Ten-bit codes are four times the eight-bit ones: video range black becomes 64, the luma span
    // 876 and the chroma centre 512.
    const double scale = layout.bitsPerComponent == 10 ? 4.0 : 1.0;
    const double maxCode = layout.bitsPerComponent == 10 ? 1023 : 255;
    const double yOffset = layout.fullRange ? 0 : 16 * scale;
    const double yRange = layout.fullRange ? maxCode : 219 * scale;
    const double cRange = layout.fullRange ? maxCode : 224 * scale;
    const double cOffset = 128 * scale;
    const std::uint8_t* px = overlay.pixels().data();
    for (std::size_t y = 0; y < out.height(); ++y) {
        for (std::size_t x = 0; x < out.width(); ++x) {
            const std::uint8_t* p = px + y * overlay.bytesPerRow() + x * 4;
            if (p[3] == 0) continue;
            const double a = p[3] / 255.0;
            const double luma = (k.kr * p[0] + kg * p[1] + k.kb * p[2]) / 255.0;  // premultiplied
            const double old = access.read(0, x, y, 0, 1);
            // The overlay's luma already contains its alpha, so only the old sample and the black
            // offset are weighted. In eight-bit video range, black at alpha 0.6 over 100 gives 40
            // + 9.6 = 49.6, stored as 50.
            const double blended = old * (1 - a) + yOffset * a + luma * yRange;
            access.write(0, x, y, 0, 1,
                         static_cast<std::uint32_t>(std::clamp(std::lround(blended), 0L, static_cast<long>(maxCode))));
        }
    }
    const bool biPlanar = layout.planeCount == 2;
    // One chroma sample covers a block of 2 x 2 pixels. Rounding up keeps the last column or row
    // of an odd size: 1079 rows have 540 chroma rows.
    for (std::size_t cy = 0; cy < (out.height() + 1) / 2; ++cy) {
        for (std::size_t cx = 0; cx < (out.width() + 1) / 2; ++cx) {
            double a = 0, r = 0, g = 0, b = 0;
            int n = 0;
            for (std::size_t dy = 0; dy < 2; ++dy) {
                for (std::size_t dx = 0; dx < 2; ++dx) {
                    const std::size_t x = cx * 2 + dx;
                    const std::size_t y = cy * 2 + dy;
                    if (x >= out.width() || y >= out.height()) continue;
                    const std::uint8_t* p = px + y * overlay.bytesPerRow() + x * 4;
                    r += p[0];
                    g += p[1];
                    b += p[2];
                    a += p[3];
                    ++n;
                }
            }
            if (a == 0 || n == 0) continue;
            // Averages over the pixels inside the picture only, so edge blocks are not diluted.
            // Transparent pixels do count: one opaque pixel out of four gives a = 0.25.
            a /= 255.0 * n;
            r /= 255.0 * n;
            g /= 255.0 * n;
            b /= 255.0 * n;
            const double luma = k.kr * r + kg * g + k.kb * b;
            // The divisors bring both differences into the range -0.5 to 0.5. Opaque blue with
            // BT.709 has luma 0.0722 and cb 0.5, which in eight-bit video range becomes 128 + 112
            // = 240.
            const double cb = (b - luma) / (2 * (1 - k.kb));
            const double cr = (r - luma) / (2 * (1 - k.kr));
            for (int component = 0; component < 2; ++component) {
                // With two planes, Cb and Cr alternate in plane 1; with three, each has a plane of
                // its own.
                const std::size_t plane = biPlanar ? 1 : static_cast<std::size_t>(1 + component);
                const std::size_t stride = biPlanar ? 2 : 1;
                const std::size_t offset = biPlanar ? static_cast<std::size_t>(component) : 0;
                const double old = access.read(plane, cx, cy, offset, stride);
                const double value = (component == 0 ? cb : cr) * cRange;
                const double blended = old * (1 - a) + cOffset * a + value;
                access.write(plane, cx, cy, offset, stride,
                             static_cast<std::uint32_t>(
                                 std::clamp(std::lround(blended), 0L, static_cast<long>(maxCode))));
            }
        }
    }
    return true;
}

}  // namespace

SubtitleFrameCompositor::SubtitleFrameCompositor() = default;
SubtitleFrameCompositor::~SubtitleFrameCompositor() = default;

void SubtitleFrameCompositor::setCues(std::vector<SubtitleCue> cues, bool enabled) {
    std::lock_guard guard(lock_);
    cues_ = std::move(cues);
    enabled_ = enabled;
}

// Also clears the failure flag, so the next failure is logged again. The count of drawn overlays
// carries on across resets.
void SubtitleFrameCompositor::reset() {
    std::lock_guard guard(lock_);
    cues_.clear();
    enabled_ = false;
    cachedCueIDs_.reset();
    cachedOverlay_.reset();
    pool_.reset();
    poolFormat_.reset();
    loggedFailure_ = false;
}

// The flag is tested and set under the lock, so one caller logs, and the message goes out after
// the lock is released. composite calls this without holding the lock.
void SubtitleFrameCompositor::degrade(const std::string& reason) {
    {
        std::lock_guard guard(lock_);
        if (loggedFailure_) return;
        loggedFailure_ = true;
    }
    EngineLog::emit("[SubtitleCompositor] degraded to passthrough: " + reason, EngineLog::Category::swPlayback);
}

CVPixelBufferRef SubtitleFrameCompositor::composite(const CVPixelBufferRef& frame, double seconds) {
    if (!frame) return frame;
    std::vector<SubtitleCue> active;
    {
        std::lock_guard guard(lock_);
        if (!enabled_) return frame;
        for (const SubtitleCue& cue : cues_) {
            // The end time is exclusive, so back-to-back cues never show together: at 2.0 a cue
            // from 1.0 to 2.0 is gone and one starting at 2.0 is shown. Active cues are copied so
            // that drawing can run without the lock.
            if (cue.startTime <= seconds && seconds < cue.endTime) active.push_back(cue);
        }
        if (active.empty()) {
            cachedCueIDs_.reset();
            cachedOverlay_.reset();
            return frame;
        }
    }
    std::vector<long> ids;
    for (const SubtitleCue& cue : active) ids.push_back(cue.id);
    std::shared_ptr<const CGImage> overlay;
    {
        std::lock_guard guard(lock_);
        // The ids must match in order as well, since stacking depends on the order of the cues.
        if (cachedCueIDs_ && *cachedCueIDs_ == ids && cachedOverlay_) overlay = cachedOverlay_;
    }
    if (!overlay) {
        overlay = renderOverlay(active, frame->width(), frame->height());
        if (!overlay) {
            degrade("overlay render failed");
            return frame;
        }
        std::lock_guard guard(lock_);
        cachedCueIDs_ = ids;
        cachedOverlay_ = overlay;
        ++overlaysDrawn_;
    }
    const PoolFormat format{frame->width(), frame->height(), frame->pixelFormatType()};
    CVPixelBufferPoolRef pool;
    {
        std::lock_guard guard(lock_);
        // The pool makes buffers of one size and format, so a change in either replaces it.
        if (!poolFormat_ || *poolFormat_ != format) {
            CVPixelBufferAttributes attributes;
            attributes.pixelFormatType = format.pixelFormat;
            attributes.width = format.width;
            attributes.height = format.height;
            attributes.ioSurfaceBacked = true;
            CVPixelBufferPoolAttributes poolAttributes;
            poolAttributes.minimumBufferCount = 3;
            pool_.reset();
            if (CVPixelBufferPool::create(poolAttributes, attributes, pool_) != 0) pool_.reset();
            // Recorded even when creation failed, so frames of this format pass through without a
            // new attempt each time, until the format changes or reset runs.
            poolFormat_ = format;
        }
        pool = pool_;
    }
    CVPixelBufferRef output;
    if (!pool || pool->createPixelBuffer(output) != 0 || !output) {
        degrade("pool exhausted");
        return frame;
    }
    // A frame that reports no planes is treated as having one.
    for (std::size_t plane = 0; plane < std::max<std::size_t>(frame->planeCount(), 1); ++plane) {
        const std::size_t rows = frame->heightOfPlane(plane);
        // The two buffers may pad their rows differently, so rows are copied one by one, limited
        // to the shorter stride.
        const std::size_t bytes = std::min(frame->bytesPerRowOfPlane(plane), output->bytesPerRowOfPlane(plane));
        for (std::size_t row = 0; row < rows; ++row) {
            std::memcpy(output->baseAddressOfPlane(plane) + row * output->bytesPerRowOfPlane(plane),
                        frame->baseAddressOfPlane(plane) + row * frame->bytesPerRowOfPlane(plane), bytes);
        }
    }
    // A pooled buffer may still carry attachments from earlier use. The frame's own must be in
    // place before blending, because the colour matrix is read from the output.
    output->removeAllAttachments();
    CVBufferPropagateAttachments(*frame, *output);
    if (!blendOverlay(*overlay, *output)) {
        degrade("overlay render failed");
        return frame;
    }
    return output;
}

std::shared_ptr<const CGImage> SubtitleFrameCompositor::renderOverlay(const std::vector<SubtitleCue>& cues,
                                                                      std::size_t width, std::size_t height) {
    // Rejects empty sizes and bounds the bitmap allocation; composite then passes the frame
    // through.
    if (width == 0 || height == 0 || width > 16384 || height > 16384) return nullptr;
    Canvas canvas{width, height, std::vector<std::uint8_t>(width * height * 4, 0)};
    const double W = static_cast<double>(width);
    const double H = static_cast<double>(height);
    // Starts 6 percent above the bottom edge, 64.8 pixels at 1080 rows. Cues without placement
    // pile up from here in list order, the first one lowest.
    double stackingCursor = 0.06 * H;
    for (const SubtitleCue& cue : cues) {
        if (const std::string* text = cue.body.asText()) {
            SubtitleTextRun run;
            run.text = *text;
            drawTextCue(canvas, {run}, cue.placement, stackingCursor);
        } else if (const auto* runs = cue.body.asRichText()) {
            drawTextCue(canvas, *runs, cue.placement, stackingCursor);
        } else if (const SubtitleImage* image = cue.body.asImage()) {
            if (!image->cgImage) continue;
            const CGRect& position = image->position;
            if (image->canvasSize.width > 0) {
                // The image's canvas is scaled to the frame width and centred vertically, since
                // its height may differ from the frame's. A 1920 x 1080 canvas on a 1920 x 800
                // frame with origin y = 0.8 gives top = 400 + 1080 * 0.3 = 724.
                const double s = W / image->canvasSize.width;
                const double left = W * position.origin.x;
                const double boxWidth = W * position.size.width;
                const double boxHeight = s * image->canvasSize.height * position.size.height;
                const double top = H / 2 + s * image->canvasSize.height * (position.origin.y - 0.5);
                canvas.drawImage(*image->cgImage, left, top, boxWidth, boxHeight);
            } else {
                // Without a canvas size, the position is taken as fractions of the frame itself.
                canvas.drawImage(*image->cgImage, W * position.origin.x, H * position.origin.y, W * position.size.width,
                                 H * position.size.height);
            }
        }
    }
    return CGImage::make(width, height, width * 4, std::move(canvas.pixels));
}

bool SubtitleFrameCompositor::enabled() const {
    std::lock_guard guard(lock_);
    return enabled_;
}

std::optional<std::vector<long>> SubtitleFrameCompositor::cachedCueIDs() const {
    std::lock_guard guard(lock_);
    return cachedCueIDs_;
}

std::optional<SubtitleFrameCompositor::PoolFormat> SubtitleFrameCompositor::poolFormat() const {
    std::lock_guard guard(lock_);
    return poolFormat_;
}

// Counts rendered overlays, not frames: a frame served from the cache does not raise it.
long SubtitleFrameCompositor::overlaysDrawn() const {
    std::lock_guard guard(lock_);
    return overlaysDrawn_;
}

}  // namespace halvex
