/*
 * Runs one optimisation from an input path to an output path, and derives default output names.
 * runOptimizeJob loads the animation, lets chooseEncoderInput pick the pixel block to encode,
 * passes both to writeOptimized and turns its status and statistics into a JobResult. The
 * Animation owns the canvases throughout and the encoder input merely points into them, so they
 * are released after the encoder has returned.
 */
#include "core/job.h"

#include <thread>

#include "core/animation.h"
#include "encoder/encoder.h"
#include "reader/reader.h"

namespace kinetrim {

namespace {

// Replaces the extension of the last path component: dir.v2/clip.png gives dir.v2/clip.opt.png.
// Both kinds of slash count as separators on every platform. The search for a dot stops at the
// start of that component, so dir.v2/clip keeps its folder's dot and gives dir.v2/clip.opt.png.
template <class Char>
std::basic_string<Char> deriveFrom(std::basic_string_view<Char> input) {
    std::size_t component = 0;
    for (std::size_t i = 0; i < input.size(); ++i)
        if (input[i] == Char('/') || input[i] == Char('\\')) component = i + 1;
    std::size_t end = input.size();
    for (std::size_t i = input.size(); i > component; --i) {
        if (input[i - 1] == Char('.')) {
            end = i - 1;
            break;
        }
    }
    std::basic_string<Char> out(input.substr(0, end));
    const char suffix[] = ".opt.png";
    for (const char* c = suffix; *c != '\0'; ++c) out.push_back(static_cast<Char>(*c));
    return out;
}

}  // namespace

std::string deriveOutputPath(std::string_view input_path) {
    return deriveFrom(input_path);
}
std::wstring deriveOutputPath(std::wstring_view input_path) {
    return deriveFrom(input_path);
}

// Works on the path's native string, wide on Windows, so no character is lost in a conversion.
std::filesystem::path deriveOutputPath(const std::filesystem::path& input_path) {
    const auto& native = input_path.native();
    return std::filesystem::path(deriveFrom(std::basic_string_view<std::filesystem::path::value_type>(native)));
}

// Colour type 4 takes the native block whatever native_canvas_exact says, and type 6 takes the
// RGBA block. The returned pointer is borrowed from `animation` and must not be used once its
// canvases are released.
EncoderInput chooseEncoderInput(Animation& animation) noexcept {
    // Gray, RGB and palette frames travel in their own layout only while it
    // shows every composed frame exactly; otherwise as RGBA.
    if (animation.colour_type == 4 || (animation.colour_type != 6 && animation.native_canvas_exact))
        return {animation.native_canvases.data(), animation.colour_type};
    return {animation.rgba_canvases.data(), 6};
}

JobResult runOptimizeJob(const std::filesystem::path& input_path, const std::filesystem::path& output_path,
                         ProgressSink& progress, JobHooks& hooks, const JobOptions& options) {
    JobResult result;
    hooks.disableOptimize();
    progress.setRange(48);
    progress.setPosition(0);

    Animation animation;
    // Only the block the encoder reads is kept: for gray, RGB and palette
    // input that is a fifth to a half of the memory of both.
    LoadOptions load_options;
    load_options.blocks = CanvasBlocks::EncoderInput;
    load_options.keep = options.keep_chunks;
    if (loadAnimation(input_path, animation, progress, load_options) != 0) {
        result.outcome = JobOutcome::LoadFailed;
        result.load_error = animation.load_error;
        hooks.showWarning(kLoadErrorText);
        progress.setPosition(0);
        progress.setText("");
        animation.releaseCanvases();
        return result;
    }
    // Filled in before encoding, so a WriteFailed result still describes the input.
    result.width = animation.width;
    result.height = animation.height;
    result.input_frames = animation.num_frames;
    result.input_colour_type = animation.colour_type;
    result.input_bit_depth = animation.bit_depth;

    const EncoderInput input = chooseEncoderInput(animation);
    // The output's bytes replace whatever the caller's vector held.
    if (options.memory_output != nullptr) options.memory_output->clear();

    EncodeStats stats;
    EncodeOptions encode;
    // A thread count of 0 asks for as many as the hardware reports.
    encode.threads = options.threads != 0 ? options.threads : std::thread::hardware_concurrency();
    encode.max_compression = options.max_compression;
    encode.memory_output = options.memory_output;
    encode.stats = &stats;
    // The sequence counter starts at 0 in every writer the encoder creates.
    const int status = writeOptimized(output_path, input.canvases, animation.delays.data(), animation.width,
                                      animation.height, animation.first_slot, animation.num_frames, animation.num_plays,
                                      input.colour_type, animation, progress, encode);
    animation.releaseCanvases();
    // The statistics are copied on success alone; a failed write leaves the output fields as
    // JobResult initialised them.
    if (status == 0) {
        result.outcome = JobOutcome::Done;
        result.output_frames = stats.frames_written;
        result.output_colour_type = stats.colour_type;
        result.output_bytes = stats.output_bytes;
        result.default_bytes = stats.default_bytes;
        progress.setText(kDoneText);
    } else {
        result.outcome = JobOutcome::WriteFailed;
        progress.setText(kErrorText);
    }
    return result;
}

}  // namespace kinetrim
