#include "encoder/frame_prep.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <numeric>

#include "core/canvas_layout.h"
#include "core/frame_delay.h"
#include "encoder/thread_pool.h"

namespace kinetrim {

void clearTransparentRow(std::uint8_t* p, std::size_t pixels, std::uint8_t colour_type) noexcept {
    // Only colours that are not zero yet are written: memory a frame never
    // touched stays untouched (and unallocated).
    if (colour_type == 6) {
        for (std::uint8_t* const end = p + pixels * 4; p != end; p += 4)
            if (p[3] == 0 && (p[0] | p[1] | p[2]) != 0) p[0] = p[1] = p[2] = 0;
    } else if (colour_type == 4) {
        for (std::uint8_t* const end = p + pixels * 2; p != end; p += 2)
            if (p[1] == 0 && p[0] != 0) p[0] = 0;
    }
}

void clearTransparentColours(std::uint8_t* canvases, const CanvasLayout& layout, std::uint32_t first_slot,
                             std::uint32_t num_frames, std::uint8_t colour_type, ThreadPool* pool) noexcept {
    if ((colour_type != 4 && colour_type != 6) || num_frames < first_slot) return;
    const std::size_t pixels = layout.frame_size / (colour_type == 6 ? 4 : 2);
    parallelFor(pool, num_frames - first_slot + 1, [&](std::uint32_t i) {
        clearTransparentRow(layout.slot(canvases, std::uint64_t{first_slot} + i), pixels, colour_type);
    });
}

std::uint32_t mergeBudget(std::uint32_t num_frames, std::uint32_t min_frames) noexcept {
    return num_frames <= 1 || num_frames <= min_frames ? 0 : num_frames - std::max<std::uint32_t>(min_frames, 1);
}

std::uint32_t mergeIdenticalFrames(std::uint8_t* canvases, const CanvasLayout& layout, FrameDelay* delays,
                                   std::uint32_t num_frames, ThreadPool* pool, std::uint32_t min_frames,
                                   PixelRect* changed) noexcept {
    std::uint32_t merges_left = mergeBudget(num_frames, min_frames);
    if (merges_left == 0) return num_frames;
    const std::size_t frame_size = layout.frame_size;
    auto slot = [&](std::uint64_t k) { return layout.slot(canvases, k); };
    // Slot `next` equals the slot before it outside its changed rectangle,
    // and the kept frame equals that slot.
    auto same = [&](std::uint64_t kept, std::uint64_t next) {
        if (changed == nullptr) return std::memcmp(slot(kept), slot(next), frame_size) == 0;
        const PixelRect& r = changed[next];
        if (r.empty()) return true;
        const std::size_t offset = layout.offset(r.x0, r.y0);
        const std::size_t row_bytes = std::size_t{r.width()} * layout.bytes_per_pixel;
        for (std::uint32_t y = 0; y < r.height(); ++y)
            if (std::memcmp(slot(kept) + offset + y * layout.stride, slot(next) + offset + y * layout.stride,
                            row_bytes) != 0)
                return false;
        return true;
    };
    // Frame k joins the kept frame before it exactly when it equals frame
    // k-1 as loaded (the kept frame is a copy of that): with workers, those
    // comparisons are made first, all at once.
    std::unique_ptr<bool[]> same_as_before;
    if (pool != nullptr && pool->workerCount() > 0) same_as_before.reset(new (std::nothrow) bool[num_frames + 1]);
    if (same_as_before != nullptr)
        parallelFor(pool, num_frames - 1, [&](std::uint32_t i) { same_as_before[i + 2] = same(i + 1, i + 2); });
    // One pass that compacts the kept frames to the front: the same slots and
    // delays as moving every later slot down at each merge, without the
    // quadratic copying. Slots behind the returned count are left as they are.
    std::uint32_t kept = 1;
    for (std::uint64_t next = 2; next <= num_frames; ++next) {
        const bool merges = merges_left > 0 && (same_as_before != nullptr ? same_as_before[next] : same(kept, next));
        if (merges) {
            addDelays(delays[kept], delays[next]);
            --merges_left;
            continue;
        }
        ++kept;
        if (kept != next) {
            std::memcpy(slot(kept), slot(next), frame_size);
            delays[kept] = delays[next];
            if (changed != nullptr) changed[kept] = changed[next];
        }
    }
    return kept;
}

std::uint32_t prepareFrames(std::uint8_t* canvases, FrameDelay* delays, std::uint32_t width, std::uint32_t height,
                            std::uint32_t first_slot, std::uint32_t num_frames, std::uint8_t colour_type,
                            ProgressSink& progress, ThreadPool* pool, std::uint32_t min_frames,
                            PixelRect* changed) noexcept {
    // The block is already allocated, so its size fits.
    CanvasLayout layout;
    if (makeCanvasLayout(width, height, nativeBytesPerPixel(colour_type), std::uint64_t{num_frames} + 1, layout) != 0)
        return num_frames;
    clearTransparentColours(canvases, layout, first_slot, num_frames, colour_type, pool);
    num_frames = mergeIdenticalFrames(canvases, layout, delays, num_frames, pool, min_frames, changed);
    const ProgressPlan plan = progressPlan(num_frames);
    progress.setRange(static_cast<std::uint32_t>(plan.scale.maximum / plan.scale.divisor));
    setScaledPosition(progress, plan.scale, plan.prepared());
    return num_frames;
}

}  // namespace kinetrim
