#include "encoder/encoder.h"

#include <cstring>

#include "core/chunk_stream.h"
#include "core/output_file.h"
#include "encoder/change_rect.h"
#include "encoder/colour_reduction.h"
#include "encoder/frame_prep.h"
#include "encoder/twin_compress.h"

namespace kinetrim {

namespace {

constexpr int kSlots = 6;
constexpr int kStreams = 2 * kSlots;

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

// Everything one run works with, created once and released at its end.
// Candidate stream k is variant k % 2 of slots[k / 2].
struct EncoderRun {
    std::uint8_t* canvases = nullptr;
    std::uint64_t frame_size = 0;  // slot distance, of the input layout
    Geometry g;
    TransparentKey key;
    const std::uint8_t* changed_alpha = nullptr;  // palette output: the alpha of every index

    CandidateSlot slots[kSlots];
    ByteBlock difference;  // the difference images and the disposed copy of a canvas
    // The frame that waits for the next frame's choice to learn its dispose_op.
    ByteBlock pending;
    std::size_t pending_size = 0;
    Rect pending_rect;
    std::uint8_t pending_blend = 0;

    std::uint8_t* slot(std::uint64_t k) const noexcept { return canvases + k * frame_size; }
    const CandidateStream& stream(int k) const noexcept { return slots[k / 2].streams[k % 2]; }
};

bool anyFailed(const EncoderRun& run) noexcept {
    for (const CandidateSlot& slot : run.slots)
        if (slot.failed) return true;
    return false;
}

void report(ProgressSink& progress, const ProgressScale& scale, std::uint64_t position) {
    setScaledPosition(progress, scale, position);
    progress.setText(percentText(position, scale.maximum));
}

void writeFrameControl(ChunkWriter& writer, const Rect& rect, const FrameDelay& delay, std::uint8_t dispose_op,
                       std::uint8_t blend_op) noexcept {
    std::uint8_t fctl[26];
    storeBE32(fctl + 0, takeSequenceNumber(writer));
    storeBE32(fctl + 4, rect.width);
    storeBE32(fctl + 8, rect.height);
    storeBE32(fctl + 12, rect.x_offset);
    storeBE32(fctl + 16, rect.y_offset);
    storeBE16(fctl + 20, delay.delay_num);
    storeBE16(fctl + 22, delay.delay_den);
    fctl[24] = dispose_op;
    fctl[25] = blend_op;
    writeChunk(writer, "fcTL", fctl, sizeof fctl);
}

void makePending(EncoderRun& run, int k) noexcept {
    const CandidateStream& s = run.stream(k);
    std::memcpy(run.pending.data(), s.output.data(), s.size);
    run.pending_size = s.size;
    run.pending_rect = run.slots[k / 2].rect;
    run.pending_blend = static_cast<std::uint8_t>((k / 2) % 2);
}

// A whole slot, compressed into candidate slot 0; the unfiltered stream
// unless the filtered one is strictly smaller becomes the pending image.
int compressWhole(EncoderRun& run, std::uint64_t k) noexcept {
    CandidateSlot& slot = run.slots[0];
    compressCandidate(slot, run.slot(k), {0, 0, run.g.width, run.g.height}, run.g.bytes_per_pixel, run.g.stride);
    if (slot.failed) return 1;
    makePending(run, slot.streams[1].size < slot.streams[0].size ? 1 : 0);
    resetCandidateSlot(slot);
    return 0;
}

// One comparison of a base with frame j+1 and its pair of candidates: the
// frame itself over the change rectangle (SOURCE), and the difference image
// when it may be drawn with OVER.
void compressPair(EncoderRun& run, int pair, const std::uint8_t* base, std::uint64_t next) noexcept {
    const Geometry& g = run.g;
    std::uint8_t* const diff = run.difference.data();
    Rect rect;
    const bool over = compareFrames(g.width, g.height, base, run.slot(next), diff, rect, g.bytes_per_pixel,
                                    run.key.present, run.key.value, run.changed_alpha);
    compressCandidate(run.slots[2 * pair], run.slot(next), rect, g.bytes_per_pixel, g.stride);
    if (over) compressCandidate(run.slots[2 * pair + 1], diff, rect, g.bytes_per_pixel, g.stride);
}

// The candidates for frame j+1 while frame j is pending, against the three
// output buffers that frame j's dispose_op can leave. The one difference
// buffer serves all three comparisons in turn.
void compressCandidates(EncoderRun& run, std::uint64_t j) noexcept {
    for (CandidateSlot& s : run.slots) s.streams[0].valid = s.streams[1].valid = false;
    // NONE: slot j as composed.
    compressPair(run, 0, run.slot(j), j + 1);
    // BACKGROUND: slot j with frame j's rectangle cleared to the key. The
    // difference image then overwrites the cleared copy.
    if (run.key.present) {
        std::memcpy(run.difference.data(), run.slot(j), run.g.canvas_bytes);
        clearToKey(run.difference.data(), run.g.width, run.pending_rect, run.g.bytes_per_pixel, run.key.value);
        compressPair(run, 1, run.difference.data(), j + 1);
    }
    // PREVIOUS: slot j-1 as kept, the buffer before frame j was drawn.
    if (j >= 2) compressPair(run, 2, run.slot(j - 1), j + 1);
}

// The smallest valid stream; equal sizes keep the lower index, so unfiltered
// before filtered, SOURCE before OVER, NONE before BACKGROUND before PREVIOUS.
int chooseStream(const EncoderRun& run) noexcept {
    int best = 0;
    for (int k = 1; k < kStreams; ++k)
        if (run.stream(k).valid && run.stream(k).size < run.stream(best).size) best = k;
    return best;
}

// Turns slot j into the output buffer as frame j+1 finds it.
void disposeFrame(EncoderRun& run, std::uint64_t j, std::uint8_t dispose_op) noexcept {
    const Rect& r = run.pending_rect;
    const Geometry& g = run.g;
    if (dispose_op == 1) {
        clearToKey(run.slot(j), g.width, r, g.bytes_per_pixel, run.key.value);
    } else if (dispose_op == 2) {
        const std::size_t offset =
            static_cast<std::size_t>(r.y_offset) * g.stride + static_cast<std::size_t>(r.x_offset) * g.bytes_per_pixel;
        const std::size_t row_bytes = static_cast<std::size_t>(r.width) * g.bytes_per_pixel;
        for (std::uint32_t y = 0; y < r.height; ++y)
            std::memcpy(run.slot(j) + offset + y * g.stride, run.slot(j - 1) + offset + y * g.stride, row_bytes);
    }
}

bool validColourType(std::uint8_t colour_type) noexcept {
    return colour_type == 0 || colour_type == 2 || colour_type == 3 || colour_type == 4 || colour_type == 6;
}

int encode(const std::filesystem::path& output_path, std::uint8_t* canvases, FrameDelay* delays, std::uint32_t width,
           std::uint32_t height, std::uint32_t first_slot, std::uint32_t num_frames, std::uint32_t num_plays,
           std::uint8_t colour_type, const Animation& source, ProgressSink& progress, const EncodeOptions& options) {
    // Nothing is written that could not be a valid PNG: no empty canvas, no
    // run without an image, no unknown colour type.
    if (canvases == nullptr || delays == nullptr || width == 0 || height == 0 || first_slot > 1 ||
        first_slot > num_frames || !validColourType(colour_type))
        return 1;
    std::uint64_t pixels, frame_size, block_size;
    if (checkedMul(width, height, pixels) != 0 ||
        checkedMul(pixels, nativeBytesPerPixel(colour_type), frame_size) != 0 ||
        checkedMul(frame_size, std::uint64_t{num_frames} + 1, block_size) != 0 || block_size > SIZE_MAX)
        return 1;

    const std::uint32_t n_frames =
        prepareFrames(canvases, delays, width, height, first_slot, num_frames, colour_type, progress);
    const ColourReduction reduction =
        reduceColourType(canvases, static_cast<std::size_t>(frame_size), pixels, first_slot, n_frames, colour_type,
                         source.palette, source.palette_count, source.trns, source.trns_length);
    const std::uint64_t N = n_frames;
    const ProgressScale scale = progressScale(n_frames);

    EncoderRun run;
    run.canvases = canvases;
    run.frame_size = frame_size;
    run.key = reduction.key;
    if (computeGeometry(width, height, reduction.bytes_per_pixel, run.g) != 0) return 1;
    const Geometry& g = run.g;
    for (CandidateSlot& slot : run.slots)
        if (createCandidateSlot(slot, g.stream_capacity, g.stride) != 0) return 1;
    if (allocateArray(run.difference, g.canvas_bytes) != 0) return 1;
    if (allocateArray(run.pending, g.stream_capacity) != 0) return 1;
    // A palette entry that is not opaque would be blended under OVER, so a
    // changed pixel of that index rules the OVER candidate out.
    std::uint8_t palette_alpha[256];
    for (std::uint32_t i = 0; i < 256; ++i) palette_alpha[i] = i < reduction.trns_length ? reduction.trns[i] : 255;
    if (reduction.colour_type == 3) run.changed_alpha = palette_alpha;

    ChunkWriter writer;
    OutputFile file;
    std::size_t memory_start = 0;
    if (options.memory_output != nullptr) {
        writer.memory = options.memory_output;
        memory_start = options.memory_output->size();
    } else {
        if (openOutputFile(file, output_path) != 0) return 1;
        writer.file = file.file;
    }
    auto fail = [&]() {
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

    // The default image without fcTL: the hidden image of an animation, or the only image.
    if (first_slot == 0) {
        if (compressWhole(run, 0) != 0) return fail();
        writeImageData(writer, false, run.pending.data(), run.pending_size, g.raw_size);
    }
    report(progress, scale, 2 * N + 47);

    std::uint32_t frames_written = 0;
    if (N > 0) {
        // Frame 1 is always the whole canvas, drawn with SOURCE.
        if (compressWhole(run, 1) != 0) return fail();
        report(progress, scale, 2 * N + 92);

        for (std::uint64_t j = 1; j < N; ++j) {
            compressCandidates(run, j);
            if (anyFailed(run)) return fail();
            const int best = chooseStream(run);
            const auto dispose_op = static_cast<std::uint8_t>(best / 4);

            writeFrameControl(writer, run.pending_rect, delays[j], dispose_op, run.pending_blend);
            ++frames_written;
            writeImageData(writer, j != first_slot, run.pending.data(), run.pending_size, g.raw_size);
            disposeFrame(run, j, dispose_op);

            makePending(run, best);
            for (CandidateSlot& s : run.slots) resetCandidateSlot(s);
            report(progress, scale, 2 * N + 137 + 45 * (j - 1));
        }

        // The last frame keeps dispose_op NONE; a single frame that is also
        // the default image is a still PNG.
        if (N > first_slot) {
            writeFrameControl(writer, run.pending_rect, delays[N], 0, run.pending_blend);
            ++frames_written;
        }
        writeImageData(writer, N != first_slot, run.pending.data(), run.pending_size, g.raw_size);
    }

    writeChunk(writer, "IEND", nullptr, 0);
    if (writer.failed) return fail();
    if (options.memory_output == nullptr && commitOutputFile(file, true) != 0) return 1;
    setScaledPosition(progress, scale, 48 * N + 48);
    progress.setText("100 %");

    if (options.stats != nullptr) {
        options.stats->output_bytes = writer.bytes_written;
        options.stats->frames_written = frames_written;
        options.stats->colour_type = reduction.colour_type;
        options.stats->default_bytes = writer.bytes_written;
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
        return 1;
    }
}

}  // namespace kinetrim
