/*
 * Draws the decoded rows of one frame onto a canvas kept in the input's own 8-bit layout, in RGBA,
 * or in both at once. composeFrame picks a routine by colour type; the gray, RGB and palette
 * routines then fix the bit depth and the set of canvases as template arguments, so the pixel
 * loops carry no tests for them. These routines share the ColourState: they read the key or
 * palette from it and clear native_exact when the native canvas can no longer stand for the
 * picture, but never set it again. frameKeepsNativeExact makes the same judgement without drawing,
 * so it has to run before the frame is composed. Nothing is clipped here: each window must have
 * room for the whole frame.
 */
#include "reader/compose.h"

#include <cstring>
#include <type_traits>

namespace kinetrim {

namespace {

inline void putRgba(std::uint8_t* p, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) noexcept {
    p[0] = r;
    p[1] = g;
    p[2] = b;
    p[3] = a;
}

// Sample j of a row packed at Bits (1, 2, 4 or 8) bits, most significant
// bits first.
template <std::uint32_t Bits>
inline std::uint32_t sampleAt(const std::uint8_t* row, std::uint32_t j) noexcept {
    if constexpr (Bits == 8) {
        return row[j];
    } else {
        constexpr std::uint32_t per_byte = 8 / Bits;
        // The first pixel of a byte sits in its top bits. With Bits = 2 and j = 5, per_byte is 4,
        // so the sample is in byte 1 at shift 8 - 2 - 1 * 2 = 4, which is bits 5 and 4.
        const std::uint32_t shift = 8 - Bits - (j % per_byte) * Bits;
        return (row[j / per_byte] >> shift) & ((1u << Bits) - 1);
    }
}

// Gray at 1, 2, 4 and 8 bits: the sample is the unscaled value compared with
// the key, g its 8-bit value. ToNative and ToRgba say which canvases are
// drawn on.
template <std::uint32_t Bits, bool ToNative, bool ToRgba>
void composeGrayLow(const FrameRows& rows, CanvasWindow native, CanvasWindow rgba, bool over,
                    ColourState& colour) noexcept {
    constexpr std::uint32_t scale = 255 / ((1u << Bits) - 1);  // 255, 85, 17 or 1
    const bool keyed_image = colour.trns_length != 0;
    // The key is compared with the unscaled sample, so a key above the depth's largest sample
    // matches no pixel.
    const std::uint32_t key = colour.key_samples[0];
    for (std::uint32_t r = 0; r < rows.height; ++r) {
        const std::uint8_t* src = rows.first + r * rows.stride;
        // The pointer of a canvas that is not drawn on stays null; each use of it below sits
        // behind if constexpr on the same flag.
        std::uint8_t* n = ToNative ? native.first + r * native.stride : nullptr;
        std::uint8_t* q = ToRgba ? rgba.first + r * rgba.stride : nullptr;
        for (std::uint32_t j = 0; j < rows.width; ++j) {
            const std::uint32_t s = sampleAt<Bits>(src, j);
            // Scaling maps the largest sample to 255 at every depth: at 2 bits sample 2 becomes
            // 170, at 4 bits sample 10 also becomes 170.
            const auto g = static_cast<std::uint8_t>(s * scale);
            // OVER skips every pixel equal to the key; SOURCE makes it
            // transparent only while the image has a tRNS.
            const bool match = s == key;
            if (over && match) continue;
            const bool keyed = keyed_image && match;
            // The native canvas has no alpha, so a keyed pixel is stored with its gray value like
            // any other, and only its being equal to the key marks it as transparent. The RGBA
            // canvas states it as alpha 0 and keeps the gray.
            if constexpr (ToNative) n[j] = g;
            if constexpr (ToRgba) putRgba(q + 4 * static_cast<std::size_t>(j), g, g, g, keyed ? 0 : 255);
        }
    }
}

// Draws index i at pixel j of a palette row. Without the RGBA canvas the
// destination's alpha is that of its index, which is what the RGBA canvas
// would hold while the native canvas is exact.
template <bool Over, bool ToNative, bool ToRgba>
inline void drawIndex(std::uint32_t i, std::uint32_t j, std::uint8_t* n, std::uint8_t* q,
                      const std::uint8_t (*table)[4], bool& blended) noexcept {
    std::uint8_t* p = ToRgba ? q + 4 * static_cast<std::size_t>(j) : nullptr;
    if constexpr (Over) {
        const std::uint8_t a = table[i][3];
        // A fully transparent source leaves the destination as it is under OVER. An opaque source,
        // or a destination with alpha 0, falls through to the plain write at the end; only a
        // partly transparent source over something visible is blended.
        if (a == 0) return;
        // The destination's alpha has to be read before n[j] is overwritten, because without RGBA
        // the old index is the only record of it. The table has 256 rows, so any byte found in the
        // canvas can be looked up.
        if (a != 255 && (ToRgba ? p[3] : table[n[j]][3]) != 0) {
            // The source's index is stored although the mixed colour has none. That leaves the
            // native pixel wrong on purpose, and the blended flag is what tells composePalette to
            // give up native exactness.
            if constexpr (ToNative) n[j] = static_cast<std::uint8_t>(i);
            if constexpr (ToRgba) blendPixel(p, table[i], 3, a);
            blended = true;
            return;
        }
    }
    if constexpr (ToNative) n[j] = static_cast<std::uint8_t>(i);
    if constexpr (ToRgba) std::memcpy(p, table[i], 4);
}

// Palette indices at Bits bits per pixel, a source byte at a time. Tracks
// the highest index drawn and whether a pixel was blended.
template <std::uint32_t Bits, bool Over, bool ToNative, bool ToRgba>
void composePaletteRows(const FrameRows& rows, CanvasWindow native, CanvasWindow rgba, const std::uint8_t (*table)[4],
                        std::uint32_t& highest, bool& blended) noexcept {
    constexpr std::uint32_t per_byte = 8 / Bits;
    constexpr std::uint32_t mask = (1u << Bits) - 1;
    // The rest of the row, which ends inside a byte, is left to the second loop, so padding bits
    // are never taken for pixels. A row of 10 pixels at 2 bits has whole = 2: eight pixels come
    // from two full bytes, pixels 8 and 9 from the third.
    const std::uint32_t whole = rows.width / per_byte;  // source bytes with every pixel in the row
    for (std::uint32_t r = 0; r < rows.height; ++r) {
        const std::uint8_t* src = rows.first + r * rows.stride;
        std::uint8_t* n = ToNative ? native.first + r * native.stride : nullptr;
        std::uint8_t* q = ToRgba ? rgba.first + r * rgba.stride : nullptr;
        std::uint32_t row_highest = 0;
        for (std::uint32_t k = 0; k < whole; ++k) {
            const std::uint32_t byte = src[k];
            for (std::uint32_t p = 0; p < per_byte; ++p) {
                const std::uint32_t i = (byte >> (8 - Bits * (p + 1))) & mask;
                // The index counts before it is drawn, so one that OVER skips for its zero alpha
                // counts too. paletteLosesExactness tests the index before the alpha as well, and
                // the two must agree.
                row_highest = i > row_highest ? i : row_highest;
                drawIndex<Over, ToNative, ToRgba>(i, k * per_byte + p, n, q, table, blended);
            }
        }
        for (std::uint32_t j = whole * per_byte; j < rows.width; ++j) {
            const std::uint32_t i = sampleAt<Bits>(src, j);
            row_highest = i > row_highest ? i : row_highest;
            drawIndex<Over, ToNative, ToRgba>(i, j, n, q, table, blended);
        }
        highest = row_highest > highest ? row_highest : highest;
    }
}

template <bool Over, bool ToNative, bool ToRgba>
void composePaletteAt(const FrameRows& rows, CanvasWindow native, CanvasWindow rgba, std::uint8_t bit_depth,
                      const std::uint8_t (*table)[4], std::uint32_t& highest, bool& blended) noexcept {
    // Turns the run-time depth into a template argument. Every depth other than 1, 2 and 4 is read
    // as one byte per index.
    switch (bit_depth) {
        case 1:
            composePaletteRows<1, Over, ToNative, ToRgba>(rows, native, rgba, table, highest, blended);
            break;
        case 2:
            composePaletteRows<2, Over, ToNative, ToRgba>(rows, native, rgba, table, highest, blended);
            break;
        case 4:
            composePaletteRows<4, Over, ToNative, ToRgba>(rows, native, rgba, table, highest, blended);
            break;
        default:
            composePaletteRows<8, Over, ToNative, ToRgba>(rows, native, rgba, table, highest, blended);
            break;
    }
}

// Calls fn with the compile-time pair (ToNative, ToRgba) of the canvases
// the caller gave; a window without a first pixel is not drawn on.
template <class Fn>
void withTargets(const CanvasWindow& native, const CanvasWindow& rgba, Fn&& fn) noexcept {
    // The flags are passed as the types of the arguments, so the callee can recover them with
    // decltype and use them as template arguments. When neither window has a first pixel, fn is
    // not called at all.
    if (native.first != nullptr && rgba.first != nullptr)
        fn(std::true_type{}, std::true_type{});
    else if (native.first != nullptr)
        fn(std::true_type{}, std::false_type{});
    else if (rgba.first != nullptr)
        fn(std::false_type{}, std::true_type{});
}

template <bool ToNative, bool ToRgba>
void composeGray16(const FrameRows& rows, CanvasWindow native, CanvasWindow rgba, bool over,
                   ColourState& colour) noexcept {
    const bool keyed_image = colour.trns_length != 0;
    const std::uint32_t key = colour.key_samples[0];
    bool ambiguous = false;  // an opaque pixel whose high byte is the key's
    for (std::uint32_t r = 0; r < rows.height; ++r) {
        const std::uint8_t* src = rows.first + r * rows.stride;
        std::uint8_t* n = ToNative ? native.first + r * native.stride : nullptr;
        std::uint8_t* q = ToRgba ? rgba.first + r * rgba.stride : nullptr;
        for (std::uint32_t j = 0; j < rows.width; ++j, src += 2) {
            // Samples are big-endian. The key is matched on all 16 bits, while the canvases
            // receive only the high byte.
            const std::uint32_t s = src[0] * 256u + src[1];
            const std::uint8_t g = src[0];
            const bool match = s == key;
            if (over && match) continue;
            const bool keyed = keyed_image && match;
            // With key 4660 (high byte 18, low byte 52), the opaque sample 4661 is also stored as
            // 18, so in the native canvas it reads just like a keyed pixel. Without a tRNS no
            // value means transparent, and nothing can be confused.
            ambiguous |= keyed_image && !keyed && g == (key >> 8);
            if constexpr (ToNative) n[j] = g;
            if constexpr (ToRgba) putRgba(q + 4 * static_cast<std::size_t>(j), g, g, g, keyed ? 0 : 255);
        }
    }
    if (ambiguous) colour.native_exact = false;
}

// At 8 bits the native canvas holds the samples unchanged, so drawing cannot cost it exactness;
// that is why the colour state is const here, unlike in the 16-bit routine.
template <bool ToNative, bool ToRgba>
void composeRgb8(const FrameRows& rows, CanvasWindow native, CanvasWindow rgba, bool over,
                 const ColourState& colour) noexcept {
    const bool keyed_image = colour.trns_length != 0;
    const std::uint32_t kr = colour.key_samples[0], kg = colour.key_samples[1], kb = colour.key_samples[2];
    for (std::uint32_t r = 0; r < rows.height; ++r) {
        const std::uint8_t* src = rows.first + r * rows.stride;
        std::uint8_t* n = ToNative ? native.first + r * native.stride : nullptr;
        std::uint8_t* q = ToRgba ? rgba.first + r * rgba.stride : nullptr;
        // Whole rows can be copied only when no pixel needs a look: OVER would have to skip the
        // key's colour, and a tRNS would have to turn it into alpha 0. Advancing src and q in this
        // branch is harmless, as both are set afresh for each row.
        if (!keyed_image && !over) {
            if constexpr (ToNative) std::memcpy(n, src, static_cast<std::size_t>(rows.width) * 3);
            if constexpr (ToRgba)
                for (std::uint32_t j = 0; j < rows.width; ++j, src += 3, q += 4)
                    putRgba(q, src[0], src[1], src[2], 255);
            continue;
        }
        for (std::uint32_t j = 0; j < rows.width; ++j, src += 3) {
            const bool match = src[0] == kr && src[1] == kg && src[2] == kb;
            if (over && match) continue;
            const bool keyed = keyed_image && match;
            if constexpr (ToNative) std::memcpy(n + 3 * static_cast<std::size_t>(j), src, 3);
            if constexpr (ToRgba) putRgba(q + 4 * static_cast<std::size_t>(j), src[0], src[1], src[2], keyed ? 0 : 255);
        }
    }
}

template <bool ToNative, bool ToRgba>
void composeRgb16(const FrameRows& rows, CanvasWindow native, CanvasWindow rgba, bool over,
                  ColourState& colour) noexcept {
    const bool keyed_image = colour.trns_length != 0;
    const std::uint32_t kr = colour.key_samples[0], kg = colour.key_samples[1], kb = colour.key_samples[2];
    bool ambiguous = false;
    for (std::uint32_t r = 0; r < rows.height; ++r) {
        const std::uint8_t* src = rows.first + r * rows.stride;
        std::uint8_t* n = ToNative ? native.first + r * native.stride : nullptr;
        std::uint8_t* q = ToRgba ? rgba.first + r * rgba.stride : nullptr;
        for (std::uint32_t j = 0; j < rows.width; ++j, src += 6) {
            const bool match =
                src[0] * 256u + src[1] == kr && src[2] * 256u + src[3] == kg && src[4] * 256u + src[5] == kb;
            if (over && match) continue;
            const bool keyed = keyed_image && match;
            // All three high bytes must equal the key's for a mix-up. A difference in one
            // channel's high byte is enough to keep the opaque pixel apart from the transparent
            // colour.
            ambiguous |= keyed_image && !keyed && src[0] == (kr >> 8) && src[2] == (kg >> 8) && src[4] == (kb >> 8);
            if constexpr (ToNative) {
                std::uint8_t* p = n + 3 * static_cast<std::size_t>(j);
                // Keeps the high byte of each big-endian sample, at offsets 0, 2 and 4 of the
                // six-byte pixel.
                p[0] = src[0];
                p[1] = src[2];
                p[2] = src[4];
            }
            if constexpr (ToRgba) putRgba(q + 4 * static_cast<std::size_t>(j), src[0], src[2], src[4], keyed ? 0 : 255);
        }
    }
    if (ambiguous) colour.native_exact = false;
}

// Whether a 16-bit keyed frame has an opaque pixel whose high bytes are the
// key's: the native canvas could not tell it from a transparent one.
bool gray16Ambiguous(const FrameRows& rows, const ColourState& colour) noexcept {
    // The blend operation does not matter to this test: a pixel equal to the key is either skipped
    // or made transparent, and neither is ambiguous. The condition must stay the same as the one
    // in composeGray16, or the forecast and the drawing would disagree.
    const std::uint32_t key = colour.key_samples[0];
    for (std::uint32_t r = 0; r < rows.height; ++r) {
        const std::uint8_t* src = rows.first + r * rows.stride;
        for (std::uint32_t j = 0; j < rows.width; ++j, src += 2)
            if (src[0] == (key >> 8) && src[0] * 256u + src[1] != key) return true;
    }
    return false;
}

// The RGB counterpart of the gray test: it looks for a pixel that agrees with the key in all three
// high bytes but differs in at least one low byte. It stops at the first one found and must match
// the condition in composeRgb16.
bool rgb16Ambiguous(const FrameRows& rows, const ColourState& colour) noexcept {
    const std::uint32_t kr = colour.key_samples[0], kg = colour.key_samples[1], kb = colour.key_samples[2];
    for (std::uint32_t r = 0; r < rows.height; ++r) {
        const std::uint8_t* src = rows.first + r * rows.stride;
        for (std::uint32_t j = 0; j < rows.width; ++j, src += 6) {
            const bool high = src[0] == (kr >> 8) && src[2] == (kg >> 8) && src[4] == (kb >> 8);
            if (high && !(src[0] * 256u + src[1] == kr && src[2] * 256u + src[3] == kg && src[4] * 256u + src[5] == kb))
                return true;
        }
    }
    return false;
}

// Whether a palette frame draws an index the palette does not fill, or
// blends a partly transparent pixel over one that is not fully transparent
// (the destination's alpha taken from its index).
template <std::uint32_t Bits>
bool paletteLosesExactness(const FrameRows& rows, CanvasWindow native, bool over, const std::uint8_t (*table)[4],
                           std::uint32_t palette_count) noexcept {
    for (std::uint32_t r = 0; r < rows.height; ++r) {
        const std::uint8_t* src = rows.first + r * rows.stride;
        // The destination is looked up in the native canvas, so this must run while the canvas
        // still holds what was there before the frame.
        const std::uint8_t* n = native.first + r * native.stride;
        for (std::uint32_t j = 0; j < rows.width; ++j) {
            const std::uint32_t i = sampleAt<Bits>(src, j);
            if (i >= palette_count) return true;
            const std::uint8_t a = table[i][3];
            // The same case that drawIndex blends. With source alpha 0 or 255, or over a
            // destination with alpha 0, the pixel either stays or takes the source's index, and
            // both can be expressed in the native canvas.
            if (over && a != 0 && a != 255 && table[n[j]][3] != 0) return true;
        }
    }
    return false;
}

}  // namespace

// Draws a source with straight alpha over a pixel whose alpha follows its colour channels, in
// integers that round down. The two alphas must not both be 0, since the divisor would be 0; the
// callers here blend only when both are above 0. Each numerator is at most 255 * 65025, so 32 bits
// are enough.
void blendPixel(std::uint8_t* dst, const std::uint8_t* src_colour, std::uint32_t channels,
                std::uint32_t src_alpha) noexcept {
    const std::uint32_t as = src_alpha;
    const std::uint32_t ad = dst[channels];
    // This is the resulting alpha times 255, and also the sum of the two colour weights, so no
    // channel can exceed 255. For source alpha 128 over alpha 128, d = 65025 - 127 * 127 = 48896:
    // colour 200 over 100 gives 8153600 / 48896 = 166, and the new alpha is 191.
    const std::uint32_t d = 65025 - (255 - ad) * (255 - as);
    for (std::uint32_t c = 0; c < channels; ++c)
        dst[c] = static_cast<std::uint8_t>((as * 255 * src_colour[c] + (255 - as) * ad * dst[c]) / d);
    dst[channels] = static_cast<std::uint8_t>(d / 255);
}

// Fixes the canvases and the depth before any pixel is touched. Every blend_op other than
// kBlendSource counts as OVER, and a depth not listed draws nothing. Only the 16-bit case can
// clear native_exact, because at lower depths distinct samples keep distinct 8-bit values.
void composeGray(const FrameRows& rows, CanvasWindow native, CanvasWindow rgba, std::uint8_t blend_op,
                 std::uint8_t bit_depth, ColourState& colour) noexcept {
    const bool over = blend_op != kBlendSource;
    withTargets(native, rgba, [&](auto to_native, auto to_rgba) {
        constexpr bool N = decltype(to_native)::value, R = decltype(to_rgba)::value;
        switch (bit_depth) {
            case 1:
                composeGrayLow<1, N, R>(rows, native, rgba, over, colour);
                break;
            case 2:
                composeGrayLow<2, N, R>(rows, native, rgba, over, colour);
                break;
            case 4:
                composeGrayLow<4, N, R>(rows, native, rgba, over, colour);
                break;
            case 8:
                composeGrayLow<8, N, R>(rows, native, rgba, over, colour);
                break;
            case 16:
                composeGray16<N, R>(rows, native, rgba, over, colour);
                break;
            default:
                break;
        }
    });
}

// Like composeGray, but with the two depths 8 and 16; any other depth draws nothing. Only the
// 16-bit routine can clear native_exact.
void composeRgb(const FrameRows& rows, CanvasWindow native, CanvasWindow rgba, std::uint8_t blend_op,
                std::uint8_t bit_depth, ColourState& colour) noexcept {
    const bool over = blend_op != kBlendSource;
    withTargets(native, rgba, [&](auto to_native, auto to_rgba) {
        constexpr bool N = decltype(to_native)::value, R = decltype(to_rgba)::value;
        if (bit_depth == 8)
            composeRgb8<N, R>(rows, native, rgba, over, colour);
        else if (bit_depth == 16)
            composeRgb16<N, R>(rows, native, rgba, over, colour);
    });
}

void composePalette(const FrameRows& rows, CanvasWindow native, CanvasWindow rgba, std::uint8_t blend_op,
                    std::uint8_t bit_depth, ColourState& colour) noexcept {
    // The table has a row for every value a byte can take, so indices need no range check in the
    // pixel loops. Indices at or past palette_count are noticed afterwards through the highest one
    // seen.
    std::uint8_t table[256][4];
    paletteRgba(colour, table);
    std::uint32_t highest = 0;
    bool blended = false;
    withTargets(native, rgba, [&](auto to_native, auto to_rgba) {
        constexpr bool N = decltype(to_native)::value, R = decltype(to_rgba)::value;
        // OVER is a template argument here, not a run-time flag as for gray and RGB, so SOURCE
        // rows are drawn without any alpha test.
        if (blend_op == kBlendSource)
            composePaletteAt<false, N, R>(rows, native, rgba, bit_depth, table, highest, blended);
        else
            composePaletteAt<true, N, R>(rows, native, rgba, bit_depth, table, highest, blended);
    });
    // A blended pixel has no index of its own; an index the palette does not
    // fill has no colour the output could give it.
    if (blended || (rows.width != 0 && rows.height != 0 && highest >= colour.palette_count))
        colour.native_exact = false;
}

// Forecasts, without drawing or changing the colour state, whether composing this frame would
// clear native_exact. The answer is what guardExactness takes as `keeps`, so that the slots can
// become RGBA while the native canvas is still exact. Each case repeats the conditions of the
// matching compose routine, so a change in one needs the same change in the other. Colour types
// other than 0, 2 and 3 have no such loss to report.
bool frameKeepsNativeExact(const FrameRows& rows, CanvasWindow native, std::uint8_t colour_type, std::uint8_t blend_op,
                           std::uint8_t bit_depth, const ColourState& colour) noexcept {
    const bool keyed_image = colour.trns_length != 0;
    switch (colour_type) {
        case 0:
            return !(bit_depth == 16 && keyed_image && gray16Ambiguous(rows, colour));
        case 2:
            return !(bit_depth == 16 && keyed_image && rgb16Ambiguous(rows, colour));
        case 3: {
            std::uint8_t table[256][4];
            paletteRgba(colour, table);
            const bool over = blend_op != kBlendSource;
            switch (bit_depth) {
                case 1:
                    return !paletteLosesExactness<1>(rows, native, over, table, colour.palette_count);
                case 2:
                    return !paletteLosesExactness<2>(rows, native, over, table, colour.palette_count);
                case 4:
                    return !paletteLosesExactness<4>(rows, native, over, table, colour.palette_count);
                default:
                    return !paletteLosesExactness<8>(rows, native, over, table, colour.palette_count);
            }
        }
        default:
            return true;
    }
}

// Draws gray with alpha, two bytes per canvas pixel. There is no test for an empty window, so the
// native one must be present; the store keeps that block for this colour type. At 16 bits only the
// high bytes are used, so an alpha below 256 acts as 0 and one from 65280 up as opaque.
void composeGrayAlpha(const FrameRows& rows, CanvasWindow native, std::uint8_t blend_op,
                      std::uint8_t bit_depth) noexcept {
    const bool over = blend_op != kBlendSource;
    const std::size_t sample = bit_depth == 16 ? 2 : 1;
    for (std::uint32_t r = 0; r < rows.height; ++r) {
        const std::uint8_t* src = rows.first + r * rows.stride;
        std::uint8_t* n = native.first + r * native.stride;
        // At 8 bits the source row already has the canvas layout, so SOURCE is a plain copy of two
        // bytes per pixel.
        if (!over && sample == 1) {
            std::memcpy(n, src, static_cast<std::size_t>(rows.width) * 2);
            continue;
        }
        for (std::uint32_t j = 0; j < rows.width; ++j, src += 2 * sample, n += 2) {
            const std::uint8_t g = src[0];
            const std::uint8_t a = src[sample];
            if (over && a != 255) {
                if (a == 0) continue;
                // Over a destination with alpha 0 the blend formula would return the source
                // unchanged (d becomes 255 * a), so the plain write below gives the same result
                // without dividing.
                if (n[1] != 0) {
                    blendPixel(n, &g, 1, a);
                    continue;
                }
            }
            n[0] = g;
            n[1] = a;
        }
    }
}

// The same steps as composeGrayAlpha with three colour channels, on the RGBA canvas, which must be
// present. For this colour type RGBA is the input's own layout, so 8-bit SOURCE rows are copied
// whole.
void composeRgba(const FrameRows& rows, CanvasWindow rgba, std::uint8_t blend_op, std::uint8_t bit_depth) noexcept {
    const bool over = blend_op != kBlendSource;
    const std::size_t sample = bit_depth == 16 ? 2 : 1;
    for (std::uint32_t r = 0; r < rows.height; ++r) {
        const std::uint8_t* src = rows.first + r * rows.stride;
        std::uint8_t* q = rgba.first + r * rgba.stride;
        if (!over && sample == 1) {
            std::memcpy(q, src, static_cast<std::size_t>(rows.width) * 4);
            continue;
        }
        for (std::uint32_t j = 0; j < rows.width; ++j, src += 4 * sample, q += 4) {
            // The pixel's samples are `sample` bytes apart, so at 16 bits these are the high bytes
            // at offsets 0, 2 and 4, with alpha at 6. Gathering them gives blendPixel the adjacent
            // channels it expects.
            const std::uint8_t colour[3] = {src[0], src[sample], src[2 * sample]};
            const std::uint8_t a = src[3 * sample];
            if (over && a != 255) {
                if (a == 0) continue;
                if (q[3] != 0) {
                    blendPixel(q, colour, 3, a);
                    continue;
                }
            }
            putRgba(q, colour[0], colour[1], colour[2], a);
        }
    }
}

// Selects the routine for the frame's colour type; a type not listed draws nothing. Types 4 and 6
// carry their own alpha and use one canvas each, so they get neither the other window nor the
// colour state, and native_exact is left as it was.
void composeFrame(std::uint8_t colour_type, const FrameRows& rows, CanvasWindow native, CanvasWindow rgba,
                  std::uint8_t blend_op, std::uint8_t bit_depth, ColourState& colour) noexcept {
    switch (colour_type) {
        case 0:
            composeGray(rows, native, rgba, blend_op, bit_depth, colour);
            break;
        case 2:
            composeRgb(rows, native, rgba, blend_op, bit_depth, colour);
            break;
        case 3:
            composePalette(rows, native, rgba, blend_op, bit_depth, colour);
            break;
        case 4:
            composeGrayAlpha(rows, native, blend_op, bit_depth);
            break;
        case 6:
            composeRgba(rows, rgba, blend_op, bit_depth);
            break;
        default:
            break;
    }
}

}  // namespace kinetrim
