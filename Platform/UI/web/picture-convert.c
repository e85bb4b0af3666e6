// The media surfaces' picture converter, built to WebAssembly (scripts/picture-convert.sh makes
// picture-convert.wasm beside it, which build-assets.mjs puts in the channels' worker): 8-bit I420
// in limited-range BT.709, as the app sends it, to RGBA for the canvas's putImageData. The browser's
// own conversion of a video frame (VideoFrame.copyTo as RGBA) took some 4 ms of the worker a 1080p
// picture; this takes about a third of that, sixteen pixels at a time in 128-bit vectors.
//
// Each value is worked out in 16-bit lanes with six bits of fraction: a sample less its offset,
// shifted up, times its coefficient in a rounding Q15 multiply (the coefficient scaled so the product
// comes out at 64 a level), the terms added with saturation and shifted down with rounding. Chroma is
// taken as it lies, one sample for each two by two pixels, and each chroma term is worked out once
// for both rows of luma beside it.
#include <stdint.h>
#include <wasm_simd128.h>

// The products' scale: a level is 64; a sample shifted up by 7 (luma) or 8 (chroma) bits times
// coefficient * 2^14 (luma) or * 2^13 (chroma), over 2^15, comes to coefficient * 64 a level.
#define LUMA(c) ((int16_t)((c)*16384.0 + 0.5))
#define CHROMA(c) ((int16_t)((c)*8192.0 + 0.5))

static inline v128_t rowOfColour(v128_t lumaLow, v128_t lumaHigh, v128_t termLow, v128_t termHigh) {
    const v128_t half = wasm_i16x8_splat(32);
    const v128_t low = wasm_i16x8_shr(wasm_i16x8_add_sat(wasm_i16x8_add_sat(lumaLow, termLow), half), 6);
    const v128_t high = wasm_i16x8_shr(wasm_i16x8_add_sat(wasm_i16x8_add_sat(lumaHigh, termHigh), half), 6);
    return wasm_u8x16_narrow_i16x8(low, high);
}

static inline v128_t lumaTerm(v128_t samples) {
    return wasm_i16x8_q15mulr_sat(wasm_i16x8_shl(wasm_i16x8_sub(samples, wasm_i16x8_splat(16)), 7),
                                  wasm_i16x8_splat(LUMA(1.1644)));
}

// Sixteen pixels of one row: their luma at `y`, the chroma terms of their eight pairs, each twice.
static inline void sixteen(const uint8_t* y, const v128_t terms[6], uint8_t* out) {
    const v128_t luma = wasm_v128_load(y);
    const v128_t low = lumaTerm(wasm_u16x8_extend_low_u8x16(luma));
    const v128_t high = lumaTerm(wasm_u16x8_extend_high_u8x16(luma));
    const v128_t r = rowOfColour(low, high, terms[0], terms[1]);
    const v128_t g = rowOfColour(low, high, terms[2], terms[3]);
    const v128_t b = rowOfColour(low, high, terms[4], terms[5]);
    const v128_t a = wasm_i8x16_splat(-1);
    const v128_t rgLow = wasm_i8x16_shuffle(r, g, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
    const v128_t rgHigh = wasm_i8x16_shuffle(r, g, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
    const v128_t baLow = wasm_i8x16_shuffle(b, a, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
    const v128_t baHigh = wasm_i8x16_shuffle(b, a, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
    wasm_v128_store(out, wasm_i16x8_shuffle(rgLow, baLow, 0, 8, 1, 9, 2, 10, 3, 11));
    wasm_v128_store(out + 16, wasm_i16x8_shuffle(rgLow, baLow, 4, 12, 5, 13, 6, 14, 7, 15));
    wasm_v128_store(out + 32, wasm_i16x8_shuffle(rgHigh, baHigh, 0, 8, 1, 9, 2, 10, 3, 11));
    wasm_v128_store(out + 48, wasm_i16x8_shuffle(rgHigh, baHigh, 4, 12, 5, 13, 6, 14, 7, 15));
}

static inline uint8_t clamped(int v) { return (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v); }

// One pixel, the same sums without vectors (a row's last pixels when its width is no multiple of 16).
static inline void one(int luma, int u, int v, uint8_t* out) {
    const int c = ((luma - 16) * 128 * LUMA(1.1644) + 16384) >> 15;
    const int cu = (u - 128) * 256, cv = (v - 128) * 256;
    const int r = (cv * CHROMA(1.7927) + 16384) >> 15;
    const int g = -((cu * CHROMA(0.2132) + 16384) >> 15) - ((cv * CHROMA(0.5329) + 16384) >> 15);
    const int b = (cu * CHROMA(2.1124) + 16384) >> 15;
    out[0] = clamped((c + r + 32) >> 6);
    out[1] = clamped((c + g + 32) >> 6);
    out[2] = clamped((c + b + 32) >> 6);
    out[3] = 255;
}

// The `width` x `height` I420 picture at `in` (the luma plane, then Cb and Cr of (width + 1) / 2 by
// (height + 1) / 2, rows unpadded) as width * height RGBA pixels at `out`.
__attribute__((export_name("convert"))) void convert(const uint8_t* in, int width, int height, uint8_t* out) {
    const int cw = (width + 1) >> 1, ch = (height + 1) >> 1;
    const uint8_t* const cbPlane = in + width * height;
    const uint8_t* const crPlane = cbPlane + cw * ch;
    const v128_t offset = wasm_i16x8_splat(128);
    for (int row = 0; row < height; row += 2) {
        const uint8_t* const cb = cbPlane + (row >> 1) * cw;
        const uint8_t* const cr = crPlane + (row >> 1) * cw;
        const uint8_t* const y0 = in + row * width;
        const uint8_t* const y1 = row + 1 < height ? y0 + width : y0;
        uint8_t* const out0 = out + row * width * 4;
        uint8_t* const out1 = row + 1 < height ? out0 + width * 4 : out0;
        int x = 0;
        for (; x + 16 <= width; x += 16) {
            const v128_t u = wasm_i16x8_shl(wasm_i16x8_sub(wasm_u16x8_load8x8(cb + (x >> 1)), offset), 8);
            const v128_t v = wasm_i16x8_shl(wasm_i16x8_sub(wasm_u16x8_load8x8(cr + (x >> 1)), offset), 8);
            const v128_t r = wasm_i16x8_q15mulr_sat(v, wasm_i16x8_splat(CHROMA(1.7927)));
            const v128_t g = wasm_i16x8_neg(
                wasm_i16x8_add(wasm_i16x8_q15mulr_sat(u, wasm_i16x8_splat(CHROMA(0.2132))),
                               wasm_i16x8_q15mulr_sat(v, wasm_i16x8_splat(CHROMA(0.5329)))));
            const v128_t b = wasm_i16x8_q15mulr_sat(u, wasm_i16x8_splat(CHROMA(2.1124)));
            const v128_t terms[6] = {
                wasm_i16x8_shuffle(r, r, 0, 0, 1, 1, 2, 2, 3, 3), wasm_i16x8_shuffle(r, r, 4, 4, 5, 5, 6, 6, 7, 7),
                wasm_i16x8_shuffle(g, g, 0, 0, 1, 1, 2, 2, 3, 3), wasm_i16x8_shuffle(g, g, 4, 4, 5, 5, 6, 6, 7, 7),
                wasm_i16x8_shuffle(b, b, 0, 0, 1, 1, 2, 2, 3, 3), wasm_i16x8_shuffle(b, b, 4, 4, 5, 5, 6, 6, 7, 7),
            };
            sixteen(y0 + x, terms, out0 + 4 * x);
            sixteen(y1 + x, terms, out1 + 4 * x);
        }
        for (; x < width; ++x) {
            one(y0[x], cb[x >> 1], cr[x >> 1], out0 + 4 * x);
            one(y1[x], cb[x >> 1], cr[x >> 1], out1 + 4 * x);
        }
    }
}
