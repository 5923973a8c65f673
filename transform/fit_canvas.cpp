// The pad and resize steps: the canvas changes size, the timing does not.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/canvas_layout.h"
#include "transform/fit.h"

// The resampler is Debian's header-only stb_image_resize; its code is
// compiled here, and only here.
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#define STB_IMAGE_RESIZE_STATIC
#include <stb_image_resize.h>

namespace kinetrim {

namespace {

// A list of exact sizes decides alone, and the limits below are then not looked at. Without a
// list, a limit of 0 means none, and the longer side must reach min_longer_side: with max_width
// 600 and min_longer_side 300, 600x100 passes and 200x100 does not.
bool allows(const CanvasRule& rule, std::uint32_t w, std::uint32_t h) noexcept {
    if (!rule.sizes.empty()) {
        for (const auto& s : rule.sizes)
            if (s.first == w && s.second == h) return true;
        return false;
    }
    const std::uint32_t longer = w > h ? w : h;
    return (rule.max_width == 0 || w <= rule.max_width) && (rule.max_height == 0 || h <= rule.max_height) &&
           longer >= rule.min_longer_side;
}

// The smallest allowed canvas that holds w x h as it is, by padding; false
// when there is none.
bool padded(const CanvasRule& rule, std::uint32_t w, std::uint32_t h, std::uint32_t& out_w, std::uint32_t& out_h) {
    if (!rule.sizes.empty()) {
        // UINT64_MAX stands for "nothing found yet". Areas are taken in 64 bits because the
        // product of two 32-bit sides may not fit in 32, and the strict < keeps the earlier entry
        // when two areas are equal. For 250x180, 300x300 (90000) wins over 600x200 (120000).
        std::uint64_t best = UINT64_MAX;
        for (const auto& s : rule.sizes) {
            const std::uint64_t area = std::uint64_t{s.first} * s.second;
            if (s.first >= w && s.second >= h && area < best) best = area, out_w = s.first, out_h = s.second;
        }
        return best != UINT64_MAX;
    }
    // Padding can only add pixels, so a side already over its limit rules this way out.
    if ((rule.max_width != 0 && w > rule.max_width) || (rule.max_height != 0 && h > rule.max_height)) return false;
    const std::uint32_t side = rule.min_longer_side;
    if ((w > h ? w : h) >= side) {
        out_w = w, out_h = h;
        return true;
    }
    // The side that is already the longer one grows (the width on a tie),
    // or the other when that one may not.
    const bool width_may = rule.max_width == 0 || side <= rule.max_width;
    const bool height_may = rule.max_height == 0 || side <= rule.max_height;
    // One side grows and the other stays. For 100x200 with a side of 300 and max_height 250, the
    // height is the longer side but may not reach 300, so the width grows instead and the canvas
    // becomes 300x200.
    if (width_may && (w >= h || !height_may)) {
        out_w = side, out_h = h;
        return true;
    }
    if (height_may) {
        out_w = w, out_h = side;
        return true;
    }
    return false;
}

// round(v * num / den), at least 1.
std::uint32_t scaledSide(std::uint32_t v, std::uint64_t num, std::uint64_t den) noexcept {
    // Adding den to the doubled product before dividing by 2 * den rounds halves up in integers:
    // 333 at 1/2 gives (666 + 2) / 4 = 167. The floor of 1 keeps a very thin canvas from losing a
    // side altogether.
    const std::uint64_t s = (std::uint64_t{v} * num * 2 + den) / (den * 2);
    return s == 0 ? 1 : static_cast<std::uint32_t>(s > UINT32_MAX ? UINT32_MAX : s);
}

std::string sizeText(std::uint32_t w, std::uint32_t h) {
    return std::to_string(w) + "x" + std::to_string(h);
}

}  // namespace

// Returns 0 with an empty plan when the canvas is already allowed, 0 with a filled plan when it
// can be made to fit, and 1 when it can't. Padding is tried before resizing, since it leaves the
// pixels as they are; such a plan sets only width and height and leaves the scaled sides at their
// defaults.
int planCanvas(std::uint32_t width, std::uint32_t height, const CanvasRule& rule, bool pad, bool resize,
               CanvasPlan& plan) noexcept {
    plan = CanvasPlan{};
    if (width == 0 || height == 0) return 1;
    if (allows(rule, width, height)) return 0;
    std::uint32_t w = 0, h = 0;
    if (pad && padded(rule, width, height, w, h)) {
        plan.width = w, plan.height = h;
        return 0;
    }
    if (!resize) return 1;
    // The scale as a fraction num / den of the limiting side.
    std::uint64_t num = 1, den = 1;
    std::uint32_t size_w = 0, size_h = 0;  // the exact size chosen
    if (!rule.sizes.empty()) {
        // The size whose scale is nearest to 1 (the earlier on a tie).
        double best = 0;
        bool found = false;
        for (const auto& s : rule.sizes) {
            // Compares the two scales s.first / width and s.second / height by cross-multiplying,
            // so that no rounding enters. For 400x200 into 300x300, 60000 <= 120000, so the width
            // limits: the scale is 300/400, the picture becomes 300x150 and padding fills the
            // rest.
            const bool by_width = std::uint64_t{s.first} * height <= std::uint64_t{s.second} * width;
            const std::uint64_t n = by_width ? s.first : s.second, d = by_width ? width : height;
            // The logarithm makes shrinking and enlarging by the same factor equally far from 1:
            // 1/2 and 2 both give about 0.693.
            const double distance = std::fabs(std::log(static_cast<double>(n) / static_cast<double>(d)));
            if (!found || distance < best) {
                found = true, best = distance, num = n, den = d;
                size_w = s.first, size_h = s.second;
            }
        }
    } else {
        const std::uint32_t longer = width > height ? width : height;
        // Down to fit the largest canvas...
        if (rule.max_width != 0 && width > rule.max_width) num = rule.max_width, den = width;
        // The height's fraction replaces the one in num / den only when it is the smaller. For
        // 1000x800 with limits 500 and 300, the width gives 500/1000 first; then 300 * 1000 < 500
        // * 800, so 300/800 takes over and the result is 375x300.
        if (rule.max_height != 0 && height > rule.max_height && std::uint64_t{rule.max_height} * den < num * height)
            num = rule.max_height, den = height;
        // ... or up to the smallest side asked for, when that still fits.
        if (std::uint64_t{longer} * num < std::uint64_t{rule.min_longer_side} * den) {
            // When the enlarged picture would break a limit, the scale stays as it was and
            // padded() has to supply the missing length. For 100x50 with a smallest side of 200
            // and max_width 150, 200 is too wide, so the picture stays 100x50 on a canvas of
            // 100x200.
            const std::uint64_t up_num = rule.min_longer_side, up_den = longer;
            const bool fits = (rule.max_width == 0 || scaledSide(width, up_num, up_den) <= rule.max_width) &&
                              (rule.max_height == 0 || scaledSide(height, up_num, up_den) <= rule.max_height);
            if (fits) num = up_num, den = up_den;
        }
    }
    plan.scaled_width = scaledSide(width, num, den);
    plan.scaled_height = scaledSide(height, num, den);
    if (rule.max_width != 0 && plan.scaled_width > rule.max_width) plan.scaled_width = rule.max_width;
    if (rule.max_height != 0 && plan.scaled_height > rule.max_height) plan.scaled_height = rule.max_height;
    if (!rule.sizes.empty()) {
        // The picture must not be larger than the chosen size on either side, because padCanvases
        // refuses a target smaller than the canvas it is given.
        plan.scaled_width = std::min(plan.scaled_width, size_w);
        plan.scaled_height = std::min(plan.scaled_height, size_h);
        plan.width = size_w, plan.height = size_h;
    } else if (!padded(rule, plan.scaled_width, plan.scaled_height, plan.width, plan.height)) {
        plan = CanvasPlan{};
        return 1;
    }
    if (!allows(rule, plan.width, plan.height)) {
        // Cleared so that a return of 1 doesn't come with half-filled sizes.
        plan = CanvasPlan{};
        return 1;
    }
    return 0;
}

// Copies every slot, the default image in slot 0 included, to the middle of a larger one. Only the
// old rectangle is written, so the border holds whatever allocateArray put there. Returns 1 if
// either side would shrink.
int padCanvases(Animation& animation, std::uint32_t width, std::uint32_t height) noexcept {
    const std::uint64_t slots = std::uint64_t{animation.num_frames} + 1;
    CanvasLayout from, to;
    if (width < animation.width || height < animation.height ||
        makeCanvasLayout(animation.width, animation.height, 4, slots, from) != 0 ||
        makeCanvasLayout(width, height, 4, slots, to) != 0 || animation.rgba_canvases.count < from.block_size)
        return 1;
    ByteBlock block;
    if (allocateArray(block, to.block_size) != 0) return 1;
    // An odd remainder goes to the right and bottom: 100 wide in 103 starts at x = 1, with 2
    // columns after it.
    const std::uint32_t x = (width - animation.width) / 2, y = (height - animation.height) / 2;
    for (std::uint64_t k = 0; k < slots; ++k)
        for (std::uint32_t row = 0; row < animation.height; ++row)
            std::memcpy(to.pixel(block.data(), k, x, y + row), from.pixel(animation.rgba_canvases.data(), k, 0, row),
                        from.stride);
    // The new block and the new size go in together, after all copying, so an earlier return of 1
    // leaves the animation as it was.
    animation.rgba_canvases = std::move(block);
    animation.width = width;
    animation.height = height;
    return 0;
}

int resizeCanvases(Animation& animation, std::uint32_t width, std::uint32_t height) noexcept {
    const std::uint64_t slots = std::uint64_t{animation.num_frames} + 1;
    CanvasLayout from, to;
    // The resampler takes sizes and strides as int. A row has 4 bytes per pixel, which is why the
    // widths are held to a quarter of INT32_MAX and the heights only to INT32_MAX itself.
    if (width == 0 || height == 0 || width > INT32_MAX / 4 || height > INT32_MAX || animation.width > INT32_MAX / 4 ||
        animation.height > INT32_MAX || makeCanvasLayout(animation.width, animation.height, 4, slots, from) != 0 ||
        makeCanvasLayout(width, height, 4, slots, to) != 0 || animation.rgba_canvases.count < from.block_size)
        return 1;
    ByteBlock block;
    if (allocateArray(block, to.block_size) != 0) return 1;
    // The area decides, so one filter serves both directions even if the sides change by different
    // factors. The box filter averages the pixels that fall together when shrinking; Catmull-Rom
    // interpolates between them when enlarging.
    const bool shrinking = std::uint64_t{width} * height < std::uint64_t{animation.width} * animation.height;
    const stbir_filter filter = shrinking ? STBIR_FILTER_BOX : STBIR_FILTER_CATMULLROM;
    const std::uint8_t* in = animation.rgba_canvases.data();
    for (std::uint64_t k = 0; k < slots; ++k) {
        std::uint8_t* out = to.slot(block.data(), k);
        // A frame like the one before it comes out like it.
        if (k > 0 && std::memcmp(from.slot(in, k), from.slot(in, k - 1), from.frame_size) == 0) {
            // The comparison reads the input block, which stays unchanged during the loop, and the
            // copy takes the finished output of slot k - 1, cleared colours included. This saves a
            // resampling and keeps identical neighbours identical for later merging.
            std::memcpy(out, to.slot(block.data(), k - 1), to.frame_size);
            continue;
        }
        // The arguments 4, 3, 0 mean four channels, alpha in channel 3, and colour not
        // premultiplied, so the resampler weights colour by alpha and transparent pixels don't
        // bleed into edges. The sRGB setting makes it average in linear light. It returns 0 on
        // failure.
        if (stbir_resize_uint8_generic(from.slot(in, k), static_cast<int>(animation.width),
                                       static_cast<int>(animation.height), static_cast<int>(from.stride), out,
                                       static_cast<int>(width), static_cast<int>(height), static_cast<int>(to.stride),
                                       4, 3, 0, STBIR_EDGE_CLAMP, filter, STBIR_COLORSPACE_SRGB, nullptr) == 0)
            return 1;
        // What ends fully transparent has no colour.
        for (std::uint8_t *p = out, *end = out + to.frame_size; p != end; p += 4)
            if (p[3] == 0) p[0] = p[1] = p[2] = 0;
    }
    animation.rgba_canvases = std::move(block);
    animation.width = width;
    animation.height = height;
    return 0;
}

// Takes the size from before the change. The factor is measured on the longer side, where rounding
// to whole pixels distorts it least. A picture of 1000x800 scaled to 500x400 on a 500x500 canvas
// reads "1000x800 -> 500x500 (resized x0.500 to 500x400, then padded)".
FitChange canvasChange(std::uint32_t w, std::uint32_t h, const CanvasPlan& plan) {
    FitChange change;
    if (plan.resized()) {
        char factor[32];
        std::snprintf(
            factor, sizeof factor, "%.3f",
            w >= h ? static_cast<double>(plan.scaled_width) / w : static_cast<double>(plan.scaled_height) / h);
        change.step = FitStep::Resize;
        change.text = sizeText(w, h) + " -> " + sizeText(plan.width, plan.height) + " (resized x" + factor;
        if (plan.scaled_width != plan.width || plan.scaled_height != plan.height)
            change.text += " to " + sizeText(plan.scaled_width, plan.scaled_height) + ", then padded";
        change.text += ")";
    } else {
        change.step = FitStep::Pad;
        change.text = sizeText(w, h) + " -> " + sizeText(plan.width, plan.height) + " (padded; no pixel changed)";
    }
    return change;
}

int applyCanvasPlan(Animation& animation, const CanvasPlan& plan, std::vector<FitChange>& changes) {
    if (plan.width == 0) return 0;
    // Made first, because the steps below overwrite the animation's width and height, which the
    // text needs.
    FitChange change = canvasChange(animation.width, animation.height, plan);
    if (plan.resized() && resizeCanvases(animation, plan.scaled_width, plan.scaled_height) != 0) return 1;
    // After a resize the animation has the scaled size, so this comparison tells whether any
    // padding is left to do. The change is recorded only when both steps have worked.
    if ((plan.width != animation.width || plan.height != animation.height) &&
        padCanvases(animation, plan.width, plan.height) != 0)
        return 1;
    changes.push_back(std::move(change));
    return 0;
}

}  // namespace kinetrim
