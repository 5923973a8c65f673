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

// What both families hold beside the frames' path, and how their strong
// work is bounded so that the whole job stays within the memory budget:
// the threads (each with its compressors), the strong images in flight and
// the cache of strong results. None of it changes the bytes written.
struct MaxMemoryPlan {
    std::uint64_t need = 0;  // what the job holds at most, the path included
    unsigned threads = 1;
    std::uint64_t images_budget = kStrongImagesBytes, cache_budget = kStrongCacheBytes;
    // The stored images fit: the input's own structure is tried. Else the
    // re-encoding stands, as when the load could not keep them.
    bool input_structure = true;
    // EncodeOptions::memory_budget within what is left of the budget.
    std::uint64_t steps_budget = 0;
};

// Plans both families of the input `data` on a path that holds `path_bytes`
// at most (its frames, rows and the input's bytes), whose canvases are
// canvas_bytes each; `block`: the path is the block's, whose load keeps the
// stored images beside the frames. Returns 0, or 1 when even one thread
// and two strong images of the re-encoding do not fit (plan.need is then
// that least need).
int planMaxMemory(const std::uint8_t* data, std::size_t size, std::uint64_t path_bytes, std::uint64_t canvas_bytes,
                  bool block, const JobOptions& options, MaxMemoryPlan& plan) noexcept;

// The plan into the encoder's options and the cache both families share.
void applyMaxMemory(const MaxMemoryPlan& plan, EncodeOptions& encode, StrongCache& cache) noexcept;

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
