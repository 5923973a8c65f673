/*
 * Decides what may end up at an output path. inspectOutput reads the state of the path into an
 * ExistingOutput, from which decideOverwrite picks a verdict without touching the disk;
 * decideOutput weighs the finished job, the target check and the input's bytes. Both decisions
 * return at the first rule that applies, so the order of their tests is the precedence of the
 * rules. An output of the same size as the input counts as not smaller throughout.
 */
#include "job/output_rules.h"

#include <algorithm>
#include <cstdio>
#include <cwctype>
#include <iterator>
#include <system_error>
#include <utility>

#include "core/output_file.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace kinetrim {

namespace {

OutputDecision decided(OutputAction action, FileStatus status, std::string reason = {}, Blame blame = Blame::None) {
    OutputDecision d;
    d.action = action;
    d.status = status;
    d.reason = std::move(reason);
    d.blame = blame;
    return d;
}

OutputDecision failed(FileStatus status, const Failure& failure) {
    OutputDecision d = decided(OutputAction::Fail, status, std::string(failure.description()), failure.blame);
    d.limit = failure.limit;
    return d;
}

}  // namespace

// With an unknown input size this is false, so decideOutput goes on to write the job's output.
bool resultNotSmaller(std::uint64_t output_bytes, const InputBytes& input) noexcept {
    return input.size_known && output_bytes >= input.size;
}

bool inputServesInstead(std::uint64_t output_bytes, const std::vector<std::uint8_t>& input, const Target* target,
                        bool input_damaged) {
    // The cheap size and damage test comes first, so the input is parsed against the target only
    // when a copy is possible at all.
    return copyInputInstead(input.size(), output_bytes, input_damaged) &&
           (target == nullptr || passesAsItIs(input, *target));
}

OutputDecision decideOutput(const JobResult& job, const TargetCheck& target, const OutputRules& rules,
                            const InputBytes& input) {
    if (job.outcome == JobOutcome::LoadFailed) return failed(FileStatus::LoadFailed, job.failure);
    if (job.outcome != JobOutcome::Done) return failed(FileStatus::Failed, job.failure);
    // A GIF or WebP input converts: in place a PNG would stand where it was.
    const bool converted = job.input_format != SourceFormat::Png;
    if (rules.in_place && converted)
        return decided(OutputAction::Fail, FileStatus::Failed,
                       std::string(job.input_format == SourceFormat::Gif    ? "a GIF file"
                                   : job.input_format == SourceFormat::WebP ? "a WebP file"
                                                                            : "frame files") +
                           "; --in-place would replace it with a file of another format (write beside it, or "
                           "name the output with -o)",
                       Blame::CannotWrite);
    if (rules.in_place && job.damage.any())
        return decided(OutputAction::Keep, FileStatus::Kept, damageText(job.damage), Blame::BadFile);

    const Target* rules_of = target.target;
    const bool target_failed = rules_of != nullptr && target.failed();
    const std::string target_reason = rules_of != nullptr ? std::string("fails the ") + rules_of->name + " rules" : "";
    // Only in place does a failed target end here. Elsewhere the failing output is still written,
    // unless target_strict is set and this is no dry run.
    if (target_failed && rules.in_place) return decided(OutputAction::Keep, FileStatus::Kept, target_reason);
    if (target_failed && rules.target_strict && !rules.dry_run)
        return decided(OutputAction::Fail, FileStatus::Failed, target_reason + "; nothing written", Blame::OverLimits);
    // In place, a 16-bit input is replaced only when asked: its low bytes
    // would be lost.
    const bool sixteen_bit = job.input_bit_depth == 16;
    if (rules.in_place && sixteen_bit && !rules.allow_8bit)
        return decided(OutputAction::Keep, FileStatus::Kept,
                       "16-bit input; --allow-8bit replaces it with 8-bit samples");

    OutputDecision d = decided(OutputAction::WriteProduced, FileStatus::Done);
    if (resultNotSmaller(job.output_bytes, input)) {
        if (rules.in_place) {
            // Under a target, an input that fails it is replaced by a
            // passing output even when that is larger.
            if (rules_of == nullptr || (input.bytes != nullptr && passesAsItIs(*input.bytes, *rules_of)))
                return decided(OutputAction::Keep, FileStatus::Kept, "not smaller");
        } else if (!converted && copyInputInstead(input.size, job.output_bytes, job.damage.any())) {
            // A conversion is wanted whatever its size.
            if (input.bytes == nullptr) return failed(FileStatus::Failed, input.unreadable);
            // Size and damage were already tested above, so what this adds is the target. An input
            // that fails it leaves WriteProduced standing, and the larger encoding is written.
            if (inputServesInstead(job.output_bytes, *input.bytes, rules_of, job.damage.any()))
                d.action = OutputAction::WriteInput;
        }
    }
    // Copying a 16-bit input keeps its samples; every other output of one is counted as cut to 8
    // bits.
    d.samples_cut = sixteen_bit && d.action != OutputAction::WriteInput;
    return d;
}

bool isNullDevice(const std::filesystem::path& path) {
#ifdef _WIN32
    std::wstring name = path.filename().wstring();
    // Upper-casing makes nul and Nul match too. Only the last path component is compared, so the
    // folder in front of it does not matter.
    for (wchar_t& c : name) c = static_cast<wchar_t>(std::towupper(c));
    return name == L"NUL";
#else
    // The device itself, under any name (the library's equivalent() does not compare devices).
    struct stat at = {}, null = {};
    // stat follows symbolic links, and st_rdev is the device's own number, so a link or a second
    // node for the same device also matches.
    return ::stat(path.c_str(), &at) == 0 && S_ISCHR(at.st_mode) && ::stat("/dev/null", &null) == 0 &&
           at.st_rdev == null.st_rdev;
#endif
}

ExistingOutput inspectOutput(const std::filesystem::path& input, const std::filesystem::path& output) {
    namespace fs = std::filesystem;
    ExistingOutput found;
    found.null_device = isNullDevice(output);
    std::error_code ec;
    const fs::file_status status = fs::status(output, ec);
    // The null device counts as existing even if its status cannot be read; otherwise
    // decideOverwrite would answer Write before it came to Discard.
    found.exists = found.null_device || (!ec && fs::exists(status));
    if (!found.exists || found.null_device) return found;
    found.regular = fs::is_regular_file(status);
    // Returning here keeps the code below from opening a pipe or a device, where a read could
    // block.
    if (!found.regular) return found;
    static const std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::uint8_t start[8] = {};
    if (std::FILE* f = openFile(output, "rb")) {
        // A file shorter than eight bytes gives a short read and so is not taken for a PNG.
        found.is_png = std::fread(start, 1, sizeof start, f) == sizeof start &&
                       std::equal(std::begin(start), std::end(start), std::begin(kSignature));
        std::fclose(f);
    }
    if (!input.empty()) {
        const fs::file_time_type in = fs::last_write_time(input, ec);
        // The next call overwrites ec, so the success of the first is saved here. If either time
        // cannot be read, the output does not count as newer.
        const bool known = !ec;
        const fs::file_time_type out = fs::last_write_time(output, ec);
        found.newer_than_input = known && !ec && out > in;
    }
    return found;
}

OverwriteVerdict decideOverwrite(const ExistingOutput& existing, const OverwritePolicy& policy) noexcept {
    if (!existing.exists) return OverwriteVerdict::Write;
    if (existing.null_device) return OverwriteVerdict::Discard;
    if (!existing.regular) return OverwriteVerdict::NotAFile;
    // This stands before the force test, so an up-to-date output is skipped even when force is
    // set.
    if (policy.skip_existing && existing.newer_than_input) return OverwriteVerdict::Skip;
    if (policy.force || (policy.named_by_rule && existing.is_png)) return OverwriteVerdict::Write;
    return OverwriteVerdict::Refuse;
}

std::string refusedOverwriteText(const std::string& output_name, const std::string& how_to_force) {
    return "the output " + output_name + " exists; " + how_to_force + " replaces it";
}

bool copyInputInstead(std::uint64_t input_bytes, std::uint64_t output_bytes, bool input_damaged) noexcept {
    // For an input of 1000 bytes, an output of 1000 gives true and one of 999 gives false.
    return output_bytes >= input_bytes && !input_damaged;
}

}  // namespace kinetrim
