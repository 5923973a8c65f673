// The streaming path: the input is decoded twice and its frames are never
// held at once. Pass 1 gathers what needs every frame (merging, colours);
// pass 2 decodes the frames again into the encoder as it asks for them;
// with both families of maximum compression a third pass reads the images
// as stored. It writes the bytes the block path writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "core/progress.h"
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

void runStreamed(const std::uint8_t* data, std::size_t size, const std::filesystem::path& output_path,
                 ProgressSink& progress, JobHooks& hooks, const JobOptions& options, JobResult& result,
                 const MaxMemoryPlan* max = nullptr);

}  // namespace kinetrim
