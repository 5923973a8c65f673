/*
 * Decides whether two animations show the same thing, and turns that into a pass or a reason for
 * an output checked against its input. Animations already loaded are compared through their canvas
 * blocks: rows are normalised to RGBA and equal neighbouring frames are merged into runs. Two
 * files given as bytes are instead decoded in step, one DisplayedFile per side, which must be
 * opened before runs are pulled from it. Kept chunks are compared there only once both decoders
 * have reached their end. The verify functions obtain the input, check its digest when one is
 * given, run a comparison and map its DisplayCheck to 0 or 1.
 */
#include "job/verify.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "core/canvas_layout.h"
#include "core/native_rgba.h"
#include "core/output_file.h"
#include "core/progress.h"
#include "job/fit.h"
#include "job/job.h"
#include "reader/compose.h"
#include "reader/reader.h"
#include "transform/quality.h"

namespace kinetrim {

namespace {

// The frames an animation displays, as slot indices, in order.
struct Displayed {
    // Both ends are inclusive, so first == last means one image.
    std::uint32_t first = 0;
    std::uint32_t last = 0;
};

// Slot 0 counts as displayed only when there are no animation frames; otherwise the frames sit in
// slots 1 to num_frames. With num_frames 3 the range is 1 to 3, and slot 0 is passed over as the
// default image.
Displayed displayedSlots(const Animation& a) {
    if (a.num_frames == 0) return {0, 0};
    return {1, a.num_frames};
}

// Where an animation's displayed pixels are read: the RGBA block, the
// gray+alpha block, or (after a load that kept only the exact native block
// of gray, RGB or palette input) the native block through its colours.
struct Pixels {
    // Borrowed, as is `block`: the animation must outlive this view.
    const Animation* a = nullptr;
    bool from_native = false;
    // Filled only when from_native is set, so nothing else may read it.
    NativeToRgba colours;
    const std::uint8_t* block = nullptr;  // the block read
    CanvasLayout layout;                  // of that block
};

// Chooses the block once, so that displayedRow need not repeat the choice. Gray+alpha is read from
// its native block and RGBA from the RGBA block; the other colour types use the native block only
// if no RGBA canvases were kept.
Pixels pixelsOf(const Animation& a) {
    Pixels p;
    p.a = &a;
    if (a.colour_type != 4 && a.colour_type != 6 && a.rgba_canvases.empty() && !a.native_canvases.empty()) {
        p.from_native = true;
        PaletteView colour;
        colour.palette = a.palette;
        colour.palette_count = a.palette_count;
        colour.trns = a.trns;
        colour.trns_length = a.trns_length;
        nativeToRgbaTable(a.colour_type, colour, p.colours);
    }
    const bool native = p.from_native || a.colour_type == 4;
    p.block = native ? a.native_canvases.data() : a.rgba_canvases.data();
    const std::uint64_t block_bytes = native ? a.native_canvases.count : a.rgba_canvases.count;
    // A block too small for its slots is read as no block.
    if (makeCanvasLayout(a.width, a.height, native ? nativeBytesPerPixel(a.colour_type) : 4,
                         std::uint64_t{a.num_frames} + 1, p.layout) != 0 ||
        p.layout.block_size > block_bytes)
        p.block = nullptr;
    return p;
}

// Row y of slot `slot` as displayed, in RGBA, transparent pixels folded to
// zero.
void displayedRow(const Pixels& px, std::uint32_t slot, std::uint32_t y, std::uint8_t* out) {
    const Animation& a = *px.a;
    const std::uint8_t* row = px.layout.pixel(px.block, slot, 0, y);
    if (a.colour_type == 4) {
        const std::uint8_t* p = row;
        for (std::uint32_t x = 0; x < a.width; ++x, p += 2) {
            out[4 * x] = out[4 * x + 1] = out[4 * x + 2] = p[0];
            out[4 * x + 3] = p[1];
        }
    } else if (px.from_native) {
        expandNativeRows(row, 0, out, 0, a.width, 1, a.colour_type, px.colours);
    } else {
        std::memcpy(out, row, std::size_t{a.width} * 4);
    }
    // A fully transparent pixel has no visible colour, so its colour bytes are cleared to let a
    // plain memcmp decide equality. For example (10, 20, 30, 0) and (0, 0, 0, 0) both become four
    // zero bytes, while (10, 20, 30, 1) keeps its colour.
    for (std::uint32_t x = 0; x < a.width; ++x)
        if (out[4 * x + 3] == 0) out[4 * x] = out[4 * x + 1] = out[4 * x + 2] = 0;
}

// Compares row by row and stops at the first unequal one, holding only two rows in memory. The
// size is taken from `a` alone, so the caller must already know that both canvases have the same
// dimensions.
bool sameFrame(const Pixels& a, std::uint32_t sa, const Pixels& b, std::uint32_t sb) {
    const std::size_t row_bytes = std::size_t{a.a->width} * 4;
    std::vector<std::uint8_t> ra(row_bytes), rb(row_bytes);
    for (std::uint32_t y = 0; y < a.a->height; ++y) {
        displayedRow(a, sa, y, ra.data());
        displayedRow(b, sb, y, rb.data());
        if (std::memcmp(ra.data(), rb.data(), row_bytes) != 0) return false;
    }
    return true;
}

// Yields seconds, with a zero denominator read as hundredths: 5/0 gives 0.05, and 5/1000 gives
// 0.005.
double seconds(const FrameDelay& d) {
    return static_cast<double>(d.delay_num) / (d.delay_den == 0 ? 100.0 : d.delay_den);
}

// A stretch of equal frames: the slot of its first frame, which stands for them all, and the
// summed time in seconds.
struct Run {
    std::uint32_t slot;
    double duration;
};

// Merges runs of identical consecutive frames, summing their durations.
std::vector<Run> displayedRuns(const Pixels& px) {
    const Animation& a = *px.a;
    std::vector<Run> runs;
    const Displayed d = displayedSlots(a);
    for (std::uint32_t s = d.first; s <= d.last; ++s) {
        const double duration = a.num_frames == 0 ? 0.0 : seconds(a.delays[s]);
        if (!runs.empty() && sameFrame(px, runs.back().slot, px, s))
            runs.back().duration += duration;
        else
            runs.push_back({s, duration});
        // Leaves before the increment: if last were the largest 32-bit value, ++s would wrap to 0
        // and the loop condition would never turn false.
        if (s == d.last) break;
    }
    return runs;
}

bool hasPixels(const Pixels& px) {
    return px.block != nullptr;
}

// The kept chunks of one group (colour or metadata), in their order, must be
// the same types with the same bytes: the encoder writes each group in the
// order it was read.
bool sameKeptGroup(const KeptChunks& a, const KeptChunks& b, ChunkTypeSet group, std::string& why) {
    std::uint32_t i = 0, j = 0;
    // Moves `at` forward by reference to the next chunk whose kind has its bit in `group`, and
    // stays there; a kind of 3 is tested against bit value 8. The loop's own increment then steps
    // past the matched pair.
    auto next = [group](const KeptChunks& k, std::uint32_t& at) {
        while (at < k.count && (group & (ChunkTypeSet{1} << k.list[at].kind)) == 0) ++at;
        return at < k.count ? &k.list[at] : nullptr;
    };
    for (;; ++i, ++j) {
        const KeptChunk* ca = next(a, i);
        const KeptChunk* cb = next(b, j);
        if (ca == nullptr && cb == nullptr) return true;
        if (ca == nullptr || cb == nullptr) {
            const KeptChunk* extra = ca != nullptr ? ca : cb;
            why = std::string("the ") + kKeptChunkTypes[extra->kind] + " chunk is only in the " +
                  (ca != nullptr ? "first" : "second");
            return false;
        }
        if (ca->kind != cb->kind) {
            why = std::string("kept chunks differ: ") + kKeptChunkTypes[ca->kind] + " and " + kKeptChunkTypes[cb->kind];
            return false;
        }
        // Lengths are compared first, so memcmp reads no more than either chunk holds, and it is
        // skipped for empty chunks, which have no bytes to point at.
        if (ca->length != cb->length || (ca->length != 0 && std::memcmp(a.data(*ca), b.data(*cb), ca->length) != 0)) {
            why = std::string("the ") + kKeptChunkTypes[ca->kind] + " chunks differ";
            return false;
        }
    }
}

// One file of a side-by-side comparison: its displayed frames, one run of
// identical frames at a time.
struct DisplayedFile {
    Animation a;
    NullProgress quiet;
    SlotDecoder decoder;
    // Laid out for a single canvas, so their offsets are relative to the start of the slot the
    // decoder hands over, not to a block of many slots.
    CanvasLayout rgba, gray_alpha;  // one canvas of the decoder's slots
    ByteBlock current;              // the last frame decoded, RGBA, transparent pixels zero
    ByteBlock run;                  // the first frame of the run handed out last
    double run_duration = 0;
    // Finding the end of a run means decoding the first frame after it. That frame waits in
    // `current`, with its delay in lookahead_duration, until the next call of nextRun.
    bool lookahead = false;  // `current` begins the next run
    double lookahead_duration = 0;
    bool failed = false;

    // Returns 0 when ready and 1 on any failure, be it loading, layout or memory. With `frames`
    // set they are passed on to the decoder as the source. The layouts can only be made after the
    // decoder is opened, because the canvas size is known from then on.
    int open(const std::uint8_t* data, std::size_t size, const Limits& limits, ChunkTypeSet keep,
             const FrameFiles* frames = nullptr) noexcept {
        LoadOptions options;
        options.limits = limits;
        options.keep = keep;
        options.frame_files = frames;
        if (openSlotDecoder(decoder, data, size, a, quiet, SlotLayouts{false, true}, options) != 0) return 1;
        if (makeCanvasLayout(a.width, a.height, 4, 1, rgba) != 0 ||
            makeCanvasLayout(a.width, a.height, 2, 1, gray_alpha) != 0)
            return 1;
        return allocateArray(current, rgba.frame_size) != 0 || allocateArray(run, rgba.frame_size) != 0 ? 1 : 0;
    }

    // The next displayed frame into `current`: 1 with `differs` (from the
    // frame before), 0 at the end, -1 on failure.
    int nextFrame(bool& differs, double& duration) noexcept {
        DecodedSlot s;
        for (;;) {
            const SlotStatus status = decodeNextSlot(decoder, s);
            if (status != SlotStatus::Ready) {
                failed = status == SlotStatus::Failed;
                return failed ? -1 : 0;
            }
            if (a.num_frames == 0 || s.slot != 0) break;  // a hidden default image is not displayed
        }
        // Delays are indexed by slot number, not by a count of displayed frames. An image without
        // animation frames has none, hence the 0.
        duration = a.num_frames == 0 ? 0.0 : seconds(a.delays[s.slot]);
        differs = false;
        std::uint8_t folded[4 * 256];
        for (std::uint32_t y = s.y0; y < s.y1; ++y) {
            // Works in pieces of at most 256 pixels, the capacity of `folded`: a rectangle 600
            // pixels wide is handled as 256, 256 and 88.
            for (std::uint32_t x = s.x0; x < s.x1; x += 256) {
                const std::uint32_t n = std::min<std::uint32_t>(256, s.x1 - x);
                for (std::uint32_t i = 0; i < n; ++i) {
                    std::uint8_t* q = folded + 4 * i;
                    if (a.colour_type == 4) {
                        const std::uint8_t* p = s.native + gray_alpha.offset(x + i, y);
                        q[0] = q[1] = q[2] = p[0];
                        q[3] = p[1];
                    } else {
                        std::memcpy(q, s.rgba + rgba.offset(x + i, y), 4);
                    }
                    // The same folding as in displayedRow; without it, a change hidden under full
                    // transparency would split a run.
                    if (q[3] == 0) q[0] = q[1] = q[2] = 0;
                }
                std::uint8_t* to = current.data() + rgba.offset(x, y);
                // Compared before being overwritten, since `current` still holds the previous
                // frame here and is the only copy of it.
                if (std::memcmp(to, folded, std::size_t{n} * 4) != 0) {
                    differs = true;
                    std::memcpy(to, folded, std::size_t{n} * 4);
                }
            }
        }
        return 1;
    }

    // The next run into `run`: 1, 0 when there is none, -1 on failure.
    int nextRun() noexcept {
        bool differs = false;
        double duration = 0;
        if (!lookahead) {
            const int got = nextFrame(differs, duration);
            if (got <= 0) return got;
            lookahead_duration = duration;
        }
        // Copied before decoding goes on, because nextFrame overwrites `current` in place.
        std::memcpy(run.data(), current.data(), current.count);
        run_duration = lookahead_duration;
        lookahead = false;
        for (;;) {
            const int got = nextFrame(differs, duration);
            if (got < 0) return -1;
            // The end of the file closes a run that already has a frame, so this is still a
            // success; the following call reports that nothing is left.
            if (got == 0) return 1;
            if (differs) {
                lookahead = true;
                lookahead_duration = duration;
                return 1;
            }
            run_duration += duration;
        }
    }
};

// Opens both files for a comparison: Same when both load with one canvas
// size, else what stops the comparison there.
DisplayCheck openBoth(DisplayedFile& a, const std::uint8_t* a_data, std::size_t a_size, const FrameFiles* a_frames,
                      DisplayedFile& b, const std::uint8_t* b_data, std::size_t b_size, const Limits& limits,
                      ChunkTypeSet keep, std::string* why) {
    // The first file is opened before the second, so when neither loads it is the first that gets
    // named.
    if (a.open(a_data, a_size, limits, keep, a_frames) != 0) return DisplayCheck::FirstUnloadable;
    if (b.open(b_data, b_size, limits, keep) != 0) return DisplayCheck::SecondUnloadable;
    if (a.a.width == b.a.width && a.a.height == b.a.height) return DisplayCheck::Same;
    if (why != nullptr) *why = "canvas sizes differ";
    return DisplayCheck::Differ;
}

}  // namespace

DisplayCheck compareDisplayedFiles(const std::uint8_t* a_data, std::size_t a_size, const std::uint8_t* b_data,
                                   std::size_t b_size, std::string* why, const Limits& limits, ChunkTypeSet keep,
                                   const FrameFiles* a_frames) noexcept {
    auto differ = [&](const std::string& reason) {
        if (why != nullptr) *why = reason;
        return DisplayCheck::Differ;
    };
    try {
        auto a = std::make_unique<DisplayedFile>(), b = std::make_unique<DisplayedFile>();
        const DisplayCheck opened = openBoth(*a, a_data, a_size, a_frames, *b, b_data, b_size, limits, keep, why);
        if (opened != DisplayCheck::Same) return opened;
        std::size_t runs = 0;
        std::string first_difference;
        for (;;) {
            // Both sides advance by one run on every turn, so run n of one file is always held
            // against run n of the other, however many frames each file spends on it.
            const int ra = a->nextRun(), rb = b->nextRun();
            if (ra < 0) return DisplayCheck::FirstUnloadable;
            if (rb < 0) return DisplayCheck::SecondUnloadable;
            if (ra == 0 && rb == 0) break;
            if (ra == 0 || rb == 0) {
                // Counted to the end, for the message.
                std::size_t more = 0;
                DisplayedFile& longer = ra == 0 ? *b : *a;
                int r;
                while ((r = longer.nextRun()) == 1) ++more;
                if (r < 0) return ra == 0 ? DisplayCheck::SecondUnloadable : DisplayCheck::FirstUnloadable;
                // The file that ended had `runs` runs. The other had those, the one it just handed
                // out, and `more`: if one file ends after 3 and the other still gives 1 and then
                // 2, the counts are 3 and 6.
                const std::size_t na = ra == 0 ? runs : runs + 1 + more, nb = rb == 0 ? runs : runs + 1 + more;
                return differ("displayed frame counts differ: " + std::to_string(na) + " and " + std::to_string(nb));
            }
            ++runs;
            // One count serves both buffers because openBoth has required equal canvas sizes.
            // Pixels are tested before delays, so a run that differs in both is reported for its
            // pixels.
            if (first_difference.empty() && std::memcmp(a->run.data(), b->run.data(), a->run.count) != 0)
                first_difference = "frame " + std::to_string(runs) + " differs";
            // A single displayed image is shown for good, whatever its delay.
            const bool animated = runs > 1 || a->lookahead || b->lookahead;
            // Durations are sums of doubles, and the same time split differently can differ in its
            // last bits: 0.1 + 0.2 is not exactly 0.3. A gap of up to 0.0001 s therefore counts as
            // equal.
            const double gap = a->run_duration - b->run_duration;
            if (first_difference.empty() && animated && (gap > 1e-4 || gap < -1e-4))
                first_difference = "delay of frame " + std::to_string(runs) + " differs";
            if (!first_difference.empty()) return differ(first_difference);
        }
        if (runs > 1 && a->a.num_plays != b->a.num_plays) return differ("play counts differ");
        // Both loads have ended: every kept chunk is read.
        std::string chunks;
        if (!sameKeptChunks(a->a, b->a, &chunks)) return differ(chunks);
        return DisplayCheck::Same;
    } catch (...) {
        differ("out of memory");
        return DisplayCheck::Differ;
    }
}

DisplayCheck compareLossyFiles(const std::uint8_t* a_data, std::size_t a_size, const std::uint8_t* b_data,
                               std::size_t b_size, double floor, std::string* why, const Limits& limits,
                               ChunkTypeSet keep, const FrameFiles* a_frames) noexcept {
    auto differ = [&](const std::string& reason) {
        if (why != nullptr) *why = reason;
        return DisplayCheck::Differ;
    };
    try {
        auto a = std::make_unique<DisplayedFile>(), b = std::make_unique<DisplayedFile>();
        const DisplayCheck opened = openBoth(*a, a_data, a_size, a_frames, *b, b_data, b_size, limits, keep, why);
        if (opened != DisplayCheck::Same) return opened;
        // Pulls one run and moves that file's clock to the run's end. At the end of the file or on
        // failure, the count and clock stay as they were.
        const auto next = [](DisplayedFile& f, std::size_t& runs, double& end) {
            const int r = f.nextRun();
            if (r == 1) ++runs, end += f.run_duration;
            return r;
        };
        std::size_t runs_a = 0, runs_b = 0;
        double end_a = 0, end_b = 0;  // when each file's current run ends
        int ra = next(*a, runs_a, end_a), rb = next(*b, runs_b, end_b);
        // A file with no displayed run at all leaves nothing to measure, so it is treated as one
        // that could not be loaded.
        if (ra < 0 || ra == 0) return DisplayCheck::FirstUnloadable;
        if (rb < 0 || rb == 0) return DisplayCheck::SecondUnloadable;
        // An output of one image shows it for good, whatever the input's delays.
        const bool still = !b->lookahead && b->a.num_frames <= 1;
        double worst = 100;
        std::size_t worst_frame = 0;
        Failure failure;
        constexpr double kSameMoment = 1e-4;
        // Each turn measures the two frames on show together, then moves to the next moment at
        // which one of them changes. If the input's runs end at 0.1, 0.2 and 0.3 s and the
        // output's single run at 0.3 s, that output frame is measured three times, and only the
        // third turn advances both files.
        for (;;) {
            FrameQuality q;
            if (measureFrame(a->run.data(), b->run.data(), a->a.width, a->a.height, a->rgba.stride, q, failure) != 0)
                return differ("out of memory");
            // The strict comparison keeps the earliest of equally bad frames. worst_frame counts
            // the input's merged runs from 1, so it can be lower than the frame's position in the
            // file.
            if (q.quality < worst) worst = q.quality, worst_frame = runs_a;
            // The next moment either file changes; the output may hold a
            // frame over several of the input's, never change on its own.
            if (still) {
                // A still output has no timeline to keep to: its one image is measured against
                // every run of the input, and the clocks are ignored.
                ra = next(*a, runs_a, end_a);
                if (ra < 0) return DisplayCheck::FirstUnloadable;
                if (ra == 0) break;
                continue;
            }
            // The output's run ends inside the input's current run, for example at 0.3 s against
            // 0.5 s. Past this point end_b is no earlier than end_a, within the tolerance.
            if (end_b < end_a - kSameMoment)
                return differ("the output changes where the input does not, in frame " + std::to_string(runs_a));
            // Given the check above, this is true only when both runs end at the same moment.
            // Otherwise the input changes first and the output holds its frame, so only the input
            // advances.
            const bool both = end_a > end_b - kSameMoment;
            ra = next(*a, runs_a, end_a);
            if (ra < 0) return DisplayCheck::FirstUnloadable;
            if (both) {
                rb = next(*b, runs_b, end_b);
                if (rb < 0) return DisplayCheck::SecondUnloadable;
            }
            // When only the input was advanced, `rb` still has its value from an earlier step, so
            // `both` must be consulted before it is trusted. Both ending together is the one
            // regular way out of the loop for an animated output.
            if (ra == 0 && (rb == 0 || !both)) {
                if (both) break;
                return differ("the output shows frames after the input ends");
            }
            if (ra == 0 || (both && rb == 0))
                return differ("the output ends " + std::string(ra == 0 ? "after" : "before") + " the input");
        }
        if (!still && a->a.num_plays != b->a.num_plays && runs_a > 1) return differ("play counts differ");
        std::string chunks;
        if (!sameKeptChunks(a->a, b->a, &chunks)) return differ(chunks);
        // Tested last, so a difference in timing, play count or chunks is reported in preference
        // to low quality.
        if (worst < floor) {
            char text[96];
            std::snprintf(text, sizeof text, "quality %.1f at frame %zu, below the floor %.0f", worst, worst_frame,
                          floor);
            return differ(text);
        }
        return DisplayCheck::Same;
    } catch (...) {
        differ("out of memory");
        return DisplayCheck::Differ;
    }
}

bool sameKeptChunks(const Animation& a, const Animation& b, std::string* why) noexcept {
    try {
        std::string reason;
        // The metadata is looked at only if the colour chunks match, so `reason` describes the
        // first group that differs. A kept chunk belonging to neither group would not be compared.
        if (sameKeptGroup(a.kept, b.kept, kColourChunks, reason) &&
            sameKeptGroup(a.kept, b.kept, kMetadataChunks, reason))
            return true;
        if (why != nullptr) *why = reason;
        return false;
    } catch (...) {
        if (why != nullptr) *why = "out of memory";
        return false;
    }
}

bool sameDisplayedAnimation(const Animation& a, const Animation& b, std::string* why) noexcept {
    auto differ = [&](const std::string& reason) {
        if (why != nullptr) *why = reason;
        return false;
    };
    try {
        // Must come first: sameFrame takes its dimensions from one side only and would read the
        // other with the wrong size.
        if (a.width != b.width || a.height != b.height) return differ("canvas sizes differ");
        // The colour chunks say how a viewer reads the samples.
        std::string kept_difference;
        if (!sameKeptChunks(a, b, &kept_difference)) return differ(kept_difference);
        const Pixels pa = pixelsOf(a), pb = pixelsOf(b);
        // Checked before the runs are built, as displayedRuns reads through the block pointer
        // without testing it.
        if (!hasPixels(pa) || !hasPixels(pb)) return differ("no frames");
        const std::vector<Run> ra = displayedRuns(pa);
        const std::vector<Run> rb = displayedRuns(pb);
        if (ra.size() != rb.size())
            return differ("displayed frame counts differ: " + std::to_string(ra.size()) + " and " +
                          std::to_string(rb.size()));
        // A single displayed image is shown for good, whatever its delay and
        // play count say.
        const bool animated = ra.size() > 1;
        // Run counts are equal by now, so `animated` holds for both sides. Here the play count is
        // checked before any frame, whereas compareDisplayedFiles reaches it only after the last
        // one; the two can name different reasons for the same pair.
        if (animated && a.num_plays != b.num_plays) return differ("play counts differ");
        for (std::size_t i = 0; i < ra.size(); ++i) {
            if (!sameFrame(pa, ra[i].slot, pb, rb[i].slot))
                return differ("frame " + std::to_string(i + 1) + " differs");
            const double gap = ra[i].duration - rb[i].duration;
            if (animated && (gap > 1e-4 || gap < -1e-4))
                return differ("delay of frame " + std::to_string(i + 1) + " differs");
        }
        return true;
    } catch (...) {
        return differ("out of memory");
    }
}

namespace {

// 0 when the two files compared alike, else 1 with `why` saying which of
// them could not be loaded, or `differ` and the difference.
int checkFailed(DisplayCheck check, const char* differ, const std::string& difference, std::string& why) {
    switch (check) {
        case DisplayCheck::Same:
            return 0;
        case DisplayCheck::FirstUnloadable:
            why = "the input cannot be loaded again";
            return 1;
        case DisplayCheck::SecondUnloadable:
            why = "the output cannot be loaded";
            return 1;
        case DisplayCheck::Differ:
            break;
    }
    why = differ + difference;
    return 1;
}

// May throw while building strings; the noexcept functions that call it catch that and report it
// as running out of memory.
int verifyInMemory(const std::uint8_t* input, std::size_t input_size, const std::uint8_t* produced, std::size_t size,
                   std::string& why, const Limits& limits, ChunkTypeSet keep, const std::uint64_t* input_digest,
                   const FrameFiles* frames = nullptr) {
    // Done before decoding, so that an input which changed in the meantime is reported as such and
    // not as a wrong output. A null digest skips the check.
    if (input_digest != nullptr && inputDigest(input, input_size) != *input_digest) {
        why = "the input changed while it was optimized";
        return 1;
    }
    std::string difference;
    const DisplayCheck check =
        compareDisplayedFiles(input, input_size, produced, size, &difference, limits, keep, frames);
    return checkFailed(check, "the output does not display the input: ", difference, why);
}

// The counterpart of verifyInMemory that accepts differing pixels, down to quality_floor, by way
// of compareLossyFiles.
int verifyLossyInMemory(const std::uint8_t* input, std::size_t input_size, const std::uint8_t* produced,
                        std::size_t size, std::uint32_t quality_floor, std::string& why, const Limits& limits,
                        ChunkTypeSet keep, const std::uint64_t* input_digest, const FrameFiles* frames = nullptr) {
    if (input_digest != nullptr && inputDigest(input, input_size) != *input_digest) {
        why = "the input changed while it was optimized";
        return 1;
    }
    std::string difference;
    const DisplayCheck check =
        compareLossyFiles(input, input_size, produced, size, quality_floor, &difference, limits, keep, frames);
    return checkFailed(check, "the lossy output does not show the input as asked: ", difference, why);
}

}  // namespace

int verifyLossyOutput(const FrameFiles& frames, const std::uint8_t* produced, std::size_t size,
                      std::uint32_t quality_floor, std::string& why, const Limits& limits) noexcept {
    try {
        // The input bytes are null and empty because the frame files take their place, and without
        // one block of input there is no digest to compare. A `keep` of 0 applies to both loads,
        // so the output's chunks are not compared either.
        return verifyLossyInMemory(nullptr, 0, produced, size, quality_floor, why, limits, 0, nullptr, &frames);
    } catch (...) {
        why = "out of memory";
        return 1;
    }
}

int verifyOutput(const std::filesystem::path& input, const std::uint8_t* produced, std::size_t size, std::string& why,
                 const Limits& limits, ChunkTypeSet keep, const std::uint64_t* input_digest) noexcept {
    try {
        // Owns the bytes that verifyInMemory reads, so it has to live until that call returns.
        ByteBlock original;
        Failure unread;
        if (readInputFile(input, original, unread) != 0) {
            why = "the input cannot be loaded again";
            return 1;
        }
        return verifyInMemory(original.data(), original.count, produced, size, why, limits, keep, input_digest);
    } catch (...) {
        why = "out of memory";
        return 1;
    }
}

int verifyOutput(const std::uint8_t* input, std::size_t input_size, const std::uint8_t* produced, std::size_t size,
                 std::string& why, const Limits& limits, ChunkTypeSet keep,
                 const std::uint64_t* input_digest) noexcept {
    try {
        return verifyInMemory(input, input_size, produced, size, why, limits, keep, input_digest);
    } catch (...) {
        why = "out of memory";
        return 1;
    }
}

int verifyOutput(const FrameFiles& frames, const std::uint8_t* produced, std::size_t size, std::string& why,
                 const Limits& limits) noexcept {
    try {
        return verifyInMemory(nullptr, 0, produced, size, why, limits, 0, nullptr, &frames);
    } catch (...) {
        why = "out of memory";
        return 1;
    }
}

// The order of the branches matters: lossy and fitted is tested first, then lossy alone, then
// fitted alone, and what remains must display exactly what the input does. Fitting counts only
// when there is both a target and at least one step.
int verifyMadeOutput(const std::filesystem::path& input, const std::vector<std::uint8_t>* input_bytes,
                     const std::uint8_t* produced, std::size_t size, std::string& why, const Limits& limits,
                     ChunkTypeSet keep, const std::uint64_t* input_digest, const Target* fit_target, FitSteps fit_steps,
                     bool same_display, FitBounds fit_bounds, std::uint32_t quality_floor) noexcept {
    if (!same_display && fit_target != nullptr && fit_steps != 0) {
        // Fitted and mapped: other frames at other moments, so it must only load, whole.
        Failure failure;
        if (checkLoads(produced, size, failure) == 0) return 0;
        why = "the output does not load: " + std::string(failure.description());
        return 1;
    }
    if (!same_display) {
        // This function is noexcept and verifyLossyInMemory is not, so an exception leaving here
        // would end the program.
        try {
            ByteBlock read;
            Failure unread;
            if (input_bytes == nullptr && readInputFile(input, read, unread) != 0) {
                why = "the input cannot be loaded again";
                return 1;
            }
            // `read` is filled only when no bytes were passed in; otherwise it stays empty and the
            // caller's vector is used without a copy.
            const std::uint8_t* original = input_bytes != nullptr ? input_bytes->data() : read.data();
            const std::size_t original_size = input_bytes != nullptr ? input_bytes->size() : read.count;
            return verifyLossyInMemory(original, original_size, produced, size, quality_floor, why, limits, keep,
                                       input_digest);
        } catch (...) {
            why = "out of memory";
            return 1;
        }
    }
    if (fit_target != nullptr && fit_steps != 0) {
        ByteBlock read;
        Failure unread;
        if (input_bytes == nullptr && readInputFile(input, read, unread) != 0) {
            why = "the input cannot be loaded again";
            return 1;
        }
        const std::uint8_t* original = input_bytes != nullptr ? input_bytes->data() : read.data();
        const std::size_t original_size = input_bytes != nullptr ? input_bytes->size() : read.count;
        // Dereferencing fit_target relies on the null test of the enclosing branch.
        return verifyFittedOutput(original, original_size, produced, size, *fit_target, fit_steps, why, limits, keep,
                                  input_digest, fit_bounds);
    }
    if (input_bytes != nullptr)
        return verifyOutput(input_bytes->data(), input_bytes->size(), produced, size, why, limits, keep, input_digest);
    return verifyOutput(input, produced, size, why, limits, keep, input_digest);
}

}  // namespace kinetrim
