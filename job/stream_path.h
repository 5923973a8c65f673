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

namespace kinetrim {

void runStreamed(const std::uint8_t* data, std::size_t size, const std::filesystem::path& output_path,
                 ProgressSink& progress, JobHooks& hooks, const JobOptions& options, JobResult& result);

}  // namespace kinetrim
