// Lossy output: the frames mapped to one palette shared
// by all of them (see transform/quantize.h), judged by the worst frame's
// quality (transform/quality.h), within a byte budget when one is given.
//
// The order of the work: with a budget the lossless output first, written
// when it fits; the colours counted once, and an input of no more than 256
// of them written lossless, as a palette cannot make it smaller; then a
// ladder of palette sizes searched, quality first (it needs no encoding)
// and size second, each size encoded with the default encoder and the best
// result kept (bytes need not fall with the colours: the best seen wins);
// maximum compression, when asked, only on the winner.
// - Without a budget the smallest palette whose worst frame meets the floor
//   is written; when even 256 colours do not, the lossless output.
// - With a budget the largest palette that fits and meets the floor; when
//   none does, nothing is written and the failure says what was reached
//   ("best 341 KB at quality 84; floor 90 not met").
// A fixed palette size (LossyOptions::colours) is the only rung.
// With dithering asked, the ladder is searched again with dithered frames
// and that result written only where it wins: the smaller output (with a
// budget, the better quality within it). Dithering can let fewer colours
// meet the floor, but its noise costs bytes, so it never makes the output
// larger than the plain search's.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "core/animation.h"
#include "core/progress.h"
#include "encoder/encoder.h"
#include "job/encode_plan.h"
#include "job/job.h"
#include "transform/quality.h"
#include "transform/quantize.h"

namespace kinetrim {

// The memory a lossy job holds at once for frames of `rgba_block_bytes`:
// the frames and their mapped copy.
std::uint64_t lossyWorkingBytes(std::uint64_t rgba_block_bytes) noexcept;

// The frames a lossy search works on: held at once (the block path) or
// decoded again for each step (the streaming path). The steps fail with the
// failure the frames were made with; each reports its progress on the
// `progress` it is given.
class LossyFrames {
public:
    // Whether more than one frame is written (a palette then keeps an entry
    // for the key).
    virtual bool animated() const noexcept = 0;
    // The output without a palette: what the job writes without lossy
    // output, but with one family of maximum compression at most.
    virtual int lossless(std::vector<std::uint8_t>& bytes, EncodeStats& stats, ProgressSink& progress) = 0;
    // The colours of the frames shown, for the time and area they are shown;
    // with `frame_weights` (one per frame shown, in order) each frame's time
    // counts that many times.
    virtual int histogram(ColourHistogram& histogram, const std::uint32_t* frame_weights) = 0;
    // The frames mapped to `palette`, with or without dithering, against
    // the frames themselves; with `frame_quality`, each frame's quality too
    // (one per frame shown, in order). `id` is the same for the same palette
    // and dithering.
    virtual int measure(int id, const Palette& palette, bool dither, QualityReport& quality,
                        std::vector<double>* frame_quality, ProgressSink& progress) = 0;
    // The frames mapped to `palette` and encoded into `bytes`.
    virtual int encode(int id, const Palette& palette, bool dither, bool max_compression,
                       std::vector<std::uint8_t>& bytes, EncodeStats& stats, ProgressSink& progress) = 0;
    // Nothing more is asked of the frames.
    virtual void release() noexcept = 0;

protected:
    ~LossyFrames() = default;
};

// Runs the lossy search over `frames`, and delivers the output as the
// paths do. Fills result.lossy, and ends the result as encoded() does.
void runLossySearch(LossyFrames& frames, const JobOptions& options, const std::filesystem::path& output_path,
                    ProgressSink& progress, JobResult& result);

// What the lossy search holds on the streaming path for frames of `pixels`
// pixels (but the input and the decoder's rows): pass 1 the decoder's two
// slots and the colour count (each pixel's colour and its moment, and a
// table counted at one colour a pixel, for it grows with the colours
// shown); the later passes the decoder's slots, the slot before as read and
// as mapped, the mapped slot, the gathered or reduced frame and the
// encoder's canvases, all as RGBA. UINT64_MAX when it overflows.
std::uint64_t streamedLossyBytes(std::uint64_t pixels, std::uint32_t frames) noexcept;

// Runs the lossy search on a loaded animation whose encoder block is
// `input` (as planned in `plan`), and delivers the output as the block
// path does. Fills result.lossy, and ends the result as encoded() does.
void runLossy(Animation& animation, EncodePlan& plan, EncoderInput input, const JobOptions& options,
              const std::filesystem::path& output_path, ProgressSink& progress, JobResult& result);

}  // namespace kinetrim
