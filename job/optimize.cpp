// The Optimize command: read the input, choose the path its frames take
// (held at once, or streamed when they do not fit the memory budget), and
// the helpers the front ends call about files.
#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

#include "core/byte_hash.h"
#include "core/limits.h"
#include "core/output_file.h"
#include "core/wide_text.h"
#include "job/block_path.h"
#include "job/families.h"
#include "job/job.h"
#include "job/lossy.h"
#include "job/outcome.h"
#include "job/stream_path.h"
#include "reader/composed_source.h"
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

}  // namespace

std::uint64_t inputDigest(const std::uint8_t* data, std::size_t size) noexcept {
    return hashBytes(data, size);
}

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

SourceFormat sourceFormatOf(const std::uint8_t* data, std::size_t size) noexcept {
    switch (sniffFileFormat(data, size)) {
        case FileFormat::Gif:
            return SourceFormat::Gif;
        case FileFormat::WebP:
            return SourceFormat::WebP;
        default:
            return SourceFormat::Png;
    }
}

SourceFormat sourceFormatOf(const std::filesystem::path& path) noexcept {
    std::FILE* file = nullptr;
    std::uint64_t size = 0;
    Failure ignored;
    if (openInputFile(path, file, size, ignored) != 0) return SourceFormat::Png;
    std::uint8_t head[12];
    const std::size_t n = std::fread(head, 1, sizeof head, file);
    std::fclose(file);
    return sourceFormatOf(head, n);
}

namespace {

// The PNG name beside a converted input, when nothing is there yet.
bool freeBeside(const std::filesystem::path& input_path, std::filesystem::path& beside) {
    beside = input_path;
    beside.replace_extension(".png");
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::symlink_status(beside, ec);
    return beside != input_path && status.type() == std::filesystem::file_type::not_found;
}

std::string lowerCase(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

std::filesystem::path deriveOutputPathFor(const std::filesystem::path& input_path, SourceFormat format) {
    std::filesystem::path beside;
    if (format != SourceFormat::Png && freeBeside(input_path, beside)) return beside;
    return deriveOutputPath(input_path);
}

std::filesystem::path deriveOutputPathFor(const std::filesystem::path& input_path) {
    std::filesystem::path beside;
    if (!freeBeside(input_path, beside)) return deriveOutputPath(input_path);
    return deriveOutputPathFor(input_path, sourceFormatOf(input_path));
}

bool hasPngExtension(const std::filesystem::path& path) {
    // utf8Path: on Windows string() may throw for a name outside the code page.
    const std::string ext = lowerCase(utf8Path(path.extension()));
    return ext == ".png" || ext == ".apng";
}

std::filesystem::path folderOutputName(const std::filesystem::path& input_path) {
    if (hasPngExtension(input_path)) return input_path;
    std::filesystem::path name = input_path;
    return name.replace_extension(".png");
}

std::uint64_t estimateJobBytes(const std::filesystem::path& input_path) noexcept {
    std::uint64_t bytes = 0;
    return estimateCanvasBlockBytes(input_path, bytes) == 0 ? bytes : 0;
}

bool streamsFrames(std::uint64_t slots, std::uint64_t block_bytes, const JobOptions& options) noexcept {
    if (options.stream) return true;
    const std::uint64_t budget = memoryBudgetBytes(options.limits);
    if (block_bytes > budget) return true;
    if (options.hold_block) return false;
    const std::uint64_t share = std::min(budget / std::max(1u, options.files_at_once), kBlockShareCap);
    return block_bytes > share && slots > kStreamedCanvases;
}

std::uint64_t estimateJobBytes(const std::filesystem::path& input_path, const JobOptions& options) noexcept {
    CanvasBlockEstimate e;
    if (estimateCanvasBlock(input_path, e) != 0) return 0;
    const std::uint64_t held = options.lossy.enabled ? lossyWorkingBytes(e.bytes) : e.bytes;
    if (!streamsFrames(e.slots, held, options)) return held;
    // Without the file's bytes, its canvases are counted in the widest
    // layout; the bytes themselves are held too.
    std::error_code ec;
    const std::uintmax_t file_bytes = std::filesystem::file_size(input_path, ec);
    const std::uint64_t streamed = streamedJobBytes(nullptr, 0, e, options);
    std::uint64_t total = 0;
    if (checkedAdd(streamed, ec ? 0 : file_bytes, total) != 0) return held;
    return options.stream ? total : std::min(total, held);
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

int keptChunksAsked(const std::vector<std::string>& keep, bool strip, ChunkTypeSet& types, std::string& refused) {
    types = strip ? 0 : kColourChunks;
    for (const std::string& type : keep) {
        if (type == "all") {
            types |= kMetadataChunks;
            continue;
        }
        const int kind = type.size() == 4 ? keptChunkIndex(type.c_str()) : -1;
        if (kind < 0 || ((ChunkTypeSet{1} << kind) & kMetadataChunks) == 0) {
            refused = type;
            return 1;
        }
        types |= ChunkTypeSet{1} << kind;
    }
    return 0;
}

unsigned resolveThreads(unsigned requested) noexcept {
    return requested != 0 ? requested : std::max(1u, std::thread::hardware_concurrency());
}

JobResult runOptimizeJob(const std::filesystem::path& input_path, const std::filesystem::path& output_path,
                         ProgressSink& progress, JobHooks& hooks, const JobOptions& asked) {
    // Below this, a thread count is a count.
    JobOptions options = asked;
    options.threads = resolveThreads(asked.threads);
    JobResult result;
    hooks.disableOptimize();
    progress.setRange(ProgressPlan::kLoadRange);
    progress.setPosition(0);

    // The input's bytes are held for the length of the job: they are small
    // beside its frames, and the streaming path reads them twice.
    ByteBlock file;
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    if (options.memory_input != nullptr) {
        data = options.memory_input->data();
        size = options.memory_input->size();
    } else if (options.frames == nullptr) {
        Failure unread;
        if (readInputFile(input_path, file, unread) != 0) {
            loadFailed(result, unread, progress, hooks);
            return result;
        }
        data = file.data();
        size = file.count;
    }
    result.input_digest = inputDigest(data, size);
    // A file without a header fails to load on either path.
    // The frames of --frames are estimated from their files; their slots are
    // not counted, so they stream only when over the budget.
    CanvasBlockEstimate estimate;
    if (options.frames != nullptr)
        estimateCanvasBlockBytes(*options.frames, estimate.bytes);
    else
        estimateCanvasBlock(data, size, estimate);
    const std::uint64_t block = estimate.bytes;
    const bool fit = options.fit_target != nullptr && options.fit_steps != 0;
    // A fit streams when asked to or when the block does not fit, as far as
    // it needs only what the file says of its frames and each frame alone.
    if (fit && (options.stream || block > memoryBudgetBytes(options.limits)) &&
        runStreamedFit(data, size, estimate, output_path, progress, hooks, options, result) == 0)
        return result;
    if (fit && block > memoryBudgetBytes(options.limits)) {
        // The fit steps see every frame at once.
        setLimitFailure(result.failure, Limit::Memory,
                        "--fit holds every frame at once, %" PRIu64 " MiB, over the memory budget of %" PRIu64
                        " MiB (--memory)",
                        block >> 20, memoryBudgetBytes(options.limits) >> 20);
        encodeFailed(result, Blame::OverLimits, result.failure.text, progress);
        return result;
    }
    // What either path holds counts against the budget, with what both
    // families of --max hold beside it: over it, the other path is taken
    // when it fits, else the file is refused.
    // Lossy output holds the frames, and their mapped copy, at once, and
    // makes one family of --max at most.
    const std::uint64_t budget = memoryBudgetBytes(options.limits);
    const bool both_families = triesBothFamilies(options) && !options.lossy.enabled;
    const std::uint64_t held = options.lossy.enabled ? lossyWorkingBytes(block) : block;
    const std::uint64_t canvas = streamedCanvasBytes(data, size, estimate, options);
    MaxMemoryPlan block_max, stream_max;
    auto blockNeed = [&]() -> std::uint64_t {
        if (!both_families) return held;
        planMaxMemory(data, size, block, canvas, true, options, block_max);
        return block_max.need;
    };
    auto streamNeed = [&]() -> std::uint64_t {
        const std::uint64_t need = streamedJobBytes(data, size, estimate, options);
        if (!both_families || need > budget) return need;
        planMaxMemory(data, size, need, canvas, false, options, stream_max);
        return stream_max.need;
    };
    const bool streams = !fit && streamsFrames(estimate.slots, held, options);
    const std::uint64_t first = streams ? streamNeed() : blockNeed();
    // The block is held when it fits the budget (or the estimate was not
    // made); --stream and --fit leave no choice.
    const bool other = streams ? !options.stream : !fit && first > budget && block != 0;
    const std::uint64_t second = first > budget && other ? (streams ? blockNeed() : streamNeed()) : UINT64_MAX;
    const MaxMemoryPlan* max = both_families ? (streams ? &stream_max : &block_max) : nullptr;
    const MaxMemoryPlan* other_max = both_families ? (streams ? &block_max : &stream_max) : nullptr;
    if (first <= budget || (block == 0 && !streams)) {
        if (streams)
            runStreamed(data, size, output_path, progress, hooks, options, result, max);
        else
            runBlock(file, data, size, output_path, progress, hooks, options, result, max);
    } else if (second <= budget) {
        if (streams)
            runBlock(file, data, size, output_path, progress, hooks, options, result, other_max);
        else
            runStreamed(data, size, output_path, progress, hooks, options, result, other_max);
    } else {
        Failure over;
        setLimitFailure(over, Limit::Memory,
                        "%s the frames%s holds %" PRIu64 " MiB, over the memory budget of %" PRIu64 " MiB (--memory)",
                        streams ? "streaming" : "holding",
                        both_families           ? " with --max"
                        : options.lossy.enabled ? " for lossy output"
                                                : "",
                        first >> 20, budget >> 20);
        loadFailed(result, over, progress, hooks);
    }
    return result;
}

LossyOptions askedLossy(std::uint32_t quality, std::uint32_t colours, std::uint64_t max_bytes, bool dither) noexcept {
    LossyOptions lossy;
    lossy.colours = colours;
    lossy.max_bytes = max_bytes;
    lossy.dither = dither;
    lossy.enabled = quality != 0 || colours != 0 || max_bytes != 0 || dither;
    // A palette size asked for alone is kept whatever its quality.
    lossy.floor = quality != 0 ? quality : colours != 0 ? 0 : 90;
    return lossy;
}

}  // namespace kinetrim
