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

// Everything one run works with, created once and released at its end.
struct EncoderRun {
    CandidateSlot slots[kSlots];
    ByteBlock difference;  // difference images and the disposed copy of a canvas
    ByteBlock pending;     // image data of the frame that waits for its dispose_op
    std::size_t pending_size = 0;
    Rect pending_rect;
    std::uint8_t pending_blend = 0;
};

struct Geometry {
    std::uint32_t width = 0, height = 0;
    std::uint32_t bytes_per_pixel = 1;
    std::size_t stride = 0;        // bytes of one canvas row
    std::size_t canvas_bytes = 0;  // stride * height
    std::uint64_t raw_size = 0;    // (stride + 1) * height: a whole canvas of filtered rows
    std::size_t stream_capacity = 0;
};

// Sizes of the reduced layout in 64 bits; 1 when one cannot be held in memory.
int computeGeometry(std::uint32_t width, std::uint32_t height, std::uint32_t bytes_per_pixel, Geometry& g) noexcept {
    std::uint64_t stride, canvas, raw, capacity;
    if (checkedMul(width, bytes_per_pixel, stride) != 0) return 1;
    if (checkedMul(stride, height, canvas) != 0) return 1;
    if (checkedMul(stride + 1, height, raw) != 0) return 1;
    // zlib's conservative worst case for `raw` input bytes with its wrapper.
    if (raw > (UINT64_MAX - 200) / 2) return 1;
    capacity = (raw + 7) / 8 + raw + (raw + 63) / 64 + 11;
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

std::uint8_t* pixelAt(std::uint8_t* canvas, const Geometry& g, std::uint32_t x, std::uint32_t y) noexcept {
    return canvas + static_cast<std::size_t>(y) * g.stride + static_cast<std::size_t>(x) * g.bytes_per_pixel;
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

// Takes the smaller stream of slot 0 (the unfiltered one on a tie) as the
// pending image of the whole canvas, then resets the slot.
void takeWholeCanvas(EncoderRun& run, const Geometry& g) noexcept {
    CandidateSlot& slot = run.slots[0];
    const CandidateStream& best = slot.streams[1].size < slot.streams[0].size ? slot.streams[1] : slot.streams[0];
    std::memcpy(run.pending.data(), best.output.data(), best.size);
    run.pending_size = best.size;
    run.pending_rect = {0, 0, g.width, g.height};
    run.pending_blend = 0;
    resetCandidateSlot(slot);
}

bool anyFailed(const EncoderRun& run) noexcept {
    for (const CandidateSlot& slot : run.slots)
        if (slot.failed) return true;
    return false;
}

bool validColourType(std::uint8_t colour_type) noexcept {
    return colour_type == 0 || colour_type == 2 || colour_type == 3 || colour_type == 4 || colour_type == 6;
}

}  // namespace

int writeOptimized(const std::filesystem::path& output_path, std::uint8_t* canvases, FrameDelay* delays,
                   std::uint32_t width, std::uint32_t height, std::uint32_t first_slot, std::uint32_t num_frames,
                   std::uint32_t num_plays, std::uint8_t colour_type, const Animation& source,
                   ProgressSink& progress, const EncodeOptions& options) {
    // Nothing that could not be a valid PNG is written: no empty canvas, no
    // run without an image, no unknown colour type.
    if (canvases == nullptr || delays == nullptr || width == 0 || height == 0 || first_slot > 1 ||
        first_slot > num_frames || !validColourType(colour_type))
        return 1;
    std::uint64_t pixels, frame_size, block_size;
    if (checkedMul(width, height, pixels) != 0 || checkedMul(pixels, nativeBytesPerPixel(colour_type), frame_size) != 0 ||
        checkedMul(frame_size, static_cast<std::uint64_t>(num_frames) + 1, block_size) != 0 || block_size > SIZE_MAX)
        return 1;

    const std::uint32_t n_frames =
        prepareFrames(canvases, delays, width, height, first_slot, num_frames, colour_type, progress);
    const ColourReduction reduction =
        reduceColourType(canvases, static_cast<std::size_t>(frame_size), pixels, first_slot, n_frames, colour_type,
                         source.palette, source.palette_count, source.trns, source.trns_length);
    const TransparentKey key = reduction.key;
    const std::uint64_t N = n_frames;
    const ProgressScale scale = progressScale(n_frames);

    Geometry g;
    if (computeGeometry(width, height, reduction.bytes_per_pixel, g) != 0) return 1;

    EncoderRun run;
    for (CandidateSlot& slot : run.slots)
        if (createCandidateSlot(slot, g.stream_capacity, g.stride) != 0) return 1;
    if (allocateArray(run.difference, g.canvas_bytes) != 0) return 1;
    if (allocateArray(run.pending, g.stream_capacity) != 0) return 1;

    // A palette index that is not opaque is blended under OVER, so it cannot
    // stand for a changed pixel in an OVER difference image.
    std::uint8_t palette_alpha[256];
    for (std::uint32_t i = 0; i < 256; ++i) palette_alpha[i] = i < reduction.trns_length ? reduction.trns[i] : 255;
    const std::uint8_t* const changed_alpha = reduction.colour_type == 3 ? palette_alpha : nullptr;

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

    auto slot = [&](std::uint64_t k) { return canvases + k * frame_size; };
    std::uint32_t frames_written = 0;

    // Header chunks.
    writeSignature(writer);
    std::uint8_t ihdr[13];
    storeBE32(ihdr + 0, width);
    storeBE32(ihdr + 4, height);
    ihdr[8] = 8;
    ihdr[9] = reduction.colour_type;
    ihdr[10] = ihdr[11] = ihdr[12] = 0;
    writeChunk(writer, "IHDR", ihdr, sizeof ihdr);
    if (N > first_slot) {
        std::uint8_t actl[8];
        storeBE32(actl + 0, n_frames);
        storeBE32(actl + 4, num_plays);
        writeChunk(writer, "acTL", actl, sizeof actl);
    }
    if (reduction.palette_count > 0)
        writeChunk(writer, "PLTE", &reduction.palette[0][0], reduction.palette_count * 3);
    if (reduction.trns_length > 0) writeChunk(writer, "tRNS", reduction.trns, reduction.trns_length);

    // The default image: the hidden image of an animation, or the only image.
    const Rect whole{0, 0, width, height};
    if (first_slot == 0) {
        compressCandidate(run.slots[0], slot(0), whole, g.bytes_per_pixel, g.stride);
        if (anyFailed(run)) return fail();
        takeWholeCanvas(run, g);
        writeImageData(writer, false, run.pending.data(), run.pending_size, g.raw_size);
    }
    report(progress, scale, 2 * N + 47);

    if (N > 0) {
        // Frame 1 is always the whole canvas, drawn with SOURCE.
        compressCandidate(run.slots[0], slot(1), whole, g.bytes_per_pixel, g.stride);
        if (anyFailed(run)) return fail();
        takeWholeCanvas(run, g);
        report(progress, scale, 2 * N + 92);

        for (std::uint64_t j = 1; j < N; ++j) {
            std::uint8_t* const next = slot(j + 1);
            std::uint8_t* const diff = run.difference.data();
            for (CandidateSlot& s : run.slots) s.streams[0].valid = s.streams[1].valid = false;

            // Frame j disposed with NONE: frame j+1 is drawn over slot j.
            Rect rect;
            bool over = compareFrames(width, height, slot(j), next, diff, rect, g.bytes_per_pixel, key.present,
                                      key.value, changed_alpha);
            compressCandidate(run.slots[0], next, rect, g.bytes_per_pixel, g.stride);
            if (over) compressCandidate(run.slots[1], diff, rect, g.bytes_per_pixel, g.stride);

            // BACKGROUND: over slot j with frame j's rectangle cleared to the key.
            if (key.present) {
                std::memcpy(diff, slot(j), g.canvas_bytes);
                clearToKey(diff, width, run.pending_rect, g.bytes_per_pixel, key.value);
                over = compareFrames(width, height, diff, next, diff, rect, g.bytes_per_pixel, key.present,
                                     key.value, changed_alpha);
                compressCandidate(run.slots[2], next, rect, g.bytes_per_pixel, g.stride);
                if (over) compressCandidate(run.slots[3], diff, rect, g.bytes_per_pixel, g.stride);
            }

            // PREVIOUS: over slot j-1 as it stood before frame j was drawn.
            if (j >= 2) {
                over = compareFrames(width, height, slot(j - 1), next, diff, rect, g.bytes_per_pixel, key.present,
                                     key.value, changed_alpha);
                compressCandidate(run.slots[4], next, rect, g.bytes_per_pixel, g.stride);
                if (over) compressCandidate(run.slots[5], diff, rect, g.bytes_per_pixel, g.stride);
            }
            if (anyFailed(run)) return fail();

            // The smallest stream wins; equal sizes keep the lower index.
            int best = 0;
            std::size_t best_size = run.slots[0].streams[0].size;
            for (int k = 1; k < 2 * kSlots; ++k) {
                const CandidateStream& s = run.slots[k / 2].streams[k % 2];
                if (s.valid && s.size < best_size) {
                    best = k;
                    best_size = s.size;
                }
            }
            const auto dispose_op = static_cast<std::uint8_t>(best / 4);

            writeFrameControl(writer, run.pending_rect, delays[j], dispose_op, run.pending_blend);
            ++frames_written;
            writeImageData(writer, j != first_slot, run.pending.data(), run.pending_size, g.raw_size);

            // Slot j becomes the output buffer as frame j+1 finds it.
            const Rect& done = run.pending_rect;
            if (dispose_op == 1) {
                clearToKey(slot(j), width, done, g.bytes_per_pixel, key.value);
            } else if (dispose_op == 2) {
                const std::size_t row_bytes = static_cast<std::size_t>(done.width) * g.bytes_per_pixel;
                for (std::uint32_t r = 0; r < done.height; ++r)
                    std::memcpy(pixelAt(slot(j), g, done.x_offset, done.y_offset + r),
                                pixelAt(slot(j - 1), g, done.x_offset, done.y_offset + r), row_bytes);
            }

            const CandidateSlot& winner = run.slots[best / 2];
            const CandidateStream& stream = winner.streams[best % 2];
            std::memcpy(run.pending.data(), stream.output.data(), stream.size);
            run.pending_size = stream.size;
            run.pending_rect = winner.rect;
            run.pending_blend = static_cast<std::uint8_t>((best / 2) % 2);
            for (CandidateSlot& s : run.slots) resetCandidateSlot(s);

            report(progress, scale, 2 * N + 137 + 45 * (j - 1));
        }

        // The last frame keeps dispose_op NONE.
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

}  // namespace kinetrim
