#include "job/lossy.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "core/block.h"
#include "core/canvas_layout.h"
#include "core/native_rgba.h"
#include "encoder/colour_reduction.h"
#include "encoder/encoder.h"
#include "job/families.h"
#include "job/outcome.h"
#include "transform/quality.h"
#include "transform/quantize.h"

namespace kinetrim {

namespace {

// Palette sizes tried, most colours first: about a third fewer a step,
// the steps of the bit depths among them, and finer near the top, where a
// step of a third costs most of the worst frame on busy recordings.
constexpr std::uint32_t kLadder[] = {256, 224, 192, 160, 128, 96, 64, 48, 32, 24, 16, 12, 8, 6, 4, 3, 2};
constexpr std::size_t kRungs = sizeof kLadder / sizeof kLadder[0];
// Rung ids: plain rungs 0.., dithered ones from kRungs; a rung's second
// palette (see reweigh) kReweighed above its own.
constexpr int kReweighed = 2 * static_cast<int>(kRungs);

struct Rung {
    int id = 0;  // the same for the same palette and dithering
    std::uint32_t asked = 0;
    bool dither = false;
    bool chosen = false;  // palette made
    Palette palette;
    bool measured = false;
    QualityReport quality;
    bool encoded = false;
    std::uint64_t bytes = 0;
};

// "341 KB": sizes as the budget counts them, 1 KB = 1000 bytes; small
// ones in bytes.
void kilobytes(char* out, std::size_t size, std::uint64_t bytes) {
    if (bytes < 10000)
        std::snprintf(out, size, "%" PRIu64 " bytes", bytes);
    else
        std::snprintf(out, size, "%" PRIu64 " KB", (bytes + 500) / 1000);
}

// The bar through the search. The work is planned in units (an encoding
// four, a measure or the colour count one); each step moves the bar over its
// share, an encoding within it as the encoder reports its frames. The plan
// is an estimate: past it the bar waits below 100 % until the job is done.
class SearchProgress final : public ProgressSink {
public:
    static constexpr std::uint32_t kEncode = 4, kMeasure = 1;

    SearchProgress(ProgressSink& outer, std::uint32_t planned) : outer_(outer), planned_(std::max(planned, 1u)) {
        outer_.setRange(kRange);
        show(0);
    }

    // Begins a step of `units`, ending the one before.
    void step(std::uint32_t units) {
        done_ += current_;
        current_ = units;
        inner_range_ = 0;
        show(done_);
    }

    void setRange(std::uint32_t maximum) override { inner_range_ = maximum; }
    void setPosition(std::uint32_t position) override {
        if (inner_range_ != 0) show(done_ + double(current_) * std::min(position, inner_range_) / inner_range_);
    }
    void setText(std::string_view) override {}  // the job's texts are its own

private:
    // The load had the first 4 %; the last 1 % is the delivery's.
    static constexpr std::uint32_t kRange = 1000, kStart = 40, kEnd = 990;

    void show(double units) {
        const auto at = static_cast<std::uint32_t>(kStart + (kEnd - kStart) * std::min(1.0, units / planned_));
        if (at <= shown_ && shown_ != 0) return;
        shown_ = at;
        reportPercent(outer_, at, kRange);
    }

    ProgressSink& outer_;
    const std::uint32_t planned_;
    std::uint32_t done_ = 0, current_ = 0, inner_range_ = 0, shown_ = 0;
};

// The frames of a loaded animation, held at once: the search maps them
// into a scratch block of RGBA canvases.
class BlockFrames final : public LossyFrames {
public:
    BlockFrames(Animation& a, EncodePlan& plan, EncoderInput& input, const JobOptions& options, Failure& failure)
        : a_(a), plan_(plan), input_(input), options_(options), failure_(failure) {}

    bool animated() const noexcept override { return a_.num_frames > a_.first_slot; }

    // Before the colours are counted, from a copy of the encoder block (the
    // search needs it again); after, from the block itself, which it rewrites.
    int lossless(std::vector<std::uint8_t>& bytes, EncodeStats& stats, ProgressSink& progress) override {
        if (counted_)
            return encodeBlock(input_.canvases, input_.colour_type, options_.max_compression, false, bytes, stats,
                               progress);
        CanvasLayout native;
        if (makeCanvasLayout(a_.width, a_.height, nativeBytesPerPixel(input_.colour_type),
                             std::uint64_t{a_.num_frames} + 1, native) != 0)
            return outOfMemory();
        ByteBlock copy;
        if (allocateArray(copy, native.block_size) != 0) return outOfMemory();
        std::memcpy(copy.data(), input_.canvases, native.block_size);
        return encodeBlock(copy.data(), input_.colour_type, options_.max_compression, false, bytes, stats, progress);
    }

    // From the encoder block's RGBA form: gray, RGB and palette input
    // expanded into the scratch block, which leaves their own block as it was.
    int histogram(ColourHistogram& histogram, const std::uint32_t* frame_weights) override {
        if (counted_) {
            std::vector<std::uint32_t> weights(std::size_t{shown_.last} + 1, 1);
            for (std::uint32_t k = shown_.first; k <= shown_.last; ++k) weights[k] = frame_weights[k - shown_.first];
            return gatherHistogram(shown_, histogram, failure_, weights.data());
        }
        counted_ = true;
        if (makeCanvasLayout(a_.width, a_.height, 4, std::uint64_t{a_.num_frames} + 1, layout_) != 0)
            return outOfMemory();
        if (allocateArray(scratch_, layout_.block_size) != 0) return outOfMemory();
        shown_.layout = layout_;
        shown_.first = plan_.first_slot;
        shown_.last = a_.num_frames;
        shown_.delays = a_.num_frames > 0 ? a_.delays.data() : nullptr;
        if (input_.colour_type == 0 || input_.colour_type == 2 || input_.colour_type == 3) {
            PaletteView colour{a_.palette, a_.palette_count, a_.trns, a_.trns_length};
            NativeToRgba table;
            nativeToRgbaTable(input_.colour_type, colour, table);
            CanvasLayout native;
            if (makeCanvasLayout(a_.width, a_.height, nativeBytesPerPixel(input_.colour_type), layout_.slots, native) !=
                0)
                return outOfMemory();
            for (std::uint64_t k = 0; k < layout_.slots; ++k)
                expandNativeRows(native.slot(input_.canvases, k), native.stride, layout_.slot(scratch_.data(), k),
                                 layout_.stride, a_.width, a_.height, input_.colour_type, table);
            shown_.canvases = scratch_.data();
        } else if (widen() != 0) {
            return 1;
        }
        return gatherHistogram(shown_, histogram, failure_);
    }

    int measure(int id, const Palette& palette, bool dither, QualityReport& quality, std::vector<double>* frame_quality,
                ProgressSink&) override {
        if (map(id, palette, dither) != 0) return 1;
        std::vector<double> slots;
        if (frame_quality != nullptr) slots.assign(std::size_t{shown_.last} + 1, 100.0);
        if (measureAnimation(shown_.canvases, scratch_.data(), layout_, shown_.first, shown_.last, quality, failure_,
                             frame_quality != nullptr ? slots.data() : nullptr) != 0)
            return 1;
        if (frame_quality != nullptr) frame_quality->assign(slots.begin() + shown_.first, slots.end());
        return 0;
    }

    int encode(int id, const Palette& palette, bool dither, bool max_compression, std::vector<std::uint8_t>& bytes,
               EncodeStats& stats, ProgressSink& progress) override {
        if (map(id, palette, dither) != 0) return 1;
        mapped_ = kNone;  // the encoder rewrites the block
        return encodeBlock(scratch_.data(), 6, max_compression, true, bytes, stats, progress);
    }

    void release() noexcept override { a_.releaseCanvases(); }

private:
    static constexpr int kNone = -1;

    int outOfMemory() {
        setFailure(failure_, Blame::OutOfMemory, "not enough memory for the lossy output");
        return 1;
    }

    // The frames as RGBA in the animation's own block, for the search.
    int widen() {
        if (input_.colour_type != 6 && widenToRgba(a_, input_) != 0) return outOfMemory();
        shown_.canvases = a_.rgba_canvases.data();
        return 0;
    }

    // The frames of rung `id` in the scratch block.
    int map(int id, const Palette& palette, bool dither) {
        if (mapped_ == id) return 0;
        if (shown_.canvases != a_.rgba_canvases.data() && widen() != 0) return 1;
        if (mapToPalette(shown_, palette, dither, scratch_.data(), failure_) != 0) return 1;
        // The slot before the first written one, as the input has it.
        for (std::uint32_t k = 0; k < shown_.first; ++k)
            std::memcpy(layout_.slot(scratch_.data(), k), layout_.slot(shown_.canvases, k), layout_.frame_size);
        mapped_ = id;
        return 0;
    }

    // Encodes `canvases` (rewritten) in the layout of `colour_type` into
    // memory; `mapped` frames have a palette's colours, for which the encoder
    // keeps an entry for the key.
    int encodeBlock(std::uint8_t* canvases, std::uint8_t colour_type, bool max_compression, bool mapped,
                    std::vector<std::uint8_t>& bytes, EncodeStats& stats, ProgressSink& progress) {
        Array<FrameDelay> delays;
        if (allocateArray(delays, a_.delays.count) != 0) return outOfMemory();
        if (a_.delays.count != 0) std::memcpy(delays.data(), a_.delays.data(), sizeof(FrameDelay) * a_.delays.count);
        EncodeInput in = encodeInputOf(a_, canvases, colour_type);
        in.delays = delays.data();
        in.first_slot = plan_.first_slot;
        EncodeOptions encode = plan_.encode;
        encode.max_compression = max_compression;
        encode.palette_keeps_key = mapped;
        encode.stats = &stats;
        encode.failure = &failure_;
        encode.strong_cache = nullptr;
        bytes.clear();
        return writeOptimized(in, OutputSink{{}, &bytes}, progress, encode);
    }

    Animation& a_;
    EncodePlan& plan_;
    EncoderInput& input_;
    const JobOptions& options_;
    Failure& failure_;
    bool counted_ = false;
    CanvasLayout layout_;
    ShownFrames shown_;
    ByteBlock scratch_;
    int mapped_ = kNone;  // whose frames the scratch block holds
};

// The search over the ladder, whichever way the frames are held.
class LossySearch {
public:
    LossySearch(LossyFrames& frames, Failure& failure, SearchProgress& progress)
        : frames_(frames), failure_(failure), progress_(progress) {}

    int encodeLossless(std::vector<std::uint8_t>& bytes, EncodeStats& stats) {
        progress_.step(SearchProgress::kEncode);
        return frames_.lossless(bytes, stats, progress_);
    }

    int begin() {
        progress_.step(SearchProgress::kMeasure);
        return frames_.histogram(histogram_, nullptr);
    }

    std::uint32_t colourCount() const noexcept { return histogram_.count; }
    bool hasTransparent() const noexcept { return histogram_.count > 0 && histogram_.colours[0].key == 0; }

    int measure(Rung& r) {
        if (r.measured) return 0;
        progress_.step(SearchProgress::kMeasure);
        try {
            if (choose(r) != 0 ||
                frames_.measure(r.id, r.palette, r.dither, r.quality, &frame_quality_, progress_) != 0)
                return 1;
            r.measured = true;
            return reweigh(r);
        } catch (const std::bad_alloc&) {
            setFailure(failure_, Blame::OutOfMemory, "not enough memory for the lossy output");
            return 1;
        }
    }

    // Encodes rung `r` into `bytes` with `stats`; with max_compression or
    // the default encoder.
    int encode(Rung& r, bool max_compression, std::vector<std::uint8_t>& bytes, EncodeStats& stats) {
        if (choose(r) != 0) return 1;
        progress_.step(SearchProgress::kEncode);
        bytes.clear();
        if (frames_.encode(r.id, r.palette, r.dither, max_compression, bytes, stats, progress_) != 0) return 1;
        r.encoded = true;
        r.bytes = bytes.size();
        return 0;
    }

private:
    // A second palette for `r` with the frames the first one showed worst
    // counted more: the worst frame judges the result, and a frame whose
    // colours are on screen only briefly (a last screen, a scene change)
    // weighs little in a histogram of time and area. Kept when its worst
    // frame is better.
    int reweigh(Rung& r) {
        const std::vector<double>& q = frame_quality_;
        if (q.empty()) return 0;
        double sum = 0;
        for (double quality : q) sum += 100 - quality;
        const double mean = sum / double(q.size());
        // Only when the worst frame stands out: a palette as good for
        // every frame gains nothing from another.
        if (!(mean > 0) || 100 - r.quality.worst < 1.25 * mean) return 0;
        std::vector<std::uint32_t> weights(q.size(), 1);
        for (std::size_t i = 0; i < q.size(); ++i) {
            // A frame twice as far from the original as the mean counts four times.
            const double m = std::pow((100 - q[i]) / mean, 2);
            weights[i] = static_cast<std::uint32_t>(std::clamp(std::round(m), 1.0, 64.0));
        }
        ColourHistogram again;
        if (frames_.histogram(again, weights.data()) != 0) return 1;
        Rung other;
        other.id = r.id + kReweighed;
        other.asked = r.asked;
        other.dither = r.dither;
        if (choosePalette(again, r.asked, other.palette, failure_) != 0) return 1;
        other.chosen = true;
        if (frames_.measure(other.id, other.palette, other.dither, other.quality, nullptr, progress_) != 0) return 1;
        if (other.quality.worst > r.quality.worst) {
            r.palette = other.palette;
            r.quality = other.quality;
            r.id = other.id;
        }
        return 0;
    }

    int choose(Rung& r) {
        if (r.chosen) return 0;
        if (choosePalette(histogram_, r.asked, r.palette, failure_) != 0) return 1;
        r.chosen = true;
        return 0;
    }

    LossyFrames& frames_;
    Failure& failure_;
    SearchProgress& progress_;
    ColourHistogram histogram_;
    std::vector<double> frame_quality_;  // of the rung measured last
};

}  // namespace

std::uint64_t lossyWorkingBytes(std::uint64_t rgba_block_bytes) noexcept {
    return rgba_block_bytes > UINT64_MAX / 2 ? UINT64_MAX : 2 * rgba_block_bytes;
}

void runLossySearch(LossyFrames& frames, const JobOptions& options, const std::filesystem::path& output_path,
                    ProgressSink& progress, JobResult& result) {
    const LossyOptions& lossy = options.lossy;
    LossyReport& report = result.lossy;
    report.asked = true;
    Failure& failure = result.failure;
    // The plan: the lossless try, the colour count, a search of the ladder
    // (about four measures) and its encodings (one, or with a budget about
    // three), twice with dithering, and one more for maximum compression.
    const std::uint32_t ladder = 4 + SearchProgress::kEncode * (lossy.max_bytes != 0 ? 3 : 1);
    SearchProgress search_progress(progress, (lossy.max_bytes != 0 ? SearchProgress::kEncode : 0) + 1 +
                                                 ladder * (lossy.dither ? 2 : 1) +
                                                 (options.max_compression ? SearchProgress::kEncode : 0));
    LossySearch search(frames, failure, search_progress);
    std::vector<std::uint8_t> bytes;
    EncodeStats stats;
    const auto deliver = [&]() {
        frames.release();
        const int status = deliverOutput(bytes, options, output_path, failure);
        encoded(result, status, stats, progress);
        if (status == 0) result.default_bytes = stats.default_bytes;
    };
    const auto fail = [&]() {
        frames.release();
        encodeFailed(result, Blame::OutOfMemory, "not enough memory for the lossy output", progress);
    };

    // With a budget the lossless output first: it is written when it fits.
    bool have_lossless = false;
    if (lossy.max_bytes != 0) {
        if (search.encodeLossless(bytes, stats) != 0) return fail();
        have_lossless = true;
        if (bytes.size() <= lossy.max_bytes) {
            report.lossless_fits = true;
            return deliver();
        }
    }
    const std::uint64_t lossless_bytes = bytes.size();
    if (search.begin() != 0) return fail();

    // Nothing a palette could win: the frames have few colours already.
    if (search.colourCount() <= 256) {
        report.few_colours = true;
        report.input_colours = search.colourCount();
        if (have_lossless) {
            char size[32], budget[32];
            kilobytes(size, sizeof size, lossless_bytes);
            kilobytes(budget, sizeof budget, lossy.max_bytes);
            frames.release();
            char text[160];
            std::snprintf(text, sizeof text, "already %u colours: lossless is %s, over %s", search.colourCount(), size,
                          budget);
            return encodeFailed(result, Blame::OverLimits, text, progress);
        }
        // The encoder block as it was: the output the job writes without --lossy.
        if (search.encodeLossless(bytes, stats) != 0) return fail();
        return deliver();
    }

    // As many colours as the encoder's palette image holds for them.
    const std::uint32_t most = paletteRoom(search.hasTransparent(), frames.animated());
    Rung plain[kRungs], dithered[kRungs];
    std::size_t count = 0;
    if (lossy.colours != 0) {
        plain[count++].asked = std::min(lossy.colours, most);
    } else {
        for (std::uint32_t n : kLadder) plain[count++].asked = std::min(n, most);
    }
    for (std::size_t i = 0; i < count; ++i) plain[i].id = static_cast<int>(i);

    // The search of one ladder, plain or dithered, into `pick`.
    struct Pick {
        Rung* rungs = nullptr;
        std::size_t winner = kRungs;  // none
        std::size_t last_passing = kRungs;
        std::vector<std::uint8_t> bytes;
        EncodeStats stats;
        bool found() const noexcept { return winner != kRungs; }
    };
    const auto searchLadder = [&](Rung* rungs, Pick& pick) -> int {
        pick.rungs = rungs;
        const auto passes = [&](std::size_t i) { return rungs[i].quality.worst >= lossy.floor; };
        const auto keep = [&](std::size_t i) {
            pick.winner = i;
            pick.bytes.swap(bytes);
            pick.stats = stats;
        };
        // The last rung (fewest colours) whose worst frame meets the floor:
        // quality falls with the palette's size.
        if (search.measure(rungs[0]) != 0) return 1;
        std::size_t last_passing = count;  // none
        if (passes(0)) {
            std::size_t lo = 0, hi = count;  // rungs[lo] passes; rungs[hi] fails or is past the end
            while (hi - lo > 1) {
                const std::size_t mid = lo + (hi - lo) / 2;
                if (search.measure(rungs[mid]) != 0) return 1;
                (passes(mid) ? lo : hi) = mid;
            }
            last_passing = lo;
        }
        pick.last_passing = last_passing;
        if (last_passing == count) return 0;
        if (lossy.max_bytes == 0) {
            if (search.encode(rungs[last_passing], false, bytes, stats) != 0) return 1;
            keep(last_passing);
            return 0;
        }
        // The rungs that meet the floor, most colours first: the first that
        // fits; bytes fall with the colours, but the best one seen is kept.
        const auto fits = [&](std::size_t i) { return rungs[i].bytes <= lossy.max_bytes; };
        const auto tryRung = [&](std::size_t i) -> int {
            if (rungs[i].encoded) return 0;
            if (search.measure(rungs[i]) != 0 || search.encode(rungs[i], false, bytes, stats) != 0) return 1;
            if (fits(i) && passes(i) && (!pick.found() || rungs[i].quality.worst > rungs[pick.winner].quality.worst))
                keep(i);
            return 0;
        };
        std::size_t lo = 0, hi = last_passing;
        if (tryRung(lo) != 0) return 1;
        if (!fits(lo)) {
            if (tryRung(hi) != 0) return 1;
            // rungs[lo] is over the budget, rungs[hi] within it (or none is).
            while (fits(hi) && hi - lo > 1) {
                const std::size_t mid = lo + (hi - lo) / 2;
                if (tryRung(mid) != 0) return 1;
                (fits(mid) ? hi : lo) = mid;
            }
        }
        return 0;
    };

    Pick pick;
    if (searchLadder(plain, pick) != 0) return fail();
    if (lossy.dither) {
        // Dithering where it pays: a dithered palette may meet the floor with
        // fewer colours, but its noise costs bytes. It is written only when
        // it is the smaller output (with a budget: the better one within it).
        for (std::size_t i = 0; i < count; ++i) {
            dithered[i] = Rung{};
            dithered[i].id = static_cast<int>(kRungs + i);
            dithered[i].asked = plain[i].asked;
            dithered[i].dither = true;
            if (plain[i].chosen) {
                dithered[i].palette = plain[i].palette;
                dithered[i].chosen = true;
            }
        }
        Pick other;
        if (searchLadder(dithered, other) != 0) return fail();
        const auto better = [&]() {
            if (!pick.found()) return true;
            const Rung& d = other.rungs[other.winner];
            const Rung& p = pick.rungs[pick.winner];
            if (lossy.max_bytes != 0 && d.quality.worst != p.quality.worst) return d.quality.worst > p.quality.worst;
            return d.bytes < p.bytes;
        };
        if (other.found() && better()) {
            pick.rungs = other.rungs;
            pick.winner = other.winner;
            pick.bytes.swap(other.bytes);
            pick.stats = other.stats;
        }
    }
    Rung* const rungs = pick.rungs;
    const std::size_t last_passing = pick.last_passing;

    if (lossy.max_bytes == 0 && !pick.found()) {
        // No palette meets the floor: lossless.
        report.floor_unmet = true;
        report.best_colours = plain[0].palette.count;
        report.quality_min = plain[0].quality.worst;
        report.quality_mean = plain[0].quality.mean;
        if (search.encodeLossless(bytes, stats) != 0) return fail();
        return deliver();
    }
    if (!pick.found()) {
        // Nothing meets the floor within the budget: what the budget allows,
        // for the message, from the plain rungs past the floor.
        const auto fits = [&](std::size_t i) { return plain[i].bytes <= lossy.max_bytes; };
        const auto tryRung = [&](std::size_t i) -> int {
            if (plain[i].encoded) return 0;
            return search.measure(plain[i]) != 0 || search.encode(plain[i], false, bytes, stats) != 0 ? 1 : 0;
        };
        std::size_t lo = last_passing == count ? 0 : last_passing, hi = count - 1;
        if (tryRung(lo) != 0 || tryRung(hi) != 0) return fail();
        std::size_t reached = fits(lo) ? lo : hi;
        if (!fits(lo) && fits(hi)) {
            while (hi - lo > 1) {
                const std::size_t mid = lo + (hi - lo) / 2;
                if (tryRung(mid) != 0) return fail();
                (fits(mid) ? hi : lo) = mid;
            }
            reached = hi;
        }
        const Rung& r = plain[reached];
        report.floor_unmet = true;
        report.best_bytes = r.bytes;
        report.best_colours = r.palette.count;
        report.quality_min = r.quality.worst;
        report.quality_mean = r.quality.mean;
        char size[32], budget[32];
        kilobytes(size, sizeof size, r.bytes);
        kilobytes(budget, sizeof budget, lossy.max_bytes);
        frames.release();
        char text[160];
        if (fits(reached))
            std::snprintf(text, sizeof text, "best %s at quality %.0f; floor %u not met", size, r.quality.worst,
                          lossy.floor);
        else
            std::snprintf(text, sizeof text, "best %s at quality %.0f (%u colours): over %s", size, r.quality.worst,
                          r.palette.count, budget);
        return encodeFailed(result, Blame::OverLimits, text, progress);
    }
    const std::size_t winner = pick.winner;
    std::vector<std::uint8_t> best;
    best.swap(pick.bytes);
    const EncodeStats best_stats = pick.stats;

    // Maximum compression on the winner only.
    bytes.swap(best);
    stats = best_stats;
    const std::uint64_t default_bytes = bytes.size();
    if (options.max_compression) {
        std::vector<std::uint8_t> stronger;
        EncodeStats stronger_stats;
        if (search.encode(rungs[winner], true, stronger, stronger_stats) != 0) return fail();
        if (stronger.size() <= bytes.size()) {
            bytes.swap(stronger);
            stats = stronger_stats;
        }
    }
    stats.default_bytes = default_bytes;
    report.mapped = true;
    report.colours = rungs[winner].palette.count;
    report.dithered = rungs[winner].dither;
    report.quality_min = rungs[winner].quality.worst;
    report.quality_mean = rungs[winner].quality.mean;
    deliver();
}

void runLossy(Animation& a, EncodePlan& plan, EncoderInput input, const JobOptions& options,
              const std::filesystem::path& output_path, ProgressSink& progress, JobResult& result) {
    BlockFrames frames(a, plan, input, options, result.failure);
    runLossySearch(frames, options, output_path, progress, result);
}

}  // namespace kinetrim
