// Feeds arbitrary bytes to the reader: every input must load or fail with a
// reason, without touching memory outside its buffers.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/animation.h"
#include "core/chunk_stream.h"
#include "core/native_rgba.h"
#include "core/progress.h"
#include "job/job.h"
#include "reader/reader.h"

namespace {

// What a fuzzing process may have: the limits refuse the rest before it is
// allocated, as they would for a user.
kinetrim::LoadOptions fuzzOptions(kinetrim::CanvasBlocks blocks) {
    kinetrim::LoadOptions options;
    options.blocks = blocks;
    options.limits.max_pixels = 4096;
    options.limits.memory_budget = std::uint64_t{256} << 20;
    return options;
}

// Row y of slot k as the encoder would show it: the block it is handed,
// read through the animation's own colours, transparent pixels folded to
// zero.
void encoderRow(kinetrim::Animation& a, std::uint32_t k, std::uint32_t y, std::uint8_t* out) {
    const kinetrim::EncoderInput in = kinetrim::chooseEncoderInput(a);
    const std::uint64_t first = (std::uint64_t{k} * a.height + y) * a.width;
    const std::uint32_t bpp = kinetrim::nativeBytesPerPixel(in.colour_type);
    const std::uint8_t* p = in.canvases + first * bpp;
    if (in.colour_type == 6) {
        std::memcpy(out, p, std::size_t{a.width} * 4);
    } else if (in.colour_type == 4) {
        for (std::uint32_t x = 0; x < a.width; ++x) {
            out[4 * x] = out[4 * x + 1] = out[4 * x + 2] = p[2 * x];
            out[4 * x + 3] = p[2 * x + 1];
        }
    } else {
        kinetrim::PaletteView colour;
        colour.palette = a.palette;
        colour.palette_count = a.palette_count;
        colour.trns = a.trns;
        colour.trns_length = a.trns_length;
        kinetrim::NativeToRgba table;
        kinetrim::nativeToRgbaTable(in.colour_type, colour, table);
        kinetrim::expandNativeRows(p, 0, out, 0, a.width, 1, in.colour_type, table);
    }
    for (std::uint32_t x = 0; x < a.width; ++x)
        if (out[4 * x + 3] == 0) out[4 * x] = out[4 * x + 1] = out[4 * x + 2] = 0;
}

// GIF and WebP input: the frame-by-frame decode fails where the block load
// fails and hands out its slots.
void checkSlotsOfComposedInput(const std::uint8_t* data, std::size_t size, int status,
                               const kinetrim::Animation& block) {
    if (size < 4 || (std::memcmp(data, "GIF8", 4) != 0 && std::memcmp(data, "RIFF", 4) != 0)) return;
    if (block.failure.blame == kinetrim::Blame::OverLimits) return;  // the slots need less memory
    kinetrim::Animation a;
    kinetrim::NullProgress quiet;
    kinetrim::SlotDecoder decoder;
    kinetrim::SlotStatus end = kinetrim::SlotStatus::Failed;
    const kinetrim::LoadOptions options = fuzzOptions(kinetrim::CanvasBlocks::Both);
    if (kinetrim::openSlotDecoder(decoder, data, size, a, quiet, kinetrim::SlotLayouts{}, options) == 0) {
        kinetrim::DecodedSlot s;
        while ((end = kinetrim::decodeNextSlot(decoder, s)) == kinetrim::SlotStatus::Ready) {
            if (status != 0) continue;
            const std::size_t canvas = std::size_t{a.width} * a.height * 4;
            if (s.rgba == nullptr || s.x1 > a.width || s.y1 > a.height ||
                std::memcmp(s.rgba, block.rgba_canvases.data() + s.slot * canvas, canvas) != 0)
                __builtin_trap();
        }
    }
    if ((end == kinetrim::SlotStatus::End) != (status == 0)) __builtin_trap();
}

}  // namespace

extern "C" const char* __asan_default_options();
extern "C" const char* __asan_default_options() {
    return "allocator_may_return_null=1";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kinetrim::Animation animation;
    kinetrim::NullProgress progress;
    const int status =
        kinetrim::loadAnimationFromMemory(data, size, animation, progress, fuzzOptions(kinetrim::CanvasBlocks::Both));
    if ((status == 0) != !animation.failure.failed()) __builtin_trap();
    if (status == 0 && animation.delays.count != animation.num_frames + std::size_t{1}) __builtin_trap();
    checkSlotsOfComposedInput(data, size, status, animation);

    // The encoder's load, with one block, must give the encoder what the
    // load of both blocks gives it: the same layout, and, read through the
    // colours that go with it, the frames the load of both blocks composed
    // in RGBA (but for the colour of fully transparent pixels). Reading
    // through the colours is what catches a palette or key that changed
    // under frames already drawn.
    kinetrim::Animation one;
    const int one_status =
        kinetrim::loadAnimationFromMemory(data, size, one, progress, fuzzOptions(kinetrim::CanvasBlocks::EncoderInput));
    // The load of both blocks holds more, so only it may be over the budget.
    if (animation.failure.blame == kinetrim::Blame::OverLimits && one.failure.blame != kinetrim::Blame::OverLimits)
        return 0;
    if (one_status != status) __builtin_trap();
    if (status != 0) return 0;
    if (animation.damage.crc_mismatches != one.damage.crc_mismatches ||
        animation.damage.broken_streams != one.damage.broken_streams ||
        animation.damage.data_after_iend != one.damage.data_after_iend)
        __builtin_trap();
    if (one.num_frames != animation.num_frames || one.first_slot != animation.first_slot ||
        one.native_canvas_exact != animation.native_canvas_exact || one.kept.count != animation.kept.count ||
        one.kept.used != animation.kept.used)
        __builtin_trap();
    const kinetrim::EncoderInput a = kinetrim::chooseEncoderInput(animation);
    const kinetrim::EncoderInput b = kinetrim::chooseEncoderInput(one);
    if (a.colour_type != b.colour_type || a.canvases == nullptr || b.canvases == nullptr) __builtin_trap();
    const bool has_rgba = !animation.rgba_canvases.empty();
    const std::size_t row_bytes = std::size_t{animation.width} * 4;
    std::vector<std::uint8_t> truth(row_bytes), ra(row_bytes), rb(row_bytes);
    for (std::uint32_t k = animation.first_slot; k <= animation.num_frames; ++k) {
        for (std::uint32_t y = 0; y < animation.height; ++y) {
            encoderRow(animation, k, y, ra.data());
            encoderRow(one, k, y, rb.data());
            if (has_rgba) {
                const std::uint64_t first = (std::uint64_t{k} * animation.height + y) * animation.width;
                std::memcpy(truth.data(), animation.rgba_canvases.data() + first * 4, row_bytes);
                for (std::size_t x = 0; x < row_bytes; x += 4)
                    if (truth[x + 3] == 0) truth[x] = truth[x + 1] = truth[x + 2] = 0;
            } else {
                truth = ra;  // gray+alpha: the native block is all there is
            }
            if (ra != truth || rb != truth) __builtin_trap();
        }
        if (k == animation.num_frames) break;
    }
    return 0;
}
