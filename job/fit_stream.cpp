// Fitting on the streaming path: the steps that need only what the file
// says of its frames (plays, timing) change that; the frames step decides
// from the frames decoded again, a pass for each of its merge passes, and
// picks them as they come; pad and resize are made to each frame as it
// comes, by the steps of the block path on a block of one frame. A still
// image to animate, and lossy colours, are left to the block path.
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

// The frames step's comparisons on frames decoded again: a pass each,
// holding the frame kept last.
class StreamedMerger final : public FrameMerger {
public:
    StreamedMerger(const std::uint8_t* data, std::size_t size, const LoadOptions& load, bool drop)
        : data_(data), size_(size), load_(load), drop_(drop) {}

    int mergePass(MergeScan& scan, const std::vector<std::uint32_t>& keep,
                  const std::vector<FrameDelay>& delays) override {
        SlotWalk slots(data_, size_, load_, drop_);
        Failure failure;
        if (slots.open(failure) != 0) return 1;
        ByteBlock last;
        std::size_t i = 0;
        while (i < keep.size() && slots.next(failure) == SlotStatus::Ready) {
            if (slots.slot != keep[i]) continue;
            const std::size_t pixels = std::size_t{slots.a.width} * slots.a.height;
            if (last.count != pixels * 4 && allocateArray(last, pixels * 4) != 0) return 1;
            const std::uint8_t change = i > 0 && mergeMay(scan) ? largestChange(last.data(), slots.rgba, pixels) : 255;
            if (scanFrame(scan, keep[i], delays[i], change)) std::memcpy(last.data(), slots.rgba, pixels * 4);
            ++i;
        }
        return i == keep.size() ? 0 : 1;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    const LoadOptions& load_;
    bool drop_;
};

// The frames as fitted, from a walk over the input's: with a frames plan,
// frame j shows slot frames.source[j - 1] (the slots between are passed
// over, a slot shown twice comes again without a change).
class FittedWalk {
public:
    FittedWalk(SlotWalk& slots, const Animation& fitted, const CanvasPlan& plan, const FramesPlan& frames)
        : slots_(slots), fitted_(fitted), plan_(plan), frames_(frames) {}

    const std::uint8_t* rgba = nullptr;
    SlotChange changed;
    FrameDelay delay;

    SlotStatus next(Failure& failure) noexcept {
        const std::vector<std::uint32_t>& source = frames_.source;
        if (source.empty()) {
            const SlotStatus status = slots_.next(failure);
            if (status != SlotStatus::Ready) return status;
            slot_ = slots_.slot;
            changed = slots_.changed;
            return fitted(failure);
        }
        if (next_ >= source.size()) {
            // Past the last frame shown: the input must end.
            SlotStatus status;
            while ((status = slots_.next(failure)) == SlotStatus::Ready) {
            }
            return status;
        }
        const std::uint32_t wanted = source[next_];
        if (begun_ && slots_.slot == wanted) {
            // A frame shown twice, each half as long.
            slot_ = static_cast<std::uint32_t>(++next_);
            changed = {};
            delay = fitted_.delays[slot_];
            return SlotStatus::Ready;
        }
        changed = {};
        for (;;) {
            const SlotStatus status = slots_.next(failure);
            if (status != SlotStatus::Ready) return status == SlotStatus::End ? SlotStatus::Failed : status;
            if (!begun_ && slots_.slot == 0) {
                // A hidden default image written: as it is.
                begun_ = true;
                slot_ = 0;
                changed = slots_.changed;
                return fitted(failure);
            }
            begun_ = true;
            unite(changed, slots_.changed);
            if (slots_.slot == wanted) break;
            if (slots_.slot > wanted) return SlotStatus::Failed;
        }
        slot_ = static_cast<std::uint32_t>(++next_);
        return fitted(failure);
    }

    std::uint32_t slot() const noexcept { return slot_; }
    const std::uint8_t* frame() const noexcept { return rgba; }
    const SlotChange& change() const noexcept { return changed; }

private:
    // The slot read last, fitted as slot_ of the output.
    SlotStatus fitted(Failure& failure) noexcept {
        delay = slot_ < fitted_.delays.count ? fitted_.delays[slot_] : FrameDelay{};
        if (plan_.width == 0) {
            rgba = slots_.rgba;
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

    static SlotStatus outOfMemory(Failure& failure) noexcept {
        setFailure(failure, Blame::OutOfMemory, "not enough memory for fitting the frames");
        return SlotStatus::Failed;
    }

    SlotWalk& slots_;
    const Animation& fitted_;
    const CanvasPlan& plan_;
    const FramesPlan& frames_;
    Animation one_;
    bool begun_ = false;
    std::size_t next_ = 0;  // the next frame of the plan
    std::uint32_t slot_ = 0;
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
    FramesPlan frames;
    StreamedMerger merger(data, size, load, drop);
    const FitLater later{&canvas, &merger, &frames};
    EncoderInput none{nullptr, 6};
    Failure failure;
    describeInput(result, fitted);
    const int fit =
        fitToTarget(fitted, none, *options.fit_target, options.fit_steps, changes, failure, options.fit_bounds, &later);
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
        FittedWalk walk(slots, fitted, canvas, frames);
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
    FittedWalk walk(slots, fitted, canvas, frames);
    FrameMapping mapping;
    if (slots.open(result.failure) != 0 || beginFrameMapping(mapping, width, height, 6, colours) != 0) return fail();
    const PreparedAnimation prepared = gatheredAnimation(g, colours.reduction, fitted, width, height, plan.first_slot);
    encode.strong_cache = nullptr;
    if (options.memory_output != nullptr) options.memory_output->clear();
    GatheredFeed<FittedWalk> feed(walk, g, mapping, result.failure);
    std::vector<std::uint8_t> bytes;
    int written = writeOptimizedFrames(prepared, feed, OutputSink{{}, &bytes}, progress, encode);
    if (written == 0) written = deliverOutput(bytes, options, output_path, result.failure);
    encoded(result, written, stats, progress);
    return 0;
}

}  // namespace kinetrim
