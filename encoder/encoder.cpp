#include "encoder/encoder.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "core/canvas_layout.h"
#include "core/chunk_stream.h"
#include "core/output_file.h"
#include "core/png.h"
#include "encoder/apng_writer.h"
#include "encoder/candidate_work.h"
#include "encoder/change_rect.h"
#include "encoder/colour_reduction.h"
#include "encoder/frame_prep.h"
#include "encoder/frame_queue.h"
#include "encoder/max_compress.h"
#include "encoder/thread_pool.h"
#include "encoder/twin_compress.h"

namespace kinetrim {

namespace {

// A frame offers at most twelve streams and a few recompressions at once;
// more threads than that would only wait.
constexpr unsigned kMaxThreads = 16;
// Room for the tasks of every step ahead (at most fifteen each); a full
// queue runs a task on its caller.
constexpr std::size_t kQueueCapacity = 2048;
// Steps built ahead of the current one, on cores that the current step
// leaves idle. Work ahead is taken nearest step first, so it never crowds
// out the current step; far ahead it lets a frame that changes the whole
// canvas start its long streams early instead of holding up the run when
// its turn comes. 64 steps cost a few hundred MiB at most, within the
// memory budget (startCandidateWork). Fed frames keep to at most 10 (three
// for every four workers): each step ahead holds one more fed canvas, and
// the streaming path is there to hold few.
unsigned stepsAhead(unsigned workers, bool fed) noexcept {
    return fed ? std::clamp(workers * 3 / 4, 1u, 10u) : std::clamp(workers * 4, 1u, 64u);
}

// In maximum compression the strong encoder decides between the frame's
// candidates whose default streams end within a sixteenth of the smallest,
// the three smallest of them at most: further off, the strong pass rarely
// turns the order round.
constexpr std::size_t kRankSlackDivisor = 16;
constexpr int kRanked = 3;
// Fed slots asked for before they are needed, for the feed to write meanwhile.
constexpr std::uint64_t kFedAhead = 2;

// Sizes of the reduced layout, in 64 bits before they become memory sizes.
struct Geometry {
    CanvasLayout frame;          // one canvas
    std::uint64_t raw_size = 0;  // (stride + 1) * height: a whole canvas as filtered rows
    std::size_t stream_capacity = 0;
};

// Returns 1 when a size cannot be held in memory.
int computeGeometry(std::uint32_t width, std::uint32_t height, std::uint32_t bytes_per_pixel, Geometry& g) noexcept {
    CanvasLayout frame;
    std::uint64_t raw;
    if (makeCanvasLayout(width, height, bytes_per_pixel, 1, frame) != 0) return 1;
    if (checkedMul(std::uint64_t{frame.stride} + 1, height, raw) != 0) return 1;
    if (raw > UINT64_MAX / 2) return 1;
    // No compression of any rectangle of the canvas can run out of room.
    const std::uint64_t capacity = streamCapacity(raw);
    if (capacity > SIZE_MAX) return 1;
    g.frame = frame;
    g.raw_size = raw;
    g.stream_capacity = static_cast<std::size_t>(capacity);
    return 0;
}

// Everything one run works with, created once and released at its end.
struct EncoderRun {
    // Slot k begins at slots.slot(canvases, k): in the block as given, whose
    // frames are reduced in place and keep its slot distance, or, with a
    // feed, in a ring of the reduced layout.
    std::uint8_t* canvases = nullptr;
    CanvasLayout slots;
    Geometry g;
    TransparentKey key;
    std::uint8_t palette_alpha[256] = {};
    const std::uint8_t* changed_alpha = nullptr;  // palette output: the alpha of every index

    // Where slot k may differ from slot k-1 (see CandidateLayout); null when
    // not known.
    const PixelRect* changed = nullptr;

    CandidateWork work;  // the candidate slots, and the comparisons and compressions of each frame
    FrameQueue frames;   // the chosen images on their way to the file

    // Fed frames: the ring's block, the feed, and the next slot asked for.
    ByteBlock ring_block;
    FrameFeed* feed = nullptr;
    std::uint64_t next_fill = 0;
    bool feed_failed = false;

    // Declared after everything its workers work on, so that they have
    // finished before any of it is released.
    ThreadPool pool;

    // Declared last: the feed stops writing into the ring first.
    struct FeedFinish {
        FrameFeed* feed = nullptr;
        ~FeedFinish() {
            if (feed != nullptr) feed->finish();
        }
    } feed_finish;

    std::uint8_t* slot(std::uint64_t k) const noexcept { return slots.slot(canvases, k); }
};

// The candidates for frame j+1 while frame j is pending, against the three
// output buffers that frame j's dispose_op can leave: slot j as composed
// (NONE), slot j with frame j's rectangle cleared to the key (BACKGROUND),
// and slot j-1 as kept, the buffer before frame j was drawn (PREVIOUS).
// Frame j's rectangle must be known (for the BACKGROUND base), and slot j-1
// must be as kept: frame j-1's dispose_op applied.
void queueCandidates(EncoderRun& run, std::uint64_t j, const PixelRect& pending_rect) noexcept {
    queueStepCandidates(run.work, j, pending_rect, j >= 2 ? run.slot(j - 1) : nullptr);
}

// With a feed, slots first .. through (at most the last) are filled in order
// before anything reads them, and the kFedAhead slots after them are asked
// for. A slot takes the place of one read by no step that is still in work:
// the ring holds the steps ahead, the slots before and those asked ahead.
int fillSlots(EncoderRun& run, std::uint64_t first, std::uint64_t through, std::uint64_t last) noexcept {
    if (run.feed == nullptr) return 0;
    through = std::min(through, last);
    const std::uint64_t asked = std::min(through + kFedAhead, last);
    for (std::uint64_t k = std::max(first, run.next_fill); k <= asked && !run.feed_failed; ++k) {
        if (run.feed->fill(static_cast<std::uint32_t>(k), run.slot(k)) != 0) run.feed_failed = true;
        run.next_fill = k + 1;
    }
    if (!run.feed_failed && through >= first && run.feed->ready(static_cast<std::uint32_t>(through)) != 0)
        run.feed_failed = true;
    return run.feed_failed ? 1 : 0;
}

// Turns slot j into the output buffer as frame j+1 finds it. Only after
// releaseStep, which keeps the disposal rule (see encoder/candidate_work.h).
void disposeFrame(EncoderRun& run, std::uint64_t j, const PixelRect& r, DisposeOp dispose_op) noexcept {
    const Geometry& g = run.g;
    if (dispose_op == DisposeOp::Background) {
        clearToKey(run.slot(j), g.frame.width, r, g.frame.bytes_per_pixel, run.key.value);
    } else if (dispose_op == DisposeOp::Previous) {
        const std::size_t offset = g.frame.offset(r.x0, r.y0);
        const std::size_t row_bytes = static_cast<std::size_t>(r.width()) * g.frame.bytes_per_pixel;
        for (std::uint32_t y = 0; y < r.height(); ++y)
            std::memcpy(run.slot(j) + offset + y * g.frame.stride, run.slot(j - 1) + offset + y * g.frame.stride,
                        row_bytes);
    }
}

// Records why the run failed, when the caller asked, and returns 1.
int failWith(const EncodeOptions& options, Blame blame, const char* text) noexcept {
    if (options.failure != nullptr) setFailure(*options.failure, blame, "%s", text);
    return 1;
}
int noMemory(const EncodeOptions& options) noexcept {
    return failWith(options, Blame::OutOfMemory, "not enough memory to encode the frames");
}

// Prepares the frames, reduces the colour type and sets up the run's work:
// the candidates of each step and the queue of chosen images.
int startWork(EncoderRun& run, std::uint32_t width, std::uint32_t height, std::uint32_t n_frames,
              const ColourReduction& reduction, const EncodeOptions& options);

int startRun(EncoderRun& run, EncodeInput& in, ProgressSink& progress, const EncodeOptions& options,
             std::uint32_t& n_frames, ColourReduction& reduction) {
    std::uint8_t* const canvases = in.canvases;
    const std::uint32_t width = in.width, height = in.height;
    CanvasLayout& input = run.slots;
    if (makeCanvasLayout(width, height, nativeBytesPerPixel(in.colour_type), std::uint64_t{in.num_frames} + 1, input) !=
        0)
        return noMemory(options);
    // The per-pixel passes over all frames use the workers too.
    if (run.pool.start(std::min(options.threads, kMaxThreads), kQueueCapacity) != 0) return noMemory(options);
    if (in.changed != nullptr) {
        const PixelRect whole{0, 0, width, height};
        for (std::uint64_t k = 0; k <= in.num_frames; ++k) {
            PixelRect& r = in.changed[k];
            if (k <= 1 || r.x1 > width || r.y1 > height) r = whole;
        }
        run.changed = in.changed;
    }
    n_frames = prepareFrames(canvases, in.delays, width, height, in.first_slot, in.num_frames, in.colour_type, progress,
                             &run.pool, options.min_frames, in.changed);
    const PaletteView& p = in.palette;
    reduction = reduceColourType(canvases, input, in.first_slot, n_frames, in.colour_type, p.palette, p.palette_count,
                                 p.trns, p.trns_length, &run.pool,
                                 options.allowed_colour_types & keptChunkFamily(in.kept, in.input_colour_type),
                                 options.palette_keeps_key);
    run.canvases = canvases;
    return startWork(run, width, height, n_frames, reduction, options);
}

// The run's work after the frames' preparation and reduction, over a block
// of all slots or, with a feed, a ring of the slots its steps read.
int startWork(EncoderRun& run, std::uint32_t width, std::uint32_t height, std::uint32_t n_frames,
              const ColourReduction& reduction, const EncodeOptions& options) {
    run.key = reduction.key;
    if (computeGeometry(width, height, reduction.bytes_per_pixel, run.g) != 0) return noMemory(options);
    const Geometry& g = run.g;
    // A palette entry that is not opaque would be blended under OVER, so a
    // changed pixel of that index rules the OVER candidate out.
    for (std::uint32_t i = 0; i < 256; ++i) run.palette_alpha[i] = i < reduction.trns_length ? reduction.trns[i] : 255;
    if (reduction.colour_type == 3) run.changed_alpha = run.palette_alpha;

    const std::uint64_t N = n_frames;
    FrameQueueSetup setup;
    setup.stream_capacity = g.stream_capacity;
    setup.raw_size = g.raw_size;
    setup.stride = g.frame.stride;
    setup.bytes_per_pixel = g.frame.bytes_per_pixel;
    setup.max_compression = options.max_compression && maxCompressionAvailable();
    setup.strong_cache = options.strong_cache;
    if (setup.max_compression) setup.bit_depth = strongBitDepth(reduction.colour_type, reduction.palette_count);
    setup.colour_type = reduction.colour_type;
    // With workers, the frames after the whole images are chosen while those
    // are compressed, and wait to be written after them.
    setup.hold_back = N >= 2 && run.pool.workerCount() > 0;
    setup.images = N + 1;
    if (startFrameQueue(run.frames, run.work, run.pool, setup) != 0) return noMemory(options);
    // Packed rows are fewer bytes: their zlib headers declare the window of
    // a whole canvas of them.
    if (run.frames.max_compression && run.frames.max.bit_depth < 8)
        run.frames.raw_size = packedRawSize(width, height, run.frames.max.bit_depth);

    CandidateLayout layout;
    layout.frame = g.frame;
    layout.stream_capacity = g.stream_capacity;
    layout.canvases = run.canvases;
    layout.slots = run.slots;
    layout.last_step = N > 0 ? N - 1 : 0;
    layout.key_present = run.key.present;
    layout.key_value = run.key.value;
    layout.palette_alpha = run.changed_alpha;
    layout.changed = run.changed;
    if (run.frames.max_compression) layout.slack_divisor = kRankSlackDivisor;
    if (startCandidateWork(run.work, run.pool, layout, stepsAhead(run.pool.workerCount(), run.feed != nullptr),
                           options.memory_budget) != 0)
        return noMemory(options);
    if (run.feed != nullptr) {
        // Slots 0 and 1 keep their places; the later slots take turns in a
        // ring that holds the slots of the steps in work, the two before the
        // current one (its PREVIOUS base and the slot disposed) and those
        // asked for ahead.
        std::uint64_t ring = run.work.ring_size + 2 + kFedAhead;
        // A short animation or a still image needs no more places than it
        // has slots: each then has its own.
        const bool own_places = N + 1 <= ring + 2;
        if (makeCanvasLayout(width, height, g.frame.bytes_per_pixel, own_places ? N + 1 : ring + 2, run.slots) != 0 ||
            allocateArray(run.ring_block, run.slots.block_size) != 0)
            return noMemory(options);
        if (own_places) ring = 0;
        run.slots.ring = ring;
        run.slots.fixed = own_places ? 0 : 2;
        run.canvases = run.ring_block.data();
        run.work.layout.canvases = run.canvases;
        run.work.layout.slots = run.slots;
    }
    return 0;
}

// The default image (without fcTL: the hidden image of an animation, or the
// only image) and frame 1 (always the whole canvas, drawn with SOURCE) are
// compressed whole; each takes its unfiltered stream unless the filtered one
// is strictly smaller. Frame 2's first candidates do not depend on them
// (frame 1's rectangle is the whole canvas), so they are compressed at the
// same time. Frame 1 is left pending.
int startImages(EncoderRun& run, ChunkWriter& writer, std::uint64_t N, std::uint32_t first_slot, ProgressSink& progress,
                const ProgressPlan& plan) {
    const PixelRect whole{0, 0, run.g.frame.width, run.g.frame.height};
    if (fillSlots(run, first_slot, 1, N) != 0) return 1;
    queueWholeImages(run.work, first_slot == 0 ? run.slot(0) : nullptr, N > 0 ? run.slot(1) : nullptr);
    if (N >= 2) {
        if (fillSlots(run, 2, 1 + run.work.ring_size, N) != 0) return 1;
        queueCandidates(run, 1, whole);
    }
    if (first_slot == 0) {
        chooseWholeImage(run.frames, writer, 0, run.slot(0), whole);
        completePending(run.frames, writer, false, FrameDelay{}, DisposeOp::None, false);
    }
    reportStep(progress, plan, plan.defaultImage());
    if (N == 0) return 0;
    chooseWholeImage(run.frames, writer, 1, run.slot(1), whole);
    reportStep(progress, plan, plan.firstFrame());
    return 0;
}

// The candidate of the current step whose strong size is smallest, among
// those close to the smallest by the default compressor; ties, and a
// failure to measure, go to the order of closeCandidates.
CandidateId strongestCandidate(EncoderRun& run) noexcept {
    CandidateId close[kRanked];
    const int n = closeCandidates(run.work, close, kRanked);
    if (n < 2) return close[0];
    const std::uint8_t* sources[kRanked];
    PixelRect rects[kRanked];
    bool filtered[kRanked];
    std::size_t sizes[kRanked];
    for (int i = 0; i < n; ++i) {
        sources[i] = candidateSource(run.work, close[i]);
        rects[i] = stepSlot(run.work, close[i].slot()).rect;
        filtered[i] = close[i].variant() == 1;
    }
    strongSizes(run.frames.max, static_cast<std::size_t>(n), sources, run.g.frame.stride, rects, filtered, sizes);
    int best = 0;
    for (int i = 0; i < n; ++i) {
        if (sizes[i] == 0) return close[0];
        if (sizes[i] < sizes[best]) best = i;
    }
    return close[best];
}

// Step j: frame j+1 is chosen, which settles frame j's dispose_op; frame j
// is completed and disposed, and frame j+1 becomes pending. `frame_rect` is
// frame j's rectangle, then frame j+1's.
int step(EncoderRun& run, ChunkWriter& writer, std::uint64_t j, std::uint64_t N, const FrameDelay* delays,
         std::uint32_t first_slot, PixelRect& frame_rect) noexcept {
    if (j >= 2) {
        if (fillSlots(run, j + 1, j + run.work.ring_size, N) != 0) return 1;
        queueCandidates(run, j, frame_rect);
    }
    waitForCandidates(run.work);
    if (run.work.failed) return 1;
    const CandidateId best = run.frames.max_compression ? strongestCandidate(run) : chooseCandidate(run.work);
    const DisposeOp dispose_op = best.dispose();

    completePending(run.frames, writer, true, delays[j], dispose_op, j != first_slot);
    writeReady(run.frames, writer);
    releaseStep(run.work, best);
    disposeFrame(run, j, frame_rect, dispose_op);

    frame_rect = stepSlot(run.work, best.slot()).rect;
    chooseImage(run.frames, writer, candidateStream(run.work, best), candidateSource(run.work, best), frame_rect,
                best.blend());
    return 0;
}

// Writes the file of a run that is set up.
int writeRun(EncoderRun& run, std::uint32_t width, std::uint32_t height, std::uint32_t first_slot,
             std::uint32_t n_frames, std::uint32_t num_plays, const FrameDelay* delays,
             const ColourReduction& reduction, const KeptChunks* kept, const OutputSink& sink, ProgressSink& progress,
             const EncodeOptions& options) {
    const std::uint64_t N = n_frames;
    const ProgressPlan plan = progressPlan(n_frames);

    ChunkWriter writer;
    OutputFile file;
    std::size_t memory_start = 0;
    if (sink.memory != nullptr) {
        writer.memory = sink.memory;
        memory_start = sink.memory->size();
    } else {
        if (openOutputFile(file, sink.path, false, options.failure) != 0) return 1;
        writer.file = file.file;
    }
    auto fail = [&]() {
        if (run.feed_failed) {
            failWith(options, Blame::BadFile, "the input changed while it was read");
        } else if (run.work.failed || run.frames.max.failed) {
            failWith(options, Blame::Internal, "internal error: a frame could not be compressed");
        } else if (writer.failed && sink.memory != nullptr) {
            noMemory(options);
        } else if (writer.failed && options.failure != nullptr) {
            setSystemFailure(*options.failure, Blame::CannotWrite, "cannot write the output",
                             writer.error != 0 ? writer.error : EIO);
        }
        if (sink.memory != nullptr) sink.memory->resize(memory_start);
        abandonOutputFile(file);
        return 1;
    };

    // Rows are packed below 8 bits only by the strong pass, which every
    // image then goes through.
    const std::uint8_t bit_depth = run.frames.max_compression ? run.frames.max.bit_depth : 8;
    // A hidden default image with a frame, or two frames, make an animation.
    writeApngHeader(writer, width, height, bit_depth, reduction, kept, n_frames > first_slot, n_frames, num_plays);
    if (startImages(run, writer, N, first_slot, progress, plan) != 0) return fail();
    PixelRect frame_rect{0, 0, width, height};
    Failure late;
    for (std::uint64_t j = 1; j < N; ++j) {
        if (options.deadline != nullptr && checkDeadline(*options.deadline, options.failure ? *options.failure : late))
            return fail();
        if (step(run, writer, j, N, delays, first_slot, frame_rect) != 0) return fail();
        reportStep(progress, plan, plan.step(j));
    }
    // The last frame keeps dispose_op NONE; a single frame that is also the
    // default image is a still PNG.
    if (N > 0) completePending(run.frames, writer, N > first_slot, delays[N], DisposeOp::None, N != first_slot);
    finishFrameQueue(run.frames, writer);
    if (run.work.failed || run.frames.max.failed) return fail();

    writeChunk(writer, "IEND", nullptr, 0);
    if (writer.failed) return fail();
    if (sink.memory == nullptr && commitOutputFile(file, true, options.failure) != 0) return 1;
    reportStep(progress, plan, plan.done());

    if (options.stats != nullptr) {
        options.stats->output_bytes = writer.bytes_written;
        options.stats->frames_written = run.frames.frames_written;
        options.stats->colour_type = reduction.colour_type;
        options.stats->bit_depth = bit_depth;
        options.stats->default_bytes = writer.bytes_written + run.frames.max_saving;
    }
    return 0;
}

int encode(EncodeInput& in, const OutputSink& sink, ProgressSink& progress, const EncodeOptions& options) {
    // Nothing is written that could not be a valid PNG: no empty canvas, no
    // run without an image, no unknown colour type.
    if (in.canvases == nullptr || in.delays == nullptr || in.width == 0 || in.height == 0 || in.first_slot > 1 ||
        in.first_slot > in.num_frames || !validColourType(in.colour_type))
        return failWith(options, Blame::Internal, "internal error: the encoder was given no valid canvases");
    EncoderRun run;
    std::uint32_t n_frames = 0;
    ColourReduction reduction;
    if (startRun(run, in, progress, options, n_frames, reduction) != 0) return 1;
    return writeRun(run, in.width, in.height, in.first_slot, n_frames, in.num_plays, in.delays, reduction, in.kept,
                    sink, progress, options);
}

int encodeFed(const PreparedAnimation& prepared, FrameFeed& feed, const OutputSink& sink, ProgressSink& progress,
              const EncodeOptions& options) {
    if (prepared.delays == nullptr || prepared.width == 0 || prepared.height == 0 || prepared.first_slot > 1 ||
        prepared.first_slot > prepared.num_frames || !validColourType(prepared.reduction.colour_type))
        return failWith(options, Blame::Internal, "internal error: the encoder was given no valid frames");
    EncoderRun run;
    if (run.pool.start(std::min(options.threads, kMaxThreads), kQueueCapacity) != 0) return noMemory(options);
    // The range and position frame preparation sets in a run from a block.
    const ProgressPlan plan = progressPlan(prepared.num_frames);
    progress.setRange(static_cast<std::uint32_t>(plan.scale.maximum / plan.scale.divisor));
    setScaledPosition(progress, plan.scale, plan.prepared());
    run.feed = &feed;
    run.feed_finish.feed = &feed;
    run.changed = prepared.changed;
    run.next_fill = prepared.first_slot;
    if (startWork(run, prepared.width, prepared.height, prepared.num_frames, prepared.reduction, options) != 0)
        return 1;
    return writeRun(run, prepared.width, prepared.height, prepared.first_slot, prepared.num_frames, prepared.num_plays,
                    prepared.delays, prepared.reduction, prepared.kept, sink, progress, options);
}

// The progress texts are strings and the sink is the front end's: an
// exception from either ends the run as a failure (the output file is
// abandoned on the way out), never crosses into the caller.
template <class Run>
int guarded(const OutputSink& sink, const EncodeOptions& options, Run&& run) {
    const std::size_t memory_start = sink.memory != nullptr ? sink.memory->size() : 0;
    try {
        return run();
    } catch (...) {
        if (sink.memory != nullptr && sink.memory->size() > memory_start) sink.memory->resize(memory_start);
        try {
            throw;
        } catch (const std::bad_alloc&) {
            return noMemory(options);
        } catch (...) {
            return failWith(options, Blame::Internal, "internal error: the encoder stopped on an exception");
        }
    }
}

}  // namespace

// An ICC profile, and coding-independent code points, describe either gray
// or colour samples: a viewer ignores one that does not fit the image, so
// with them the output stays in the input's family.
ColourTypeSet keptChunkFamily(const KeptChunks* kept, std::uint8_t input_colour_type) noexcept {
    if (kept == nullptr || (kept->types & (kIccpChunk | kCicpChunk)) == 0) return kAnyColourType;
    return input_colour_type == 0 || input_colour_type == 4 ? colourTypeBit(0) | colourTypeBit(4)
                                                            : colourTypeBit(2) | colourTypeBit(3) | colourTypeBit(6);
}

// The kept chunks as read: the colour chunks first, then the metadata.
void writeKeptChunks(ChunkWriter& writer, const KeptChunks* kept) noexcept {
    if (kept == nullptr) return;
    for (const ChunkTypeSet group : {kColourChunks, kMetadataChunks}) {
        for (std::uint32_t i = 0; i < kept->count; ++i) {
            const KeptChunk& chunk = kept->list[i];
            if ((group & (ChunkTypeSet{1} << chunk.kind)) == 0) continue;
            writeChunk(writer, kKeptChunkTypes[chunk.kind], kept->data(chunk), chunk.length);
        }
    }
}

std::uint64_t fedRunCanvases(std::uint32_t num_frames) noexcept {
    // As startWork places them with one step: that step's slots, the two
    // before it and those asked ahead, and slots 0 and 1.
    const std::uint64_t ring = 1 + 2 + kFedAhead,
                        slots = std::min<std::uint64_t>(std::uint64_t{num_frames} + 1, ring + 2);
    return slots + (num_frames >= 2 ? 3 : 0);
}

int writeOptimizedFrames(const PreparedAnimation& prepared, FrameFeed& feed, const OutputSink& sink,
                         ProgressSink& progress, const EncodeOptions& options) {
    return guarded(sink, options, [&] { return encodeFed(prepared, feed, sink, progress, options); });
}

EncodeInput encodeInputOf(Animation& animation, std::uint8_t* canvases, std::uint8_t colour_type) noexcept {
    EncodeInput in;
    in.canvases = canvases;
    in.delays = animation.delays.data();
    in.width = animation.width;
    in.height = animation.height;
    in.colour_type = colour_type;
    in.first_slot = animation.first_slot;
    in.num_frames = animation.num_frames;
    in.num_plays = animation.num_plays;
    in.palette.palette = animation.palette;
    in.palette.palette_count = animation.palette_count;
    in.palette.trns = animation.trns;
    in.palette.trns_length = animation.trns_length;
    in.kept = &animation.kept;
    in.input_colour_type = animation.colour_type;
    return in;
}

int writeOptimized(EncodeInput& input, const OutputSink& sink, ProgressSink& progress, const EncodeOptions& options) {
    return guarded(sink, options, [&] { return encode(input, sink, progress, options); });
}

}  // namespace kinetrim
