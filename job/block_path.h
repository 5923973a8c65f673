// The block path: the input's frames are decoded into one block of canvases
// held at once, and the encoder reads that block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "core/block.h"
#include "core/progress.h"
#include "job/job.h"

namespace kinetrim {

struct MaxMemoryPlan;  // job/families.h: with both families of --max, what they may hold

// `file`, when it holds the input's bytes (`data`), is released once they
// are loaded, so that they and the frames are not held at once.
void runBlock(ByteBlock& file, const std::uint8_t* data, std::size_t size, const std::filesystem::path& output_path,
              ProgressSink& progress, JobHooks& hooks, const JobOptions& options, JobResult& result,
              const MaxMemoryPlan* max = nullptr);

}  // namespace kinetrim
