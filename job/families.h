// Maximum compression's two families of output: the frames re-encoded from
// the composed canvases, and the input's own frame structure recompressed.
// Both paths make the re-encoding in memory and settle the families here.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "core/animation.h"
#include "encoder/encoder.h"
#include "encoder/max_compress.h"
#include "job/job.h"

namespace kinetrim {

// Whether a job with `options` makes both families.
bool triesBothFamilies(const JobOptions& options) noexcept;

// `bytes` as the job's output: into options.memory_output when set (the
// vectors are swapped), else as the file at `output_path`. Returns 0, or 1
// with nothing left behind and `failure` saying why.
int deliverOutput(std::vector<std::uint8_t>& bytes, const JobOptions& options, const std::filesystem::path& output_path,
                  Failure& failure) noexcept;

// Both families: `reencoded` holds the frames re-encoded (with `stats`);
// the input's own structure, from the `stored` images of `animation`, replaces
// it when smaller, or always when only it is exact. The chosen bytes are
// then delivered and `stats` are theirs. Returns 0, or 1 when the output
// cannot be written.
int settleFamilies(JobResult& result, const Animation& animation, StoredImages& stored, unsigned threads,
                   EncodeStats& stats, std::vector<std::uint8_t>& reencoded, const JobOptions& options,
                   const std::filesystem::path& output_path, StrongCache* strong_cache);

}  // namespace kinetrim
