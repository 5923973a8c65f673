// The APNG framing both families of output write: the signature and the
// chunks before the first image, the frame control chunk, and what image
// data chunks cost. The re-encoding (encoder.cpp, frame_queue.cpp) and the
// input's own structure (input_structure.cpp) write through these alone.
#pragma once

#include <cstdint>

#include "core/animation.h"
#include "core/chunk_stream.h"
#include "encoder/colour_reduction.h"

namespace kinetrim {

// The signature, IHDR, the kept chunks right after it, acTL when
// `animated` (num_frames, num_plays), then PLTE and tRNS of `reduction`
// (a gray key scaled to bit_depth).
void writeApngHeader(ChunkWriter& writer, std::uint32_t width, std::uint32_t height, std::uint8_t bit_depth,
                     const ColourReduction& reduction, const KeptChunks* kept, bool animated, std::uint32_t num_frames,
                     std::uint32_t num_plays) noexcept;

// An fcTL chunk with the writer's next sequence number.
void writeFrameControl(ChunkWriter& writer, std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height,
                       FrameDelay delay, std::uint8_t dispose_op, std::uint8_t blend_op) noexcept;

// zlib's conservative worst case for a stream of `raw` input bytes with its
// wrapper: no compression of them can run out of room.
std::uint64_t streamCapacity(std::uint64_t raw) noexcept;

// Bytes of the chunks that carry a zlib stream of `length` bytes (IDAT, or
// fdAT with its sequence number).
std::uint64_t imageDataBytes(std::uint64_t length, bool as_fdat) noexcept;

}  // namespace kinetrim
