#include "encoder/max_compress.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/byte_hash.h"
#include "core/png.h"
#include "encoder/twin_compress.h"

#if KINETRIM_WITH_MAX
#include <libdeflate.h>
#include <zopfli/deflate.h>
#include <zopfli/zopfli.h>
#endif

namespace kinetrim {

namespace {

constexpr int kDefault = 0;
constexpr int kLevel12 = 1;  // outputs 1..4: level 12 of each filtering
constexpr int kZopfli = kLevel12 + kStrongFilterings;
constexpr int kFixedZopfli = kZopfli + 1;
constexpr int kTrialFiltering = 2;
constexpr int kFixedFiltering = 3;

// 1 + the entry with the rows of `image` (filled in rows[0]), 0 when none.
std::size_t findEntry(const StrongCache& cache, const StrongImage& image, std::uint64_t hash,
                      std::uint32_t bpp) noexcept {
    if (cache.buckets.empty()) return 0;
    for (std::size_t e = cache.buckets[hash & (cache.buckets.count - 1)]; e != 0; e = cache.entries[e - 1].next) {
        const StrongCacheEntry& x = cache.entries[e - 1];
        if (x.hash == hash && x.bytes_per_pixel == bpp && x.line_bytes == image.line_bytes && x.lines == image.lines &&
            std::memcmp(x.rows.data(), image.rows[0].data(), image.row_bytes) == 0)
            return e;
    }
    return 0;
}

void linkEntry(StrongCache& cache, std::size_t index) noexcept {
    std::size_t& head = cache.buckets[cache.entries[index].hash & (cache.buckets.count - 1)];
    cache.entries[index].next = head;
    head = index + 1;
}

// Makes an entry for the rows of `image`, when the budget and memory allow.
// Returns 1 + its index, or 0.
std::size_t addEntry(StrongCache& cache, const StrongImage& image, std::uint64_t hash, std::uint32_t bpp) noexcept {
    if (image.row_bytes > cache.budget - std::min(cache.bytes, cache.budget)) return 0;
    if (cache.count == cache.capacity) {
        const std::size_t capacity = std::max<std::size_t>(64, 2 * cache.capacity);
        std::unique_ptr<StrongCacheEntry[]> grown(new (std::nothrow) StrongCacheEntry[capacity]);
        if (grown == nullptr) return 0;
        for (std::size_t i = 0; i < cache.count; ++i) grown[i] = std::move(cache.entries[i]);
        cache.entries = std::move(grown);
        cache.capacity = capacity;
    }
    if (cache.buckets.count < cache.capacity) {
        // At most one entry per bucket on average; a power of two.
        std::size_t n = 64;
        while (n < cache.capacity) n *= 2;
        if (allocateArray(cache.buckets, n) != 0) return 0;
        for (std::size_t i = 0; i < cache.count; ++i) linkEntry(cache, i);
    }
    StrongCacheEntry& e = cache.entries[cache.count];
    if (allocateArray(e.rows, image.row_bytes) != 0) return 0;
    std::memcpy(e.rows.data(), image.rows[0].data(), image.row_bytes);
    e.hash = hash;
    e.bytes_per_pixel = bpp;
    e.line_bytes = image.line_bytes;
    e.lines = image.lines;
    e.stream.release();
    e.stream_size = 0;
    e.filled = false;
    linkEntry(cache, cache.count);
    cache.bytes += image.row_bytes;
    return ++cache.count;
}

}  // namespace

#if KINETRIM_WITH_MAX

struct StrongEncoders {
    // One level 12 and one trial compressor per thread index of the pool,
    // made on first use by that thread (about 9 MB and 1 MB).
    Array<libdeflate_compressor*> level12;
    Array<libdeflate_compressor*> trial;

    ~StrongEncoders() {
        for (std::size_t i = 0; i < level12.count; ++i)
            if (level12[i] != nullptr) libdeflate_free_compressor(level12[i]);
        for (std::size_t i = 0; i < trial.count; ++i)
            if (trial[i] != nullptr) libdeflate_free_compressor(trial[i]);
    }
};

bool maxCompressionAvailable() noexcept {
    return true;
}

namespace {

// zopfli costs about 100 times the time of zlib per byte, and more on data
// that compresses poorly. Its later passes gain little: 3 passes keep about
// 98 % of the gain of 5 at 70 % of the time on screen recordings, so small
// images get the usual 15 and larger ones 3. Above 512 KiB of rows the
// image is compressed in pieces with a single pass, which still gains a
// few percent over level 12 at a fixed cost per byte.
constexpr std::size_t kWholeZopfliBytes = std::size_t{512} << 10;
constexpr std::size_t kZopfliPieceBytes = std::size_t{256} << 10;
constexpr int kPieceIterations = 1;

int zopfliIterations(std::size_t bytes) noexcept {
    if (bytes <= (std::size_t{16} << 10)) return 15;
    if (bytes <= kWholeZopfliBytes) return 3;
    return kPieceIterations;
}

std::uint32_t zopfliPieces(std::size_t bytes) noexcept {
    if (bytes <= kWholeZopfliBytes) return 1;
    return static_cast<std::uint32_t>((bytes + kZopfliPieceBytes - 1) / kZopfliPieceBytes);
}

void zopfliTask(void* context, std::uint32_t arg) noexcept {
    MaxCompression& max = *static_cast<MaxCompression*>(context);
    StrongImage& image = max.images[arg / kStrongFilterings];
    const int to = arg % kStrongFilterings == kFixedFiltering ? kFixedZopfli : kZopfli;
    ZopfliOptions options;
    ZopfliInitOptions(&options);
    options.numiterations = zopfliIterations(image.row_bytes);
    unsigned char* out = nullptr;
    std::size_t out_size = 0;
    ZopfliCompress(&options, ZOPFLI_FORMAT_ZLIB, image.rows[arg % kStrongFilterings].data(), image.row_bytes, &out,
                   &out_size);
    if (out != nullptr && out_size <= image.output[to].count) {
        std::memcpy(image.output[to].data(), out, out_size);
        image.output_size[to] = out_size;
    }
    std::free(out);
}

// Joins the pieces of an image into one zlib stream in output[kZopfli],
// when it fits; frees them. A piece starts at a byte, as its stored blocks
// assume: one that ends inside a byte is followed by an empty stored block,
// which pads the stream to the next byte.
void joinPieces(StrongImage& image) noexcept {
    auto joined = [](const ZopfliPiece& piece, bool last) {
        if (last || piece.bits == 0) return piece.size;
        return piece.size + (piece.bits <= 5 ? 0 : 1) + 4;
    };
    std::size_t size = 2 + 4;
    bool complete = true;
    for (std::uint32_t i = 0; i < image.piece_count; ++i) {
        const ZopfliPiece& piece = image.pieces[i];
        if (piece.data == nullptr || piece.size == 0) complete = false;
        size += joined(piece, i + 1 == image.piece_count);
    }
    ByteBlock& out = image.output[kZopfli];
    if (complete && size <= out.count) {
        std::uint8_t* to = out.data();
        *to++ = 0x78;  // deflate, 32 KiB window
        *to++ = 0xDA;  // strongest level, no dictionary; a multiple of 31
        for (std::uint32_t i = 0; i < image.piece_count; ++i) {
            const ZopfliPiece& piece = image.pieces[i];
            const bool last = i + 1 == image.piece_count;
            std::memcpy(to, piece.data, piece.size);
            to += piece.size;
            if (last || piece.bits == 0) continue;
            // The block header's three bits are zeros: BFINAL 0, BTYPE 00;
            // the rest of the byte they end in is padding.
            if (piece.bits > 5) *to++ = 0;
            const std::uint8_t empty[4] = {0x00, 0x00, 0xFF, 0xFF};  // LEN 0, NLEN
            std::memcpy(to, empty, 4);
            to += 4;
        }
        const uLong check =
            adler32_z(adler32(0, nullptr, 0), image.rows[image.piece_filtering].data(), image.row_bytes);
        for (int k = 0; k < 4; ++k) *to++ = static_cast<std::uint8_t>(check >> (24 - 8 * k));
        image.output_size[kZopfli] = size;
    }
    for (std::uint32_t i = 0; i < image.piece_count; ++i) {
        std::free(image.pieces[i].data);
        image.pieces[i] = ZopfliPiece{};
    }
}

// One piece of a large image: its bytes compressed as deflate blocks after
// the rows before them, which stay in the window; the last piece ends the
// stream. The last piece to finish joins them.
void zopfliPieceTask(void* context, std::uint32_t arg) noexcept {
    MaxCompression& max = *static_cast<MaxCompression*>(context);
    StrongImage& image = max.images[arg % max.image_count];
    const std::uint32_t k = static_cast<std::uint32_t>(arg / max.image_count);
    const std::size_t start = std::size_t{k} * kZopfliPieceBytes;
    const std::size_t end = std::min(image.row_bytes, start + kZopfliPieceBytes);
    ZopfliOptions options;
    ZopfliInitOptions(&options);
    options.numiterations = kPieceIterations;
    ZopfliPiece& piece = image.pieces[k];
    unsigned char bits = 0;
    ZopfliDeflatePart(&options, 2, k + 1 == image.piece_count ? 1 : 0, image.rows[image.piece_filtering].data(), start,
                      end, &bits, &piece.data, &piece.size);
    piece.bits = bits;
    if (image.unfinished_pieces.fetch_sub(1, std::memory_order_acq_rel) == 1) joinPieces(image);
}

// The trial compression judges rows by a fast level: its sizes rank the
// filters as level 12 would, at a fraction of the time.
constexpr int kTrialLevel = 5;
// Rows before the current one that a trial compresses with it, in images of
// more than kWholeTrialBytes; smaller ones compress every row before it.
constexpr std::uint32_t kTrialWindow = 4;
constexpr std::size_t kWholeTrialBytes = std::size_t{16} << 10;

// Row x filtered with PNG filter `type` into out; the row above the first
// one (above null) is zeros.
void filterWith(int type, const std::uint8_t* x, const std::uint8_t* above, std::size_t n, std::uint32_t bpp,
                std::uint8_t* out) noexcept {
    for (std::size_t i = 0; i < n; ++i) {
        const int a = i >= bpp ? x[i - bpp] : 0;
        const int b = above != nullptr ? above[i] : 0;
        const int c = above != nullptr && i >= bpp ? above[i - bpp] : 0;
        int predicted = 0;
        switch (type) {
            case 1:
                predicted = a;
                break;
            case 2:
                predicted = b;
                break;
            case 3:
                predicted = (a + b) / 2;
                break;
            case 4: {
                const int p = a + b - c;
                const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
                predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
                break;
            }
            default:
                break;
        }
        out[i] = static_cast<std::uint8_t>(x[i] - predicted);
    }
}

// Fills the trial filtering: row by row, the filter type whose row,
// compressed after the rows already chosen (the window before it), gives
// the shortest stream; ties keep the lower type. Returns false when memory
// for the trials cannot be had.
// Rows begin .. end-1 of it: the window does not reach before `begin`, so
// bands of rows may be chosen side by side.
bool trialFilterRows(StrongImage& image, std::uint32_t bpp, libdeflate_compressor* compressor, std::uint32_t begin,
                     std::uint32_t end) noexcept {
    const std::size_t record = image.line_bytes + 1;
    const std::uint8_t* plain = image.rows[0].data();
    std::uint8_t* out = image.rows[kTrialFiltering].data();
    const bool whole = image.row_bytes <= kWholeTrialBytes;
    const std::size_t longest = whole ? image.row_bytes : record * (kTrialWindow + 1);
    ByteBlock scratch;
    if (allocateArray(scratch, libdeflate_zlib_compress_bound(compressor, longest)) != 0) return false;
    for (std::uint32_t r = begin; r < end; ++r) {
        const std::uint8_t* x = plain + std::size_t{r} * record + 1;
        const std::uint8_t* above = r == 0 ? nullptr : x - record;
        std::uint8_t* row = out + std::size_t{r} * record;
        const std::size_t first = whole || r < begin + kTrialWindow ? begin : r - kTrialWindow;
        std::size_t best_size = SIZE_MAX;
        int best = 0;
        for (int type = 0; type < 5; ++type) {
            row[0] = static_cast<std::uint8_t>(type);
            filterWith(type, x, above, image.line_bytes, bpp, row + 1);
            const std::size_t size = libdeflate_zlib_compress(compressor, out + first * record,
                                                              (r + 1 - first) * record, scratch.data(), scratch.count);
            if (size != 0 && size < best_size) {
                best_size = size;
                best = type;
            }
        }
        if (best != 4) {
            row[0] = static_cast<std::uint8_t>(best);
            filterWith(best, x, above, image.line_bytes, bpp, row + 1);
        }
    }
    return true;
}

// Fills the fixed filtering: every row with the one filter type (Sub, Up,
// Average or Paeth) whose rows compress shortest at the trial level; ties
// keep the lower type. Screen content often repeats far beyond a row
// window, where one type for all rows keeps the repeats byte for byte.
// Returns false when memory for the trials cannot be had.
bool fixedFilterRows(StrongImage& image, std::uint32_t bpp, libdeflate_compressor* compressor) noexcept {
    const std::size_t record = image.line_bytes + 1;
    const std::uint8_t* plain = image.rows[0].data();
    std::uint8_t* out = image.rows[kFixedFiltering].data();
    ByteBlock scratch;
    if (allocateArray(scratch, libdeflate_zlib_compress_bound(compressor, image.row_bytes)) != 0) return false;
    auto fill = [&](int type) {
        for (std::uint32_t r = 0; r < image.lines; ++r) {
            const std::uint8_t* x = plain + std::size_t{r} * record + 1;
            std::uint8_t* row = out + std::size_t{r} * record;
            row[0] = static_cast<std::uint8_t>(type);
            filterWith(type, x, r == 0 ? nullptr : x - record, image.line_bytes, bpp, row + 1);
        }
    };
    std::size_t best_size = SIZE_MAX;
    int best = 1;
    for (int type = 1; type < 5; ++type) {
        fill(type);
        const std::size_t size =
            libdeflate_zlib_compress(compressor, out, image.row_bytes, scratch.data(), scratch.count);
        if (size != 0 && size < best_size) {
            best_size = size;
            best = type;
        }
    }
    if (best != 4) fill(best);
    return true;
}

// Images of more rows than kWholeZopfliBytes have their trial filtering
// chosen in bands of about kTrialBandBytes, side by side.
constexpr std::size_t kTrialBandBytes = std::size_t{256} << 10;

std::uint32_t trialBandLines(const StrongImage& image) noexcept {
    if (image.row_bytes <= kWholeZopfliBytes) return image.lines;
    return static_cast<std::uint32_t>(std::max<std::size_t>(1, kTrialBandBytes / (image.line_bytes + 1)));
}

libdeflate_compressor* trialCompressor(MaxCompression& max) noexcept {
    libdeflate_compressor*& trial = max.encoders->trial[max.pool->threadIndex()];
    if (trial == nullptr) trial = libdeflate_alloc_compressor(kTrialLevel);
    return trial;
}

bool trialFilterBand(MaxCompression& max, StrongImage& image, std::uint32_t begin, std::uint32_t end) noexcept {
    libdeflate_compressor* trial = trialCompressor(max);
    return trial != nullptr && trialFilterRows(image, max.bytes_per_pixel, trial, begin, end);
}

void level12Compress(MaxCompression& max, std::uint32_t index, std::uint32_t variant, bool rows_ready) noexcept;

void level12Task(void* context, std::uint32_t arg) noexcept {
    MaxCompression& max = *static_cast<MaxCompression*>(context);
    const std::uint32_t index = arg / kStrongFilterings, variant = arg % kStrongFilterings;
    StrongImage& image = max.images[index];
    bool rows_ready = true;
    if (variant == kTrialFiltering) {
        rows_ready = trialFilterBand(max, image, 0, image.lines);
    } else if (variant == kFixedFiltering) {
        libdeflate_compressor* trial = trialCompressor(max);
        rows_ready = trial != nullptr && fixedFilterRows(image, max.bytes_per_pixel, trial);
    }
    level12Compress(max, index, variant, rows_ready);
}

// One band of a large image's trial filtering; the last band to finish
// compresses the filtering.
void trialBandTask(void* context, std::uint32_t arg) noexcept {
    MaxCompression& max = *static_cast<MaxCompression*>(context);
    const std::uint32_t index = static_cast<std::uint32_t>(arg % max.image_count);
    const std::uint32_t band = static_cast<std::uint32_t>(arg / max.image_count);
    StrongImage& image = max.images[index];
    const std::uint32_t lines = trialBandLines(image), begin = band * lines;
    if (!trialFilterBand(max, image, begin, std::min(image.lines, begin + lines)))
        image.trial_failed.store(true, std::memory_order_relaxed);
    if (image.unfinished_bands.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    level12Compress(max, index, kTrialFiltering, !image.trial_failed.load(std::memory_order_relaxed));
}

void level12Compress(MaxCompression& max, std::uint32_t index, std::uint32_t variant, bool rows_ready) noexcept {
    StrongImage& image = max.images[index];
    const unsigned thread = max.pool->threadIndex();
    libdeflate_compressor*& compressor = max.encoders->level12[thread];
    if (compressor == nullptr) compressor = libdeflate_alloc_compressor(12);
    if (compressor != nullptr && rows_ready) {
        ByteBlock& out = image.output[kLevel12 + variant];
        image.output_size[kLevel12 + variant] =
            libdeflate_zlib_compress(compressor, image.rows[variant].data(), image.row_bytes, out.data(), out.count);
    }
    // The last to finish sends the best of the first three filterings on
    // to zopfli. zopfli does not always keep level 12's order: the fixed
    // filtering goes there too, when it is the best, rather than instead,
    // so that it can only make a stream smaller.
    if (image.unfinished_level12.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    std::uint32_t best = 0;
    for (std::uint32_t v = 1; v < kFixedFiltering; ++v) {
        const std::size_t size = image.output_size[kLevel12 + v], best_size = image.output_size[kLevel12 + best];
        if (size != 0 && (best_size == 0 || size < best_size)) best = v;
    }
    const std::size_t fixed_size = image.output_size[kLevel12 + kFixedFiltering],
                      best_size = image.output_size[kLevel12 + best];
    const bool fixed_best = fixed_size != 0 && (best_size == 0 || fixed_size < best_size);
    // Ahead of the level 12 tasks of the images begun since: the oldest
    // image is the one the run waits for.
    const std::uint32_t pieces = zopfliPieces(image.row_bytes);
    if (pieces == 1) {
        const std::uint32_t first = kStrongFilterings * static_cast<std::uint32_t>(index);
        max.pool->submit(image.group, zopfliTask, &max, first + best, TaskPriority::Ahead);
        if (fixed_best) max.pool->submit(image.group, zopfliTask, &max, first + kFixedFiltering, TaskPriority::Ahead);
        return;
    }
    if (pieces > image.piece_capacity) return;  // no room for them
    image.piece_count = pieces;
    image.piece_filtering = best;
    image.unfinished_pieces.store(static_cast<int>(pieces), std::memory_order_relaxed);
    for (std::uint32_t k = 0; k < pieces; ++k)
        max.pool->submit(image.group, zopfliPieceTask, &max, static_cast<std::uint32_t>(k * max.image_count + index),
                         TaskPriority::Ahead);
}

}  // namespace

#else

struct StrongEncoders {};

bool maxCompressionAvailable() noexcept {
    return false;
}

#endif

std::size_t strongRowsSize(const std::uint8_t* rows, std::size_t stride, std::size_t row_bytes, std::uint32_t height,
                           std::uint32_t bytes_per_pixel, bool filtered) noexcept {
#if KINETRIM_WITH_MAX
    const std::size_t record = row_bytes + 1;
    ByteBlock records, scratch, out;
    if (allocateArray(records, std::uint64_t{record} * height) != 0 || allocateArray(scratch, 5 * record) != 0)
        return 0;
    std::uint8_t* filter_rows[5];
    for (std::size_t t = 0; t < 5; ++t) {
        scratch[t * record] = static_cast<std::uint8_t>(t);
        filter_rows[t] = scratch.data() + t * record + 1;
    }
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint8_t* row = rows + y * stride;
        std::uint8_t* to = records.data() + std::size_t{y} * record;
        if (!filtered) {
            to[0] = 0;
            std::memcpy(to + 1, row, row_bytes);
            continue;
        }
        const int type = chooseFilter(row, y == 0 ? nullptr : row - stride, row_bytes, bytes_per_pixel, filter_rows);
        std::memcpy(to, filter_rows[type] - 1, record);
    }
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(12);
    if (compressor == nullptr) return 0;
    std::size_t size = 0;
    if (allocateArray(out, libdeflate_zlib_compress_bound(compressor, records.count)) == 0)
        size = libdeflate_zlib_compress(compressor, records.data(), records.count, out.data(), out.count);
    libdeflate_free_compressor(compressor);
    return size;
#else
    (void)rows, (void)stride, (void)row_bytes, (void)height, (void)bytes_per_pixel, (void)filtered;
    return 0;
#endif
}

std::uint8_t strongBitDepth(std::uint8_t colour_type, std::uint32_t palette_count, std::uint8_t gray_bits) noexcept {
    if (colour_type == 0) return gray_bits == 1 || gray_bits == 2 || gray_bits == 4 ? gray_bits : 8;
    if (colour_type != 3 || palette_count == 0) return 8;
    if (palette_count <= 2) return 1;
    if (palette_count <= 4) return 2;
    return palette_count <= 16 ? 4 : 8;
}

namespace {

// `width` values of a byte each, divided by `step` (gray levels) and packed
// `depth` bits apiece from the high bits of each byte down, as PNG rows of
// lower depths are; the last byte's unused bits are 0.
void packRow(const std::uint8_t* values, std::uint32_t width, std::uint8_t depth, std::uint8_t step,
             std::uint8_t* out) noexcept {
    const unsigned per_byte = 8u / depth;
    for (std::uint32_t i = 0; i < width; i += per_byte) {
        unsigned byte = 0;
        for (unsigned k = 0; k < per_byte; ++k)
            byte = (byte << depth) | (i + k < width ? (values[i + k] / step) & ((1u << depth) - 1) : 0u);
        *out++ = static_cast<std::uint8_t>(byte);
    }
}

}  // namespace

MaxCompression::MaxCompression() = default;
MaxCompression::~MaxCompression() = default;

std::uint64_t strongImageBytes(std::uint64_t raw_size, std::size_t stream_capacity) noexcept {
    return kStrongFilterings * raw_size + std::uint64_t{kStrongOutputs} * stream_capacity;
}

std::size_t strongImageCount(const ThreadPool& pool, std::uint64_t raw_size, std::size_t stream_capacity,
                             std::uint64_t budget) noexcept {
    if (budget == 0) budget = kStrongImagesBytes;
    const std::uint64_t per_image = strongImageBytes(raw_size, stream_capacity);
    const std::uint64_t fitting = per_image == 0 ? budget : budget / per_image;
    // The run waits for the oldest image while the workers go on with the
    // others: with a few images per worker they rarely run out of work
    // behind one long zopfli pass. Without workers everything runs in turn.
    const std::uint64_t wanted = pool.workerCount() == 0 ? 2 : 4 * (std::uint64_t{pool.workerCount()} + 1);
    return static_cast<std::size_t>(std::max<std::uint64_t>(2, std::min<std::uint64_t>(wanted, fitting)));
}

int startMaxCompression(MaxCompression& max, ThreadPool& pool, std::size_t image_count, std::uint64_t raw_size,
                        std::size_t stream_capacity, std::size_t stride, std::uint32_t bytes_per_pixel,
                        std::uint8_t bit_depth, StrongCache* cache, std::uint8_t colour_type) noexcept {
    max.pool = &pool;
    if (cache == nullptr) {
        max.own_cache.reset(new (std::nothrow) StrongCache);
        if (max.own_cache == nullptr) return 1;
        cache = max.own_cache.get();
    }
    max.cache = cache;
    max.stride = stride;
    max.bytes_per_pixel = bytes_per_pixel;
    max.bit_depth = bytes_per_pixel == 1 && (bit_depth == 1 || bit_depth == 2 || bit_depth == 4) ? bit_depth : 8;
    max.pack_step =
        colour_type == 0 && max.bit_depth < 8 ? static_cast<std::uint8_t>(255 / ((1 << max.bit_depth) - 1)) : 1;
    max.encoders.reset(new (std::nothrow) StrongEncoders);
    max.images.reset(new (std::nothrow) StrongImage[image_count]);
    if (max.encoders == nullptr || max.images == nullptr) return 1;
    max.image_count = image_count;
#if KINETRIM_WITH_MAX
    if (allocateArray(max.encoders->level12, pool.workerCount() + 1) != 0 ||
        allocateArray(max.encoders->trial, pool.workerCount() + 1) != 0)
        return 1;
#endif
    max.row_capacity = stride + 1;
    std::uint64_t bytes;
    if (checkedMul(max.row_capacity, 5, bytes) != 0 || allocateArray(max.filter_rows, bytes) != 0) return 1;
    for (std::size_t t = 0; t < 5; ++t) max.filter_rows[t * max.row_capacity] = static_cast<std::uint8_t>(t);
#if KINETRIM_WITH_MAX
    const std::uint32_t pieces = zopfliPieces(static_cast<std::size_t>(std::min<std::uint64_t>(raw_size, SIZE_MAX)));
    if (pieces > 1 && std::uint64_t{pieces} * image_count > UINT32_MAX) return 1;
#endif
    for (std::size_t i = 0; i < image_count; ++i) {
#if KINETRIM_WITH_MAX
        if (pieces > 1) {
            max.images[i].pieces.reset(new (std::nothrow) ZopfliPiece[pieces]);
            if (max.images[i].pieces == nullptr) return 1;
            max.images[i].piece_capacity = pieces;
        }
#endif
        for (ByteBlock& rows : max.images[i].rows)
            if (allocateArray(rows, raw_size) != 0) return 1;
        for (ByteBlock& out : max.images[i].output)
            if (allocateArray(out, stream_capacity) != 0) return 1;
    }
    return 0;
}

namespace {

// Fills `plain` with the rows of `rect` of `source` unfiltered and
// `filtered` with each row filtered as chooseFilter picks, each row after
// its filter byte, packed at max.bit_depth below 8; `scratch` holds five
// rows of max.row_capacity. Returns the bytes of one row without its
// filter byte.
std::size_t strongRows(const MaxCompression& max, const std::uint8_t* source, std::size_t stride, const PixelRect& rect,
                       std::uint8_t* scratch, std::uint8_t* plain, std::uint8_t* filtered) noexcept {
    const std::uint32_t bpp = max.bytes_per_pixel;
    const bool packed = max.bit_depth < 8;
    const std::size_t row_bytes = packed ? (static_cast<std::size_t>(rect.width()) * max.bit_depth + 7) / 8
                                         : static_cast<std::size_t>(rect.width()) * bpp;
    std::uint8_t* rows[5];
    for (std::size_t t = 0; t < 5; ++t) {
        scratch[t * max.row_capacity] = static_cast<std::uint8_t>(t);
        rows[t] = scratch + t * max.row_capacity + 1;
    }
    const std::uint8_t* row =
        source + static_cast<std::size_t>(rect.y0) * stride + static_cast<std::size_t>(rect.x0) * bpp;
    for (std::uint32_t r = 0; r < rect.height(); ++r, row += stride) {
        *plain++ = 0;
        // Packed rows are filtered a byte at a time, as PNG filters rows of
        // less than a byte a pixel.
        const std::uint8_t* x = row;
        const std::uint8_t* above = r == 0 ? nullptr : row - stride;
        if (packed) {
            packRow(row, rect.width(), max.bit_depth, max.pack_step, plain);
            x = plain;
            above = r == 0 ? nullptr : plain - (row_bytes + 1);
        } else {
            std::memcpy(plain, row, row_bytes);
        }
        const int type = chooseFilter(x, above, row_bytes, packed ? 1 : bpp, rows);
        plain += row_bytes;
        std::memcpy(filtered, rows[type] - 1, row_bytes + 1);
        filtered += row_bytes + 1;
    }
    return row_bytes;
}

// Queues the compressions of an image whose rows are filled.
void queueStrongImage(MaxCompression& max, std::size_t index) noexcept {
#if KINETRIM_WITH_MAX
    StrongImage& image = max.images[index];
    image.unfinished_level12.store(kStrongFilterings, std::memory_order_relaxed);
    const std::uint32_t band_lines = trialBandLines(image);
    const std::uint32_t bands = (image.lines + band_lines - 1) / band_lines;
    for (std::uint32_t variant = 0; variant < kStrongFilterings; ++variant) {
        if (variant == kTrialFiltering && bands > 1 && std::uint64_t{bands} * max.image_count <= UINT32_MAX) {
            image.unfinished_bands.store(static_cast<int>(bands), std::memory_order_relaxed);
            image.trial_failed.store(false, std::memory_order_relaxed);
            for (std::uint32_t band = 0; band < bands; ++band)
                max.pool->submit(image.group, trialBandTask, &max,
                                 static_cast<std::uint32_t>(band * max.image_count + index), TaskPriority::Background);
            continue;
        }
        max.pool->submit(image.group, level12Task, &max,
                         static_cast<std::uint32_t>(kStrongFilterings * index) + variant, TaskPriority::Background);
    }
#else
    (void)max, (void)index;
#endif
}

// Packed rows whose strong encoders could not be had get zlib's stream.
void compressPackedRows(MaxCompression& max, StrongImage& image) noexcept {
    uLongf length = static_cast<uLongf>(std::min<std::size_t>(image.output[kDefault].count, ULONG_MAX));
    if (image.row_bytes <= ULONG_MAX && compress2(image.output[kDefault].data(), &length, image.rows[0].data(),
                                                  static_cast<uLong>(image.row_bytes), 9) == Z_OK) {
        image.output_size[kDefault] = length;
    } else {
        max.failed = true;
    }
}

}  // namespace

void beginStrongImage(MaxCompression& max, std::size_t index, const std::uint8_t* source, std::size_t stride,
                      const PixelRect& rect, const std::uint8_t* default_stream, std::size_t size) noexcept {
    StrongImage& image = max.images[index];
    for (std::size_t& n : image.output_size) n = 0;
    image.default_size = size;
    image.cache_entry = 0;
    image.repeat = false;
    const bool packed = max.bit_depth < 8;
    if (!packed) {
        std::memcpy(image.output[kDefault].data(), default_stream, size);
        image.output_size[kDefault] = size;
    }
    if (!maxCompressionAvailable() && !packed) return;

    const std::size_t row_bytes =
        strongRows(max, source, stride, rect, max.filter_rows.data(), image.rows[0].data(), image.rows[1].data());
    image.row_bytes = (row_bytes + 1) * rect.height();
    image.line_bytes = row_bytes;
    image.lines = rect.height();
    if (!maxCompressionAvailable()) return;

    // An image seen before takes that one's result when it finishes. The
    // strong encoders see only the rows and the filters' bytes per pixel.
    const std::uint32_t filter_bpp = packed ? 1 : max.bytes_per_pixel;
    const std::uint64_t hash = hashBytes(image.rows[0].data(), image.row_bytes);
    if ((image.cache_entry = findEntry(*max.cache, image, hash, filter_bpp)) != 0) {
        image.repeat = true;
        return;
    }
    image.cache_entry = addEntry(*max.cache, image, hash, filter_bpp);
    queueStrongImage(max, index);
}

#if KINETRIM_WITH_MAX
namespace {

struct RankJob {
    MaxCompression* max;
    const std::uint8_t* const* sources;
    std::size_t stride;
    const PixelRect* rects;
    const bool* filtered_rows;
    std::size_t* sizes;
};

void rankTask(void* context, std::uint32_t i) noexcept {
    const RankJob& job = *static_cast<const RankJob*>(context);
    MaxCompression& max = *job.max;
    const PixelRect& rect = job.rects[i];
    const std::size_t line = max.bit_depth < 8 ? (static_cast<std::size_t>(rect.width()) * max.bit_depth + 7) / 8
                                               : static_cast<std::size_t>(rect.width()) * max.bytes_per_pixel;
    const std::uint64_t bytes = std::uint64_t{line + 1} * rect.height();
    libdeflate_compressor*& compressor = max.encoders->level12[max.pool->threadIndex()];
    if (compressor == nullptr) compressor = libdeflate_alloc_compressor(12);
    ByteBlock plain, filtered, scratch, out;
    if (compressor == nullptr || allocateArray(plain, bytes) != 0 || allocateArray(filtered, bytes) != 0 ||
        allocateArray(scratch, 5 * std::uint64_t{max.row_capacity}) != 0 ||
        allocateArray(out, libdeflate_zlib_compress_bound(compressor, plain.count)) != 0)
        return;
    strongRows(max, job.sources[i], job.stride, rect, scratch.data(), plain.data(), filtered.data());
    const ByteBlock& rows = job.filtered_rows[i] ? filtered : plain;
    job.sizes[i] = libdeflate_zlib_compress(compressor, rows.data(), rows.count, out.data(), out.count);
}

}  // namespace
#endif

void strongSizes(MaxCompression& max, std::size_t count, const std::uint8_t* const sources[], std::size_t stride,
                 const PixelRect rects[], const bool filtered_rows[], std::size_t sizes[]) noexcept {
    for (std::size_t i = 0; i < count; ++i) sizes[i] = 0;
#if KINETRIM_WITH_MAX
    // The caller measures the first itself: the workers may be busy with a
    // long compression, and the caller would only wait.
    RankJob job{&max, sources, stride, rects, filtered_rows, sizes};
    TaskGroup group;
    for (std::size_t i = 1; i < count; ++i)
        max.pool->submit(group, rankTask, &job, static_cast<std::uint32_t>(i), TaskPriority::Urgent);
    if (count > 0) rankTask(&job, 0);
    max.pool->wait(group);
#else
    (void)max, (void)sources, (void)stride, (void)rects, (void)filtered_rows;
#endif
}

bool strongImageReady(MaxCompression& max, std::size_t index) noexcept {
    return max.pool->finished(max.images[index].group);
}

void finishStrongImage(MaxCompression& max, std::size_t index, std::uint8_t*& data, std::size_t& size) noexcept {
    StrongImage& image = max.images[index];
    StrongCacheEntry* entry = image.cache_entry != 0 ? &max.cache->entries[image.cache_entry - 1] : nullptr;
    if (image.repeat && !entry->filled) {
        // The earlier image's stream could not be kept: compress this one.
        image.repeat = false;
        entry = nullptr;
        queueStrongImage(max, index);
    }
    if (!image.repeat) max.pool->wait(image.group);
    // The smallest strong stream, the first of equal ones (a repeat's is
    // its entry's); it replaces the default one (none when packed) only
    // when strictly smaller.
    int best = 0;
    for (int i = kLevel12; i < kStrongOutputs; ++i)
        if (image.output_size[i] != 0 && (best == 0 || image.output_size[i] < image.output_size[best])) best = i;
    std::uint8_t* strong = best != 0 ? image.output[best].data() : nullptr;
    std::size_t strong_size = best != 0 ? image.output_size[best] : 0;
    if (image.repeat) {
        strong = entry->stream.data();
        strong_size = entry->stream_size;
    } else if (entry != nullptr && allocateArray(entry->stream, strong_size) == 0) {
        if (strong_size != 0) std::memcpy(entry->stream.data(), strong, strong_size);
        entry->stream_size = strong_size;
        entry->filled = true;
        max.cache->bytes += strong_size;
    }
    if (strong_size != 0 && (image.output_size[kDefault] == 0 || strong_size < image.output_size[kDefault])) {
        data = strong;
        size = strong_size;
        return;
    }
    if (image.output_size[kDefault] == 0) compressPackedRows(max, image);
    data = image.output[kDefault].data();
    size = image.output_size[kDefault];
}

}  // namespace kinetrim
