#include "reader/compose.h"

#include <cstring>

namespace kinetrim {

namespace {

inline void putRgba(std::uint8_t* p, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) noexcept {
    p[0] = r;
    p[1] = g;
    p[2] = b;
    p[3] = a;
}

// Sample j of a row packed at 1, 2 or 4 bits, most significant bits first.
inline std::uint32_t packedSample(const std::uint8_t* row, std::uint32_t j, std::uint32_t bits) noexcept {
    const std::uint32_t per_byte = 8 / bits;
    const std::uint32_t shift = 8 - bits - (j % per_byte) * bits;
    return (row[j / per_byte] >> shift) & ((1u << bits) - 1);
}

inline std::uint32_t grayScale(std::uint8_t bit_depth) noexcept {
    switch (bit_depth) {
        case 1: return 255;
        case 2: return 85;
        case 4: return 17;
        default: return 1;
    }
}

// Gray at 1, 2, 4 and 8 bits: the sample is the unscaled value compared with
// the key, g its 8-bit value.
void composeGrayLow(const FrameRows& rows, CanvasWindow native, CanvasWindow rgba, bool over,
                    std::uint8_t bit_depth, ColourState& colour) noexcept {
    const std::uint32_t scale = grayScale(bit_depth);
    const bool keyed_image = colour.trns_length != 0;
    const std::uint32_t key = colour.key_samples[0];
    for (std::uint32_t r = 0; r < rows.height; ++r) {
        const std::uint8_t* src = rows.first + r * rows.stride;
        std::uint8_t* n = native.first + r * native.stride;
        std::uint8_t* q = rgba.first + r * rgba.stride;
        for (std::uint32_t j = 0; j < rows.width; ++j, q += 4) {
            const std::uint32_t s = bit_depth == 8 ? src[j] : packedSample(src, j, bit_depth);
            const auto g = static_cast<std::uint8_t>(s * scale);
            const bool keyed = keyed_image && s == key;
            if (over && keyed) continue;
            n[j] = g;
            putRgba(q, g, g, g, keyed ? 0 : 255);
        }
    }
}

void composeGray16(const FrameRows& rows, CanvasWindow native, CanvasWindow rgba, bool over,
                   ColourState& colour) noexcept {
    const bool keyed_image = colour.trns_length != 0;
    const std::uint32_t key = colour.key_samples[0];
    bool ambiguous = false;  // an opaque pixel whose high byte is the key's
    for (std::uint32_t r = 0; r < rows.height; ++r) {
        const std::uint8_t* src = rows.first + r * rows.stride;
        std::uint8_t* n = native.first + r * native.stride;
        std::uint8_t* q = rgba.first + r * rgba.stride;
        for (std::uint32_t j = 0; j < rows.width; ++j, src += 2, q += 4) {
            const std::uint32_t s = src[0] * 256u + src[1];
            const std::uint8_t g = src[0];
            const bool keyed = keyed_image && s == key;
            if (over && keyed) continue;
            ambiguous |= keyed_image && !keyed && g == (key >> 8);
            n[j] = g;
            putRgba(q, g, g, g, keyed ? 0 : 255);
        }
    }
    if (ambiguous) colour.native_exact = false;
}

}  // namespace

void blendPixel(std::uint8_t* dst, const std::uint8_t* src_colour, std::uint32_t channels,
                std::uint32_t src_alpha) noexcept {
    const std::uint32_t as = src_alpha;
    const std::uint32_t ad = dst[channels];
    const std::uint32_t d = 65025 - (255 - ad) * (255 - as);
    for (std::uint32_t c = 0; c < channels; ++c)
        dst[c] = static_cast<std::uint8_t>((as * 255 * src_colour[c] + (255 - as) * ad * dst[c]) / d);
    dst[channels] = static_cast<std::uint8_t>(d / 255);
}

void composeGray(const FrameRows& rows, CanvasWindow native, CanvasWindow rgba, std::uint8_t blend_op,
                 std::uint8_t bit_depth, ColourState& colour) noexcept {
    const bool over = blend_op != kBlendSource;
    switch (bit_depth) {
        case 1:
        case 2:
        case 4:
        case 8: composeGrayLow(rows, native, rgba, over, bit_depth, colour); break;
        case 16: composeGray16(rows, native, rgba, over, colour); break;
        default: break;
    }
}

void composeRgb(const FrameRows& rows, CanvasWindow native, CanvasWindow rgba, std::uint8_t blend_op,
                std::uint8_t bit_depth, ColourState& colour) noexcept {
    const bool over = blend_op != kBlendSource;
    const bool keyed_image = colour.trns_length != 0;
    const std::uint32_t kr = colour.key_samples[0], kg = colour.key_samples[1], kb = colour.key_samples[2];
    if (bit_depth == 8) {
        for (std::uint32_t r = 0; r < rows.height; ++r) {
            const std::uint8_t* src = rows.first + r * rows.stride;
            std::uint8_t* n = native.first + r * native.stride;
            std::uint8_t* q = rgba.first + r * rgba.stride;
            if (!keyed_image) {
                std::memcpy(n, src, static_cast<std::size_t>(rows.width) * 3);
                for (std::uint32_t j = 0; j < rows.width; ++j, src += 3, q += 4) putRgba(q, src[0], src[1], src[2], 255);
                continue;
            }
            for (std::uint32_t j = 0; j < rows.width; ++j, src += 3, n += 3, q += 4) {
                const bool keyed = src[0] == kr && src[1] == kg && src[2] == kb;
                if (over && keyed) continue;
                n[0] = src[0];
                n[1] = src[1];
                n[2] = src[2];
                putRgba(q, src[0], src[1], src[2], keyed ? 0 : 255);
            }
        }
        return;
    }
    if (bit_depth != 16) return;
    bool ambiguous = false;
    for (std::uint32_t r = 0; r < rows.height; ++r) {
        const std::uint8_t* src = rows.first + r * rows.stride;
        std::uint8_t* n = native.first + r * native.stride;
        std::uint8_t* q = rgba.first + r * rgba.stride;
        for (std::uint32_t j = 0; j < rows.width; ++j, src += 6, n += 3, q += 4) {
            const bool keyed = keyed_image && src[0] * 256u + src[1] == kr && src[2] * 256u + src[3] == kg &&
                               src[4] * 256u + src[5] == kb;
            if (over && keyed) continue;
            ambiguous |= keyed_image && !keyed && src[0] == (kr >> 8) && src[2] == (kg >> 8) && src[4] == (kb >> 8);
            n[0] = src[0];
            n[1] = src[2];
            n[2] = src[4];
            putRgba(q, src[0], src[2], src[4], keyed ? 0 : 255);
        }
    }
    if (ambiguous) colour.native_exact = false;
}

void composePalette(const FrameRows& rows, CanvasWindow native, CanvasWindow rgba, std::uint8_t blend_op,
                    std::uint8_t bit_depth, ColourState& colour) noexcept {
    // Entries the palette does not fill are drawn opaque black.
    std::uint8_t table[256][4];
    for (std::uint32_t i = 0; i < 256; ++i) {
        if (i < colour.palette_count)
            putRgba(table[i], colour.palette[i][0], colour.palette[i][1], colour.palette[i][2], colour.trns[i]);
        else
            putRgba(table[i], 0, 0, 0, 255);
    }
    const bool over = blend_op != kBlendSource;
    const bool packed = bit_depth == 1 || bit_depth == 2 || bit_depth == 4;
    std::uint32_t highest = 0;
    bool blended = false;
    for (std::uint32_t r = 0; r < rows.height; ++r) {
        const std::uint8_t* src = rows.first + r * rows.stride;
        std::uint8_t* n = native.first + r * native.stride;
        std::uint8_t* q = rgba.first + r * rgba.stride;
        if (!packed && !over) {
            std::memcpy(n, src, rows.width);
            for (std::uint32_t j = 0; j < rows.width; ++j) {
                const std::uint32_t i = src[j];
                highest = i > highest ? i : highest;
                std::memcpy(q + 4 * static_cast<std::size_t>(j), table[i], 4);
            }
            continue;
        }
        for (std::uint32_t j = 0; j < rows.width; ++j, q += 4) {
            const std::uint32_t i = packed ? packedSample(src, j, bit_depth) : src[j];
            highest = i > highest ? i : highest;
            const std::uint8_t a = table[i][3];
            if (over && a != 255) {
                if (a == 0) continue;
                if (q[3] != 0) {
                    n[j] = static_cast<std::uint8_t>(i);
                    blendPixel(q, table[i], 3, a);
                    blended = true;
                    continue;
                }
            }
            n[j] = static_cast<std::uint8_t>(i);
            std::memcpy(q, table[i], 4);
        }
    }
    // A blended pixel has no index of its own; an index the palette does not
    // fill has no colour the output could give it.
    if (blended || (rows.width != 0 && rows.height != 0 && highest >= colour.palette_count))
        colour.native_exact = false;
}

void composeGrayAlpha(const FrameRows& rows, CanvasWindow native, std::uint8_t blend_op,
                      std::uint8_t bit_depth) noexcept {
    const bool over = blend_op != kBlendSource;
    const std::size_t sample = bit_depth == 16 ? 2 : 1;
    for (std::uint32_t r = 0; r < rows.height; ++r) {
        const std::uint8_t* src = rows.first + r * rows.stride;
        std::uint8_t* n = native.first + r * native.stride;
        if (!over && sample == 1) {
            std::memcpy(n, src, static_cast<std::size_t>(rows.width) * 2);
            continue;
        }
        for (std::uint32_t j = 0; j < rows.width; ++j, src += 2 * sample, n += 2) {
            const std::uint8_t g = src[0];
            const std::uint8_t a = src[sample];
            if (over && a != 255) {
                if (a == 0) continue;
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

}  // namespace kinetrim
