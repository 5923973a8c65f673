// Writes the frames a loaded file displays, as RGBA, for comparison with
// another decoder.
//
//   dump_frames INPUT OUTPUT     (OUTPUT "-" is standard output)
//
// Output layout, every integer little-endian:
//   8 bytes  "KTFRAMES"
//   u32 × 8  width, height, frame count, num_plays, colour_type, bit_depth,
//            first_slot, native_canvas_exact (0/1)
//   per frame: u16 delay_num, u16 delay_den, width × height × 4 bytes RGBA
// The frames are the slots a viewer shows: slots 1..num_frames of an
// animation (a hidden default image is not shown), slot 0 of a still image.
// Gray+alpha input has no RGBA block; its native (gray, alpha) pixels are
// widened here. Exit status: 0 written, 1 load or write failure, 2 usage.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/animation.h"
#include "core/output_file.h"
#include "core/progress.h"
#include "reader/reader.h"

namespace {

using kinetrim::Animation;

void putU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void putU16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

// RGBA pixels of one slot; false when the blocks are too small for it.
bool slotPixels(const Animation& animation, std::uint32_t slot, std::uint64_t pixels, std::uint8_t* rgba) {
    if (animation.colour_type == 4) {
        const std::uint64_t begin = slot * pixels * 2;
        if (animation.native_canvases.count < begin + pixels * 2) return false;
        const std::uint8_t* native = animation.native_canvases.data() + begin;
        for (std::uint64_t i = 0; i < pixels; ++i) {
            rgba[4 * i] = rgba[4 * i + 1] = rgba[4 * i + 2] = native[2 * i];
            rgba[4 * i + 3] = native[2 * i + 1];
        }
        return true;
    }
    const std::uint64_t begin = slot * pixels * 4;
    if (animation.rgba_canvases.count < begin + pixels * 4) return false;
    std::memcpy(rgba, animation.rgba_canvases.data() + begin, pixels * 4);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: dump_frames INPUT OUTPUT\n");
        return 2;
    }
    Animation animation;
    kinetrim::NullProgress progress;
    if (kinetrim::loadAnimation(argv[1], animation, progress) != 0) {
        std::fprintf(stderr, "%s: load failed: %s\n", argv[1], animation.failure.text);
        return 1;
    }

    const std::uint64_t pixels = std::uint64_t{animation.width} * animation.height;
    const std::uint32_t first = animation.num_frames == 0 ? 0 : 1;
    const std::uint32_t last = animation.num_frames;
    const std::uint32_t count = last - first + 1;

    std::vector<std::uint8_t> header;
    header.insert(header.end(), {'K', 'T', 'F', 'R', 'A', 'M', 'E', 'S'});
    for (std::uint32_t v :
         {animation.width, animation.height, count, animation.num_plays, std::uint32_t{animation.colour_type},
          std::uint32_t{animation.bit_depth}, animation.first_slot, std::uint32_t{animation.native_canvas_exact}}) {
        putU32(header, v);
    }

    const bool to_stdout = std::strcmp(argv[2], "-") == 0;
    std::FILE* out = to_stdout ? stdout : kinetrim::openFile(argv[2], "wb");
    if (out == nullptr) {
        std::fprintf(stderr, "%s: cannot be created\n", argv[2]);
        return 1;
    }
    bool ok = std::fwrite(header.data(), 1, header.size(), out) == header.size();
    std::vector<std::uint8_t> frame(pixels * 4 + 4);
    for (std::uint32_t slot = first; ok && slot <= last; ++slot) {
        std::vector<std::uint8_t> delay;
        const kinetrim::FrameDelay d = slot < animation.delays.count ? animation.delays[slot] : kinetrim::FrameDelay{};
        putU16(delay, d.delay_num);
        putU16(delay, d.delay_den);
        std::memcpy(frame.data(), delay.data(), 4);
        ok = slotPixels(animation, slot, pixels, frame.data() + 4) &&
             std::fwrite(frame.data(), 1, frame.size(), out) == frame.size();
    }
    if (!to_stdout)
        ok = std::fclose(out) == 0 && ok;
    else
        ok = std::fflush(out) == 0 && ok;
    if (!ok) {
        std::fprintf(stderr, "%s: writing failed\n", argv[2]);
        return 1;
    }
    return 0;
}
