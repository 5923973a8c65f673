// The streaming path: the input is decoded twice and its frames are never
// held at once. Pass 1 gathers what needs every frame (merging, colours);
// pass 2 decodes the frames again into the encoder as it asks for them;
// with both families of maximum compression a third pass reads the images
// as stored. It writes the bytes the block path writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "core/animation.h"
#include "core/block.h"
#include "core/progress.h"
#include "encoder/encoder.h"
#include "encoder/frame_stream.h"
#include "job/job.h"
#include "reader/reader.h"

namespace kinetrim {

struct MaxMemoryPlan;  // job/families.h: with both families of --max, what they may hold

// The memory the streaming path holds at least for the input `data`, and
// so plans for: the input's bytes, the decoder's rows, and the larger of
// pass 1 (the decoder's two slots, the gathered frame and the slots on their
// way) and pass 2 (the decoder's two slots, the mapped frame and the
// encoder's canvases), in the layout pass 1 reads first. Steps built ahead
// come on top, within a quarter of the file's share (see EncodeOptions).
// 0 when the load will refuse the header itself.
std::uint64_t streamedJobBytes(const std::uint8_t* data, std::size_t size, const CanvasBlockEstimate& estimate,
                               const JobOptions& options) noexcept;

// A canvas in the layout pass 1 reads first.
std::uint64_t streamedCanvasBytes(const std::uint8_t* data, std::size_t size, const CanvasBlockEstimate& estimate,
                                  const JobOptions& options) noexcept;

// With lossy output asked for, the frames mapped to a palette: see
// runStreamedLossy.
void runStreamed(const std::uint8_t* data, std::size_t size, const std::filesystem::path& output_path,
                 ProgressSink& progress, JobHooks& hooks, const JobOptions& options, JobResult& result,
                 const MaxMemoryPlan* max = nullptr);

// The lossless output of a lossy search (options without lossy output,
// into options.memory_output): one family of maximum compression at most.
void runStreamedLossless(const std::uint8_t* data, std::size_t size, ProgressSink& progress, const JobOptions& options,
                         JobResult& result);

// The lossy search over streamed frames: pass 1 counts the colours shown,
// each palette tried is measured in a pass of its own, and each encoding
// takes two (the mapped frames gathered, then fed to the encoder). The
// frames are never held at once; the bytes are those of the block path.
void runStreamedLossy(const std::uint8_t* data, std::size_t size, const std::filesystem::path& output_path,
                      ProgressSink& progress, JobHooks& hooks, const JobOptions& options, JobResult& result);

// --fit on the streaming path, for a fit that does not need every frame at
// once (plays, pad, timing, resize): 0 when the job ended (`result` says
// how), 2 when the fit needs the frames held (nothing was written).
int runStreamedFit(const std::uint8_t* data, std::size_t size, const CanvasBlockEstimate& estimate,
                   const std::filesystem::path& output_path, ProgressSink& progress, JobHooks& hooks,
                   const JobOptions& options, JobResult& result);

// What the encoder is told of frames gathered slot by slot: their merged
// delays and changes, the reduction chosen, and the plays and kept chunks
// of `a`, on a canvas of width x height.
PreparedAnimation gatheredAnimation(const FrameGathering& g, const ColourReduction& reduction, const Animation& a,
                                    std::uint32_t width, std::uint32_t height, std::uint32_t first_slot) noexcept;

// The RGBA form of a gray+alpha slot in `into`, which holds the slot before
// (only the slot's changed rectangle is written); null without memory.
const std::uint8_t* widenedGrayAlpha(ByteBlock& into, const Animation& a, const DecodedSlot& s) noexcept;

}  // namespace kinetrim
