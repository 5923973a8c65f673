// Load time and peak memory of the reader's two loads: the default one that
// fills both canvas blocks, and the encoder's that keeps one.
//
//   load_bench [FILE...]   (default: the corpus recordings in real/, and a
//                           generated palette animation whose last frame
//                           ends exactness)
//   load_bench --write-generated PATH   (writes that animation to PATH)
//
// Every load runs in a child process, so that its peak resident memory is
// its own.
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/support/bench_support.h"
#include "core/animation.h"
#include "core/chunk_stream.h"
#include "core/progress.h"
#include "reader/reader.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

struct NoProgress final : kinetrim::ProgressSink {
    void setRange(std::uint32_t) override {}
    void setPosition(std::uint32_t) override {}
    void setText(std::string_view) override {}
};

// Copied through a pipe by the shared inChild(), which refuses at compile time a type that is not
// trivially copyable. measure() leaves `peak_kb` at 0; the parent fills it in once the child has
// ended.
struct Result {
    int ok = 0;
    std::uint8_t colour_type = 0;
    bool exact = false;
    std::uint32_t frames = 0, width = 0, height = 0;
    double load_s = 0;
    long peak_kb = 0;
};

// Most significant byte first, as PNG stores integers: 1231 becomes 00 00 04 CF.
void put32(Bytes& b, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
}

void chunk(kinetrim::ChunkWriter& w, const char* type, const Bytes& data) {
    kinetrim::writeChunk(w, type, data.data(), static_cast<std::uint32_t>(data.size()));
}

Bytes zlibOf(const Bytes& raw) {
    // compressBound() gives the worst-case size for the buffer. compress2() then overwrites `size`
    // with the length really used, and the buffer is cut to that.
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    Bytes out(size);
    compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 9);
    out.resize(size);
    return out;
}

// Unfiltered 8-bit rows of w x h indices from `index(x, y)`.
template <class Index>
Bytes indexRows(std::uint32_t w, std::uint32_t h, Index index) {
    Bytes raw;
    raw.reserve((std::size_t{w} + 1) * h);
    for (std::uint32_t y = 0; y < h; ++y) {
        // Each row starts with filter type 0, so a row takes w + 1 bytes: the 1x8 dot is 16 bytes
        // before compression.
        raw.push_back(0);
        for (std::uint32_t x = 0; x < w; ++x) raw.push_back(index(x, y));
    }
    return zlibOf(raw);
}

void frameControl(kinetrim::ChunkWriter& w, std::uint32_t fw, std::uint32_t fh, std::uint32_t x, std::uint32_t y,
                  std::uint8_t blend) {
    Bytes d;
    // Frame control and frame data chunks share one sequence, so the number has to be taken at the
    // moment the chunk is written, in file order.
    put32(d, kinetrim::takeSequenceNumber(w));
    put32(d, fw);
    put32(d, fh);
    put32(d, x);
    put32(d, y);
    // Delay 1/25 s as two 16-bit numbers, then dispose 0, which leaves the frame on the canvas for
    // the next one, then the blend mode: 0 replaces pixels, 1 blends over them.
    d.insert(d.end(), {0, 1, 0, 25, 0, blend});
    chunk(w, "fcTL", d);
}

// The writer puts in the sequence number.
void frameData(kinetrim::ChunkWriter& w, const Bytes& z) {
    // The length counts the 4 bytes of the sequence number in front of the compressed data.
    kinetrim::writeChunk(w, "fdAT", z.data(), static_cast<std::uint32_t>(z.size() + 4));
}

// A palette animation the size of the largest corpus recording: frames 2 to
// n - 1 draw half-transparent pixels over transparent ones only, so the
// native layout stays exact until the last frame blends over opaque pixels.
Bytes lateBlendAnimation(std::uint32_t w, std::uint32_t h, std::uint32_t n) {
    Bytes file;
    kinetrim::ChunkWriter writer;
    writer.memory = &file;
    kinetrim::writeSignature(writer);
    Bytes ihdr;
    put32(ihdr, w);
    put32(ihdr, h);
    // Bit depth 8, colour type 3 (palette), then the standard compression and filter methods and
    // no interlacing.
    ihdr.insert(ihdr.end(), {8, 3, 0, 0, 0});
    chunk(writer, "IHDR", ihdr);
    chunk(writer, "PLTE", {10, 20, 30, 200, 100, 50, 1, 2, 3, 90, 90, 90});
    // One alpha per palette entry: 0 and 3 are opaque, 1 is half transparent and 2 fully
    // transparent. The index functions below rely on this order.
    chunk(writer, "tRNS", {255, 128, 0, 255});
    Bytes actl;
    // The count must match the frames written below: the first one, n - 2 dots and the last one.
    put32(actl, n);
    put32(actl, 0);
    chunk(writer, "acTL", actl);
    frameControl(writer, w, h, 0, 0, 0);
    // Opaque stripes with a transparent column every 16 pixels.
    chunk(writer, "IDAT", indexRows(w, h, [](std::uint32_t x, std::uint32_t y) {
              // Away from the transparent columns, 5x3 blocks alternate between the two opaque
              // entries: at y = 0, x = 1 gives 0 and x = 5 gives 3.
              return static_cast<std::uint8_t>(x % 16 == 0 ? 2 : (x / 5 + y / 3) % 2 == 0 ? 0 : 3);
          }));
    const Bytes dot = indexRows(1, 8, [](std::uint32_t, std::uint32_t) { return std::uint8_t{1}; });
    for (std::uint32_t k = 2; k < n; ++k) {
        // The remainders keep the 1x8 dot inside the canvas: with h = 724, y is at most 715. The
        // height must be above 8, or the divisor is not positive.
        frameControl(writer, 1, 8, (k * 16) % w, (k * 8) % (h - 8), 1);
        frameData(writer, dot);
    }
    // Covers x and y from 1 to 64, so the canvas must be at least 65 pixels each way.
    frameControl(writer, 64, 64, 1, 1, 1);
    frameData(writer, indexRows(64, 64, [](std::uint32_t, std::uint32_t) { return std::uint8_t{1}; }));
    chunk(writer, "IEND", {});
    return file;
}

// Both the label in the table and the marker that measure() compares its input with. The sizes in
// the text are not read from it: they are repeated in the two calls of lateBlendAnimation() and
// have to change together.
constexpr const char* kGenerated = "(generated: palette 1231x724, 1131 frames, last one blends)";

Result measure(const std::string& input, kinetrim::CanvasBlocks blocks) {
    Result r;
    kinetrim::Animation a;
    NoProgress progress;
    kinetrim::LoadOptions options;
    options.blocks = blocks;
    int status = 1;
    if (input == kGenerated) {
        // Built before the clock starts, so its time is left out, but the bytes stay in this child
        // during the load and count towards its peak. For a real file, the timed call includes
        // reading it.
        const Bytes file = lateBlendAnimation(1231, 724, 1131);
        const Clock::time_point start = Clock::now();
        status = kinetrim::loadAnimationFromMemory(file.data(), file.size(), a, progress, options);
        r.load_s = std::chrono::duration<double>(Clock::now() - start).count();
    } else {
        const Clock::time_point start = Clock::now();
        status = kinetrim::loadAnimation(input, a, progress, options);
        r.load_s = std::chrono::duration<double>(Clock::now() - start).count();
    }
    r.ok = status == 0;
    // Printed from the child, whose _exit() would drop buffered output; stderr is unbuffered, so
    // the message gets out.
    if (!r.ok) std::fprintf(stderr, "%s: %s\n", input.c_str(), a.failure.text);
    r.colour_type = a.colour_type;
    r.exact = a.native_canvas_exact;
    r.frames = a.num_frames;
    r.width = a.width;
    r.height = a.height;
    return r;
}

Result inChild(const std::string& input, kinetrim::CanvasBlocks blocks) {
    return kinetrim::bench::inChild<Result>([&] { return measure(input, blocks); });
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> inputs(argv + 1, argv + argc);
    if (inputs.size() == 2 && inputs[0] == "--write-generated") {
        const Bytes file = lateBlendAnimation(1231, 724, 1131);
        std::FILE* out = std::fopen(inputs[1].c_str(), "wb");
        const bool ok = out != nullptr && std::fwrite(file.data(), 1, file.size(), out) == file.size();
        // The file is closed even after a short write, and a failing close also gives exit status
        // 1, since buffered data may only reach the disk then.
        return out != nullptr && std::fclose(out) == 0 && ok ? 0 : 1;
    }
    if (inputs.empty()) {
        std::vector<std::filesystem::path> found;
        std::error_code ec;
        // With the error code, a missing folder yields an empty walk instead of an exception, and
        // only the generated animation is measured.
        for (const auto& e : std::filesystem::directory_iterator(kinetrim::bench::corpusDir() / "real", ec))
            if (e.is_regular_file() && e.file_size() > 100'000) found.push_back(e.path());
        std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
            return std::filesystem::file_size(a) < std::filesystem::file_size(b);
        });
        for (const auto& p : found) inputs.push_back(p.string());
        inputs.push_back(kGenerated);
    }
    std::printf("%-60s %4s %5s %10s %5s | %8s %9s | %8s %9s | %5s\n", "file", "type", "exact", "canvas", "frames",
                "both s", "both MiB", "one s", "one MiB", "ratio");
    for (const std::string& input : inputs) {
        // Two separate children for the same input, so the second load cannot reuse memory of the
        // first or inherit its peak.
        const Result both = inChild(input, kinetrim::CanvasBlocks::Both);
        const Result one = inChild(input, kinetrim::CanvasBlocks::EncoderInput);
        const std::string name = std::filesystem::path(input).filename().string();
        // One failed load drops the comparison for this input; the run goes on and still exits
        // with 0.
        if (!both.ok || !one.ok) {
            std::printf("%-60s load failed\n", name.c_str());
            continue;
        }
        const std::string canvas = std::to_string(both.width) + "x" + std::to_string(both.height);
        // Type, exactness, canvas and frame count come from the load of both blocks. The ratio is
        // its peak over that of the single block, so 300 MiB against 200 MiB prints 1.50; the
        // lower bound of 1 avoids dividing by zero.
        std::printf("%-60s %4u %5s %10s %5u | %8.3f %9.1f | %8.3f %9.1f | %5.2f\n", name.c_str(), both.colour_type,
                    both.exact ? "yes" : "no", canvas.c_str(), both.frames, both.load_s, both.peak_kb / 1024.0,
                    one.load_s, one.peak_kb / 1024.0, static_cast<double>(both.peak_kb) / std::max(1L, one.peak_kb));
    }
    return 0;
}
