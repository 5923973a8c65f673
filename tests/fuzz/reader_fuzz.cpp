// Feeds arbitrary bytes to the reader: every input must load or fail with a
// reason, without touching memory outside its buffers.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/animation.h"
#include "core/chunk_stream.h"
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

    // The encoder's load, with one block, must give the encoder what the
    // load of both blocks gives it: the same layout, and the same pixels but
    // for the colour of fully transparent RGBA pixels.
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
        one.native_canvas_exact != animation.native_canvas_exact)
        __builtin_trap();
    const kinetrim::EncoderInput a = kinetrim::chooseEncoderInput(animation);
    const kinetrim::EncoderInput b = kinetrim::chooseEncoderInput(one);
    if (a.colour_type != b.colour_type || a.canvases == nullptr || b.canvases == nullptr) __builtin_trap();
    const std::uint64_t pixel_bytes = kinetrim::nativeBytesPerPixel(a.colour_type);
    const std::uint64_t bytes =
        std::uint64_t{animation.width} * animation.height * (std::uint64_t{animation.num_frames} + 1) * pixel_bytes;
    for (std::uint64_t i = 0; i < bytes; i += pixel_bytes) {
        const bool clear = a.colour_type == 6 && a.canvases[i + 3] == 0;
        if (clear ? b.canvases[i + 3] != 0 : std::memcmp(a.canvases + i, b.canvases + i, pixel_bytes) != 0)
            __builtin_trap();
    }
    return 0;
}
