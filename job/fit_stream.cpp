// Fitting on the streaming path: the steps that need only what the file
// says of its frames (plays, timing) change that; pad and resize are made
// to each frame as it comes, by the steps of the block path on a block of
// one frame. The frames step needs every frame at once: such a fit is left
// to the block path.
#include <cinttypes>
#include <cstring>
#include <vector>

#include "core/animation.h"
#include "core/block.h"
#include "core/canvas_layout.h"
#include "core/limits.h"
#include "encoder/encoder.h"
#include "encoder/frame_stream.h"
#include "job/encode_plan.h"
#include "job/families.h"
#include "job/fit.h"
#include "job/outcome.h"
#include "job/slot_walk.h"
#include "job/stream_path.h"
#include "transform/fit.h"

namespace kinetrim {

namespace {

// The frames as fitted, from a walk over the input's.
class FittedWalk {
public:
    FittedWalk(SlotWalk& slots, const Animation& fitted, const CanvasPlan& plan)
        : slots_(slots), fitted_(fitted), plan_(plan) {}

    const std::uint8_t* rgba = nullptr;
    SlotChange changed;
    FrameDelay delay;

    SlotStatus next(Failure& failure) noexcept {
        const SlotStatus status = slots_.next(failure);
        if (status != SlotStatus::Ready) return status;
        const std::uint32_t slot = slots_.slot;
        delay = slot < fitted_.delays.count ? fitted_.delays[slot] : FrameDelay{};
        if (plan_.width == 0) {
            rgba = slots_.rgba;
            changed = slots_.changed;
            return SlotStatus::Ready;
        }
        // The frame alone, as the canvas steps take a block.
        const Animation& a = slots_.a;
        const std::uint64_t bytes = std::uint64_t{a.width} * a.height * 4;
        one_.num_frames = 0;
        one_.width = a.width;
        one_.height = a.height;
        std::vector<FitChange> ignored;
        if (allocateArray(one_.rgba_canvases, bytes) != 0) return outOfMemory(failure);
        std::memcpy(one_.rgba_canvases.data(), slots_.rgba, bytes);
        try {
            if (applyCanvasPlan(one_, plan_, ignored) != 0) return outOfMemory(failure);
        } catch (...) {
            return outOfMemory(failure);
        }
        rgba = one_.rgba_canvases.data();
        changed = {0, 0, plan_.width, plan_.height};
        return SlotStatus::Ready;
    }

    std::uint32_t slot() const noexcept { return slots_.slot; }

private:
    static SlotStatus outOfMemory(Failure& failure) noexcept {
        setFailure(failure, Blame::OutOfMemory, "not enough memory for fitting the frames");
        return SlotStatus::Failed;
    }

    SlotWalk& slots_;
    const Animation& fitted_;
    const CanvasPlan& plan_;
    Animation one_;
};

// Feeds the encoder the fitted frames as it asks for them, each prepared
// and reduced as gathered.
class FittedFeed final : public FrameFeed {
public:
    FittedFeed(FittedWalk& walk, const FrameGathering& g, FrameMapping& mapping, Failure& failure)
        : walk_(walk), g_(g), mapping_(mapping), failure_(failure) {}

    int fill(std::uint32_t slot, std::uint8_t* canvas) noexcept override {
        for (;;) {
            if (walk_.next(failure_) != SlotStatus::Ready || walk_.slot() > g_.num_frames) return 1;
            const bool starts = g_.starts[walk_.slot()] != 0;
            mapFrame(mapping_, walk_.rgba, walk_.changed, starts);
            if (starts) break;
        }
        // After the last frame the input must end as it ended before.
        if (slot == g_.frames) {
            SlotStatus status;
            while ((status = walk_.next(failure_)) == SlotStatus::Ready)
                if (walk_.slot() > g_.num_frames || g_.starts[walk_.slot()] != 0) return 1;
            if (status != SlotStatus::End) return 1;
        }
        std::memcpy(canvas, mapping_.mapped.data(), mapping_.mapped.count);
        return 0;
    }
    int ready(std::uint32_t) noexcept override { return 0; }
    void finish() noexcept override {}

private:
    FittedWalk& walk_;
    const FrameGathering& g_;
    FrameMapping& mapping_;
    Failure& failure_;
};

}  // namespace

int runStreamedFit(const std::uint8_t* data, std::size_t size, const CanvasBlockEstimate& estimate,
                   const std::filesystem::path& output_path, ProgressSink& progress, JobHooks& hooks,
                   const JobOptions& options, JobResult& result) {
    if (options.lossy.enabled) return 2;
    LoadOptions load;
    load.limits = options.limits;
    load.keep = options.keep_chunks;
    load.frame_files = options.frames;
    const bool drop = options.drop_hidden_default_image;

    // Pass 1: what the file says of its frames.
    SlotWalk header(data, size, load, drop);
    if (header.open(result.failure) != 0) {
        loadFailed(result, result.failure, progress, hooks);
        return 0;
    }
    SlotStatus status;
    while ((status = header.next(result.failure)) == SlotStatus::Ready) {
    }
    if (status != SlotStatus::End) {
        loadFailed(result, result.failure, progress, hooks);
        return 0;
    }
    Animation& fitted = header.a;
    const std::uint32_t input_width = fitted.width, input_height = fitted.height;
    std::vector<FitChange> changes;
    CanvasPlan canvas;
    EncoderInput none{nullptr, 6};
    Failure failure;
    describeInput(result, fitted);
    const int fit = fitToTarget(fitted, none, *options.fit_target, options.fit_steps, changes, failure,
                                options.fit_bounds, &canvas);
    if (fit == 2) return 2;
    result.streamed = true;
    result.fit_bounds = options.fit_bounds;
    if (fit != 0) {
        result.failure = failure;
        encodeFailed(result, Blame::Internal, "internal error: fitting failed without a reason", progress);
        return 0;
    }
    result.fit = changes;
    // Beside what streaming holds: a frame and its fitted form.
    const std::uint32_t width = canvas.width != 0 ? canvas.width : input_width;
    const std::uint32_t height = canvas.width != 0 ? canvas.height : input_height;
    const std::uint64_t frame_bytes =
        4 * (std::uint64_t{input_width} * input_height + 2 * std::uint64_t{width} * height);
    // Streaming's canvases are those of the fitted size.
    const std::uint64_t in_area = std::uint64_t{input_width} * input_height, out_area = std::uint64_t{width} * height;
    const std::uint64_t streamed = streamedJobBytes(data, size, estimate, options);
    const std::uint64_t need =
        (in_area != 0 && out_area > in_area ? streamed / in_area * out_area : streamed) + frame_bytes;
    const std::uint64_t budget = memoryBudgetBytes(options.limits);
    if (need > budget) {
        Failure over;
        setLimitFailure(over, Limit::Memory,
                        "streaming the fitted frames holds %" PRIu64 " MiB, over the memory budget of %" PRIu64
                        " MiB (--memory)",
                        need >> 20, budget >> 20);
        result.failure = over;
        encodeFailed(result, Blame::OverLimits, result.failure.text, progress);
        return 0;
    }

    EncodeStats stats;
    EncodePlan plan = planEncoding(fitted, options, stats, result.failure);
    EncodeOptions& encode = plan.encode;
    const auto fail = [&]() {
        encodeFailed(result, Blame::OutOfMemory, "not enough memory for fitting the frames", progress);
        return 0;
    };
    // The fitted frames gathered: their merging and colours.
    FrameGathering g;
    {
        SlotWalk slots(data, size, load, drop);
        FittedWalk walk(slots, fitted, canvas);
        if (slots.open(result.failure) != 0) return fail();
        if (beginFrameGathering(g, width, height, 6, plan.first_slot, fitted.num_frames, fitted.palette,
                                fitted.palette_count, fitted.trns, fitted.trns_length, options.min_frames) != 0)
            return fail();
        while ((status = walk.next(result.failure)) == SlotStatus::Ready)
            gatherFrame(g, walk.slot(), walk.rgba, walk.changed, walk.delay);
        if (status != SlotStatus::End) return fail();
    }
    const ColourPlan colours =
        finishFrameGathering(g, encode.allowed_colour_types & keptChunkFamily(&fitted.kept, fitted.colour_type));

    // Then again, into the encoder.
    SlotWalk slots(data, size, load, drop);
    FittedWalk walk(slots, fitted, canvas);
    FrameMapping mapping;
    if (slots.open(result.failure) != 0 || beginFrameMapping(mapping, width, height, 6, colours) != 0) return fail();
    PreparedAnimation prepared;
    prepared.width = width;
    prepared.height = height;
    prepared.first_slot = plan.first_slot;
    prepared.num_frames = g.frames;
    prepared.num_plays = fitted.num_plays;
    prepared.delays = g.delays.data();
    prepared.changed = g.changes.data();
    prepared.reduction = colours.reduction;
    prepared.kept = &fitted.kept;
    encode.strong_cache = nullptr;
    if (options.memory_output != nullptr) options.memory_output->clear();
    FittedFeed feed(walk, g, mapping, result.failure);
    std::vector<std::uint8_t> bytes;
    int written = writeOptimizedFrames(prepared, feed, OutputSink{{}, &bytes}, progress, encode);
    if (written == 0) written = deliverOutput(bytes, options, output_path, result.failure);
    encoded(result, written, stats, progress);
    return 0;
}

}  // namespace kinetrim
