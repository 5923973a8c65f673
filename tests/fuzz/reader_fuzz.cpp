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

// A rough upper bound of what the load would allocate: both canvas blocks
// and the filtered rows, for as many slots as the input could hold.
std::uint64_t claimedBytes(const std::uint8_t* data, std::size_t size) {
    if (size < 24) return 0;
    const std::uint64_t width = kinetrim::peekBE32(data + 16);
    const std::uint64_t height = kinetrim::peekBE32(data + 20);
    const std::uint64_t slots = size / 51 + 2;
    const std::uint64_t canvas = width * height * 8;  // both layouts, at most 4 + 4 bytes a pixel
    if (width != 0 && canvas / width / 8 != height) return UINT64_MAX;
    if (canvas != 0 && slots > UINT64_MAX / canvas) return UINT64_MAX;
    return canvas * slots + width * height * 8;
}

}  // namespace

extern "C" const char* __asan_default_options();
extern "C" const char* __asan_default_options() {
    return "allocator_may_return_null=1";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Inputs that claim more memory than a fuzzing process may have are
    // refused by allocation failure, which the tests cover; skip them here.
    if (claimedBytes(data, size) > (std::uint64_t{256} << 20)) return 0;
    kinetrim::Animation animation;
    kinetrim::NullProgress progress;
    const int status = kinetrim::loadAnimationFromMemory(data, size, animation, progress);
    if ((status == 0) != !animation.failure.failed()) __builtin_trap();
    if (status == 0 && animation.delays.count != animation.num_frames + std::size_t{1}) __builtin_trap();

    // The encoder's load, with one block, must give the encoder what the
    // load of both blocks gives it: the same layout, and the same pixels but
    // for the colour of fully transparent RGBA pixels.
    kinetrim::Animation one;
    kinetrim::LoadOptions one_block;
    one_block.blocks = kinetrim::CanvasBlocks::EncoderInput;
    if (kinetrim::loadAnimationFromMemory(data, size, one, progress, one_block) != status) __builtin_trap();
    if (status != 0) return 0;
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
