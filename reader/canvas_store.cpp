#include "reader/canvas_store.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace kinetrim {

namespace {

// While slots are turned into RGBA the native block gives back its tail in
// steps of at least this many bytes.
constexpr std::uint64_t kShrinkStep = std::uint64_t{16} << 20;

// Not enough memory for `slots` canvases of the store's size, of
// `bytes_per_pixel` bytes each summed over the blocks.
int noMemoryForCanvases(Failure& failure, std::uint32_t width, std::uint32_t height, std::uint64_t slots,
                        std::uint32_t bytes_per_pixel) noexcept {
    // In floating point: the product may be beyond 64 bits.
    const double bytes = static_cast<double>(slots) * width * height * bytes_per_pixel;
    const double gib = bytes / (1024.0 * 1024.0 * 1024.0);
    char size[32];
    if (gib >= 1.0)
        std::snprintf(size, sizeof size, "%.1f GiB", gib);
    else
        std::snprintf(size, sizeof size, "%.1f MiB", bytes / (1024.0 * 1024.0));
    if (slots == 1)
        setFailure(failure, Blame::OutOfMemory, "not enough memory for a %ux%u canvas (%s)", width, height, size);
    else
        setFailure(failure, Blame::OutOfMemory, "not enough memory for %llu canvases of %ux%u (%s)",
                   static_cast<unsigned long long>(slots), width, height, size);
    return 1;
}

// Bytes per pixel over the blocks drawn on.
std::uint32_t keptBytesPerPixel(const CanvasStore& store) noexcept {
    return (store.keep_native ? nativeBytesPerPixel(store.colour_type) : 0) + (store.keep_rgba ? 4 : 0);
}

// "3.8 GiB", "12.0 MiB".
void formatBytes(char (&text)[32], std::uint64_t bytes) noexcept {
    const double gib = static_cast<double>(bytes) / (1024.0 * 1024.0 * 1024.0);
    if (gib >= 1.0)
        std::snprintf(text, sizeof text, "%.1f GiB", gib);
    else
        std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
}

// Fails, before anything is allocated, when `slots` canvases of
// `pixel_bytes` bytes a pixel (the blocks summed), with what the load holds
// besides, would not fit the memory budget. Canvases not yet touched cost
// little on most systems, but every one is written before the encoder ends.
int checkBudget(CanvasStore& store, std::uint64_t slots, std::uint64_t pixel_bytes, Failure& failure) noexcept {
    const std::uint32_t width = store.native.width, height = store.native.height;
    std::uint64_t canvas = 0, canvases = 0, total = 0;
    if (checkedMul(std::uint64_t{width} * height, pixel_bytes, canvas) == 0 &&
        checkedMul(canvas + sizeof(FrameDelay), slots, canvases) == 0 &&
        checkedAdd(canvases, store.fixed_bytes, total) == 0 && total <= store.budget_bytes)
        return 0;
    if (failure.failed()) return 1;
    char need[32], budget[32];
    formatBytes(need, canvases == 0 ? UINT64_MAX : total);
    formatBytes(budget, store.budget_bytes);
    if (slots == 1)
        setLimitFailure(failure, Limit::Memory, "a canvas of %u×%u needs %s, over the %s memory budget (--memory)",
                        width, height, need, budget);
    else
        setLimitFailure(failure, Limit::Memory, "%llu canvases of %u×%u need %s, over the %s memory budget (--memory)",
                        static_cast<unsigned long long>(slots), width, height, need, budget);
    return 1;
}

// Canvas blocks are large and written once, front to back: on Linux, ask
// for huge pages, which cuts the cost of first touching them several times.
void adviseLargeBlock(ByteBlock& block) noexcept {
#ifdef __linux__
    constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
    if (block.count < 2 * kHuge) return;
    const auto start = reinterpret_cast<std::uintptr_t>(block.data());
    const std::uintptr_t begin = (start + kHuge - 1) & ~(kHuge - 1);
    const std::uintptr_t end = (start + block.count) & ~(kHuge - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)block;
#endif
}

std::uint8_t* nativeSlot(CanvasStore& store, std::uint32_t slot) noexcept {
    return store.native.slot(store.animation->native_canvases.data(), slot);
}
std::uint8_t* rgbaSlot(CanvasStore& store, std::uint32_t slot) noexcept {
    return store.rgba.slot(store.animation->rgba_canvases.data(), slot);
}

void copyRect(std::uint8_t* to, const std::uint8_t* from, const CanvasLayout& l, const PixelRect& r) noexcept {
    if (r.empty()) return;
    const std::size_t stride = l.stride;
    if (r.x0 == 0 && r.x1 == l.width) {
        std::memcpy(to + r.y0 * stride, from + r.y0 * stride, (r.y1 - r.y0) * stride);
        return;
    }
    const std::size_t offset = static_cast<std::size_t>(r.x0) * l.bytes_per_pixel;
    const std::size_t span = static_cast<std::size_t>(r.x1 - r.x0) * l.bytes_per_pixel;
    for (std::uint32_t y = r.y0; y < r.y1; ++y) std::memcpy(to + y * stride + offset, from + y * stride + offset, span);
}

void fillRect(std::uint8_t* canvas, std::size_t stride, const PixelRect& r, const std::uint8_t* pixel,
              std::uint32_t bpp) noexcept {
    for (std::uint32_t y = r.y0; y < r.y1; ++y) {
        std::uint8_t* p = canvas + y * stride + static_cast<std::size_t>(r.x0) * bpp;
        if (bpp == 1) {
            std::memset(p, pixel[0], r.x1 - r.x0);
            continue;
        }
        for (std::uint32_t x = r.x0; x < r.x1; ++x, p += bpp) std::memcpy(p, pixel, bpp);
    }
}

// Makes rectangle r of a slot transparent, in the native layout as far as it
// can say so. A rectangle known to hold zeros is not filled with zeros again,
// which leaves the untouched memory of huge canvases untouched. Returns
// whether bytes other than zeros were written.
bool clearSlotRect(CanvasStore& store, std::uint32_t slot, const PixelRect& r, const NativeClear& clear,
                   ColourState& colour, bool zero_filled) noexcept {
    const std::uint8_t zero[4] = {0, 0, 0, 0};
    bool wrote = false;
    auto fill = [&](std::uint8_t* canvas, std::size_t stride, const std::uint8_t* pixel, std::uint32_t bpp) noexcept {
        bool all_zero = true;
        for (std::uint32_t i = 0; i < bpp; ++i) all_zero = all_zero && pixel[i] == 0;
        if (zero_filled && all_zero) return;
        fillRect(canvas, stride, r, pixel, bpp);
        wrote = wrote || !all_zero;
    };
    if (store.keep_rgba) fill(rgbaSlot(store, slot), store.rgba.stride, zero, 4);
    if (store.colour_type == 6) return wrote;
    if (store.keep_native && clear.has_pixel)
        fill(nativeSlot(store, slot), store.native.stride, clear.pixel, store.native.bytes_per_pixel);
    if (!store.keep_native || !clear.exact) colour.native_exact = false;
    return wrote;
}

// Gives back the block's bytes from `count` on. The allocator shrinks large
// blocks in place; should it fail, the block stays as it was.
void shrinkBlock(ByteBlock& block, std::size_t count) noexcept {
    if (count >= block.count) return;
    if (count == 0) {
        block.release();
        return;
    }
    void* p = std::realloc(block.storage.get(), count);
    if (p == nullptr) return;
    (void)block.storage.release();
    block.storage.reset(static_cast<std::uint8_t*>(p));
    block.count = count;
}

// Moves the native block's slots into a new RGBA block, by `colours`. Only
// what can differ from zero is turned: every slot before the current one
// whole (but a blank slot 0), the current and the prepared next slot within
// their dirty rectangles; the rest is zero in both layouts. The slots are
// turned from the last back to slot 0 and the native block gives back its
// tail as it goes, so both blocks together stay near the size of the RGBA
// slots written. With keep_native the native block stays and both are drawn
// on from here on.
int turnIntoRgba(CanvasStore& store, const NativeToRgba& colours, bool keep_native, Failure& failure) noexcept {
    Animation& a = *store.animation;
    const std::uint64_t slots = a.native_canvases.count / store.native.frame_size;
    // At first both blocks are held.
    if (checkBudget(store, slots, store.native.bytes_per_pixel + 4, failure) != 0) return 1;
    std::uint64_t bytes = 0;
    if (checkedMul(store.rgba.frame_size, slots, bytes) != 0 || allocateArray(a.rgba_canvases, bytes) != 0)
        return noMemoryForCanvases(failure, store.rgba.width, store.rgba.height, slots, 4);
    adviseLargeBlock(a.rgba_canvases);
    store.keep_rgba = true;
    const PixelRect canvas{0, 0, store.native.width, store.native.height};
    const std::uint64_t step = std::max<std::uint64_t>(kShrinkStep, a.native_canvases.count / 16);
    const std::uint32_t top = store.current_slot + (store.next_prepared ? 1 : 0);
    for (std::uint32_t k = top + 1; k-- > 0;) {
        DirtyRegion whole;
        addDirty(whole, canvas);
        const DirtyRegion& region = k < store.current_slot    ? whole
                                    : k == store.current_slot ? store.dirty_current
                                                              : store.dirty_next;
        for (int i = 0; i < region.count && !(k == 0 && a.first_slot == 1); ++i) {
            const PixelRect& r = region.rects[i];
            if (!r.empty())
                expandNativeRows(store.native.pixel(a.native_canvases.data(), k, r.x0, r.y0), store.native.stride,
                                 store.rgba.pixel(a.rgba_canvases.data(), k, r.x0, r.y0), store.rgba.stride,
                                 r.x1 - r.x0, r.y1 - r.y0, store.colour_type, colours);
        }
        const std::uint64_t needed = k * store.native.frame_size;
        if (!keep_native && a.native_canvases.count - needed >= step)
            shrinkBlock(a.native_canvases, static_cast<std::size_t>(needed));
    }
    if (!keep_native) {
        a.native_canvases.release();
        store.keep_native = false;
    }
    return 0;
}

}  // namespace

namespace {

std::uint64_t area(const PixelRect& r) noexcept {
    return r.empty() ? 0 : std::uint64_t{r.x1 - r.x0} * (r.y1 - r.y0);
}

bool meet(const PixelRect& a, const PixelRect& b) noexcept {
    return a.x0 <= b.x1 && b.x0 <= a.x1 && a.y0 <= b.y1 && b.y0 <= a.y1;
}

}  // namespace

void addDirty(DirtyRegion& region, const PixelRect& r) noexcept {
    if (r.empty()) return;
    PixelRect grown = r;
    // Absorb every rectangle the new one meets, as often as it grows.
    for (int i = 0; i < region.count;) {
        if (meet(region.rects[i], grown)) {
            unite(grown, region.rects[i]);
            region.rects[i] = region.rects[--region.count];
            i = 0;
        } else {
            ++i;
        }
    }
    if (region.count < DirtyRegion::kMaxRects) {
        region.rects[region.count++] = grown;
        return;
    }
    int best = 0;
    std::uint64_t best_growth = UINT64_MAX;
    for (int i = 0; i < region.count; ++i) {
        PixelRect u = region.rects[i];
        unite(u, grown);
        const std::uint64_t growth = area(u) - area(region.rects[i]);
        if (growth < best_growth) {
            best_growth = growth;
            best = i;
        }
    }
    unite(region.rects[best], grown);
}

int startStore(CanvasStore& store, Animation& animation, std::uint32_t width, std::uint32_t height,
               std::uint8_t colour_type, bool encoder_blocks, Failure& failure) noexcept {
    store.animation = &animation;
    store.colour_type = colour_type;
    store.encoder_blocks = encoder_blocks;
    store.keep_native = colour_type != 6;
    store.keep_rgba = colour_type != 4 && !(encoder_blocks && colour_type <= 3);
    if (makeCanvasLayout(width, height, nativeBytesPerPixel(colour_type), 1, store.native) != 0 ||
        makeCanvasLayout(width, height, 4, 1, store.rgba) != 0)
        return noMemoryForCanvases(failure, width, height, 1, keptBytesPerPixel(store));
    return 0;
}

int allocateSlots(CanvasStore& store, std::uint64_t slots, Failure& failure) noexcept {
    Animation& a = *store.animation;
    a.releaseCanvases();
    const std::uint64_t delays = slots;
    if (store.ring) slots = std::min<std::uint64_t>(slots, 2);
    const std::uint64_t pixel_bytes =
        (store.keep_native ? store.native.bytes_per_pixel : 0) + (store.keep_rgba ? 4 : 0);
    if (checkBudget(store, slots, pixel_bytes, failure) != 0) return 1;
    std::uint64_t bytes = 0;
    if (store.keep_native &&
        (checkedMul(store.native.frame_size, slots, bytes) != 0 || allocateArray(a.native_canvases, bytes) != 0))
        return noMemoryForCanvases(failure, store.native.width, store.native.height, slots, keptBytesPerPixel(store));
    if (store.keep_rgba &&
        (checkedMul(store.rgba.frame_size, slots, bytes) != 0 || allocateArray(a.rgba_canvases, bytes) != 0))
        return noMemoryForCanvases(failure, store.rgba.width, store.rgba.height, slots, keptBytesPerPixel(store));
    if (allocateArray(a.delays, delays) != 0) {
        setFailure(failure, Blame::OutOfMemory, "not enough memory for the frame delays");
        return 1;
    }
    adviseLargeBlock(a.native_canvases);
    adviseLargeBlock(a.rgba_canvases);
    store.native.slots = store.rgba.slots = slots;
    store.native.ring = store.rgba.ring = store.ring ? slots : 0;
    store.current_slot = 0;
    store.next_prepared = false;
    store.dirty_current = store.dirty_next = DirtyRegion{};
    store.changed_current = store.changed_next = PixelRect{0, 0, store.native.width, store.native.height};
    return 0;
}

CanvasWindow nativeWindow(CanvasStore& store, std::uint32_t slot, std::uint32_t x, std::uint32_t y) noexcept {
    if (!store.keep_native) return {};
    return {store.native.pixel(store.animation->native_canvases.data(), slot, x, y), store.native.stride};
}

CanvasWindow rgbaWindow(CanvasStore& store, std::uint32_t slot, std::uint32_t x, std::uint32_t y) noexcept {
    if (!store.keep_rgba) return {};
    return {store.rgba.pixel(store.animation->rgba_canvases.data(), slot, x, y), store.rgba.stride};
}

void prepareNextSlot(CanvasStore& store) noexcept {
    const std::uint32_t next = store.current_slot + 1;
    // In the ring the next slot's place holds the slot before the current one.
    if (store.ring) {
        if (store.keep_native)
            copyRect(nativeSlot(store, next), nativeSlot(store, store.current_slot), store.native,
                     store.changed_current);
        if (store.keep_rgba)
            copyRect(rgbaSlot(store, next), rgbaSlot(store, store.current_slot), store.rgba, store.changed_current);
    } else {
        for (int i = 0; i < store.dirty_current.count; ++i) {
            const PixelRect& r = store.dirty_current.rects[i];
            if (store.keep_native)
                copyRect(nativeSlot(store, next), nativeSlot(store, store.current_slot), store.native, r);
            if (store.keep_rgba) copyRect(rgbaSlot(store, next), rgbaSlot(store, store.current_slot), store.rgba, r);
        }
    }
    store.dirty_next = store.dirty_current;
    store.changed_next = PixelRect{};
    store.next_prepared = true;
}

void advanceSlot(CanvasStore& store) noexcept {
    store.dirty_current = store.dirty_next;
    store.changed_current = store.changed_next;
    ++store.current_slot;
    store.next_prepared = false;
}

void blankNext(CanvasStore& store) noexcept {
    store.dirty_next = DirtyRegion{};
    store.changed_next = PixelRect{0, 0, store.native.width, store.native.height};
}

void markDrawn(CanvasStore& store, const PixelRect& r) noexcept {
    addDirty(store.dirty_current, r);
    unite(store.changed_current, r);
    unite(store.drawn, r);
}

void clearCurrentOnZeros(CanvasStore& store, const PixelRect& r, const NativeClear& clear,
                         ColourState& colour) noexcept {
    if (clearSlotRect(store, store.current_slot, r, clear, colour, true)) markDrawn(store, r);
}

void clearNext(CanvasStore& store, const PixelRect& r, const NativeClear& clear, ColourState& colour) noexcept {
    clearSlotRect(store, store.current_slot + 1, r, clear, colour, false);
    addDirty(store.dirty_next, r);
    unite(store.changed_next, r);
}

bool nativeAlone(const CanvasStore& store) noexcept {
    return store.encoder_blocks && store.colour_type <= 3 && store.keep_native && !store.keep_rgba;
}

int guardExactness(CanvasStore& store, bool keeps, ColourState& colour, Failure& failure) noexcept {
    if (keeps || !nativeAlone(store)) return 0;
    NativeToRgba colours;
    nativeToRgbaTable(store.colour_type, colour, colours);
    if (turnIntoRgba(store, colours, false, failure) != 0) return 1;
    colour.native_exact = false;
    return 0;
}

int keepBoth(CanvasStore& store, const NativeToRgba& before, Failure& failure) noexcept {
    return turnIntoRgba(store, before, true, failure);
}

int settle(CanvasStore& store, const ColourState& colour, Failure& failure) noexcept {
    if (!store.encoder_blocks || store.colour_type > 3 || colour.native_exact) return 0;
    if (!store.keep_rgba) {
        setFailure(failure, Blame::Internal,
                   "internal error: the native canvases lost exactness with no RGBA canvases");
        return 1;
    }
    if (store.keep_native) {
        store.animation->native_canvases.release();
        store.keep_native = false;
    }
    return 0;
}

void finishStore(CanvasStore& store) noexcept {
    if (store.encoder_blocks && store.colour_type <= 3 && store.keep_native && store.keep_rgba) {
        store.animation->rgba_canvases.release();
        store.keep_rgba = false;
    }
}

}  // namespace kinetrim
