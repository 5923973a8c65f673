#include "job/job.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "core/animation.h"
#include "core/canvas_layout.h"
#include "core/native_rgba.h"
#include "core/output_file.h"
#include "encoder/encoder.h"
#include "encoder/input_structure.h"
#include "encoder/max_compress.h"
#include "reader/reader.h"

namespace kinetrim {

namespace {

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

// Writes `bytes` as the output file. Returns 0, or 1 with nothing left
// behind and `failure` saying why.
int writeWholeFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes,
                   Failure& failure) noexcept {
    OutputFile file;
    if (openOutputFile(file, path, false, &failure) != 0) return 1;
    errno = 0;
    const bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file.file) == bytes.size();
    if (!ok) setSystemFailure(failure, Blame::CannotWrite, "cannot write the output", errno != 0 ? errno : EIO);
    return commitOutputFile(file, ok, &failure);
}

}  // namespace

std::string deriveOutputPath(std::string_view input_path) {
    return deriveFrom(input_path);
}
std::wstring deriveOutputPath(std::wstring_view input_path) {
    return deriveFrom(input_path);
}

std::filesystem::path deriveOutputPath(const std::filesystem::path& input_path) {
    const auto& native = input_path.native();
    return std::filesystem::path(deriveFrom(std::basic_string_view<std::filesystem::path::value_type>(native)));
}

EncoderInput chooseEncoderInput(Animation& animation) noexcept {
    // Gray, RGB and palette frames travel in their own layout only while it
    // shows every composed frame exactly; otherwise as RGBA.
    if (animation.colour_type == 4 || (animation.colour_type != 6 && animation.native_canvas_exact))
        return {animation.native_canvases.data(), animation.colour_type};
    return {animation.rgba_canvases.data(), 6};
}

int widenToRgba(Animation& animation, EncoderInput& input) noexcept {
    if (input.colour_type == 6 || input.canvases != animation.native_canvases.data()) return 0;
    const std::uint64_t slots = std::uint64_t{animation.num_frames} + 1;
    const std::uint32_t bpp = nativeBytesPerPixel(input.colour_type);
    CanvasLayout native, rgba;
    if (makeCanvasLayout(animation.width, animation.height, bpp, slots, native) != 0 ||
        makeCanvasLayout(animation.width, animation.height, 4, slots, rgba) != 0)
        return 1;
    // The block grows in place where the allocator can, so that long
    // recordings do not hold both layouts at once.
    if (rgba.block_size >= (std::uint64_t{64} << 20) && beyondCommitLimit(rgba.block_size)) return 1;
    void* grown = std::realloc(animation.native_canvases.data(), rgba.block_size);
    if (grown == nullptr) return 1;
    static_cast<void>(animation.native_canvases.storage.release());
    animation.native_canvases.count = 0;
    animation.rgba_canvases.storage.reset(static_cast<std::uint8_t*>(grown));
    animation.rgba_canvases.count = rgba.block_size;
    std::uint8_t* block = animation.rgba_canvases.data();

    PaletteView colour;
    colour.palette = animation.palette;
    colour.palette_count = animation.palette_count;
    colour.trns = animation.trns;
    colour.trns_length = animation.trns_length;
    NativeToRgba colours;
    if (input.colour_type != 4) nativeToRgbaTable(input.colour_type, colour, colours);
    // Back to front: pixel i is read at bpp * i before its four bytes are
    // written at 4 * i, and what those overwrite was read before.
    for (std::size_t i = rgba.block_size / 4; i-- > 0;) {
        const std::uint8_t* n = block + i * bpp;
        std::uint8_t p[4];
        if (input.colour_type == 4) {
            p[0] = p[1] = p[2] = n[0];
            p[3] = n[1];
        } else if (input.colour_type == 2) {
            const bool keyed =
                colours.keyed && n[0] == colours.key[0] && n[1] == colours.key[1] && n[2] == colours.key[2];
            p[0] = n[0], p[1] = n[1], p[2] = n[2], p[3] = keyed ? 0 : 255;
        } else {
            std::memcpy(p, colours.table[n[0]], 4);
        }
        std::memcpy(block + 4 * i, p, 4);
    }
    input = {block, 6};
    return 0;
}

std::uint64_t estimateJobBytes(const std::filesystem::path& input_path) noexcept {
    std::uint64_t bytes = 0;
    return estimateCanvasBlockBytes(input_path, bytes) == 0 ? bytes : 0;
}

int checkLoads(const std::uint8_t* data, std::size_t size, Failure& failure) noexcept {
    NullProgress quiet;
    Animation animation;
    LoadOptions one_block;
    one_block.blocks = CanvasBlocks::EncoderInput;
    const int status = loadAnimationFromMemory(data, size, animation, quiet, one_block);
    failure = animation.failure;
    return status;
}

JobResult runOptimizeJob(const std::filesystem::path& input_path, const std::filesystem::path& output_path,
                         ProgressSink& progress, JobHooks& hooks, const JobOptions& options) {
    JobResult result;
    hooks.disableOptimize();
    progress.setRange(ProgressPlan::kLoadRange);
    progress.setPosition(0);

    Animation animation;
    // Only the block the encoder reads is kept: for gray, RGB and palette
    // input that is a fifth to a half of the memory of both.
    LoadOptions load_options;
    load_options.blocks = CanvasBlocks::EncoderInput;
    load_options.limits = options.limits;
    // Maximum compression also tries the input's own frame structure.
    const bool both_families = options.max_compression && maxCompressionAvailable();
    load_options.keep_stored_images = both_families;
    load_options.keep = options.keep_chunks;
    auto load = [&]() {
        return options.memory_input != nullptr
                   ? loadAnimationFromMemory(options.memory_input->data(), options.memory_input->size(), animation,
                                             progress, load_options)
                   : loadAnimation(input_path, animation, progress, load_options);
    };
    if (load() != 0) {
        result.outcome = JobOutcome::LoadFailed;
        result.failure = animation.failure;
        hooks.showWarning(kLoadErrorText);
        progress.setPosition(0);
        progress.setText("");
        animation.releaseCanvases();
        return result;
    }
    result.damage = animation.damage;
    result.width = animation.width;
    result.height = animation.height;
    result.input_frames = animation.num_frames;
    result.input_colour_type = animation.colour_type;
    result.input_bit_depth = animation.bit_depth;

    EncoderInput input = chooseEncoderInput(animation);
    if (!allowsColourType(options.allowed_colour_types, input.colour_type) && widenToRgba(animation, input) != 0) {
        animation.releaseCanvases();
        result.outcome = JobOutcome::WriteFailed;
        progress.setText(kErrorText);
        return result;
    }
    // Without its hidden default image frame 1 is shown first, by every viewer.
    const std::uint32_t first_slot =
        options.drop_hidden_default_image && animation.num_frames > 0 ? 1 : animation.first_slot;
    // The output's bytes replace whatever the caller's vector held.
    if (options.memory_output != nullptr) options.memory_output->clear();

    EncodeStats stats;
    EncodeOptions encode;
    encode.threads = options.threads != 0 ? options.threads : std::thread::hardware_concurrency();
    encode.max_compression = options.max_compression;
    encode.stats = &stats;
    encode.failure = &result.failure;
    encode.allowed_colour_types = options.allowed_colour_types;
    encode.min_frames = options.min_frames;
    OutputSink sink{output_path, options.memory_output};
    // With both families, each is made in memory and the chosen one written.
    const bool structure = both_families && animation.stored_images != nullptr;
    std::vector<std::uint8_t> chosen;
    if (structure) sink.memory = &chosen;
    // The sequence counter starts at 0 in every writer the encoder creates.
    EncodeInput encode_input = encodeInputOf(animation, input.canvases, input.colour_type);
    encode_input.first_slot = first_slot;
    int status = writeOptimized(encode_input, sink, progress, encode);
    animation.releaseCanvases();
    if (status == 0 && structure) {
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
            animation.blends_partial_over_partial ? UINT64_MAX : stats.output_bytes + stats.output_bytes / 4;
        if (writeInputStructure(animation, encode.threads, own, &own_stats, worth_below) == 0) {
            result.structure_bytes = own_stats.output_bytes;
            result.structure_required = animation.blends_partial_over_partial;
            // The input's own structure keeps its colour type, frames and
            // default image: it is no choice where the rules forbid them.
            const bool fits =
                allowsColourType(options.allowed_colour_types, own_stats.colour_type) &&
                own_stats.frames_written >= options.min_frames &&
                !(options.drop_hidden_default_image && animation.first_slot == 0 && animation.num_frames > 0);
            if (fits && (result.structure_required || own_stats.output_bytes < stats.output_bytes)) {
                result.max_family = MaxFamily::InputStructure;
                const std::uint64_t default_bytes = stats.default_bytes;
                stats = own_stats;
                stats.default_bytes = default_bytes;
                chosen.swap(own);
            }
        }
        animation.releaseStoredImages();
        if (options.memory_output != nullptr)
            options.memory_output->swap(chosen);
        else
            status = writeWholeFile(output_path, chosen, result.failure);
    }
    if (status == 0) {
        result.outcome = JobOutcome::Done;
        result.output_frames = stats.frames_written;
        result.output_colour_type = stats.colour_type;
        result.output_bytes = stats.output_bytes;
        result.default_bytes = stats.default_bytes;
        progress.setText(kDoneText);
    } else {
        result.outcome = JobOutcome::WriteFailed;
        setFailure(result.failure, Blame::Internal, "internal error: the encoder failed without a reason");
        progress.setText(kErrorText);
    }
    return result;
}

}  // namespace kinetrim
