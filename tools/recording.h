// A generated RGBA APNG like a screen recording of a desktop (default 1920 x 1080): a gradient backdrop
// with windows of text lines, a cursor that wanders, a line of text that is
// typed a character per frame, a clock that ticks every tenth frame, and
// every seventh frame unchanged. Each frame after the first is the bounding
// box of what changed, drawn with SOURCE; the data is deflated fast, as a
// recorder would. For the benchmarks: its canvas block grows with FRAMES,
// its output barely.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace kinetrim::tools {

namespace recording {

struct Box {
    std::uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool empty() const { return x0 >= x1 || y0 >= y1; }
};

inline void unite(Box& a, const Box& b) {
    if (b.empty()) return;
    if (a.empty()) {
        a = b;
        return;
    }
    a.x0 = std::min(a.x0, b.x0), a.y0 = std::min(a.y0, b.y0);
    a.x1 = std::max(a.x1, b.x1), a.y1 = std::max(a.y1, b.y1);
}

inline std::uint32_t hash(std::uint32_t x) {
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    return x ^ (x >> 16);
}

struct Writer {
    std::FILE* f;
    std::uint32_t sequence = 0;
    void be32(std::vector<std::uint8_t>& v, std::uint32_t x) {
        for (int s = 24; s >= 0; s -= 8) v.push_back(static_cast<std::uint8_t>(x >> s));
    }
    void chunk(const char* type, const std::vector<std::uint8_t>& data) {
        std::vector<std::uint8_t> head;
        be32(head, static_cast<std::uint32_t>(data.size()));
        head.insert(head.end(), type, type + 4);
        std::fwrite(head.data(), 1, head.size(), f);
        if (!data.empty()) std::fwrite(data.data(), 1, data.size(), f);
        uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type), 4);
        if (!data.empty()) crc = crc32(crc, data.data(), static_cast<uInt>(data.size()));
        std::vector<std::uint8_t> tail;
        be32(tail, static_cast<std::uint32_t>(crc));
        std::fwrite(tail.data(), 1, 4, f);
    }
};

}  // namespace recording

// Writes the recording of `frames` frames to `path`. Returns 0, or 1 when
// the file cannot be written, 2 for a canvas smaller than 320 x 240.
inline int writeRecording(const char* path, std::uint32_t frames, std::uint32_t w = 1920, std::uint32_t h = 1080) {
    using namespace recording;
    if (w < 320 || h < 240 || frames == 0) return 2;
    std::vector<std::uint8_t> canvas(std::size_t{w} * h * 4);
    auto px = [&](std::uint32_t x, std::uint32_t y) { return canvas.data() + (std::size_t{y} * w + x) * 4; };
    auto put = [&](std::uint32_t x, std::uint32_t y, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        std::uint8_t* p = px(x, y);
        p[0] = r, p[1] = g, p[2] = b, p[3] = 255;
    };
    // The desktop: a gradient, three windows with title bars and text lines.
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            put(x, y, static_cast<std::uint8_t>(30 + y * 60 / h), static_cast<std::uint8_t>(60 + x * 40 / w), 120);
    const Box windows[3] = {{w / 20, h / 12, w / 2, h * 2 / 3},
                            {w * 11 / 20, h / 8, w * 19 / 20, h / 2},
                            {w / 3, h * 7 / 12, w * 5 / 6, h * 11 / 12}};
    for (const Box& b : windows)
        for (std::uint32_t y = b.y0; y < b.y1; ++y)
            for (std::uint32_t x = b.x0; x < b.x1; ++x) {
                if (y < b.y0 + 24) {
                    put(x, y, 50, 70, 110);
                    continue;
                }
                // Text: lines of 14 px with glyph-like speckles.
                const std::uint32_t line = (y - b.y0 - 24) / 14, row = (y - b.y0 - 24) % 14;
                const bool ink = row > 2 && row < 11 && (x - b.x0) % 9 < 7 &&
                                 (x - b.x0) < (b.x1 - b.x0) * (60 + hash(line) % 40) / 100 &&
                                 hash((x - b.x0) / 9 * 131 + line * 7919 + row) % 3 == 0;
                if (ink)
                    put(x, y, 20, 20, 20);
                else
                    put(x, y, 245, 245, 240);
            }

    std::FILE* f = std::fopen(path, "wb");
    if (f == nullptr) return 1;
    Writer out{f};
    const std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    std::fwrite(signature, 1, 8, f);
    std::vector<std::uint8_t> d;
    out.be32(d, w), out.be32(d, h);
    d.insert(d.end(), {8, 6, 0, 0, 0});
    out.chunk("IHDR", d);
    d.clear();
    out.be32(d, frames), out.be32(d, 0);
    out.chunk("acTL", d);

    std::vector<std::uint8_t> raw, packed;
    auto writeFrame = [&](std::uint32_t k, const Box& r) {
        d.clear();
        out.be32(d, out.sequence++);
        out.be32(d, r.x1 - r.x0), out.be32(d, r.y1 - r.y0), out.be32(d, r.x0), out.be32(d, r.y0);
        d.insert(d.end(), {0, 10, 0, 100, 0, 0});  // 1/10 s, dispose NONE, blend SOURCE
        out.chunk("fcTL", d);
        raw.clear();
        for (std::uint32_t y = r.y0; y < r.y1; ++y) {
            raw.push_back(0);
            raw.insert(raw.end(), px(r.x0, y), px(r.x0, y) + std::size_t{r.x1 - r.x0} * 4);
        }
        uLongf size = compressBound(static_cast<uLong>(raw.size()));
        packed.resize(size + 4);
        compress2(packed.data() + 4, &size, raw.data(), static_cast<uLong>(raw.size()), 1);
        if (k == 0) {
            out.chunk("IDAT", std::vector<std::uint8_t>(packed.begin() + 4, packed.begin() + 4 + size));
        } else {
            const std::uint32_t s = out.sequence++;
            for (int i = 0; i < 4; ++i) packed[i] = static_cast<std::uint8_t>(s >> (24 - 8 * i));
            out.chunk("fdAT", std::vector<std::uint8_t>(packed.begin(), packed.begin() + 4 + size));
        }
    };
    writeFrame(0, Box{0, 0, w, h});

    // Under the cursor, the desktop as it was.
    constexpr std::uint32_t kCursorW = 12, kCursorH = 19;
    std::vector<std::uint8_t> under(kCursorW * kCursorH * 4);
    std::uint32_t cx = w / 2, cy = h / 2;
    auto cursorBox = [&] { return Box{cx, cy, std::min(w, cx + kCursorW), std::min(h, cy + kCursorH)}; };
    auto saveUnder = [&] {
        for (std::uint32_t y = 0; y < kCursorH && cy + y < h; ++y)
            for (std::uint32_t x = 0; x < kCursorW && cx + x < w; ++x)
                std::copy(px(cx + x, cy + y), px(cx + x, cy + y) + 4, under.data() + (y * kCursorW + x) * 4);
    };
    auto drawCursor = [&] {
        for (std::uint32_t y = 0; y < kCursorH && cy + y < h; ++y)
            for (std::uint32_t x = 0; x <= y * 2 / 3 && x < kCursorW && cx + x < w; ++x)
                put(cx + x, cy + y, x == 0 || x == y * 2 / 3 || y == kCursorH - 1 ? 0 : 255,
                    x == 0 || x == y * 2 / 3 ? 0 : 255, x == 0 || x == y * 2 / 3 ? 0 : 255);
    };
    auto eraseCursor = [&] {
        for (std::uint32_t y = 0; y < kCursorH && cy + y < h; ++y)
            for (std::uint32_t x = 0; x < kCursorW && cx + x < w; ++x)
                std::copy(under.data() + (y * kCursorW + x) * 4, under.data() + (y * kCursorW + x + 1) * 4,
                          px(cx + x, cy + y));
    };
    saveUnder();
    const Box& editor = windows[0];
    std::uint32_t typed = 0;
    for (std::uint32_t k = 1; k < frames; ++k) {
        if (k % 7 == 0) {  // nothing moved: the same frame again
            writeFrame(k, Box{0, 0, 1, 1});
            continue;
        }
        Box changed;
        unite(changed, cursorBox());
        eraseCursor();
        // A typed character: a glyph block at the caret of the editor's last line.
        const std::uint32_t per_line = (editor.x1 - editor.x0 - 20) / 9;
        const std::uint32_t line = 20 + (typed / per_line) % 10, column = typed % per_line;
        const std::uint32_t gx = editor.x0 + 10 + column * 9, gy = editor.y0 + 24 + line * 14;
        for (std::uint32_t y = 3; y < 11; ++y)
            for (std::uint32_t x = 0; x < 7; ++x) {
                const bool ink = hash(typed * 97 + y * 7 + x) % 2 == 0;
                put(gx + x, gy + y, ink ? 20 : 245, ink ? 20 : 245, ink ? 60 : 240);
            }
        unite(changed, Box{gx, gy, gx + 9, gy + 14});
        ++typed;
        // The clock in the corner ticks every tenth frame.
        if (k % 10 == 0) {
            const Box clock{w - 90, h - 24, w - 10, h - 6};
            for (std::uint32_t y = clock.y0; y < clock.y1; ++y)
                for (std::uint32_t x = clock.x0; x < clock.x1; ++x) {
                    const bool ink = hash((k / 10) * 31 + (x - clock.x0) / 4 + (y - clock.y0) / 3 * 40) % 3 == 0;
                    put(x, y, ink ? 255 : 30, ink ? 255 : 40, ink ? 255 : 60);
                }
            unite(changed, clock);
        }
        // The cursor drifts along a wide loop.
        cx = static_cast<std::uint32_t>(w / 2 + (w / 3) * ((k * 7) % 200 - 100) / 100.0);
        cy = static_cast<std::uint32_t>(h / 2 + (h / 3) * ((k * 3) % 160 - 80) / 80.0);
        saveUnder();
        drawCursor();
        unite(changed, cursorBox());
        writeFrame(k, changed);
    }
    out.chunk("IEND", {});
    return std::fclose(f) == 0 ? 0 : 1;
}

}  // namespace kinetrim::tools
