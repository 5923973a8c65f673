// Row filter selection and twin compression.
//
// A CandidateSlot compresses one rectangle of a canvas into two zlib streams
// at once: variant 0 gets every row unfiltered (filter type 0) with the
// default strategy, variant 1 gets every row with the filter type that
// chooseFilter picks, with the filtered strategy. Both run at level 9,
// windowBits 15, memLevel 8. A slot owns its streams, their output buffers
// and its filter row buffers, so different slots share no mutable state and
// may be filled at the same time.
#pragma once

#include <zlib.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "core/block.h"
#include "core/rect.h"
#include "encoder/thread_pool.h"

namespace kinetrim {

struct CandidateStream {
    z_stream stream{};
    bool initialised = false;
    ByteBlock output;      // the whole zlib stream, written from its start
    std::size_t size = 0;  // compressed bytes since the last reset
    bool valid = false;    // filled since the driver last cleared it

    CandidateStream() = default;
    CandidateStream(const CandidateStream&) = delete;  // zlib keeps a pointer to `stream`
    CandidateStream& operator=(const CandidateStream&) = delete;
    ~CandidateStream();
};

struct CandidateSlot {
    PixelRect rect;  // the rectangle last compressed here
    CandidateStream streams[2];
    // Five rows of row_capacity bytes: row t starts with the filter type t and
    // receives one row filtered with type t.
    ByteBlock filter_rows;
    std::size_t row_capacity = 0;
    bool failed = false;  // a deflate call did not complete
};

// Creates both streams, output buffers of stream_capacity bytes each, and
// filter row buffers for rows of up to `stride` bytes. Returns 0, or 1 when
// memory cannot be had (the slot then holds what was made, and cleans up).
int createCandidateSlot(CandidateSlot& slot, std::size_t stream_capacity, std::size_t stride) noexcept;

// deflateReset on both streams; they are empty and not valid afterwards.
void resetCandidateSlot(CandidateSlot& slot) noexcept;
void resetStream(CandidateStream& s) noexcept;

// Compresses `rect` of `source` (rows `stride` bytes apart) into both
// streams, which must have been reset since their last use, and finishes
// them. Marks both valid and records the rectangle; sets slot.failed when a
// stream could not complete. The first row of the rectangle has no row above
// it, whatever lies above it on the canvas.
void compressCandidate(CandidateSlot& slot, const std::uint8_t* source, const PixelRect& rect,
                       std::uint32_t bytes_per_pixel, std::size_t stride) noexcept;

// Compresses `rect` of `source` into stream s alone, as variant 0 (rows
// unfiltered) or 1 (rows filtered as chooseFilter picks). rows[t] is where a
// row filtered with type t goes, and rows[t][-1] must hold t; variant 0 uses
// rows[0] only. The stream must have been reset since its last use.
// Finished: the stream holds the complete zlib stream and is valid.
// Abandoned: its output, or leastStreamSize of its rows, grew beyond
// *abandon_above (checked after each row when abandon_above is set), so it
// can only end larger than a stream of that size; it is not valid. With slack_divisor d above 0 it is abandoned only
// beyond *abandon_above plus its d-th part: a stream that ends within that
// of the smallest is then always finished. Failed: deflate could not
// complete; not valid.
enum class StreamResult { Finished, Abandoned, Failed };
StreamResult compressStream(CandidateStream& s, int variant, const std::uint8_t* source, const PixelRect& rect,
                            std::uint32_t bytes_per_pixel, std::size_t stride, std::uint8_t* const rows[5],
                            const std::atomic<std::size_t>* abandon_above = nullptr,
                            std::size_t slack_divisor = 0) noexcept;

// A size no zlib stream of `raw_bytes` bytes can be smaller than.
std::size_t leastStreamSize(std::uint64_t raw_bytes) noexcept;

// Filters `row` (row_bytes bytes; `above` is the previous row of the
// rectangle or null for its first row) into filter_rows[t] + 1 for the types
// tried and returns the type with the smallest sum of absolute signed bytes:
// None and Sub always, Up, Average and Paeth only below the first row; ties
// keep the earlier type. A type whose partial sum already exceeds the best is
// abandoned, so its buffer may be incomplete.
int chooseFilter(const std::uint8_t* row, const std::uint8_t* above, std::size_t row_bytes,
                 std::uint32_t bytes_per_pixel, std::uint8_t* const filter_rows[5]) noexcept;

// One whole image for compressImages: `height` rows of `width` pixels,
// `stride` bytes apart.
struct ImageRows {
    const std::uint8_t* rows = nullptr;
    std::size_t stride = 0;
    std::uint32_t width = 0, height = 0;
};

// Compresses each image as compressCandidate does and keeps the smaller of
// its two streams (the unfiltered one on a tie) in streams[i], when streams
// is set; `total` is the sum of their sizes. Several images at once on the
// pool's workers, each with a slot of its own, as many as fit a few hundred
// MiB; on the caller without workers. Once the total reaches stop_at, the
// images not yet begun are skipped (their blocks left empty), and the total
// is only known to be at least stop_at. Returns 0, or 1 when memory cannot
// be had or a stream fails. The caller's thread waits; it must not be a
// worker of the pool.
int compressImages(ThreadPool* pool, const ImageRows* images, std::size_t count, std::uint32_t bytes_per_pixel,
                   ByteBlock* streams, std::uint64_t stop_at, std::uint64_t& total) noexcept;

}  // namespace kinetrim
