#include "job/families.h"

#include "core/output_file.h"
#include "encoder/input_structure.h"
#include "job/encode_plan.h"

namespace kinetrim {

bool triesBothFamilies(const JobOptions& options) noexcept {
    return options.max_compression && maxCompressionAvailable();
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
    if (writeInputStructure(animation, stored, threads, own, &own_stats, worth_below, strong_cache) == 0) {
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
