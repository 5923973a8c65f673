#include "job/families.h"

#include <algorithm>

#include "core/limits.h"
#include "core/output_file.h"
#include "encoder/apng_writer.h"
#include "encoder/input_structure.h"
#include "job/encode_plan.h"
#include "reader/composed_source.h"
#include "reader/file_facts.h"
#include "reader/reader.h"

namespace kinetrim {

bool triesBothFamilies(const JobOptions& options) noexcept {
    return options.max_compression && maxCompressionAvailable();
}

namespace {

std::uint64_t sum(std::uint64_t a, std::uint64_t b) noexcept {
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

std::uint64_t product(std::uint64_t a, std::uint64_t b) noexcept {
    return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b;
}

// Two strong images of rows of `raw` bytes: the fewest a run has in flight.
std::uint64_t leastImages(std::uint64_t raw) noexcept {
    return product(
        2, strongImageBytes(raw, static_cast<std::size_t>(std::min<std::uint64_t>(streamCapacity(raw), SIZE_MAX))));
}

}  // namespace

int planMaxMemory(const std::uint8_t* data, std::size_t size, std::uint64_t path_bytes, std::uint64_t canvas_bytes,
                  bool block, const JobOptions& options, MaxMemoryPlan& plan) noexcept {
    plan = MaxMemoryPlan{};
    plan.threads = std::max(1u, options.threads);
    const std::uint64_t budget = memoryBudgetBytes(options.limits);
    // The stored images as RGBA, and the input structure's copy of them;
    // only a PNG's images are kept. Its streams, and each family's output
    // in memory, are counted as large as the input.
    FileFacts facts;
    std::uint64_t stored = 0, stored_raw = 0;
    const bool png = data != nullptr && sniffFileFormat(data, size) == FileFormat::Png;
    // A file whose chunks cannot all be walked may still load: its images
    // are tried as they come.
    if (png && readFileFacts(data, size, facts) == 0) {
        stored = product(facts.stored_pixels, 4);
        // The images reduce to at most the input's channels: a palette's
        // colours stay a palette.
        const std::uint32_t channels = facts.colour_type == 2   ? 3
                                       : facts.colour_type == 4 ? 2
                                       : facts.colour_type == 6 ? 4
                                                                : 1;
        stored_raw = sum(product(facts.largest_image_pixels, channels), facts.height);
    }
    const std::uint64_t height = facts.height != 0 ? facts.height : 1;
    const std::uint64_t raw = sum(canvas_bytes, height);
    // The re-encoding: the path's frames (with the stored images on the
    // block's), its output and the strong work.
    const std::uint64_t fixed_reencoding = sum(sum(path_bytes, block ? stored : 0), size);
    // The input structure: the stored images twice, the input's bytes, its
    // streams, both outputs and the strong work; on the streaming path the
    // pass that reads the images holds its decoder beside them and the cache.
    const std::uint64_t fixed_structure = sum(product(stored, 2), product(size, 4));
    const std::uint64_t reading = block ? 0 : sum(sum(path_bytes, stored), size);
    const std::uint64_t thread = kStrongThreadBytes;
    const std::uint64_t least_reencoding = sum(leastImages(raw), thread);
    if (sum(fixed_reencoding, least_reencoding) > budget) {
        plan.need = sum(fixed_reencoding, least_reencoding);
        return 1;
    }
    std::uint64_t fixed = std::max(fixed_reencoding, fixed_structure);
    if (!png || sum(fixed, sum(std::max(leastImages(raw), leastImages(stored_raw)), thread)) > budget ||
        reading > budget) {
        plan.input_structure = false;
        fixed = fixed_reencoding;
    }
    const std::uint64_t least_images =
        plan.input_structure ? std::max(leastImages(raw), leastImages(stored_raw)) : leastImages(raw);
    // What is left beside the least strong work: an eighth of it for the
    // cache; each thread past the first comes with two more images.
    const std::uint64_t free = budget - fixed;
    plan.cache_budget = std::min({kStrongCacheBytes, free / 8, free - least_images - thread});
    if (plan.input_structure) plan.cache_budget = std::min(plan.cache_budget, budget - reading);
    const std::uint64_t rest = free - plan.cache_budget;
    const std::uint64_t more = (rest - least_images - thread) / (thread + least_images);
    plan.threads = static_cast<unsigned>(std::min<std::uint64_t>(plan.threads, 1 + more));
    // Two images are in flight whatever their size.
    plan.images_budget = std::max(least_images, std::min(kStrongImagesBytes, rest - plan.threads * thread));
    plan.need = sum(fixed, sum(sum(plan.cache_budget, plan.images_budget), plan.threads * thread));
    plan.steps_budget = std::max<std::uint64_t>(1, product(budget - std::min(budget, plan.need), 4));
    return 0;
}

void applyMaxMemory(const MaxMemoryPlan& plan, EncodeOptions& encode, StrongCache& cache) noexcept {
    encode.threads = std::min(encode.threads, plan.threads);
    // The steps built ahead take a quarter of the run's budget: what is
    // left of the job's.
    encode.memory_budget =
        encode.memory_budget == 0 ? plan.steps_budget : std::min(encode.memory_budget, plan.steps_budget);
    cache.budget = plan.cache_budget;
    cache.images_budget = plan.images_budget;
    encode.strong_cache = &cache;
}

int deliverOutput(std::vector<std::uint8_t>& bytes, const JobOptions& options, const std::filesystem::path& output_path,
                  Failure& failure) noexcept {
    if (options.memory_output != nullptr) {
        options.memory_output->swap(bytes);
        return 0;
    }
    return writeWholeFile(output_path, bytes, failure);
}

int settleFamilies(JobResult& result, const Animation& animation, StoredImages& stored, unsigned threads,
                   EncodeStats& stats, std::vector<std::uint8_t>& reencoded, const JobOptions& options,
                   const std::filesystem::path& output_path, StrongCache* strong_cache) {
    result.max_family = MaxFamily::ReEncoded;
    result.reencoded_bytes = stats.output_bytes;
    std::vector<std::uint8_t> own;
    EncodeStats own_stats;
    // Ties go to the re-encoded frames; an input that blends partly
    // transparent pixels over partly transparent ones is shown exactly
    // only by its own structure.
    // The strong pass gains a few per cent over the default streams,
    // rarely more than a fifth: an input structure whose default streams
    // come to more than 5/4 of the re-encoding is not worth its time.
    const std::uint64_t worth_below =
        stored.blends_partial_over_partial ? UINT64_MAX : stats.output_bytes + stats.output_bytes / 4;
    if (checkDeadline(options.limits, result.failure) != 0) return 1;
    // The re-encoding stands where the input's own structure cannot be made.
    if (writeInputStructure(animation, stored, threads, own, &own_stats, worth_below, strong_cache, nullptr,
                            options.min_frames) == 0) {
        result.structure_bytes = own_stats.output_bytes;
        result.structure_required = stored.blends_partial_over_partial;
        // The input's own structure keeps its colour type, frames and
        // default image: it is no choice where the rules forbid them.
        const bool fits = allowsColourType(options.allowed_colour_types, own_stats.colour_type) &&
                          own_stats.frames_written >= options.min_frames &&
                          firstWrittenSlot(animation.num_frames, animation.first_slot,
                                           options.drop_hidden_default_image) == animation.first_slot;
        if (fits && (result.structure_required || own_stats.output_bytes < stats.output_bytes)) {
            result.max_family = MaxFamily::InputStructure;
            const std::uint64_t default_bytes = stats.default_bytes;
            stats = own_stats;
            stats.default_bytes = default_bytes;
            reencoded.swap(own);
        }
    }
    stored.release();
    return deliverOutput(reencoded, options, output_path, result.failure);
}

}  // namespace kinetrim
