#include "transform/quality.h"

#include <algorithm>
#include <cstring>

#include "core/block.h"
#include "transform/colour_space.h"

namespace kinetrim {

namespace {

constexpr std::uint32_t kWindow = 8;
constexpr std::uint32_t kStep = 4;
constexpr std::uint32_t kBlock = 8;
constexpr double kC1 = (0.01 * 255) * (0.01 * 255);
constexpr double kC2 = (0.03 * 255) * (0.03 * 255);

// The luma of an RGBA pixel composited on black; on white it is this plus
// 255 - alpha.
inline double lumaOnBlack(const std::uint8_t* p) noexcept {
    return (0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]) * p[3] / 255.0;
}

// Window starts 0, step, 2 step, ... and one more at the end so that the
// last pixels are covered.
std::uint32_t windowCount(std::uint32_t size, std::uint32_t window) noexcept {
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
    const double vx = std::max(0.0, sxx / n - mx * mx), vy = std::max(0.0, syy / n - my * my);
    const double cov = sxy / n - mx * my;
    return (2 * mx * my + kC1) * (2 * cov + kC2) / ((mx * mx + my * my + kC1) * (vx + vy + kC2));
}

// Per column of a band of rows: the five sums of SSIM for both backgrounds.
struct ColumnSums {
    double x, y, xx, yy, xy;
};

const LinearTable& linearTable() noexcept {
    static const LinearTable table;
    return table;
}

// Mean colour of a block (premultiplied linear light, alpha) as Oklab on
// black and on white.
struct BlockMean {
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
    const double xw = 1 - x.a / n, yw = 1 - y.a / n;
    const Lab xl = oklabOfLinear(x.r / n + xw, x.g / n + xw, x.b / n + xw);
    const Lab yl = oklabOfLinear(y.r / n + yw, y.g / n + yw, y.b / n + yw);
    return std::max(labDistance(xb, yb), labDistance(xl, yl));
}

double worstBlockError(const std::uint8_t* original, const std::uint8_t* result, std::uint32_t width,
                       std::uint32_t height, std::size_t stride) noexcept {
    const LinearTable& lin = linearTable();
    double worst = 0;
    for (std::uint32_t by = 0; by < height; by += kBlock) {
        const std::uint32_t y1 = std::min(height, by + kBlock);
        for (std::uint32_t bx = 0; bx < width; bx += kBlock) {
            const std::uint32_t x1 = std::min(width, bx + kBlock);
            const std::size_t bytes = std::size_t{x1 - bx} * 4;
            bool same = true;
            for (std::uint32_t row = by; row < y1 && same; ++row) {
                const std::size_t at = row * stride + std::size_t{bx} * 4;
                same = std::memcmp(original + at, result + at, bytes) == 0;
            }
            if (same) continue;
            BlockMean x, y;
            for (std::uint32_t row = by; row < y1; ++row) {
                const std::uint8_t* p = original + row * stride + std::size_t{bx} * 4;
                const std::uint8_t* q = result + row * stride + std::size_t{bx} * 4;
                for (std::uint32_t i = bx; i < x1; ++i, p += 4, q += 4) {
                    addPixel(x, p, lin);
                    addPixel(y, q, lin);
                }
            }
            worst = std::max(worst, blockError(x, y, double(x1 - bx) * (y1 - by)));
        }
    }
    return worst;
}

}  // namespace

double qualityOfSsim(double ssim) noexcept {
    return std::clamp(100 - 500 * (1 - ssim), 0.0, 100.0);
}

double qualityOfColourError(double error) noexcept {
    return std::clamp(100 - 250 * error, 0.0, 100.0);
}

int measureFrame(const std::uint8_t* original, const std::uint8_t* result, std::uint32_t width, std::uint32_t height,
                 std::size_t stride, FrameQuality& quality, Failure& failure) noexcept {
    quality = FrameQuality{};
    if (width == 0 || height == 0) return 0;
    const std::uint32_t wx = std::min(width, kWindow), wy = std::min(height, kWindow);
    // Column sums of one band of wy rows, for the black and the white
    // background.
    Array<ColumnSums> columns;
    if (allocateArray(columns, std::uint64_t{width} * 2) != 0) {
        setFailure(failure, Blame::OutOfMemory, "not enough memory for measuring the quality");
        return 1;
    }
    const std::uint32_t bands = windowCount(height, wy), across = windowCount(width, wx);
    double total = 0;
    const double n = double(wx) * wy;
    for (std::uint32_t band = 0; band < bands; ++band) {
        const std::uint32_t y0 = windowStart(band, height, wy);
        std::memset(static_cast<void*>(columns.data()), 0, sizeof(ColumnSums) * columns.count);
        for (std::uint32_t row = y0; row < y0 + wy; ++row) {
            const std::uint8_t* p = original + row * stride;
            const std::uint8_t* q = result + row * stride;
            for (std::uint32_t x = 0; x < width; ++x, p += 4, q += 4) {
                const double bx = lumaOnBlack(p), by = lumaOnBlack(q);
                const double wxv = bx + 255 - p[3], wyv = by + 255 - q[3];
                ColumnSums& b = columns[2 * std::size_t{x}];
                ColumnSums& w = columns[2 * std::size_t{x} + 1];
                b.x += bx, b.y += by, b.xx += bx * bx, b.yy += by * by, b.xy += bx * by;
                w.x += wxv, w.y += wyv, w.xx += wxv * wxv, w.yy += wyv * wyv, w.xy += wxv * wyv;
            }
        }
        for (std::uint32_t i = 0; i < across; ++i) {
            const std::uint32_t x0 = windowStart(i, width, wx);
            ColumnSums b{}, w{};
            for (std::uint32_t x = x0; x < x0 + wx; ++x) {
                const ColumnSums& cb = columns[2 * std::size_t{x}];
                const ColumnSums& cw = columns[2 * std::size_t{x} + 1];
                b.x += cb.x, b.y += cb.y, b.xx += cb.xx, b.yy += cb.yy, b.xy += cb.xy;
                w.x += cw.x, w.y += cw.y, w.xx += cw.xx, w.yy += cw.yy, w.xy += cw.xy;
            }
            total += windowSsim(n, b.x, b.y, b.xx, b.yy, b.xy) + windowSsim(n, w.x, w.y, w.xx, w.yy, w.xy);
        }
    }
    quality.ssim = total / (2.0 * bands * across);
    quality.colour_error = worstBlockError(original, result, width, height, stride);
    quality.quality = std::min(qualityOfSsim(quality.ssim), qualityOfColourError(quality.colour_error));
    return 0;
}

void QualityTally::add(const FrameQuality& frame, std::uint32_t slot) noexcept {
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

int measureAnimation(const std::uint8_t* original, const std::uint8_t* result, const CanvasLayout& layout,
                     std::uint32_t first, std::uint32_t last, QualityReport& report, Failure& failure) noexcept {
    QualityTally tally;
    FrameQuality frame;
    for (std::uint32_t k = first; k <= last; ++k) {
        const std::uint8_t* a = layout.slot(original, k);
        const std::uint8_t* b = layout.slot(result, k);
        const bool again = k > first && std::memcmp(a, layout.slot(original, k - 1), layout.frame_size) == 0 &&
                           std::memcmp(b, layout.slot(result, k - 1), layout.frame_size) == 0;
        if (!again && measureFrame(a, b, layout.width, layout.height, layout.stride, frame, failure) != 0) return 1;
        tally.add(frame, k);
    }
    report = tally.report;
    return 0;
}

}  // namespace kinetrim
