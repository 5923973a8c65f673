// The chosen images of an encoding run on their way to the file, in file
// order.
//
// An image joins the queue when the driver chooses it, before its header is
// complete: a frame's dispose_op is known only once the next frame has been
// chosen. Until then it is the pending image. Its bytes are held in one of
// three ways:
// - copied: the chosen candidate stream, copied at once, since the
//   candidate's buffers serve the next step;
// - whole: the default image or frame 1, compressed whole in the
//   background; while that runs (the backlog, with workers) frames chosen
//   meanwhile wait behind it, copied, and are written once it is done;
// - strong: in maximum compression every image is compressed again in the
//   background and waits in a ring until its strongest stream is made.
// Images are written in the order they joined, each once its header is
// complete and its bytes are ready; the bytes written do not depend on when.
//
// Thread safety: used by the run's thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/animation.h"
#include "core/block.h"
#include "core/chunk_stream.h"
#include "core/png.h"
#include "core/rect.h"
#include "encoder/candidate_work.h"
#include "encoder/max_compress.h"

namespace kinetrim {

// How a chosen image is written: its fcTL (none for the default image) and
// the kind of its image data chunks.
struct FrameHeader {
    bool has_control = false;
    PixelRect rect;
    FrameDelay delay;
    DisposeOp dispose_op = DisposeOp::None;
    BlendOp blend_op = BlendOp::Source;
    bool as_fdat = false;
};

// A strong image of the ring until it is written.
struct QueuedImage {
    bool complete = false;  // its header is known
    FrameHeader header;
};

// An image held back behind the whole images.
struct BacklogEntry {
    FrameHeader header;
    int whole_image = -1;              // 0 or 1: its bytes are that whole image's stream
    std::size_t offset = 0, size = 0;  // otherwise in backlog_bytes
};

struct FrameQueue {
    CandidateWork* work = nullptr;  // the whole images
    std::uint64_t raw_size = 0;     // a whole canvas as filtered rows, for the chunk sizes
    std::size_t stride = 0;         // of the canvases images are chosen from

    // The pending image: its bytes (copied, or the whole image it is), and
    // the parts of its header known when it was chosen.
    ByteBlock pending;
    std::size_t pending_size = 0;
    int pending_whole = -1;  // 0 or 1 while the backlog holds back that whole image
    PixelRect pending_rect;
    BlendOp pending_blend = BlendOp::Source;

    bool backlog_active = false;
    // Room for every image of the run: however long the whole images take,
    // the frames chosen meanwhile never have to wait for them.
    Array<BacklogEntry> backlog;
    std::size_t backlog_count = 0;
    ByteBlock backlog_bytes;
    std::size_t backlog_used = 0;

    bool max_compression = false;
    MaxCompression max;
    std::unique_ptr<QueuedImage[]> ring;  // over max.images
    std::size_t ring_head = 0, ring_size = 0;

    std::uint32_t frames_written = 0;  // fcTL chunks
    std::uint64_t max_saving = 0;      // bytes saved over the default streams
};

struct FrameQueueSetup {
    std::size_t stream_capacity = 0;  // of every stream
    std::uint64_t raw_size = 0;
    std::size_t stride = 0;
    std::uint32_t bytes_per_pixel = 1;
    // Maximum compression: the pool's images are compressed again.
    bool max_compression = false;
    StrongCache* strong_cache = nullptr;  // null: the run's own
    std::uint8_t bit_depth = 8;           // of the strong rows (see strongBitDepth)
    std::uint8_t colour_type = 3;         // of the rows, for how they are packed
    // The frames after the whole images may be chosen before those are done
    // (the backlog): with workers and more than one frame, when its memory
    // can be had.
    bool hold_back = false;
    std::uint64_t images = 0;  // the images the run writes
};

// Returns 0, or 1 when memory cannot be had.
int startFrameQueue(FrameQueue& queue, CandidateWork& work, ThreadPool& pool, const FrameQueueSetup& setup) noexcept;

// The whole image `image` (0: the default image, 1: frame 1) of `source`
// becomes the pending image, drawn with SOURCE over `rect`. Without the
// backlog this waits for the whole images.
void chooseWholeImage(FrameQueue& queue, ChunkWriter& writer, int image, const std::uint8_t* source,
                      const PixelRect& rect) noexcept;

// Stream `stream`, which compressed `rect` of `source`, becomes the pending
// image. Nothing passed is read after this returns.
void chooseImage(FrameQueue& queue, ChunkWriter& writer, const CandidateStream& stream, const std::uint8_t* source,
                 const PixelRect& rect, BlendOp blend_op) noexcept;

// Completes the pending image's header: it is written now, or waits its
// turn. The header's rectangle and blend are those it was chosen with.
void completePending(FrameQueue& queue, ChunkWriter& writer, bool has_control, const FrameDelay& delay,
                     DisposeOp dispose_op, bool as_fdat) noexcept;

// Writes what has waited for the whole images, once they are done, without
// waiting for them.
void writeReady(FrameQueue& queue, ChunkWriter& writer) noexcept;

// Writes everything still queued, waiting for it.
void finishFrameQueue(FrameQueue& queue, ChunkWriter& writer) noexcept;

}  // namespace kinetrim
