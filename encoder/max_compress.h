// Compressing the chosen images again with stronger deflate encoders, for the
// maximum-compression mode.
//
// An image is what the driver chose for one frame (or the default image): a
// rectangle of a canvas and the zlib stream the default mode writes for it.
// Its rows are filtered again in three ways: all unfiltered, the per-row
// filter of the smallest sum of absolute bytes (the candidates' choice), and
// the per-row filter whose row, compressed after the rows chosen before it
// (all of them in small images, the last few in larger ones), gives the
// shortest stream. Each is compressed with libdeflate at level 12, and the
// smallest of the three again with zopfli: in one pass up to 512 KiB of
// rows, in pieces of fixed size above (each piece sees the rows before it,
// the pieces run side by side and are joined bit by bit), so that its cost
// grows as the image does. The smallest stream is written; the default one
// unless another is strictly smaller.
// Both filterings unfilter to the same pixels, so the animation is unchanged;
// the frame keeps its rectangle, dispose_op and blend_op. Every encoder is
// deterministic, so the result does not depend on the number of threads.
//
// A palette of at most 16 entries, or gray whose levels all fit fewer bits,
// may be written at 1, 2 or 4 bits a pixel (strongBitDepth): then each
// image's rows are packed before they are filtered, and the default stream, which holds a byte a pixel, is kept only
// for the saving it measures; the smallest strong stream is written.
//
// Builds without the stronger encoders (KINETRIM_WITH_MAX off) keep every
// default stream.
//
// An image's compressions run as background tasks of the run's pool; several
// images may be in progress while the driver goes on choosing frames.
// Thread safety: the functions here are called by the run's thread only.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/block.h"
#include "core/rect.h"
#include "encoder/thread_pool.h"

namespace kinetrim {

// Whether this build has the stronger encoders.
bool maxCompressionAvailable() noexcept;

// The bit depth the strong pass writes pixels of a reduction with
// `colour_type` and `palette_count` entries at: the fewest bits that hold
// every index of a palette (1, 2 or 4), gray_bits for gray, 8 for
// everything else. Packed rows are about half or less of the bytes, and
// deflate gains from that nearly always.
std::uint8_t strongBitDepth(std::uint8_t colour_type, std::uint32_t palette_count, std::uint8_t gray_bits = 8) noexcept;

// The bytes of `height` rows of `width` pixels at `bit_depth` bits, each
// with its filter byte.
inline std::uint64_t packedRawSize(std::uint32_t width, std::uint32_t height, std::uint8_t bit_depth) noexcept {
    return ((std::uint64_t{width} * bit_depth + 7) / 8 + 1) * height;
}

inline constexpr int kStrongFilterings = 4;
inline constexpr int kStrongOutputs = kStrongFilterings + 3;

// One piece of a large image's zopfli stream: deflate blocks whose bits
// end anywhere in the last byte, joined to the others when all are done.
struct ZopfliPiece {
    unsigned char* data = nullptr;  // zopfli's, freed when joined
    std::size_t size = 0;
    unsigned char bits = 0;  // used in the last byte, 0: all eight
};

struct StrongImage {
    TaskGroup group;
    // The rectangle's filtered rows: unfiltered, smallest sum, trial
    // compression, one filter type for every row.
    ByteBlock rows[kStrongFilterings];
    std::size_t row_bytes = 0;   // of all rows, filter bytes included
    std::size_t line_bytes = 0;  // of one row, without its filter byte
    std::uint32_t lines = 0;
    // 0: the default stream; 1..4: level 12 of each filtering; 5: zopfli of
    // the best of the first three; 6: zopfli of the fourth.
    ByteBlock output[kStrongOutputs];
    std::size_t output_size[kStrongOutputs] = {};  // 0: not made, or it did not fit
    std::size_t default_size = 0;                  // the default stream's, also when packed
    std::atomic<int> unfinished_level12{0};
    // Images too large for one zopfli pass are compressed in pieces, side
    // by side, from the filtering level 12 found best.
    std::unique_ptr<ZopfliPiece[]> pieces;
    std::uint32_t piece_capacity = 0, piece_count = 0, piece_filtering = 0;
    std::atomic<int> unfinished_pieces{0};
    // Large images choose the trial filtering in bands of rows, side by side.
    std::atomic<int> unfinished_bands{0};
    std::atomic<bool> trial_failed{false};
    std::size_t cache_entry = 0;  // 1 + its entry of the cache, 0: none
    bool repeat = false;          // the entry was made by an earlier image
};

struct StrongEncoders;  // the encoders' state, one set per thread of the pool

// The strong results of images compressed before, by their rows. The
// strong encoders are deterministic, so an image whose rows, width and
// bytes per pixel equal an earlier one's gets the same streams: it takes
// that one's smallest instead of compressing again. An entry is made when
// an image begins and filled when it finishes; images finish in the order
// they began, so a repeat finds it filled. Entries keep a copy of the rows
// (to compare) and the stream, up to a budget; images beyond it are
// compressed as they come. One cache may serve several runs one after
// another (both families of a file); it must outlive them.
struct StrongCacheEntry {
    std::uint64_t hash = 0;
    std::uint32_t bytes_per_pixel = 0, lines = 0;
    std::size_t line_bytes = 0;
    ByteBlock rows;  // each row as compressed unfiltered: filter byte 0, then the row
    ByteBlock stream;
    std::size_t stream_size = 0;  // 0: no strong stream was made
    bool filled = false;
    std::size_t next = 0;  // 1 + the next entry of the same bucket, 0 at the end
};

inline constexpr std::uint64_t kStrongCacheBytes = std::uint64_t{128} << 20;
inline constexpr std::uint64_t kStrongImagesBytes = std::uint64_t{384} << 20;

struct StrongCache {
    std::unique_ptr<StrongCacheEntry[]> entries;
    std::size_t count = 0, capacity = 0;
    Array<std::size_t> buckets;  // 1 + the first entry of each, 0 when empty
    std::uint64_t bytes = 0;     // held by the entries
    // What the entries may hold, and what the images in flight of each run
    // served may hold (at least two images): a job on a memory budget sets
    // both. Neither changes the bytes written.
    std::uint64_t budget = kStrongCacheBytes;
    std::uint64_t images_budget = kStrongImagesBytes;
};

struct MaxCompression {
    ThreadPool* pool = nullptr;
    std::size_t stride = 0;
    std::uint32_t bytes_per_pixel = 1;
    std::uint8_t bit_depth = 8;  // of the rows written: below 8 they are packed
    std::uint8_t pack_step = 1;  // what a packed value is the byte divided by: gray levels are scaled
    bool failed = false;         // a packed image got no stream at all
    ByteBlock filter_rows;       // scratch for the filter choice, five rows
    std::size_t row_capacity = 0;
    std::unique_ptr<StrongImage[]> images;
    std::size_t image_count = 0;
    std::unique_ptr<StrongEncoders> encoders;
    StrongCache* cache = nullptr;  // the run's own, or one it was given
    std::unique_ptr<StrongCache> own_cache;

    MaxCompression();
    MaxCompression(const MaxCompression&) = delete;
    MaxCompression& operator=(const MaxCompression&) = delete;
    ~MaxCompression();  // the pool must have finished this work before
};

// The level 12 size of `height` rows of row_bytes bytes (`stride` apart),
// all unfiltered or each with the filter chooseFilter picks. 0 when this
// build has no stronger encoders or memory cannot be had. Any thread.
std::size_t strongRowsSize(const std::uint8_t* rows, std::size_t stride, std::size_t row_bytes, std::uint32_t height,
                           std::uint32_t bytes_per_pixel, bool filtered) noexcept;

// What one image in progress holds: its filtered rows and its streams.
std::uint64_t strongImageBytes(std::uint64_t raw_size, std::size_t stream_capacity) noexcept;

// What a thread's strong work holds besides the images, as measured: its
// level 12 and trial compressors and zopfli's state for one piece.
inline constexpr std::uint64_t kStrongThreadBytes = std::uint64_t{20} << 20;

// How many images may be in progress at once: four per thread of the pool
// (two without workers), fewer when that many would hold more than
// `budget` bytes (kStrongImagesBytes when 0), never fewer than two.
std::size_t strongImageCount(const ThreadPool& pool, std::uint64_t raw_size, std::size_t stream_capacity,
                             std::uint64_t budget = 0) noexcept;

// Prepares `image_count` images of at most raw_size filtered bytes whose
// streams fit stream_capacity. A bit_depth below 8 (palette indices, a byte
// a pixel in the canvases) packs the rows. `cache` serves repeated images
// (a cache of its own when null); gray (colour_type 0) bytes are levels,
// packed scaled down. Returns 0, or 1 when memory cannot be had.
int startMaxCompression(MaxCompression& max, ThreadPool& pool, std::size_t image_count, std::uint64_t raw_size,
                        std::size_t stream_capacity, std::size_t stride, std::uint32_t bytes_per_pixel,
                        std::uint8_t bit_depth = 8, StrongCache* cache = nullptr,
                        std::uint8_t colour_type = 3) noexcept;

// Copies the default stream (`size` bytes) and filters `rect` of `source`
// (rows `stride` bytes apart, at most the stride given at the start) into
// image `index`, which must not be in progress, and queues its compressions.
// Nothing passed is read after this returns.
void beginStrongImage(MaxCompression& max, std::size_t index, const std::uint8_t* source, std::size_t stride,
                      const PixelRect& rect, const std::uint8_t* default_stream, std::size_t size) noexcept;

// The strong size of `rects[i]` of `sources[i]` (rows `stride` bytes apart)
// for each i below count: the level 12 stream of its rows, unfiltered or
// (filtered_rows[i]) filtered by the smallest sum, packed as the images
// are; a cheaper measure than the images' whole pass. Computed on the
// pool, waiting for them. sizes[i] is 0 when this build has no stronger
// encoders or memory cannot be had.
void strongSizes(MaxCompression& max, std::size_t count, const std::uint8_t* const sources[], std::size_t stride,
                 const PixelRect rects[], const bool filtered_rows[], std::size_t sizes[]) noexcept;

// Whether image `index` has no compression left to run.
bool strongImageReady(MaxCompression& max, std::size_t index) noexcept;

// Waits for image `index`, makes it free again and points data and size at
// its smallest stream, which stays there until the image is begun again.
// Packed rows have no default stream to fall back on: when no strong one
// was made, zlib's is made here, and when even that fails, size is 0 and
// max.failed is set.
void finishStrongImage(MaxCompression& max, std::size_t index, std::uint8_t*& data, std::size_t& size) noexcept;

}  // namespace kinetrim
