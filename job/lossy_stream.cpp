// Lossy output on the streaming path: the search of job/lossy.cpp over
// frames that are decoded again for each of its steps.
#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "core/animation.h"
#include "core/block.h"
#include "core/canvas_layout.h"
#include "core/limits.h"
#include "encoder/encoder.h"
#include "encoder/frame_stream.h"
#include "job/encode_plan.h"
#include "job/lossy.h"
#include "job/outcome.h"
#include "job/slot_walk.h"
#include "job/stream_path.h"
#include "reader/reader.h"
#include "transform/quality.h"
#include "transform/quantize.h"

namespace kinetrim {

namespace {

// The shown frames mapped to a palette as the walk reads them: the slot
// before, as read and as mapped, is kept for the mapping of the next.
class MappedWalk {
public:
    // Keeps references only, so it can be built before the walk is opened and before begin(); both
    // arguments must outlive it.
    MappedWalk(SlotWalk& walk, const CanvasLayout& canvas) : walk_(walk), canvas_(canvas) {}

    const std::uint8_t* mapped = nullptr;  // the slot walk_.slot, mapped
    // These pointers refer to buffers that next() uses again: read them before the next call,
    // which overwrites the slot before last and its mapping.
    const std::uint8_t* before = nullptr;  // the slot before as read (null for the first)
    const std::uint8_t* before_mapped = nullptr;

    int begin(const Palette& palette, bool dither, Failure& failure) noexcept {
        // Three full canvases are held for the whole walk: the slot before as read, and two mapped
        // ones that next() fills in turn. next() writes into them unchecked, so begin() must have
        // returned 0 first.
        if (allocateArray(previous_, canvas_.frame_size) != 0 || allocateArray(out_[0], canvas_.frame_size) != 0 ||
            allocateArray(out_[1], canvas_.frame_size) != 0) {
            setFailure(failure, Blame::OutOfMemory, "not enough memory for the lossy output");
            return 1;
        }
        return beginPaletteMapping(mapping_, palette, dither, failure);
    }

    std::uint32_t slot() const noexcept { return walk_.slot; }
    const std::uint8_t* frame() const noexcept { return mapped; }
    // encode() hands this class to GatheredFeed as the walk: the slot number and the changed area
    // come from the input, while frame() gives the mapped pixels.
    const SlotChange& change() const noexcept { return walk_.changed; }

    // Saves the slot read last, steps the input walk, then maps the new slot against the saved
    // one. A status other than Ready leaves the mapped pointers and the count as they were.
    SlotStatus next(Failure& failure) noexcept {
        // The slot read last becomes the slot before.
        if (count_ > 0) {
            // The saved copy lags one slot behind, so only the area the last slot changed has to
            // be copied. After the first slot the copy holds nothing yet, and the whole canvas is
            // taken.
            const SlotChange r = count_ == 1 ? SlotChange{0, 0, canvas_.width, canvas_.height} : last_changed_;
            // Clamping keeps the copy inside the canvas, and the r.x0 < x1 test in the loop keeps
            // the unsigned x1 - r.x0 from wrapping on an empty area.
            const std::uint32_t x1 = std::min(r.x1, canvas_.width), y1 = std::min(r.y1, canvas_.height);
            for (std::uint32_t y = r.y0; y < y1 && r.x0 < x1; ++y)
                std::memcpy(previous_.data() + canvas_.offset(r.x0, y), walk_.rgba + canvas_.offset(r.x0, y),
                            std::size_t{x1 - r.x0} * 4);
        }
        // Must come after the copy above, which reads the last slot's pixels from walk_.rgba
        // before the walk moves on.
        const SlotStatus status = walk_.next(failure);
        if (status != SlotStatus::Ready) return status;
        last_changed_ = walk_.changed;
        const bool later = count_ > 0;
        // The two mapped canvases alternate. With count_ 0 the output is out_[0] and there is no
        // slot before; with 1 it is out_[1] and out_[0] is the slot before; with 2 it is out_[0]
        // again, over the slot no longer needed.
        std::uint8_t* out = out_[count_ % 2].data();
        before = later ? previous_.data() : nullptr;
        before_mapped = later ? out_[(count_ + 1) % 2].data() : nullptr;
        if (mapFrameToPalette(mapping_, walk_.rgba, before, out, before_mapped, canvas_.width, canvas_.height,
                              canvas_.stride, failure) != 0)
            return SlotStatus::Failed;
        mapped = out;
        ++count_;
        return SlotStatus::Ready;
    }

private:
    SlotWalk& walk_;
    const CanvasLayout& canvas_;
    PaletteMapping mapping_;
    ByteBlock previous_, out_[2];
    SlotChange last_changed_;
    // Slots mapped so far. Its parity picks the output canvas, and 0 and 1 mark the cases without
    // a slot before and without a saved copy.
    std::uint64_t count_ = 0;
};

// Holds no frames between steps: each step opens its own walk over the same input bytes, with the
// same load options, so slots come in the same order each time. Everything passed by reference
// must outlive the search, and failures go to the caller's failure_.
class StreamedFrames final : public LossyFrames {
public:
    StreamedFrames(const std::uint8_t* data, std::size_t size, const Animation& a, const EncodePlan& plan,
                   const LoadOptions& load, const JobOptions& options, ColourHistogram& histogram, Failure& failure)
        : data_(data),
          size_(size),
          a_(a),
          plan_(plan),
          load_(load),
          options_(options),
          histogram_(histogram),
          failure_(failure) {}

    // Must succeed before the steps are called, since they take their stride and canvas size from
    // canvas_.
    int begin() noexcept {
        if (makeCanvasLayout(a_.width, a_.height, 4, 1, canvas_) != 0) return outOfMemory();
        return 0;
    }

    // Slots run from first_slot to num_frames inclusive: 1 and 0 are two frames, while 1 and 1, or
    // 0 and 0, are a single one.
    bool animated() const noexcept override { return a_.num_frames > a_.first_slot; }

    int lossless(std::vector<std::uint8_t>& bytes, EncodeStats& stats, ProgressSink& progress) override {
        JobOptions plain = options_;
        // With the lossy options reset and the output sent to memory, this run yields plain bytes
        // for the search to compare. It fills its own JobResult, so the job's result takes nothing
        // from it but the failure.
        plain.lossy = LossyOptions{};
        plain.memory_output = &bytes;
        JobResult done;
        runStreamedLossless(data_, size_, progress, plain, done);
        if (done.outcome != JobOutcome::Done) {
            failure_ = done.failure;
            return 1;
        }
        stats.output_bytes = done.output_bytes;
        stats.frames_written = done.output_frames;
        stats.colour_type = done.output_colour_type;
        stats.bit_depth = done.output_bit_depth;
        stats.default_bytes = done.default_bytes;
        return 0;
    }

    // Pass 1 counted the colours; with weights they are counted again.
    int histogram(ColourHistogram& histogram, const std::uint32_t* frame_weights) override {
        if (frame_weights == nullptr) {
            // Moves the count of pass 1 out, so it can be asked for without weights only once.
            histogram = std::move(histogram_);
            return 0;
        }
        SlotWalk slots(data_, size_, load_, options_.drop_hidden_default_image);
        if (slots.open(failure_) != 0) return 1;
        HistogramGathering counting;
        if (beginHistogram(counting, a_.width, a_.height, failure_) != 0) return 1;
        SlotStatus status;
        for (std::uint32_t i = 0; (status = slots.next(failure_)) == SlotStatus::Ready; ++i)
            if (i >= shownFrames() ||
                gatherShownFrame(counting, slots.rgba, canvas_.stride, a_.num_frames > 0 ? &slots.delay : nullptr,
                                 slots.changed, failure_, frame_weights[i]) != 0)
                return changed();
        if (status != SlotStatus::End) return changed();
        return finishHistogram(counting, histogram, failure_);
    }

    int measure(int, const Palette& palette, bool dither, QualityReport& quality, std::vector<double>* frame_quality,
                ProgressSink&) override {
        SlotWalk slots(data_, size_, load_, options_.drop_hidden_default_image);
        MappedWalk walk(slots, canvas_);
        // The walk is opened first; the mapping canvases are allocated only if that succeeds.
        if (slots.open(failure_) != 0 || walk.begin(palette, dither, failure_) != 0) return 1;
        QualityTally tally;
        // Lives across the loop, as measureNextFrame is handed the same object for each frame
        // along with the slot before.
        QualityReuse reuse;
        FrameQuality frame;
        SlotStatus status;
        if (frame_quality != nullptr) frame_quality->clear();
        while ((status = walk.next(failure_)) == SlotStatus::Ready) {
            if (measureNextFrame(slots.rgba, walk.mapped, walk.before, walk.before_mapped, canvas_.width,
                                 canvas_.height, canvas_.stride, reuse, frame, failure_) != 0)
                return 1;
            tally.add(frame, slots.slot);
            if (frame_quality != nullptr) frame_quality->push_back(frame.quality);
        }
        if (status != SlotStatus::End) return changed();
        // Set only after the walk reached its end, so a failed measure leaves the caller's report
        // alone; frame_quality may by then be partly filled.
        quality = tally.report;
        return 0;
    }

    int encode(int, const Palette& palette, bool dither, bool max_compression, std::vector<std::uint8_t>& bytes,
               EncodeStats& stats, ProgressSink& progress) override {
        // The mapped frames gathered: their merging and colours.
        FrameGathering g;
        {
            SlotWalk slots(data_, size_, load_, options_.drop_hidden_default_image);
            MappedWalk walk(slots, canvas_);
            if (slots.open(failure_) != 0 || walk.begin(palette, dither, failure_) != 0) return 1;
            if (beginFrameGathering(g, a_.width, a_.height, 6, plan_.first_slot, a_.num_frames, a_.palette,
                                    a_.palette_count, a_.trns, a_.trns_length, options_.min_frames) != 0)
                return outOfMemory();
            SlotStatus status;
            while ((status = walk.next(failure_)) == SlotStatus::Ready)
                gatherFrame(g, slots.slot, walk.mapped, slots.changed, slots.delay);
            if (status != SlotStatus::End) return changed();
        }
        // A copy, so that the settings changed below for this trial do not reach the plan that
        // later trials start from.
        EncodeOptions encode = plan_.encode;
        // The colour types the plan allows are narrowed by a mask taken from the kept chunks and
        // the input's colour type.
        const ColourPlan colours =
            finishFrameGathering(g, encode.allowed_colour_types & keptChunkFamily(&a_.kept, a_.colour_type), true);

        // Then again, into the encoder.
        SlotWalk slots(data_, size_, load_, options_.drop_hidden_default_image);
        MappedWalk walk(slots, canvas_);
        // The feed is given g and mapping as well as the walk, so all three have to live until
        // writeOptimizedFrames returns.
        FrameMapping mapping;
        if (slots.open(failure_) != 0 || walk.begin(palette, dither, failure_) != 0) return 1;
        if (beginFrameMapping(mapping, a_.width, a_.height, 6, colours) != 0) return outOfMemory();
        const PreparedAnimation prepared =
            gatheredAnimation(g, colours.reduction, a_, a_.width, a_.height, plan_.first_slot);
        encode.max_compression = max_compression;
        encode.palette_keeps_key = true;
        // Replaces the stats the plan was made with, so each trial reports into the object its
        // caller passed.
        encode.stats = &stats;
        encode.failure = &failure_;
        encode.strong_cache = nullptr;
        GatheredFeed<MappedWalk> feed(walk, g, mapping, failure_);
        bytes.clear();
        return writeOptimizedFrames(prepared, feed, OutputSink{{}, &bytes}, progress, encode);
    }

    // Nothing to free here: the walks and canvases are locals of each step and end with it.
    void release() noexcept override {}

private:
    // Both ends count: num_frames 5 with first_slot 1 gives 5, and a still image with 0 and 0
    // gives 1.
    std::uint32_t shownFrames() const noexcept { return a_.num_frames + 1 - plan_.first_slot; }
    int outOfMemory() {
        setFailure(failure_, Blame::OutOfMemory, "not enough memory for the lossy output");
        return 1;
    }
    int changed() {
        setFailure(failure_, Blame::BadFile, "the input changed while it was read");
        return 1;
    }

    const std::uint8_t* data_;
    std::size_t size_;
    const Animation& a_;
    const EncodePlan& plan_;
    const LoadOptions& load_;
    const JobOptions& options_;
    ColourHistogram& histogram_;
    Failure& failure_;
    CanvasLayout canvas_;
};

}  // namespace

std::uint64_t streamedLossyBytes(std::uint64_t pixels, std::uint32_t frames) noexcept {
    // Bytes per pixel: 8 for the decoder's slots, 4 and 8 for each pixel's colour and moment, and
    // 24 for the table, 44 in all.
    const std::uint64_t pass1 = 2 * 4 + 4 + 8 + 2 * (4 + 8);
    // Four bytes for each of six canvases and the encoder's own. With 5 encoder canvases this is
    // 44, equal to pass 1; with 6 it is 48 and decides the result.
    const std::uint64_t later = 4 * (2 + 3 + 1 + fedRunCanvases(frames));
    std::uint64_t bytes = 0;
    // The passes run one after the other, so the larger need counts, not the sum.
    if (checkedMul(pixels, std::max(pass1, later), bytes) != 0) return UINT64_MAX;
    return bytes;
}

void runStreamedLossy(const std::uint8_t* data, std::size_t size, const std::filesystem::path& output_path,
                      ProgressSink& progress, JobHooks& hooks, const JobOptions& options, JobResult& result) {
    // Set before anything can fail, so the early returns report the path too.
    result.streamed = true;
    LoadOptions load;
    load.limits = options.limits;
    load.keep = options.keep_chunks;
    load.frame_files = options.frames;

    // Pass 1: the colours shown, for the time and area they are shown.
    SlotWalk slots(data, size, load, options.drop_hidden_default_image);
    if (slots.open(result.failure) != 0) {
        loadFailed(result, result.failure, progress, hooks);
        return;
    }
    HistogramGathering counting;
    SlotStatus status = SlotStatus::Failed;
    bool counted = true;
    while (counted && (status = slots.next(result.failure)) == SlotStatus::Ready) {
        if (counting.frames == 0)
            counted = beginHistogram(counting, slots.a.width, slots.a.height, result.failure) == 0;
        counted = counted &&
                  gatherShownFrame(counting, slots.rgba, std::size_t{slots.a.width} * 4,
                                   slots.a.num_frames > 0 ? &slots.delay : nullptr, slots.changed, result.failure) == 0;
    }
    // Two ways lead here: a count that failed leaves the status at Ready with counted false, and a
    // slot that could not be read leaves counted true and is reported as a load failure.
    if (status != SlotStatus::End) {
        if (!counted)
            return encodeFailed(result, Blame::OutOfMemory, "not enough memory for the lossy output", progress);
        loadFailed(result, result.failure, progress, hooks);
        return;
    }
    const Animation& a = slots.a;
    describeInput(result, a);
    ColourHistogram histogram;
    if (finishHistogram(counting, histogram, result.failure) != 0)
        return encodeFailed(result, Blame::OutOfMemory, "not enough memory for the lossy output", progress);
    EncodeStats stats;
    EncodePlan plan = planEncoding(a, options, stats, result.failure);
    // The steps write their failures straight into result.failure, and the histogram is handed
    // over for the first unweighted request.
    StreamedFrames frames(data, size, a, plan, load, options, histogram, result.failure);
    if (frames.begin() != 0)
        return encodeFailed(result, Blame::OutOfMemory, "not enough memory for the lossy output", progress);
    runLossySearch(frames, options, output_path, progress, result);
}

}  // namespace kinetrim
