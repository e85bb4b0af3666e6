// The media surfaces' picture converter (Platform/UI/web/picture-convert.wasm, as the page's workers
// run it) in real Chromium: every pixel of pictures with rows of whole vectors, a tail and an odd
// last row, and a 1080p picture of varied samples, against limited-range BT.709 worked out in double
// precision; and the module kept in the tree is what its source makes.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "tests/support/browser/HeadlessChromium.h"
#include "tests/support/core/TestEnvironment.h"

namespace {

using varnu::testing::HeadlessChromium;

// Converts a width x height picture of samples from a seeded sequence (or all of one colour, when
// `flat` gives [y, u, v]) and answers the largest difference of a channel from the exact value, the
// count of pixels not opaque and the first pixel of the picture, as {most, opaque, first}.
const char* const kCompare = R"js(
(function (bytes, width, height, seed, flat) {
  const memory = new WebAssembly.Memory({initial: 2});
  return WebAssembly.instantiate(new Uint8Array(bytes), {env: {memory: memory}}).then(function (made) {
    const cw = (width + 1) >> 1, ch = (height + 1) >> 1, ySize = width * height, size = ySize + 2 * cw * ch;
    const base = 2 * 65536, out = base + ((size + 15) & ~15);
    memory.grow(Math.ceil((out + 4 * ySize) / 65536));
    const planes = new Uint8Array(memory.buffer, base, size);
    let state = seed;
    for (let i = 0; i < size; ++i) {
      state = (state * 1103515245 + 12345) >>> 0;
      planes[i] = flat ? flat[i < ySize ? 0 : i < ySize + cw * ch ? 1 : 2] : state >>> 24;
    }
    made.instance.exports.convert(base, width, height, out);
    const rgba = new Uint8Array(memory.buffer, out, 4 * ySize);
    const clamp = function (v) { return Math.max(0, Math.min(255, Math.round(v))); };
    let most = 0, opaque = 0;
    for (let y = 0; y < height; ++y) {
      for (let x = 0; x < width; ++x) {
        const c = (y >> 1) * cw + (x >> 1);
        const l = 1.1644 * (planes[y * width + x] - 16), u = planes[ySize + c] - 128, v = planes[ySize + cw * ch + c] - 128;
        const want = [clamp(l + 1.7927 * v), clamp(l - 0.2132 * u - 0.5329 * v), clamp(l + 2.1124 * u)];
        const at = 4 * (y * width + x);
        for (let k = 0; k < 3; ++k) most = Math.max(most, Math.abs(rgba[at + k] - want[k]));
        if (rgba[at + 3] !== 255) ++opaque;
      }
    }
    return {most: most, opaque: opaque, first: [rgba[0], rgba[1], rgba[2]]};
  });
})
)js";

TEST(PictureConverter, ConvertsEveryPixelOfLimitedRangeBT709WithinALevel) {
    if (!HeadlessChromium::find()) GTEST_SKIP() << HeadlessChromium::missingMessage();
    const auto module = varnu::testing::readFileBytes(varnu::testing::sourceDirectory() /
                                                      "Platform/UI/web/picture-convert.wasm");
    HeadlessChromium browser;
    browser.show("<!doctype html><title>converter</title>");
    const std::string bytes = nlohmann::json(module).dump();
    struct Size {
        int width, height;
    };
    // Rows of whole vectors; a tail of two pixels and an odd last row; a single pixel; 1080p.
    for (const Size s : {Size{32, 4}, Size{34, 3}, Size{1, 1}, Size{1920, 1080}}) {
        for (unsigned seed : {1u, 977u}) {
            const auto got = browser.evaluate(std::string(kCompare) + "(" + bytes + "," + std::to_string(s.width) +
                                              "," + std::to_string(s.height) + "," + std::to_string(seed) + ")");
            EXPECT_LE(got["most"].get<int>(), 1) << s.width << "x" << s.height << " seed " << seed << ": " << got;
            EXPECT_EQ(got["opaque"].get<int>(), 0) << s.width << "x" << s.height << ": " << got;
        }
    }
    // Colours at the ends of the range come out whole: white, black, and the primaries saturated.
    struct Colour {
        const char* name;
        int y, u, v;
        int r, g, b;
    };
    for (const Colour& c : {Colour{"white", 235, 128, 128, 255, 255, 255}, Colour{"black", 16, 128, 128, 0, 0, 0},
                            Colour{"grey", 126, 128, 128, 128, 128, 128}, Colour{"red", 63, 102, 240, 255, 1, 0},
                            Colour{"green", 173, 42, 26, 0, 255, 1}, Colour{"blue", 32, 240, 118, 1, 0, 255}}) {
        const auto got = browser.evaluate(std::string(kCompare) + "(" + bytes + ",18,2,0,[" + std::to_string(c.y) +
                                          "," + std::to_string(c.u) + "," + std::to_string(c.v) + "])");
        EXPECT_EQ(got["first"], nlohmann::json::array({c.r, c.g, c.b})) << c.name;
        EXPECT_LE(got["most"].get<int>(), 1) << c.name << ": " << got;
    }
}

// The module kept in the tree is what scripts/picture-convert.sh makes of its source (where clang
// has the WebAssembly target).
TEST(PictureConverter, TheModuleKeptIsWhatItsSourceMakes) {
    const auto script = varnu::testing::sourceDirectory() / "scripts/picture-convert.sh";
    const int status = std::system((script.string() + " --check").c_str());
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "no clang with wasm-ld";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "run scripts/picture-convert.sh after changing picture-convert.c";
}

}  // namespace
