// Variants of real animations that a user would meet, so that a gain of
// --max has to hold on files it was not tuned on:
//
//   variants OUTDIR FILE...
//
// writes, for each FILE, OUTDIR/STEM.crop.apng (the middle 70 % of the
// canvas each way), STEM.half.apng (scaled by one half, each pixel the mean
// of four), STEM.halfrate.apng (every other frame, each shown twice as
// long) and STEM.background.apng (the colour of the first frame's top-left
// pixel, and every clear pixel, replaced by another). Each is written by
// the default mode from its frames. A variant whose canvases would take
// more than 1.5 GiB is left out and said so.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/animation.h"
#include "core/native_rgba.h"
#include "core/progress.h"
#include "encoder/encoder.h"
#include "reader/frame_source.h"
#include "reader/reader.h"

namespace {

using namespace kinetrim;

class Quiet final : public ProgressSink {
public:
    void setRange(std::uint32_t) override {}
    void setPosition(std::uint32_t) override {}
    void setText(std::string_view) override {}
};

enum class Kind { Crop, Half, HalfRate, Background };
constexpr const char* kNames[] = {"crop", "half", "halfrate", "background"};
constexpr std::uint64_t kBudget = std::uint64_t{3} << 29;

struct Variant {
    std::uint32_t width = 0, height = 0, frames = 0;
    std::uint32_t x0 = 0, y0 = 0;        // crop
    std::vector<std::uint8_t> canvases;  // RGBA, frames + 1 slots, slot 0 blank
    std::vector<FrameDelay> delays;
    std::uint8_t key[4] = {};  // background: the colour replaced
};

// The written slot of input slot k, or -1 when the variant drops it.
long outputSlot(Kind kind, std::uint32_t k) {
    if (kind != Kind::HalfRate) return k;
    return k % 2 == 1 ? static_cast<long>(k / 2 + 1) : -1;
}

int makeVariant(const std::vector<std::uint8_t>& file, Kind kind, const std::filesystem::path& out) {
    Quiet quiet;
    Animation a;
    SlotDecoder decoder;
    SlotLayouts layouts;
    layouts.native = false;
    if (openSlotDecoder(decoder, file.data(), file.size(), a, quiet, layouts) != 0) return 1;
    Variant v;
    v.width = a.width, v.height = a.height;
    if (kind == Kind::Crop) {
        v.width = std::max<std::uint32_t>(1, a.width * 7 / 10),
        v.height = std::max<std::uint32_t>(1, a.height * 7 / 10);
        v.x0 = (a.width - v.width) / 2, v.y0 = (a.height - v.height) / 2;
    } else if (kind == Kind::Half) {
        v.width = std::max<std::uint32_t>(1, a.width / 2), v.height = std::max<std::uint32_t>(1, a.height / 2);
    }
    DecodedSlot slot;
    SlotStatus status;
    bool key_set = false;
    std::uint64_t slot_bytes = 0;
    while ((status = decodeNextSlot(decoder, slot)) == SlotStatus::Ready) {
        if (slot.slot == 0) continue;  // the hidden default image is not kept
        if (v.canvases.empty()) {
            // The frame count is known once the first frame is read.
            v.frames = kind == Kind::HalfRate ? (a.num_frames + 1) / 2 : a.num_frames;
            slot_bytes = std::uint64_t{v.width} * v.height * 4;
            if (slot_bytes * (v.frames + 1) > kBudget) {
                std::printf("%s: left out, %llu MiB of canvases\n", out.filename().c_str(),
                            static_cast<unsigned long long>(slot_bytes * (v.frames + 1) >> 20));
                return 2;
            }
            v.canvases.assign(slot_bytes * (v.frames + 1), 0);
            v.delays.assign(v.frames + 1, FrameDelay{0, 0});
        }
        const long to = outputSlot(kind, slot.slot);
        if (to < 0 || static_cast<std::uint64_t>(to) > v.frames) continue;
        std::uint8_t* dst = v.canvases.data() + static_cast<std::size_t>(to) * slot_bytes;
        const std::uint8_t* src = slot.rgba;
        const std::size_t in_row = std::size_t{a.width} * 4;
        if (kind == Kind::Background && !key_set) {
            std::memcpy(v.key, src, 4);
            key_set = true;
        }
        for (std::uint32_t y = 0; y < v.height; ++y)
            for (std::uint32_t x = 0; x < v.width; ++x) {
                std::uint8_t* p = dst + (std::size_t{y} * v.width + x) * 4;
                if (kind == Kind::Half) {
                    for (int c = 0; c < 4; ++c) {
                        const std::uint8_t* q = src + (2 * std::size_t{y}) * in_row + 8 * std::size_t{x} + c;
                        p[c] = static_cast<std::uint8_t>((q[0] + q[4] + q[in_row] + q[in_row + 4] + 2) / 4);
                    }
                    continue;
                }
                const std::uint8_t* q = src + (std::size_t{y} + v.y0) * in_row + (std::size_t{x} + v.x0) * 4;
                std::memcpy(p, q, 4);
                if (kind == Kind::Background && (q[3] == 0 || std::memcmp(q, v.key, 4) == 0)) {
                    // A dark theme's grey-blue, unlikely in the input.
                    p[0] = 38, p[1] = 44, p[2] = 61, p[3] = 255;
                }
            }
        FrameDelay d = a.delays.count > slot.slot ? a.delays[slot.slot] : FrameDelay{1, 10};
        if (kind == Kind::HalfRate) {
            // Each kept frame shows for its own and the dropped one's time.
            if (d.delay_den == 0) d.delay_den = 100;
            d.delay_num = static_cast<std::uint16_t>(std::min(65535, 2 * d.delay_num));
        }
        v.delays[static_cast<std::size_t>(to)] = d;
    }
    if (status != SlotStatus::End) return 1;
    EncodeInput in;
    in.canvases = v.canvases.data();
    in.delays = v.delays.data();
    in.width = v.width;
    in.height = v.height;
    in.colour_type = 6;
    in.first_slot = 1;
    in.num_frames = v.frames;
    in.num_plays = a.num_plays;
    in.palette = PaletteView{a.palette, 0, a.trns, 0};  // RGBA reads neither
    EncodeOptions options;
    options.threads = 0;
    return writeOptimized(in, OutputSink{out, nullptr}, quiet, options) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: variants OUTDIR FILE...\n");
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    int failed = 0;
    for (int i = 2; i < argc; ++i) {
        const std::filesystem::path input = argv[i];
        std::vector<std::uint8_t> file;
        if (std::FILE* f = std::fopen(input.c_str(), "rb")) {
            std::uint8_t buffer[1 << 16];
            for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
                file.insert(file.end(), buffer, buffer + n);
            std::fclose(f);
        }
        for (int k = 0; k < 4; ++k) {
            const std::filesystem::path out = dir / (input.stem().string() + "." + kNames[k] + ".apng");
            if (std::filesystem::exists(out)) continue;  // kept from an earlier run
            const int status = makeVariant(file, static_cast<Kind>(k), out);
            if (status == 1) {
                std::fprintf(stderr, "%s: could not be made\n", out.filename().c_str());
                failed = 1;
            }
        }
    }
    return failed;
}
