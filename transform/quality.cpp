/*
 * Scores from 0 to 100 how close a processed RGBA frame is to its original. One score comes from
 * SSIM over overlapping windows, the other from the worst shift in the mean colour of a block; the
 * lower one counts, and both are taken on black and on white so that changes in alpha show.
 * measureWith does the work and leaves its window and block values in a QualityReuse, so that the
 * next frame only recomputes what changed. This needs frames measured in order, at one size, with
 * the same QualityReuse. measureAnimation does so for a range of slots and gathers the results in
 * a QualityTally.
 */
#include "transform/quality.h"

#include <algorithm>
#include <cstring>

#include "core/block.h"
#include "transform/colour_space.h"

namespace kinetrim {

namespace {

constexpr std::uint32_t kWindow = 8;
// Half a window, so neighbouring windows overlap and damage on the border of one lies inside the
// next.
constexpr std::uint32_t kStep = 4;
constexpr std::uint32_t kBlock = 8;
// The grain of the change map between frames: the windows step by it.
constexpr std::uint32_t kCell = kStep;
// The usual SSIM constants for a range of 255. They keep the quotient defined when both windows
// are flat or black, where means and variances are 0.
constexpr double kC1 = (0.01 * 255) * (0.01 * 255);
constexpr double kC2 = (0.03 * 255) * (0.03 * 255);

// SSIM planes of the frame composited on black and on white: luma on
// black, luma on white, and the two chroma planes, which a gray background
// does not move. Luma counts six times as much as each chroma plane, as
// the eye sees detail in brightness far more than in colour.
constexpr std::size_t kPlanes = 4;
constexpr double kLumaWeight = 6, kChromaWeight = 1;

// The SSIM planes of an RGBA pixel (BT.601 full-range YCbCr).
inline void planes(const std::uint8_t* p, double out[kPlanes]) noexcept {
    const double a = p[3] / 255.0;
    const double r = p[0] * a, g = p[1] * a, b = p[2] * a;
    out[0] = 0.299 * r + 0.587 * g + 0.114 * b;
    // White shows through by 255 * (1 - a), which equals 255 - p[3], and the three luma weights
    // add up to 1, so it can be added directly. A black pixel with alpha 128 has luma 0 on black
    // and 127 on white.
    out[1] = out[0] + 255 - p[3];
    out[2] = -0.168736 * r - 0.331264 * g + 0.5 * b;
    out[3] = 0.5 * r - 0.418688 * g - 0.081312 * b;
}

// Window starts 0, step, 2 step, ... and one more at the end so that the
// last pixels are covered.
std::uint32_t windowCount(std::uint32_t size, std::uint32_t window) noexcept {
    // A size of 18 with a window of 8 has regular starts at 0, 4 and 8, which reach pixel 15. The
    // remainder of 2 adds a fourth, which windowStart moves back from 12 to 10 so that it ends at
    // the edge.
    if (size <= window) return 1;
    const std::uint32_t regular = (size - window) / kStep + 1;
    return (size - window) % kStep == 0 ? regular : regular + 1;
}
std::uint32_t windowStart(std::uint32_t i, std::uint32_t size, std::uint32_t window) noexcept {
    if (size <= window) return 0;
    return std::min(i * kStep, size - window);
}

double windowSsim(double n, double sx, double sy, double sxx, double syy, double sxy) noexcept {
    const double mx = sx / n, my = sy / n;
    // Rounding can push the variance of a flat window slightly below 0, hence the clamp. The
    // covariance is left alone, since a negative one is a real result: the two windows then vary
    // in opposite directions.
    const double vx = std::max(0.0, sxx / n - mx * mx), vy = std::max(0.0, syy / n - my * my);
    const double cov = sxy / n - mx * my;
    return (2 * mx * my + kC1) * (2 * cov + kC2) / ((mx * mx + my * my + kC1) * (vx + vy + kC2));
}

// Per column of a band of rows and per plane: the five sums of SSIM.
struct ColumnSums {
    // x is the original and y the result. Overlapping windows share these sums, so a window adds
    // up 8 columns where it would otherwise visit 64 pixels.
    double x, y, xx, yy, xy;
};

const LinearTable& linearTable() noexcept {
    // Built on the first call and shared from then on; C++ guarantees that this happens once even
    // with several threads.
    static const LinearTable table;
    return table;
}

// Mean colour of a block (premultiplied linear light, alpha) as Oklab on
// black and on white.
struct BlockMean {
    // Holds sums while pixels are added; blockError divides them by the pixel count.
    double r = 0, g = 0, b = 0, a = 0;
};
void addPixel(BlockMean& m, const std::uint8_t* p, const LinearTable& lin) noexcept {
    const double a = p[3] / 255.0;
    m.r += lin.of[p[0]] * a;
    m.g += lin.of[p[1]] * a;
    m.b += lin.of[p[2]] * a;
    m.a += a;
}
double blockError(const BlockMean& x, const BlockMean& y, double n) noexcept {
    const Lab xb = oklabOfLinear(x.r / n, x.g / n, x.b / n), yb = oklabOfLinear(y.r / n, y.g / n, y.b / n);
    // The part of the background that shows through. On black it adds no light; on white it adds
    // this amount to each linear channel. Colours are averaged before the conversion to Oklab, so
    // fine dither that keeps the mean of a block costs nothing here.
    const double xw = 1 - x.a / n, yw = 1 - y.a / n;
    const Lab xl = oklabOfLinear(x.r / n + xw, x.g / n + xw, x.b / n + xw);
    const Lab yl = oklabOfLinear(y.r / n + yw, y.g / n + yw, y.b / n + yw);
    return std::max(labDistance(xb, yb), labDistance(xl, yl));
}

// Whether the rectangle x0..x1, y0..y1 of `a` and `b` holds the same bytes.
bool sameRect(const std::uint8_t* a, const std::uint8_t* b, std::size_t stride, std::uint32_t x0, std::uint32_t x1,
              std::uint32_t y0, std::uint32_t y1) noexcept {
    // x1 and y1 lie just past the rectangle. Each row is compared on its own, because the bytes
    // between two rows belong to neighbouring pixels.
    const std::size_t bytes = std::size_t{x1 - x0} * 4;
    for (std::uint32_t row = y0; row < y1; ++row) {
        const std::size_t at = row * stride + std::size_t{x0} * 4;
        if (std::memcmp(a + at, b + at, bytes) != 0) return false;
    }
    return true;
}

// The frame before (its two frames, whose results `reuse` holds) or nulls.
struct Before {
    const std::uint8_t* original = nullptr;
    const std::uint8_t* result = nullptr;
};

// Each window and block is either computed anew or keeps the value reuse holds from the frame
// before. For that, reuse must have been filled by measuring exactly the two frames in before. An
// empty canvas returns the default quality without touching reuse.
int measureWith(const std::uint8_t* original, const std::uint8_t* result, const Before& before, std::uint32_t width,
                std::uint32_t height, std::size_t stride, QualityReuse& reuse, FrameQuality& quality,
                Failure& failure) noexcept {
    quality = FrameQuality{};
    if (width == 0 || height == 0) return 0;
    const std::uint32_t wx = std::min(width, kWindow), wy = std::min(height, kWindow);
    const std::uint32_t bands = windowCount(height, wy), across = windowCount(width, wx);
    const std::uint64_t block_rows = (std::uint64_t{height} + kBlock - 1) / kBlock;
    const std::uint64_t block_columns = (std::uint64_t{width} + kBlock - 1) / kBlock;
    // Column sums of one band of wy rows: per column, each plane.
    Array<ColumnSums> columns;
    ByteBlock kept;  // per window of a band: its values are the frame before's
    // A different number of windows means a first call or another size, and then everything is
    // allocated and computed. Only this count is compared, so one QualityReuse must stay with one
    // canvas size.
    const bool fresh = reuse.windows.count != std::uint64_t{bands} * across * kPlanes;
    if (allocateArray(columns, std::uint64_t{width} * kPlanes) != 0 || allocateArray(kept, across) != 0 ||
        (fresh && (allocateArray(reuse.windows, std::uint64_t{bands} * across * kPlanes) != 0 ||
                   allocateArray(reuse.blocks, block_rows * block_columns) != 0))) {
        setFailure(failure, Blame::OutOfMemory, "not enough memory for measuring the quality");
        return 1;
    }
    const bool reusable = !fresh && before.original != nullptr && before.result != nullptr;
    // Which cells of kCell x kCell pixels changed from the frame before, in
    // either of the two frames: found in one pass, for the windows and
    // blocks that overlap (a rectangle is unchanged when none of its cells is).
    const std::uint32_t cells_across = (width + kCell - 1) / kCell;
    ByteBlock cells;
    if (reusable) {
        if (allocateArray(cells, std::uint64_t{cells_across} * ((height + kCell - 1) / kCell)) != 0) {
            setFailure(failure, Blame::OutOfMemory, "not enough memory for measuring the quality");
            return 1;
        }
        std::memset(cells.data(), 0, cells.count);
        const std::size_t row_bytes = std::size_t{width} * 4;
        for (std::uint32_t y = 0; y < height; ++y) {
            const std::size_t at = y * stride;
            // Whole rows are compared first, as one test settles all cells of a row that didn't
            // change.
            const bool same_original = std::memcmp(original + at, before.original + at, row_bytes) == 0;
            const bool same_result = std::memcmp(result + at, before.result + at, row_bytes) == 0;
            if (same_original && same_result) continue;
            std::uint8_t* flags = cells.data() + std::size_t{y / kCell} * cells_across;
            for (std::uint32_t c = 0; c < cells_across; ++c) {
                // A row above has already marked this cell.
                if (flags[c] != 0) continue;
                const std::size_t from = at + std::size_t{c} * kCell * 4;
                // The last cell may be narrower: at a width of 10 the third cell has 2 pixels,
                // min(16, 40 - 32) = 8 bytes.
                const std::size_t bytes = std::min<std::size_t>(kCell * 4, row_bytes - std::size_t{c} * kCell * 4);
                if ((!same_original && std::memcmp(original + from, before.original + from, bytes) != 0) ||
                    (!same_result && std::memcmp(result + from, before.result + from, bytes) != 0))
                    flags[c] = 1;
            }
        }
    }
    // The end coordinates are exclusive, hence the - 1. A cell may be marked because of a pixel
    // outside the rectangle; that costs a recomputation but can't give a wrong value, while a
    // missed change would.
    const auto changed = [&](std::uint32_t x0, std::uint32_t x1, std::uint32_t y0, std::uint32_t y1) {
        if (!reusable) return true;
        for (std::uint32_t cy = y0 / kCell; cy <= (y1 - 1) / kCell; ++cy)
            for (std::uint32_t cx = x0 / kCell; cx <= (x1 - 1) / kCell; ++cx)
                if (cells[std::size_t{cy} * cells_across + cx] != 0) return true;
        return false;
    };

    double total[kPlanes] = {};
    const double n = double(wx) * wy;
    for (std::uint32_t band = 0; band < bands; ++band) {
        const std::uint32_t y0 = windowStart(band, height, wy);
        // The values lie by band, then window, then plane, and stay there for the next frame.
        double* values = &reuse.windows[std::size_t{band} * across * kPlanes];
        // The columns under the windows that changed.
        std::uint32_t cx0 = width, cx1 = 0;
        for (std::uint32_t i = 0; i < across; ++i) {
            const std::uint32_t x0 = windowStart(i, width, wx);
            kept[i] = !changed(x0, x0 + wx, y0, y0 + wy);
            if (!kept[i]) {
                cx0 = std::min(cx0, x0);
                cx1 = std::max(cx1, x0 + wx);
            }
        }
        if (cx0 < cx1) {
            // Only the span from the first to the last changed window is cleared and summed.
            // Columns outside it hold stale sums from another band, but no recomputed window reads
            // them.
            std::memset(static_cast<void*>(&columns[std::size_t{cx0} * kPlanes]), 0,
                        sizeof(ColumnSums) * kPlanes * (cx1 - cx0));
            for (std::uint32_t row = y0; row < y0 + wy; ++row) {
                const std::uint8_t* p = original + row * stride + std::size_t{cx0} * 4;
                const std::uint8_t* q = result + row * stride + std::size_t{cx0} * 4;
                ColumnSums* c = &columns[std::size_t{cx0} * kPlanes];
                for (std::uint32_t x = cx0; x < cx1; ++x, p += 4, q += 4, c += kPlanes) {
                    double vp[kPlanes], vq[kPlanes];
                    planes(p, vp);
                    planes(q, vq);
                    for (std::size_t k = 0; k < kPlanes; ++k) {
                        ColumnSums& t = c[k];
                        t.x += vp[k], t.y += vq[k], t.xx += vp[k] * vp[k], t.yy += vq[k] * vq[k], t.xy += vp[k] * vq[k];
                    }
                }
            }
        }
        for (std::uint32_t i = 0; i < across; ++i) {
            double* v = values + std::size_t{i} * kPlanes;
            // A kept window skips the sums, and its stored values still enter the total below, so
            // the mean covers all windows whether or not they were recomputed.
            if (!kept[i]) {
                const std::uint32_t x0 = windowStart(i, width, wx);
                ColumnSums sum[kPlanes] = {};
                for (std::uint32_t x = x0; x < x0 + wx; ++x) {
                    const ColumnSums* c = &columns[std::size_t{x} * kPlanes];
                    for (std::size_t k = 0; k < kPlanes; ++k) {
                        ColumnSums& s = sum[k];
                        s.x += c[k].x, s.y += c[k].y, s.xx += c[k].xx, s.yy += c[k].yy, s.xy += c[k].xy;
                    }
                }
                for (std::size_t k = 0; k < kPlanes; ++k)
                    v[k] = windowSsim(n, sum[k].x, sum[k].y, sum[k].xx, sum[k].yy, sum[k].xy);
            }
            for (std::size_t k = 0; k < kPlanes; ++k) total[k] += v[k];
        }
    }
    // The weighted mean over the windows and the planes, on the background
    // that shows the frame worse.
    const double windows = double(bands) * across * (kLumaWeight + 2 * kChromaWeight);
    const double chroma = kChromaWeight * (total[2] + total[3]);
    const double on_black = (kLumaWeight * total[0] + chroma) / windows;
    const double on_white = (kLumaWeight * total[1] + chroma) / windows;
    quality.ssim = std::min(on_black, on_white);

    const LinearTable& lin = linearTable();
    double worst = 0;
    double* errors = reuse.blocks.data();
    for (std::uint32_t by = 0; by < height; by += kBlock) {
        const std::uint32_t y1 = std::min(height, by + kBlock);
        // errors advances together with bx, also past blocks that are not recomputed, so it keeps
        // pointing at the value of the current block.
        for (std::uint32_t bx = 0; bx < width; bx += kBlock, ++errors) {
            const std::uint32_t x1 = std::min(width, bx + kBlock);
            if (changed(bx, x1, by, y1)) {
                *errors = 0;
                // Blocks with equal bytes get 0 without the costly colour conversion.
                if (!sameRect(original, result, stride, bx, x1, by, y1)) {
                    BlockMean x, y;
                    for (std::uint32_t row = by; row < y1; ++row) {
                        const std::uint8_t* p = original + row * stride + std::size_t{bx} * 4;
                        const std::uint8_t* q = result + row * stride + std::size_t{bx} * 4;
                        for (std::uint32_t i = bx; i < x1; ++i, p += 4, q += 4) {
                            addPixel(x, p, lin);
                            addPixel(y, q, lin);
                        }
                    }
                    *errors = blockError(x, y, double(x1 - bx) * (y1 - by));
                }
            }
            // The worst block counts and not the mean, so a colour shift in one small area isn't
            // diluted by the rest of the frame.
            worst = std::max(worst, *errors);
        }
    }
    quality.colour_error = worst;
    quality.quality = std::min(qualityOfSsim(quality.ssim), qualityOfColourError(quality.colour_error));
    return 0;
}

}  // namespace

double qualityOfSsim(double ssim) noexcept {
    // An SSIM of 0.98 scores 90, and 0.8 or less scores 0.
    return std::clamp(100 - 500 * (1 - ssim), 0.0, 100.0);
}

double qualityOfColourError(double error) noexcept {
    // An error of 0.04 scores 90, and 0.4 or more scores 0.
    return std::clamp(100 - 250 * error, 0.0, 100.0);
}

int measureFrame(const std::uint8_t* original, const std::uint8_t* result, std::uint32_t width, std::uint32_t height,
                 std::size_t stride, FrameQuality& quality, Failure& failure) noexcept {
    QualityReuse reuse;
    return measureWith(original, result, Before{}, width, height, stride, reuse, quality, failure);
}

// Afterwards reuse describes these two frames, so the next call must pass them as the frames
// before. Null for either one makes everything be computed again.
int measureNextFrame(const std::uint8_t* original, const std::uint8_t* result, const std::uint8_t* before_original,
                     const std::uint8_t* before_result, std::uint32_t width, std::uint32_t height, std::size_t stride,
                     QualityReuse& reuse, FrameQuality& quality, Failure& failure) noexcept {
    return measureWith(original, result, Before{before_original, before_result}, width, height, stride, reuse, quality,
                       failure);
}

void QualityTally::add(const FrameQuality& frame, std::uint32_t slot) noexcept {
    // The first frame sets the worst values whatever the report held. The strict < then names the
    // earliest slot among equally bad ones.
    if (report.frames == 0 || frame.quality < report.worst) {
        report.worst = frame.quality;
        report.worst_slot = slot;
    }
    report.worst_ssim = report.frames == 0 ? frame.ssim : std::min(report.worst_ssim, frame.ssim);
    report.worst_colour_error = std::max(report.worst_colour_error, frame.colour_error);
    ++report.frames;
    sum += frame.quality;
    report.mean = sum / report.frames;
}

// Measures the slots first to last, both included. slot_quality is indexed by slot number, so it
// needs last + 1 entries if given. The report is written only when every frame could be measured.
int measureAnimation(const std::uint8_t* original, const std::uint8_t* result, const CanvasLayout& layout,
                     std::uint32_t first, std::uint32_t last, QualityReport& report, Failure& failure,
                     double* slot_quality) noexcept {
    QualityTally tally;
    FrameQuality frame;
    QualityReuse reuse;
    for (std::uint32_t k = first; k <= last; ++k) {
        const std::uint8_t* a = layout.slot(original, k);
        const std::uint8_t* b = layout.slot(result, k);
        const bool later = k > first;
        if (measureNextFrame(a, b, later ? layout.slot(original, k - 1) : nullptr,
                             later ? layout.slot(result, k - 1) : nullptr, layout.width, layout.height, layout.stride,
                             reuse, frame, failure) != 0)
            return 1;
        tally.add(frame, k);
        if (slot_quality != nullptr) slot_quality[k] = frame.quality;
    }
    report = tally.report;
    return 0;
}

}  // namespace kinetrim
