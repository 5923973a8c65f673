// The rules of what may end up at an output path, as pure decisions that
// the command line and the dialogs share: whether a file already there may
// be replaced, and whether the output is the encoding or a copy of the input.
#pragma once

#include <cstdint>
#include <string>

namespace kinetrim {

// What is found at the output path before anything is written.
struct ExistingOutput {
    bool exists = false;
    bool regular = true;            // a regular file (not a folder, a device or a pipe)
    bool null_device = false;       // the system's discard device (/dev/null, NUL)
    bool is_png = false;            // begins with the PNG signature
    bool newer_than_input = false;  // modified after the input was
};

struct OverwritePolicy {
    // The path is the one the naming rule gives for this input (beside it
    // or in the output folder), not one named by the user.
    bool named_by_rule = false;
    bool force = false;          // the user said to replace whatever is there
    bool skip_existing = false;  // an output newer than its input is kept, the input skipped
};

enum class OverwriteVerdict {
    Write,     // nothing is there, or what is there may be replaced
    Discard,   // the null device: make (and check) the output, write nothing
    Skip,      // the output is up to date: the input is not optimized
    Refuse,    // a file that is not an earlier output: only force replaces it
    NotAFile,  // a folder, a device or a pipe: never written
};

// A file at the output path is replaced only when it is an earlier output
// of the same input (a PNG at the path the naming rule gives) or when the
// user forces it; anything but a regular file never is, but for the null
// device, which discards. With skip_existing, an existing output newer than
// its input skips the input, before any other rule.
OverwriteVerdict decideOverwrite(const ExistingOutput& existing, const OverwritePolicy& policy) noexcept;

// "the output walk.png exists; --force replaces it": the reason of a refusal,
// with how the front end lets the user override it.
std::string refusedOverwriteText(const std::string& output_name, const std::string& how_to_force);

// Whether the input's own bytes are written instead of the encoding: when
// the encoding is not smaller, unless the input is damaged (its damage would
// be copied with it; the clean re-encoding is written, even when larger).
bool copyInputInstead(std::uint64_t input_bytes, std::uint64_t output_bytes, bool input_damaged) noexcept;

}  // namespace kinetrim
