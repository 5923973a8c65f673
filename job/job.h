// One Optimize command: load the input, encode it, report the outcome.
//
// The job knows no window system: the front end supplies the ProgressSink
// and the JobHooks. Texts it shows: the warning "Error while loading Input
// file" after a failed load (then position 0 and an empty text), and "Done"
// or "Error" after the encoding.
//
// Thread safety: jobs on different files may run at once; each owns its
// Animation and its encoder run.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/animation.h"
#include "core/colour_type_set.h"
#include "core/failure.h"
#include "core/fit_step.h"
#include "core/frame_files.h"
#include "core/limits.h"
#include "core/progress.h"

namespace kinetrim {

class JobHooks {
public:
    // The Optimize command cannot be invoked again until the front end enables it.
    virtual void disableOptimize() = 0;
    // A modal warning with an OK button; returns when dismissed.
    virtual void showWarning(std::string_view text) = 0;
    // A flag the front end sets to stop the job (see Limits::cancel); none
    // by default. optimizeFile takes it when its options name none.
    virtual const std::atomic<bool>* cancelFlag() const { return nullptr; }

protected:
    ~JobHooks() = default;
};

class NullHooks final : public JobHooks {
public:
    void disableOptimize() override {}
    void showWarning(std::string_view) override {}
};

inline constexpr std::string_view kLoadErrorText = "Error while loading Input file";
inline constexpr std::string_view kDoneText = "Done";
inline constexpr std::string_view kErrorText = "Error";

struct Target;

enum class JobOutcome { Done, LoadFailed, WriteFailed };

// Which of the maximum-compression mode's outputs was written: the frames
// re-encoded from the composed canvases, or the input's own frame structure
// recompressed. None outside that mode (and when only one was made).
enum class MaxFamily { None, ReEncoded, InputStructure };

// Lossy output, only when asked (see job/lossy.h): the frames mapped to one
// palette shared by all of them, the worst frame's quality at least `floor`
// and the file at most `max_bytes`.
struct LossyOptions {
    bool enabled = false;
    std::uint32_t floor = 90;     // 1..100; 0: none (a palette size asked for without a floor)
    std::uint32_t colours = 0;    // 2..256: the palette's size; 0: searched
    std::uint64_t max_bytes = 0;  // 0: no budget
    bool dither = false;          // spread the error among the pixels that change
};

// The lossy options a front end's settings ask for: lossy once a quality
// floor (1..100; 0: none asked), a palette size (0: none), a size budget in
// bytes (0: none) or dithering is asked for. The floor is the one asked
// for; without one, none for a palette size asked for alone, else 90.
LossyOptions askedLossy(std::uint32_t quality, std::uint32_t colours, std::uint64_t max_bytes, bool dither) noexcept;

// What the lossy search did.
struct LossyReport {
    bool asked = false;
    // The output's frames are mapped to a palette of `colours` entries;
    // otherwise it is lossless.
    bool mapped = false;
    std::uint32_t colours = 0;
    bool dithered = false;  // mapped with dithering (asked, and the smaller output)
    // Lossless instead: the input has no more than 256 colours (its count
    // in input_colours), the lossless output fit max_bytes, or no palette
    // met the floor (without max_bytes; with it nothing is written).
    std::uint32_t input_colours = 0;  // when few
    bool few_colours = false;
    bool lossless_fits = false;
    bool floor_unmet = false;
    // Of the output; with floor_unmet, of the closest result: its quality,
    // bytes and palette size.
    double quality_min = 100, quality_mean = 100;
    std::uint64_t best_bytes = 0;
    std::uint32_t best_colours = 0;
};

struct JobOptions {
    // For the encoder; 0: one per core (see resolveThreads), 1: the
    // sequential order. The job resolves it once, as it starts.
    unsigned threads = 0;
    bool max_compression = false;
    // The frames are held decoded at once unless streamsFrames says
    // otherwise: then the input is decoded twice and its frames are encoded
    // as they come, in memory that does not grow with their number.
    // `stream` takes the second path whatever the size. Both write the same
    // bytes, lossy output too (which on the block path holds the frames
    // twice, and so streams sooner).
    bool stream = false;
    // Files the caller runs at once (the command line's -j), which share the
    // memory budget: a file whose block is over its share streams.
    unsigned files_at_once = 1;
    // The block path whenever the block fits the budget, whatever its share
    // (for measuring one path against the other).
    bool hold_block = false;
    // When set, the output's bytes go here and no file is written.
    std::vector<std::uint8_t>* memory_output = nullptr;
    // The ancillary chunks carried into the output (see LoadOptions::keep).
    ChunkTypeSet keep_chunks = kColourChunks;

    // Rules of where the file goes (a platform's upload rules); the defaults
    // constrain nothing. The output's colour type is one of
    // `allowed_colour_types` (frames whose own layout is not allowed are
    // encoded from RGBA), identical frames merge only down to `min_frames`,
    // and with `drop_hidden_default_image` a hidden default image is not
    // written: frame 1 becomes the default image, as displayed nothing changes.
    ColourTypeSet allowed_colour_types = kAnyColourType;
    std::uint32_t min_frames = 0;
    bool drop_hidden_default_image = false;
    // When set, the input's bytes are these (standard input read whole);
    // the input path then only names them.
    const std::vector<std::uint8_t>* memory_input = nullptr;
    // When set, the input is these PNG files as the frames of one
    // animation; the input path only names them (see FrameFiles).
    const FrameFiles* frames = nullptr;
    Limits limits;  // the dialogs keep the defaults
    // --fit: the visible changes of `fit_steps` that the rules of
    // `fit_target` need, made to the frames before they are encoded (see
    // fitToTarget). A fit that needs only each frame alone (plays, pad,
    // timing, resize) streams when `stream` says so or the block does not
    // fit; one that needs them all (frames, colours) holds them at once, and
    // a file whose frames do not fit the memory budget then fails.
    const Target* fit_target = nullptr;
    FitSteps fit_steps = 0;
    // Fewer frames or a smaller canvas for the size rule (see FitBounds).
    FitBounds fit_bounds;
    LossyOptions lossy;
};

struct JobResult {
    JobOutcome outcome = JobOutcome::LoadFailed;
    // Why the load or the encoding failed, with its blame; the dialogs show
    // their fixed texts, the command line the description.
    Failure failure;
    InputDamage damage;  // what the load read past
    std::uint32_t width = 0, height = 0;
    std::uint32_t input_frames = 0;   // acTL num_frames of the input (0: still image)
    std::uint32_t output_frames = 0;  // fcTL chunks written
    SourceFormat input_format = SourceFormat::Png;
    // Frames whose delay of 10 ms or less was written as 100 ms (GIF, WebP).
    std::uint32_t short_delays = 0;
    std::uint8_t input_colour_type = 0, output_colour_type = 0;
    std::uint8_t input_bit_depth = 0;  // as IHDR gave it
    // 8, or fewer bits for a small palette under maximum compression
    std::uint8_t output_bit_depth = 8;
    std::uint64_t output_bytes = 0;
    std::uint64_t default_bytes = 0;  // output size without max_compression
    bool streamed = false;            // the frames were decoded twice, never held at once
    std::uint64_t input_digest = 0;   // of the input's bytes as optimized (inputDigest)
    MaxFamily max_family = MaxFamily::None;
    // The input blends partly transparent pixels OVER partly transparent
    // ones, so only its own structure is exact: written even when larger.
    bool structure_required = false;
    std::uint64_t reencoded_bytes = 0, structure_bytes = 0;  // both outputs, when both were made
    std::vector<FitChange> fit;                              // what the fit steps changed, in the order they ran
    FitBounds fit_bounds;                                    // the bounds the fit was made with
    LossyReport lossy;
};

// A 64-bit digest of a file's bytes: a later read of the input that gives
// another one read another file.
std::uint64_t inputDigest(const std::uint8_t* data, std::size_t size) noexcept;

// The canvas block handed to the encoder and the colour type it is read as:
// RGBA input as RGBA (6), gray+alpha input in its own layout (4), gray, RGB
// and palette input in their own layout while native_canvas_exact holds,
// otherwise as RGBA (6). After a load for the encoder that block is the only
// one filled.
struct EncoderInput {
    std::uint8_t* canvases = nullptr;
    std::uint8_t colour_type = 6;
};
EncoderInput chooseEncoderInput(Animation& animation) noexcept;

// Turns the chosen native block of gray, RGB, palette or gray+alpha input
// into an RGBA block showing the same pixels, for a rule that forbids the
// input's own colour type (only RGBA canvases can take every layout). The
// native block is released. Returns 0, or 1 when the memory cannot be had
// (the Animation is then unchanged).
int widenToRgba(Animation& animation, EncoderInput& input) noexcept;

// The threads a job runs with: `requested`, or for 0 one per core (at
// least 1).
unsigned resolveThreads(unsigned requested) noexcept;

JobResult runOptimizeJob(const std::filesystem::path& input_path, const std::filesystem::path& output_path,
                         ProgressSink& progress, JobHooks& hooks, const JobOptions& options = {});

// The memory a job on `input_path` will plan for, from the file's header
// alone: its canvas block (see estimateCanvasBlockBytes in the reader),
// which outweighs everything else a job holds. 0 when the header cannot be
// read (the job will fail early).
std::uint64_t estimateJobBytes(const std::filesystem::path& input_path) noexcept;

// What the streaming path holds at most, in canvases of the widest layout,
// whatever the number of frames: the decoder's, pass 1's, the slots fed to
// the encoder and those of its steps ahead.
inline constexpr std::uint64_t kStreamedCanvases = 32;
// A file's share of the budget is never more than this: a larger block
// costs more memory than streaming it costs time.
inline constexpr std::uint64_t kBlockShareCap = std::uint64_t{512} << 20;

// Whether a job streams its frames, from its file's estimate (its slots and
// the block's bytes; see estimateCanvasBlockBytes): when asked (`stream`);
// when the block is over the memory budget; or, unless `hold_block`, when
// it is over the file's share (the budget divided by files_at_once, at most
// kBlockShareCap) and holds more canvases than the streaming path does.
bool streamsFrames(std::uint64_t slots, std::uint64_t block_bytes, const JobOptions& options) noexcept;

// The memory a job on `input_path` plans for on the path streamsFrames
// chooses: its block, or what streaming holds (streamedJobBytes, its
// canvases in the widest layout, and the file's bytes). 0 when the header
// cannot be read (the job will fail early).
std::uint64_t estimateJobBytes(const std::filesystem::path& input_path, const JobOptions& options) noexcept;

// Whether the `size` bytes at `data` load as an animation, for checking a
// file as it is: 0, or 1 with `failure` saying why. Nothing is kept.
int checkLoads(const std::uint8_t* data, std::size_t size, Failure& failure) noexcept;

// The ancillary chunks a front end's choice carries into the output: the
// colour chunks unless `strip`, and the metadata chunk types `keep` names
// (tEXt, zTXt, iTXt, pHYs, tIME, eXIf, or "all" for every one of them).
// Returns 0, or 1 with `refused` set to the first name that is none of those.
int keptChunksAsked(const std::vector<std::string>& keep, bool strip, ChunkTypeSet& types, std::string& refused);

// Whether this build has the stronger encoders that max_compression uses;
// without them a job with max_compression writes the default output.
bool maxCompressionAvailable() noexcept;

// The proposed output name: the input path cut at the last "." of its last
// component (after the last "/" or "\"), with ".opt.png" appended.
// A path without any dot there keeps all its characters.
std::filesystem::path deriveOutputPath(const std::filesystem::path& input_path);
std::string deriveOutputPath(std::string_view input_path);
std::wstring deriveOutputPath(std::wstring_view input_path);

// The format of the file at `path` by its first bytes: Png for a PNG or
// APNG and for anything that is neither GIF nor WebP (the load tells why).
SourceFormat sourceFormatOf(const std::filesystem::path& path) noexcept;
SourceFormat sourceFormatOf(const std::uint8_t* data, std::size_t size) noexcept;
inline const char* sourceFormatName(SourceFormat format) noexcept {
    return format == SourceFormat::Gif      ? "gif"
           : format == SourceFormat::WebP   ? "webp"
           : format == SourceFormat::Frames ? "frames"
                                            : "png";
}

// The proposed output name of an input of `format`: for PNG input
// deriveOutputPath; for another format (a conversion) the input path with
// its extension replaced by ".png" when no such file exists, else
// deriveOutputPath's ".opt.png" name.
std::filesystem::path deriveOutputPathFor(const std::filesystem::path& input_path, SourceFormat format);
// The same for the file at `input_path`, whose first bytes are read only
// when the name depends on its format: not for a name that ".png" in place
// of its extension leaves as it is, nor when that name is taken already.
std::filesystem::path deriveOutputPathFor(const std::filesystem::path& input_path);

// Whether `path` ends in .png or .apng, in any letter case.
bool hasPngExtension(const std::filesystem::path& path);

// The output's name in another folder (the command line's --dir): the
// input's own file name while it says PNG (hasPngExtension), else that name
// with ".png" in place of its extension, or added to a name without one.
// The folders `input_path` carries are kept: "a/walk.gif" -> "a/walk.png".
std::filesystem::path folderOutputName(const std::filesystem::path& input_path);

}  // namespace kinetrim
