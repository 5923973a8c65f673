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
#include "encoder/candidate_work.h"
#include "encoder/change_rect.h"
#include "encoder/colour_reduction.h"
#include "encoder/frame_prep.h"
#include "encoder/max_compress.h"
#include "encoder/thread_pool.h"
#include "encoder/twin_compress.h"

namespace kinetrim {

namespace {

constexpr int kSlots = 6;
constexpr int kStreams = 2 * kSlots;
// A frame offers at most twelve streams and a few recompressions at once;
// more threads than that would only wait.
constexpr unsigned kMaxThreads = 16;
// Room for the tasks of every step ahead; a full queue runs a task on its caller.
constexpr std::size_t kQueueCapacity = 512;
// Steps built ahead of the current one, on cores that the current step
// leaves idle: enough to keep the workers busy, few enough that work for
// steps far ahead does not crowd out the current one.
unsigned stepsAhead(unsigned workers) noexcept {
    return std::clamp(workers / 2, 1u, 8u);
}

// Sizes of the reduced layout, in 64 bits before they become memory sizes.
struct Geometry {
    std::uint32_t width = 0, height = 0;
    std::uint32_t bytes_per_pixel = 1;
    std::size_t stride = 0;        // bytes of one canvas row
    std::size_t canvas_bytes = 0;  // stride * height
    std::uint64_t raw_size = 0;    // (stride + 1) * height: a whole canvas as filtered rows
    std::size_t stream_capacity = 0;
};

// Returns 1 when a size cannot be held in memory.
int computeGeometry(std::uint32_t width, std::uint32_t height, std::uint32_t bytes_per_pixel, Geometry& g) noexcept {
    std::uint64_t stride, canvas, raw;
    if (checkedMul(width, bytes_per_pixel, stride) != 0) return 1;
    if (checkedMul(stride, height, canvas) != 0) return 1;
    if (checkedMul(stride + 1, height, raw) != 0) return 1;
    if (raw > UINT64_MAX / 2) return 1;
    // zlib's conservative worst case for `raw` input bytes with its wrapper:
    // no compression of any rectangle of the canvas can run out of room.
    const std::uint64_t capacity = (raw + 7) / 8 + raw + (raw + 63) / 64 + 11;
    if (capacity > SIZE_MAX || canvas > SIZE_MAX) return 1;
    g.width = width;
    g.height = height;
    g.bytes_per_pixel = bytes_per_pixel;
    g.stride = static_cast<std::size_t>(stride);
    g.canvas_bytes = static_cast<std::size_t>(canvas);
    g.raw_size = raw;
    g.stream_capacity = static_cast<std::size_t>(capacity);
    return 0;
}

// How a chosen image is written: its fcTL (none for the default image) and
// the kind of its image data chunks.
struct FrameHeader {
    bool has_control = false;
    Rect rect;
    FrameDelay delay;
    DisposeOp dispose_op = DisposeOp::None;
    BlendOp blend_op = BlendOp::Source;
    bool as_fdat = false;
};

// A chosen image in maximum compression, until it is written.
struct QueuedImage {
    bool complete = false;  // its frame's dispose_op is known
    FrameHeader header;
};

// A frame chosen while the whole images are still being compressed: it
// waits to be written after them.
struct BacklogEntry {
    FrameHeader header;
    int whole_image = -1;              // 0 or 1: its bytes are that whole image's stream
    std::size_t offset = 0, size = 0;  // otherwise in backlog_bytes
};
constexpr std::size_t kBacklogEntries = 64;

// Everything one run works with, created once and released at its end.
// Candidate stream k is variant k % 2 of slots[k / 2].
struct EncoderRun {
    std::uint8_t* canvases = nullptr;
    std::uint64_t frame_size = 0;  // slot distance, of the input layout
    Geometry g;
    TransparentKey key;
    const std::uint8_t* changed_alpha = nullptr;  // palette output: the alpha of every index

    CandidateWork work;  // the candidate slots, and the comparisons and compressions of each frame
    // The frame that waits for the next frame's choice to learn its dispose_op.
    ByteBlock pending;
    std::size_t pending_size = 0;
    Rect pending_rect;
    BlendOp pending_blend = BlendOp::Source;

    std::uint32_t frames_written = 0;  // fcTL chunks

    // With workers, the first steps need not wait for the whole images:
    // what they choose meanwhile is kept here, in order.
    bool backlog_active = false;
    bool pending_is_whole = false;  // the pending frame is frame 1, its bytes still in the making
    BacklogEntry backlog[kBacklogEntries];
    std::size_t backlog_count = 0;
    ByteBlock backlog_bytes;
    std::size_t backlog_used = 0;

    // Maximum compression: the chosen images are compressed again while the
    // run goes on, and wait in `queue` (a ring over max.images) to be written
    // in order.
    bool max_compression = false;
    MaxCompression max;
    std::unique_ptr<QueuedImage[]> queue;
    std::size_t queue_head = 0, queue_size = 0;
    std::uint64_t max_saving = 0;  // bytes saved over the default streams

    // Declared last, so that its workers have finished before anything they
    // work on is released.
    ThreadPool pool;

    std::uint8_t* slot(std::uint64_t k) const noexcept { return canvases + k * frame_size; }
};

// Bytes of the chunks that carry a zlib stream of `length` bytes.
std::uint64_t imageDataBytes(std::uint64_t length, bool as_fdat) noexcept {
    const std::uint64_t chunks = (length + 32767) / 32768;
    return length + chunks * (as_fdat ? 16 : 12);
}

void report(ProgressSink& progress, const ProgressScale& scale, std::uint64_t position) {
    setScaledPosition(progress, scale, position);
    progress.setText(percentText(position, scale.maximum));
}

void writeFrameControl(ChunkWriter& writer, const Rect& rect, const FrameDelay& delay, DisposeOp dispose_op,
                       BlendOp blend_op) noexcept {
    std::uint8_t fctl[26];
    storeBE32(fctl + 0, takeSequenceNumber(writer));
    storeBE32(fctl + 4, rect.width);
    storeBE32(fctl + 8, rect.height);
    storeBE32(fctl + 12, rect.x_offset);
    storeBE32(fctl + 16, rect.y_offset);
    storeBE16(fctl + 20, delay.delay_num);
    storeBE16(fctl + 22, delay.delay_den);
    fctl[24] = toByte(dispose_op);
    fctl[25] = toByte(blend_op);
    writeChunk(writer, "fcTL", fctl, sizeof fctl);
}

void writeImage(ChunkWriter& writer, const FrameHeader& h, std::uint8_t* data, std::size_t size,
                std::uint64_t raw_size) noexcept {
    if (h.has_control) writeFrameControl(writer, h.rect, h.delay, h.dispose_op, h.blend_op);
    writeImageData(writer, h.as_fdat, data, size, raw_size);
}

// Writes queued images in order as long as the oldest is complete and its
// streams are made, waiting for the first `at_least` of them.
void writeQueued(EncoderRun& run, ChunkWriter& writer, std::size_t at_least) noexcept {
    for (std::size_t written = 0; run.queue_size > 0; ++written) {
        const std::size_t index = run.queue_head;
        const QueuedImage& q = run.queue[index];
        if (!q.complete || (written >= at_least && !strongImageReady(run.max, index))) break;
        const std::size_t default_size = run.max.images[index].output_size[0];
        std::uint8_t* data = nullptr;
        std::size_t size = 0;
        finishStrongImage(run.max, index, data, size);
        run.max_saving += imageDataBytes(default_size, q.header.as_fdat) - imageDataBytes(size, q.header.as_fdat);
        writeImage(writer, q.header, data, size, run.g.raw_size);
        run.queue_head = (index + 1) % run.max.image_count;
        --run.queue_size;
    }
}

// In maximum compression, the pending image (its rectangle of `source`)
// joins the queue, and its stronger compressions begin.
void queuePending(EncoderRun& run, ChunkWriter& writer, const std::uint8_t* source) noexcept {
    if (!run.max_compression) return;
    if (run.queue_size == run.max.image_count) writeQueued(run, writer, 1);
    const std::size_t index = (run.queue_head + run.queue_size) % run.max.image_count;
    run.queue[index] = QueuedImage{};
    ++run.queue_size;
    beginStrongImage(run.max, index, source, run.g.stride, run.pending_rect, run.pending.data(), run.pending_size);
}

// Writes the whole images and the frames that waited for them, and ends
// the backlog.
void flushBacklog(EncoderRun& run, ChunkWriter& writer) noexcept {
    if (!run.backlog_active) return;
    waitForWholeImages(run.work);
    run.backlog_active = false;
    for (std::size_t i = 0; i < run.backlog_count; ++i) {
        const BacklogEntry& e = run.backlog[i];
        if (e.whole_image >= 0) {
            CandidateStream& s = wholeImageStream(run.work, e.whole_image);
            writeImage(writer, e.header, s.output.data(), s.size, run.g.raw_size);
        } else {
            writeImage(writer, e.header, run.backlog_bytes.data() + e.offset, e.size, run.g.raw_size);
        }
    }
    run.backlog_count = 0;
}

// Keeps a frame for the backlog; when the backlog is full, it ends first.
void addToBacklog(EncoderRun& run, ChunkWriter& writer, const BacklogEntry& entry, std::uint8_t* bytes) noexcept {
    if (run.backlog_count == kBacklogEntries || run.backlog_bytes.count - run.backlog_used < entry.size)
        flushBacklog(run, writer);
    if (!run.backlog_active) {
        CandidateStream* s = entry.whole_image >= 0 ? &wholeImageStream(run.work, entry.whole_image) : nullptr;
        writeImage(writer, entry.header, s != nullptr ? s->output.data() : bytes, s != nullptr ? s->size : entry.size,
                   run.g.raw_size);
        return;
    }
    BacklogEntry& e = run.backlog[run.backlog_count++];
    e = entry;
    if (entry.whole_image < 0) {
        e.offset = run.backlog_used;
        std::memcpy(run.backlog_bytes.data() + e.offset, bytes, entry.size);
        run.backlog_used += entry.size;
    }
}

// The pending frame, once its dispose_op is known: its fcTL (unless it is
// the default image) and image data, written now, after the whole images,
// or in maximum compression when its turn comes.
void emitPending(EncoderRun& run, ChunkWriter& writer, bool has_control, const FrameDelay& delay, DisposeOp dispose_op,
                 bool as_fdat) noexcept {
    if (has_control) ++run.frames_written;
    const FrameHeader header{has_control, run.pending_rect, delay, dispose_op, run.pending_blend, as_fdat};
    if (run.pending_is_whole || run.backlog_active) {
        BacklogEntry e;
        e.header = header;
        e.whole_image = run.pending_is_whole ? 1 : -1;
        e.size = run.pending_is_whole ? 0 : run.pending_size;
        run.pending_is_whole = false;
        addToBacklog(run, writer, e, run.pending.data());
        return;
    }
    if (!run.max_compression) {
        writeImage(writer, header, run.pending.data(), run.pending_size, run.g.raw_size);
        return;
    }
    QueuedImage& q = run.queue[(run.queue_head + run.queue_size - 1) % run.max.image_count];
    q.complete = true;
    q.header = header;
    writeQueued(run, writer, 0);
}

// A chosen stream becomes the pending frame's image data.
void makePending(EncoderRun& run, const CandidateStream& s, const Rect& rect, BlendOp blend_op) noexcept {
    std::memcpy(run.pending.data(), s.output.data(), s.size);
    run.pending_size = s.size;
    run.pending_rect = rect;
    run.pending_blend = blend_op;
}

// The candidates for frame j+1 while frame j is pending, against the three
// output buffers that frame j's dispose_op can leave: slot j as composed
// (NONE), slot j with frame j's rectangle cleared to the key (BACKGROUND),
// and slot j-1 as kept, the buffer before frame j was drawn (PREVIOUS).
// Frame j's rectangle must be known (for the BACKGROUND base), and slot j-1
// must be as kept: frame j-1's dispose_op applied.
void queueCandidates(EncoderRun& run, std::uint64_t j, const Rect& pending_rect) noexcept {
    queueStepCandidates(run.work, j, pending_rect, j >= 2 ? run.slot(j - 1) : nullptr);
}

// The smallest valid stream; equal sizes keep the lower index, so unfiltered
// before filtered, SOURCE before OVER, NONE before BACKGROUND before PREVIOUS.
// A stream abandoned on the way was larger than a finished one, so it could
// not have won. Stream 0 is always tried, so some stream is valid. Before
// frame 3 the PREVIOUS slots hold the whole images instead.
int chooseStream(EncoderRun& run, std::uint64_t j) noexcept {
    return smallestStepStream(run.work, 0, j >= 2 ? kStreams - 1 : 7);
}

// Turns slot j into the output buffer as frame j+1 finds it.
void disposeFrame(EncoderRun& run, std::uint64_t j, DisposeOp dispose_op) noexcept {
    const Rect& r = run.pending_rect;
    const Geometry& g = run.g;
    if (dispose_op == DisposeOp::Background) {
        clearToKey(run.slot(j), g.width, r, g.bytes_per_pixel, run.key.value);
    } else if (dispose_op == DisposeOp::Previous) {
        const std::size_t offset =
            static_cast<std::size_t>(r.y_offset) * g.stride + static_cast<std::size_t>(r.x_offset) * g.bytes_per_pixel;
        const std::size_t row_bytes = static_cast<std::size_t>(r.width) * g.bytes_per_pixel;
        for (std::uint32_t y = 0; y < r.height; ++y)
            std::memcpy(run.slot(j) + offset + y * g.stride, run.slot(j - 1) + offset + y * g.stride, row_bytes);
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

bool validColourType(std::uint8_t colour_type) noexcept {
    switch (static_cast<ColourType>(colour_type)) {
        case ColourType::Gray:
        case ColourType::Rgb:
        case ColourType::Palette:
        case ColourType::GrayAlpha:
        case ColourType::Rgba:
            return true;
    }
    return false;
}

// Candidate stream k is variant k % 2 (unfiltered, filtered) of candidate
// slot k / 2, and slot s draws with blend s % 2 on the base that dispose
// op s / 2 of the frame before leaves.
DisposeOp disposeOfStream(int k) noexcept {
    return static_cast<DisposeOp>(k / 4);
}
BlendOp blendOfStream(int k) noexcept {
    return static_cast<BlendOp>((k / 2) % 2);
}

int encode(const std::filesystem::path& output_path, std::uint8_t* canvases, FrameDelay* delays, std::uint32_t width,
           std::uint32_t height, std::uint32_t first_slot, std::uint32_t num_frames, std::uint32_t num_plays,
           std::uint8_t colour_type, const Animation& source, ProgressSink& progress, const EncodeOptions& options) {
    // Nothing is written that could not be a valid PNG: no empty canvas, no
    // run without an image, no unknown colour type.
    if (canvases == nullptr || delays == nullptr || width == 0 || height == 0 || first_slot > 1 ||
        first_slot > num_frames || !validColourType(colour_type))
        return failWith(options, Blame::Internal, "internal error: the encoder was given no valid canvases");
    CanvasLayout input;
    if (makeCanvasLayout(width, height, nativeBytesPerPixel(colour_type), std::uint64_t{num_frames} + 1, input) != 0)
        return noMemory(options);
    const std::uint64_t pixels = std::uint64_t{width} * height;
    const std::uint64_t frame_size = input.frame_size;

    EncoderRun run;
    // The per-pixel passes over all frames use the workers too.
    if (run.pool.start(std::min(options.threads, kMaxThreads), kQueueCapacity) != 0) return noMemory(options);
    const std::uint32_t n_frames = prepareFrames(canvases, delays, width, height, first_slot, num_frames, colour_type,
                                                 progress, &run.pool, options.min_frames);
    const ColourReduction reduction = reduceColourType(
        canvases, static_cast<std::size_t>(frame_size), pixels, first_slot, n_frames, colour_type, source.palette,
        source.palette_count, source.trns, source.trns_length, &run.pool, options.allowed_colour_types);
    const std::uint64_t N = n_frames;
    const ProgressScale scale = progressScale(n_frames);

    run.canvases = canvases;
    run.frame_size = frame_size;
    run.key = reduction.key;
    if (computeGeometry(width, height, reduction.bytes_per_pixel, run.g) != 0) return noMemory(options);
    const Geometry& g = run.g;
    if (allocateArray(run.pending, g.stream_capacity) != 0) return noMemory(options);
    // A palette entry that is not opaque would be blended under OVER, so a
    // changed pixel of that index rules the OVER candidate out.
    std::uint8_t palette_alpha[256];
    for (std::uint32_t i = 0; i < 256; ++i) palette_alpha[i] = i < reduction.trns_length ? reduction.trns[i] : 255;
    if (reduction.colour_type == 3) run.changed_alpha = palette_alpha;

    CandidateLayout layout;
    layout.width = width;
    layout.height = height;
    layout.bytes_per_pixel = g.bytes_per_pixel;
    layout.stride = g.stride;
    layout.canvas_bytes = g.canvas_bytes;
    layout.stream_capacity = g.stream_capacity;
    layout.canvases = canvases;
    layout.frame_size = frame_size;
    layout.last_step = N > 0 ? N - 1 : 0;
    layout.key_present = run.key.present;
    layout.key_value = run.key.value;
    layout.palette_alpha = run.changed_alpha;
    run.max_compression = options.max_compression && maxCompressionAvailable();
    if (startCandidateWork(run.work, run.pool, layout, stepsAhead(run.pool.workerCount())) != 0)
        return noMemory(options);
    if (run.max_compression) {
        const std::size_t images = strongImageCount(run.pool, g.raw_size, g.stream_capacity);
        if (startMaxCompression(run.max, run.pool, images, g.raw_size, g.stream_capacity, g.stride,
                                g.bytes_per_pixel) != 0)
            return noMemory(options);
        run.queue.reset(new (std::nothrow) QueuedImage[images]);
        if (run.queue == nullptr) return noMemory(options);
    }

    ChunkWriter writer;
    OutputFile file;
    std::size_t memory_start = 0;
    if (options.memory_output != nullptr) {
        writer.memory = options.memory_output;
        memory_start = options.memory_output->size();
    } else {
        if (openOutputFile(file, output_path, false, options.failure) != 0) return 1;
        writer.file = file.file;
    }
    auto fail = [&]() {
        if (run.work.failed) {
            failWith(options, Blame::Internal, "internal error: a frame could not be compressed");
        } else if (writer.failed && options.memory_output != nullptr) {
            noMemory(options);
        } else if (writer.failed && options.failure != nullptr) {
            setSystemFailure(*options.failure, Blame::CannotWrite, "cannot write the output",
                             writer.error != 0 ? writer.error : EIO);
        }
        if (options.memory_output != nullptr) options.memory_output->resize(memory_start);
        abandonOutputFile(file);
        return 1;
    };

    writeSignature(writer);
    std::uint8_t ihdr[13] = {};
    storeBE32(ihdr + 0, width);
    storeBE32(ihdr + 4, height);
    ihdr[8] = 8;
    ihdr[9] = reduction.colour_type;
    writeChunk(writer, "IHDR", ihdr, sizeof ihdr);
    // A hidden default image with a frame, or two frames, make an animation.
    if (N > first_slot) {
        std::uint8_t actl[8];
        storeBE32(actl + 0, n_frames);
        storeBE32(actl + 4, num_plays);
        writeChunk(writer, "acTL", actl, sizeof actl);
    }
    if (reduction.palette_count > 0) writeChunk(writer, "PLTE", &reduction.palette[0][0], reduction.palette_count * 3);
    if (reduction.trns_length > 0) writeChunk(writer, "tRNS", reduction.trns, reduction.trns_length);

    // The default image (without fcTL: the hidden image of an animation, or
    // the only image) and frame 1 (always the whole canvas, drawn with
    // SOURCE) go into candidate slots 4 and 5; each takes its unfiltered
    // stream unless the filtered one is strictly smaller. Frame 2's first
    // candidates do not depend on them (frame 1's rectangle is the whole
    // canvas), so they are compressed at the same time.
    const Rect whole{0, 0, width, height};
    queueWholeImages(run.work, first_slot == 0 ? run.slot(0) : nullptr, N > 0 ? run.slot(1) : nullptr);
    // With workers, the frames after them are chosen while the whole images
    // are compressed, and wait in the backlog to be written after them.
    run.backlog_active = N >= 2 && !run.max_compression && run.pool.workerCount() > 0 &&
                         allocateArray(run.backlog_bytes, std::max<std::size_t>(4 * g.stream_capacity, 16 << 20)) == 0;
    if (N >= 2) queueCandidates(run, 1, whole);
    if (!run.backlog_active) waitForWholeImages(run.work);
    if (first_slot == 0) {
        if (run.backlog_active) {
            BacklogEntry e;
            e.whole_image = 0;
            addToBacklog(run, writer, e, run.pending.data());
        } else {
            makePending(run, wholeImageStream(run.work, 0), whole, BlendOp::Source);
            queuePending(run, writer, run.slot(0));
            emitPending(run, writer, false, FrameDelay{}, DisposeOp::None, false);
        }
    }
    report(progress, scale, 2 * N + 47);

    if (N > 0) {
        if (run.backlog_active) {
            run.pending_is_whole = true;
            run.pending_rect = whole;
            run.pending_blend = BlendOp::Source;
        } else {
            makePending(run, wholeImageStream(run.work, 1), whole, BlendOp::Source);
        }
        queuePending(run, writer, run.slot(1));
        report(progress, scale, 2 * N + 92);

        for (std::uint64_t j = 1; j < N; ++j) {
            if (j >= 2) queueCandidates(run, j, run.pending_rect);
            waitForCandidates(run.work);
            if (run.work.failed) return fail();
            const int best = chooseStream(run, j);
            const DisposeOp dispose_op = disposeOfStream(best);

            emitPending(run, writer, true, delays[j], dispose_op, j != first_slot);
            if (run.backlog_active && wholeImagesDone(run.work)) flushBacklog(run, writer);
            releaseStep(run.work, best);
            // Frame 1 may still be compressed whole from slot 1, which its
            // disposal is about to change.
            if (j == 1 && dispose_op != DisposeOp::None) waitForWholeImages(run.work);
            disposeFrame(run, j, dispose_op);

            const CandidateSlot& chosen = stepSlot(run.work, best / 2);
            makePending(run, chosen.streams[best % 2], chosen.rect, blendOfStream(best));
            queuePending(run, writer, candidateSource(run.work, best));
            report(progress, scale, 2 * N + 137 + 45 * (j - 1));
        }

        // The last frame keeps dispose_op NONE; a single frame that is also
        // the default image is a still PNG.
        emitPending(run, writer, N > first_slot, delays[N], DisposeOp::None, N != first_slot);
    }
    if (run.max_compression) writeQueued(run, writer, run.queue_size);
    flushBacklog(run, writer);
    if (run.work.failed) return fail();

    writeChunk(writer, "IEND", nullptr, 0);
    if (writer.failed) return fail();
    if (options.memory_output == nullptr && commitOutputFile(file, true, options.failure) != 0) return 1;
    setScaledPosition(progress, scale, 48 * N + 48);
    progress.setText("100 %");

    if (options.stats != nullptr) {
        options.stats->output_bytes = writer.bytes_written;
        options.stats->frames_written = run.frames_written;
        options.stats->colour_type = reduction.colour_type;
        options.stats->default_bytes = writer.bytes_written + run.max_saving;
    }
    return 0;
}

}  // namespace

int writeOptimized(const std::filesystem::path& output_path, std::uint8_t* canvases, FrameDelay* delays,
                   std::uint32_t width, std::uint32_t height, std::uint32_t first_slot, std::uint32_t num_frames,
                   std::uint32_t num_plays, std::uint8_t colour_type, const Animation& source, ProgressSink& progress,
                   const EncodeOptions& options) {
    // The progress texts are strings and the sink is the front end's: an
    // exception from either ends the run as a failure (the output file is
    // abandoned on the way out), never crosses into the caller.
    const std::size_t memory_start = options.memory_output != nullptr ? options.memory_output->size() : 0;
    try {
        return encode(output_path, canvases, delays, width, height, first_slot, num_frames, num_plays, colour_type,
                      source, progress, options);
    } catch (...) {
        if (options.memory_output != nullptr && options.memory_output->size() > memory_start)
            options.memory_output->resize(memory_start);
        try {
            throw;
        } catch (const std::bad_alloc&) {
            return noMemory(options);
        } catch (...) {
            return failWith(options, Blame::Internal, "internal error: the encoder stopped on an exception");
        }
    }
}

}  // namespace kinetrim
