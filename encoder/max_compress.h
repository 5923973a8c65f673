// Compressing the chosen images again with stronger deflate encoders, for the
// maximum-compression mode.
//
// An image is what the driver chose for one frame (or the default image): a
// rectangle of a canvas and the zlib stream the default mode writes for it.
// Its rows are filtered again in both ways a candidate stream does (all
// unfiltered, and the per-row filter choice), each is compressed with
// libdeflate at level 12, and the smaller of the two again with zopfli when
// the rows are few enough for it to finish in reasonable time. The smallest
// stream is written; the default one unless another is strictly smaller.
// Both filterings unfilter to the same pixels, so the animation is unchanged;
// the frame keeps its rectangle, dispose_op and blend_op.
//
// Builds without the stronger encoders (KINETRIM_WITH_MAX off) keep every
// default stream.
//
// The compressions run as background tasks of the run's pool, so they
// overlap the next frame's candidates; two images can be in progress.
// Thread safety: begin and finish are called by the run's thread only.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/block.h"
#include "encoder/change_rect.h"
#include "encoder/thread_pool.h"

namespace kinetrim {

// Whether this build has the stronger encoders.
bool maxCompressionAvailable() noexcept;

struct StrongEncoders;  // the encoders' own state, one set per image and variant

struct StrongImage {
    TaskGroup group;
    ByteBlock rows[2];  // the rectangle's filtered rows: unfiltered, and per-row choice
    std::size_t row_bytes = 0;
    ByteBlock output[3];  // level 12 of variant 0 and 1, then zopfli
    std::size_t output_size[3] = {};  // 0: not made or did not fit
    std::atomic<int> unfinished_level12{0};
    bool busy = false;
};

struct MaxCompression {
    ThreadPool* pool = nullptr;
    std::size_t stream_capacity = 0;
    std::size_t stride = 0;
    std::uint32_t bytes_per_pixel = 1;
    ByteBlock filter_rows;  // scratch for the filter choice, five rows
    std::size_t row_capacity = 0;
    StrongImage images[2];
    std::unique_ptr<StrongEncoders> encoders;

    MaxCompression();
    MaxCompression(const MaxCompression&) = delete;
    MaxCompression& operator=(const MaxCompression&) = delete;
    ~MaxCompression();  // the pool must have finished this work before
};

// Prepares for images of at most raw_size filtered bytes whose streams fit
// stream_capacity. Returns 0, or 1 when memory cannot be had.
int startMaxCompression(MaxCompression& max, ThreadPool& pool, std::uint64_t raw_size, std::size_t stream_capacity,
                        std::size_t stride, std::uint32_t bytes_per_pixel) noexcept;

// Filters `rect` of `source` (rows `stride` bytes apart) into image `index`
// (0 or 1, not busy) and queues its compressions. `source` is not read after
// this returns.
void beginStrongImage(MaxCompression& max, int index, const std::uint8_t* source, const Rect& rect) noexcept;

// Waits for image `index` and makes it free again. When one of its streams
// is strictly smaller than `size`, points data and size at it (the bytes stay
// there until the image is begun again).
void finishStrongImage(MaxCompression& max, int index, std::uint8_t*& data, std::size_t& size) noexcept;

}  // namespace kinetrim
