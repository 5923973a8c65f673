// Feeds arbitrary bytes to the reader and the encoder: whatever loads is
// encoded with one thread and with several, and through the job's streaming
// path (decoded twice, fed frame by frame), which must all write the same
// bytes; what does not load must fail the streaming path's first pass too.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/animation.h"
#include "core/chunk_stream.h"
#include "core/progress.h"
#include "encoder/encoder.h"
#include "job/job.h"
#include "reader/reader.h"

extern "C" const char* __asan_default_options();
extern "C" const char* __asan_default_options() {
    return "allocator_may_return_null=1";
}

namespace {

// The encoder's output for the input, or empty when it does not load.
std::vector<std::uint8_t> encoded(const std::uint8_t* data, std::size_t size, unsigned threads, bool& loaded) {
    kinetrim::Animation animation;
    kinetrim::NullProgress progress;
    kinetrim::LoadOptions one_block;
    one_block.blocks = kinetrim::CanvasBlocks::EncoderInput;
    // Small canvases only: the point is the order of work, not the volume.
    one_block.limits.max_pixels = 4096;
    one_block.limits.memory_budget = std::uint64_t{256} << 20;
    std::vector<std::uint8_t> out;
    loaded = kinetrim::loadAnimationFromMemory(data, size, animation, progress, one_block) == 0;
    if (!loaded) return out;
    const kinetrim::EncoderInput input = kinetrim::chooseEncoderInput(animation);
    kinetrim::EncodeOptions options;
    options.threads = threads;
    kinetrim::EncodeInput encode_input = kinetrim::encodeInputOf(animation, input.canvases, input.colour_type);
    if (kinetrim::writeOptimized(encode_input, kinetrim::OutputSink{"", &out}, progress, options) != 0)
        out.assign(1, 0xEE);  // a failed run, told apart from any output
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    bool loaded = false, loaded_again = false;
    const std::vector<std::uint8_t> alone = encoded(data, size, 1, loaded);
    const std::vector<std::uint8_t> input(data, data + size);
    std::vector<std::uint8_t> streamed;
    kinetrim::JobOptions job;
    job.threads = 3;
    job.stream = true;
    // The same limits as the in-memory load above, so both paths agree on what loads.
    job.limits.max_pixels = 4096;
    job.limits.memory_budget = std::uint64_t{256} << 20;
    job.memory_input = &input;
    job.memory_output = &streamed;
    kinetrim::NullProgress quiet;
    kinetrim::NullHooks hooks;
    const kinetrim::JobResult result = kinetrim::runOptimizeJob("fuzz.png", "", quiet, hooks, job);
    if (loaded != (result.outcome != kinetrim::JobOutcome::LoadFailed)) __builtin_trap();
    // A job that does not finish says why.
    if (result.outcome != kinetrim::JobOutcome::Done &&
        (!result.failure.failed() || result.failure.description().empty()))
        __builtin_trap();
    if (result.outcome == kinetrim::JobOutcome::Done && streamed != alone) __builtin_trap();
    if (result.outcome == kinetrim::JobOutcome::WriteFailed && alone != std::vector<std::uint8_t>(1, 0xEE))
        __builtin_trap();
    if (!loaded) return 0;
    const std::vector<std::uint8_t> many = encoded(data, size, 6, loaded_again);
    if (!loaded_again || alone != many) __builtin_trap();
    return 0;
}
