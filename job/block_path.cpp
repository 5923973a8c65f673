#include "job/block_path.h"

#include <vector>

#include "core/animation.h"
#include "encoder/encoder.h"
#include "encoder/max_compress.h"
#include "job/encode_plan.h"
#include "job/families.h"
#include "job/fit.h"
#include "job/lossy.h"
#include "job/outcome.h"
#include "reader/reader.h"

namespace kinetrim {

void runBlock(ByteBlock& file, const std::uint8_t* data, std::size_t size, const std::filesystem::path& output_path,
              ProgressSink& progress, JobHooks& hooks, const JobOptions& options, JobResult& result,
              const MaxMemoryPlan* max) {
    Animation animation;
    // Only the block the encoder reads is kept: for gray, RGB and palette
    // input that is a fifth to a half of the memory of both.
    LoadOptions load_options;
    load_options.blocks = CanvasBlocks::EncoderInput;
    load_options.limits = options.limits;
    // Maximum compression also tries the input's own frame structure.
    const bool both_families = triesBothFamilies(options) && !options.lossy.enabled;
    StoredImages stored;
    load_options.stored = both_families && (max == nullptr || max->input_structure) ? &stored : nullptr;
    load_options.keep = options.keep_chunks;
    load_options.frame_files = options.frames;
    const int loaded = loadAnimationFromMemory(data, size, animation, progress, load_options);
    file.release();
    if (loaded != 0) {
        animation.releaseCanvases();
        loadFailed(result, animation.failure, progress, hooks);
        return;
    }
    describeInput(result, animation);

    EncoderInput input = chooseEncoderInput(animation);
    if (options.fit_target != nullptr && options.fit_steps != 0) {
        result.fit_bounds = options.fit_bounds;
        if (fitToTarget(animation, input, *options.fit_target, options.fit_steps, result.fit, result.failure,
                        options.fit_bounds) != 0) {
            animation.releaseCanvases();
            encodeFailed(result, Blame::Internal, "internal error: fitting failed without a reason", progress);
            return;
        }
        // The input's own frames no longer show the animation once more
        // than its play count changed.
        for (const FitChange& change : result.fit)
            if (change.step != FitStep::Plays) stored.release();
    }
    EncodeStats stats;
    EncodePlan plan = planEncoding(animation, options, stats, result.failure);
    EncodeOptions& encode = plan.encode;
    if (plan.widen && widenToRgba(animation, input) != 0) {
        animation.releaseCanvases();
        encodeFailed(result, Blame::OutOfMemory, "not enough memory for the frames as RGBA", progress);
        return;
    }
    if (options.lossy.enabled) {
        runLossy(animation, plan, input, options, output_path, progress, result);
        return;
    }
    // The output's bytes replace whatever the caller's vector held.
    if (options.memory_output != nullptr) options.memory_output->clear();

    OutputSink sink{output_path, options.memory_output};
    // With both families, each is made in memory and the chosen one written.
    const bool structure = both_families && stored.kept();
    std::vector<std::uint8_t> chosen;
    if (structure) sink.memory = &chosen;
    // Images that both families compress are compressed once.
    StrongCache strong_cache;
    if (structure) encode.strong_cache = &strong_cache;
    if (both_families && max != nullptr) applyMaxMemory(*max, encode, strong_cache);
    // The sequence counter starts at 0 in every writer the encoder creates.
    EncodeInput encode_input = encodeInputOf(animation, input.canvases, input.colour_type);
    encode_input.first_slot = plan.first_slot;
    // Fitting redraws the frames: where each changed is known only for the
    // frames as loaded.
    if (result.fit.empty() && animation.changed.count == std::uint64_t{animation.num_frames} + 1)
        encode_input.changed = animation.changed.data();
    int status = writeOptimized(encode_input, sink, progress, encode);
    animation.releaseCanvases();
    // Both families are settled the same way on either path.
    if (status == 0 && structure)
        status = settleFamilies(result, animation, stored, encode.threads, stats, chosen, options, output_path,
                                &strong_cache);
    encoded(result, status, stats, progress);
}

}  // namespace kinetrim
