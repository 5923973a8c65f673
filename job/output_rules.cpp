#include "job/output_rules.h"

namespace kinetrim {

OverwriteVerdict decideOverwrite(const ExistingOutput& existing, const OverwritePolicy& policy) noexcept {
    if (!existing.exists) return OverwriteVerdict::Write;
    if (existing.null_device) return OverwriteVerdict::Discard;
    if (!existing.regular) return OverwriteVerdict::NotAFile;
    if (policy.skip_existing && existing.newer_than_input) return OverwriteVerdict::Skip;
    if (policy.force || (policy.named_by_rule && existing.is_png)) return OverwriteVerdict::Write;
    return OverwriteVerdict::Refuse;
}

std::string refusedOverwriteText(const std::string& output_name, const std::string& how_to_force) {
    return "the output " + output_name + " exists; " + how_to_force + " replaces it";
}

bool copyInputInstead(std::uint64_t input_bytes, std::uint64_t output_bytes, bool input_damaged) noexcept {
    return output_bytes >= input_bytes && !input_damaged;
}

}  // namespace kinetrim
