#include "job/stream_path.h"

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "core/animation.h"
#include "core/canvas_layout.h"
#include "encoder/encoder.h"
#include "encoder/frame_stream.h"
#include "encoder/max_compress.h"
#include "job/encode_plan.h"
#include "job/families.h"
#include "job/lossy.h"
#include "job/outcome.h"
#include "reader/composed_source.h"
#include "reader/file_facts.h"
#include "reader/reader.h"

namespace kinetrim {

namespace {

// The streaming path, pass 1: which layout the encoder reads, and what
// preparation and reduction decide for it.
struct Gathered {
    std::uint8_t colour_type = 6;  // of the layout the encoder reads
    bool native = false;           // that layout is the native one
    bool widen = false;            // gray+alpha slots read as RGBA
    FrameGathering frames;
    ColourPlan plan;
};

SlotChange changeOf(const DecodedSlot& s) noexcept {
    return {s.x0, s.y0, s.x1, s.y1};
}

// How pass 1 reads the input: the load's options, the merging floor, the
// first slot written, whether gray+alpha frames are widened to RGBA (their
// own layout not allowed), and whether the job may use more than one thread.
struct GatherRules {
    LoadOptions load;
    std::uint32_t min_frames = 0;
    bool drop_hidden_default_image = false;
    bool widen_gray_alpha = false;
    bool decode_ahead = false;  // decode on a thread of its own
};

// Gray+alpha slot pixels as RGBA in `into` (the slot before already there):
// within the slot's changed rectangle.
const std::uint8_t* widened(ByteBlock& into, const Animation& a, const DecodedSlot& s) noexcept {
    CanvasLayout gray_alpha, rgba;
    if (makeCanvasLayout(a.width, a.height, 2, 1, gray_alpha) != 0 ||
        makeCanvasLayout(a.width, a.height, 4, 1, rgba) != 0)
        return nullptr;
    if (into.count != rgba.frame_size && allocateArray(into, rgba.frame_size) != 0) return nullptr;
    for (std::uint32_t y = s.y0; y < s.y1; ++y) {
        const std::uint8_t* p = s.native + gray_alpha.offset(s.x0, y);
        std::uint8_t* q = into.data() + rgba.offset(s.x0, y);
        for (std::uint32_t x = s.x0; x < s.x1; ++x, p += 2, q += 4) {
            q[0] = q[1] = q[2] = p[0];
            q[3] = p[1];
        }
    }
    return into.data();
}

// A few items handed in order from the thread that makes them to the thread
// that uses them, at most N ahead. The maker closes the handoff after its
// last item; the user stops it when it wants no more, which also frees a
// maker that waits for room.
template <class Item, std::size_t N>
class Handoff {
public:
    Item items[N];

    // Maker: the item to fill next, or null once the user has stopped.
    Item* toFill() noexcept {
        std::unique_lock<std::mutex> hold(mutex_);
        changed_.wait(hold, [&] { return stopped_ || made_ - used_ < N; });
        return stopped_ ? nullptr : &items[made_ % N];
    }
    void filled() noexcept {
        update([&] { ++made_; });
    }
    void close() noexcept {
        update([&] { closed_ = true; });
    }

    // User: the next item, or null once the maker closed without one.
    Item* next() noexcept {
        std::unique_lock<std::mutex> hold(mutex_);
        changed_.wait(hold, [&] { return made_ > used_ || closed_; });
        return made_ > used_ ? &items[used_ % N] : nullptr;
    }
    void used() noexcept {
        update([&] { ++used_; });
    }
    void stop() noexcept {
        update([&] { stopped_ = true; });
    }

private:
    template <class Change>
    void update(Change change) noexcept {
        {
            const std::lock_guard<std::mutex> hold(mutex_);
            change();
        }
        changed_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t made_ = 0, used_ = 0;
    bool closed_ = false, stopped_ = false;
};

// Starts `body` on a thread of its own; false when the system gives none.
template <class Body>
bool startThread(std::thread& thread, Body body) noexcept {
    try {
        thread = std::thread(body);
        return true;
    } catch (...) {
        return false;
    }
}

// Slots decoded ahead of the gathering in pass 1: enough to even out frames
// of different sizes.
constexpr std::size_t kSlotsAhead = 3;

// Rectangle `r` of a canvas of `width` pixels, packed into `into`.
int copyRows(ByteBlock& into, const std::uint8_t* canvas, std::uint32_t width, std::uint32_t bytes_per_pixel,
             const SlotChange& r) noexcept {
    const std::size_t stride = std::size_t{width} * bytes_per_pixel;
    const std::size_t span = std::size_t{r.x1 - r.x0} * bytes_per_pixel;
    const std::uint64_t bytes = std::uint64_t{span} * (r.y1 - r.y0);
    if (into.count < bytes && allocateArray(into, bytes) != 0) return 1;
    for (std::uint32_t y = r.y0; y < r.y1; ++y)
        std::memcpy(into.data() + (y - r.y0) * span, canvas + y * stride + std::size_t{r.x0} * bytes_per_pixel, span);
    return 0;
}

// One slot of pass 1 on its way from the decoder to the gathering: what the
// gathering reads of it (see gatheredRectangle) in each layout gathered.
struct GatherItem {
    SlotStatus status = SlotStatus::Failed;
    std::uint32_t slot = 0;
    SlotChange changed;
    FrameDelay delay;
    bool native = false;  // the native layout is still gathered
    bool rgba = false;
    ByteBlock native_rows, rgba_rows;
    // With the first slot: what the decoder had read by then.
    std::uint32_t num_frames = 0, first_slot = 0;
    std::uint8_t palette[256][3] = {};
    std::uint8_t trns[256] = {};
    std::uint32_t palette_count = 0, trns_length = 0;
};

// The decoding side of pass 1: slot after slot into items.
struct SlotReader {
    SlotDecoder& decoder;
    Animation& a;
    bool native, rgba, widen;
    ByteBlock wide;
    bool first = true;
    bool needs_rgba = false;  // the native layout alone was read, and is no longer exact

    // Returns false after the item that ends the slots (End or Failed).
    bool make(GatherItem& item) noexcept {
        DecodedSlot slot;
        item.status = decodeNextSlot(decoder, slot);
        if (item.status != SlotStatus::Ready) return false;
        item.slot = slot.slot;
        item.changed = changeOf(slot);
        item.delay = slot.slot < a.delays.count ? a.delays[slot.slot] : FrameDelay{};
        if (first) {
            first = false;
            item.num_frames = a.num_frames;
            item.first_slot = a.first_slot;
            std::memcpy(item.palette, a.palette, sizeof item.palette);
            std::memcpy(item.trns, a.trns, sizeof item.trns);
            item.palette_count = slot.palette_count;
            item.trns_length = slot.trns_length;
        }
        // The native layout of gray, RGB and palette input is given up as
        // soon as it is no longer exact.
        if (native && a.colour_type <= 3 && !slot.native_exact) {
            if (!rgba) {
                needs_rgba = true;
                item.status = SlotStatus::Failed;
                return false;
            }
            native = false;
            dropNativeLayout(decoder);
        }
        item.native = native;
        item.rgba = rgba;
        const SlotChange r = gatheredRectangle(a.width, a.height, slot.slot, item.changed);
        const std::uint8_t* rgba_pixels = widen ? widened(wide, a, slot) : slot.rgba;
        if ((native && copyRows(item.native_rows, slot.native, a.width, nativeBytesPerPixel(a.colour_type), r) != 0) ||
            (rgba && (rgba_pixels == nullptr || copyRows(item.rgba_rows, rgba_pixels, a.width, 4, r) != 0))) {
            setFailure(a.failure, Blame::OutOfMemory, "not enough memory for reading the file");
            item.status = SlotStatus::Failed;
            return false;
        }
        return true;
    }
};

// The gathering side of pass 1. `colours`, when set, is the palette and
// tRNS the frames are read by (else those of the first slot).
struct SlotGatherer {
    const Animation& a;  // only what IHDR set
    const Animation* colours;
    const GatherRules& rules;
    FrameGathering& native_frames;
    FrameGathering& rgba_frames;
    bool begun = false;
    bool native = true;

    // Returns 0 to go on, 1 on failure, 2 after the last slot.
    int use(const GatherItem& item) noexcept {
        if (item.status != SlotStatus::Ready) return item.status == SlotStatus::End ? 2 : 1;
        if (!begun) {
            begun = true;
            const std::uint8_t(*palette)[3] = colours != nullptr ? colours->palette : item.palette;
            const std::uint8_t* trns = colours != nullptr ? colours->trns : item.trns;
            const std::uint32_t palette_count = colours != nullptr ? colours->palette_count : item.palette_count;
            const std::uint32_t trns_length = colours != nullptr ? colours->trns_length : item.trns_length;
            const std::uint32_t first =
                firstWrittenSlot(item.num_frames, item.first_slot, rules.drop_hidden_default_image);
            if (item.native &&
                beginFrameGathering(native_frames, a.width, a.height, a.colour_type, first, item.num_frames, palette,
                                    palette_count, trns, trns_length, rules.min_frames) != 0)
                return 1;
            if (item.rgba && beginFrameGathering(rgba_frames, a.width, a.height, 6, first, item.num_frames, palette,
                                                 palette_count, trns, trns_length, rules.min_frames) != 0)
                return 1;
        }
        if (native && !item.native) {
            native = false;
            native_frames = FrameGathering{};
        }
        const SlotChange r = gatheredRectangle(a.width, a.height, item.slot, item.changed);
        if (item.native)
            gatherFrameRows(native_frames, item.slot, item.native_rows.data(),
                            std::size_t{r.x1 - r.x0} * nativeBytesPerPixel(a.colour_type), item.changed, item.delay);
        if (item.rgba)
            gatherFrameRows(rgba_frames, item.slot, item.rgba_rows.data(), std::size_t{r.x1 - r.x0} * 4, item.changed,
                            item.delay);
        return 0;
    }
};

// Decodes the input once and gathers, for each layout the encoder may read,
// the frames' merging and colours: with rules.decode_ahead the decoding on
// a thread of its own, a few slots ahead of the gathering. `colours`, when set, is the palette and
// tRNS the frames are read by (else those read so far when the first slot
// is done). Returns 0, 1 when the load fails, or 2 when only the native
// layout was asked for and it turned out not to be exact.
int gatherInput(const std::uint8_t* data, std::size_t size, Animation& a, ProgressSink& progress,
                const SlotLayouts& layouts, const Animation* colours, const GatherRules& rules,
                FrameGathering& native_frames, FrameGathering& rgba_frames) {
    SlotDecoder decoder;
    if (openSlotDecoder(decoder, data, size, a, progress, layouts, rules.load) != 0) return 1;
    const bool widen = rules.widen_gray_alpha && a.colour_type == 4;
    const bool native = layouts.native && a.colour_type != 6 && !widen;
    const bool rgba = layouts.rgba && (a.colour_type != 4 || widen);
    SlotReader reader{decoder, a, native, rgba, widen, {}};
    SlotGatherer gatherer{a, colours, rules, native_frames, rgba_frames};
    auto handoff = std::make_unique<Handoff<GatherItem, kSlotsAhead>>();
    std::thread thread;
    const bool threaded = rules.decode_ahead && startThread(thread, [&]() noexcept {
                              while (GatherItem* item = handoff->toFill()) {
                                  const bool more = reader.make(*item);
                                  handoff->filled();
                                  if (!more) break;
                              }
                              handoff->close();
                          });
    int status = 0;
    if (threaded) {
        while (GatherItem* item = handoff->next()) {
            status = gatherer.use(*item);
            handoff->used();
            if (status != 0) break;
        }
        handoff->stop();
        thread.join();
    } else {
        GatherItem& item = handoff->items[0];
        do reader.make(item);
        while ((status = gatherer.use(item)) == 0);
    }
    if (status == 2) return 0;
    if (reader.needs_rgba) return 2;
    setFailure(a.failure, Blame::OutOfMemory, "not enough memory for reading the file");
    return 1;
}

// Whether gray+alpha frames are read as RGBA: their own layout not allowed.
bool widensGrayAlpha(std::uint8_t colour_type, const JobOptions& options) noexcept {
    return colour_type == 4 && !allowsColourType(options.allowed_colour_types, 4);
}

// The layouts pass 1 reads first: the native one alone for gray, RGB and
// palette input whose own colour type the output may have; both otherwise
// (gathering picks those the colour type has).
SlotLayouts nativeAloneLayouts(const std::uint8_t* data, std::size_t size, const JobOptions& options) noexcept {
    FileFacts facts;
    if (options.frames != nullptr || sniffFileFormat(data, size) != FileFormat::Png ||
        readFileFacts(data, size, facts) != 0)
        return SlotLayouts{};
    const bool own = facts.colour_type <= 3 && allowsColourType(options.allowed_colour_types, facts.colour_type);
    return own ? SlotLayouts{true, false} : SlotLayouts{};
}

// Pass 2 feeds the encoder: every slot is decoded again, and each that
// begins a written frame is prepared and reduced straight into the slot the
// encoder asked for. Once started, that runs on a thread of its own while
// the encoder works on the slots before.
class SlotFeed final : public FrameFeed {
public:
    SlotFeed(const Gathered& gathered, SlotDecoder& decoder, const Animation& second, FrameMapping& mapping,
             std::uint32_t first) noexcept
        : gathered_(gathered), decoder_(decoder), second_(second), mapping_(mapping), first_(first) {}

    ~SlotFeed() { finish(); }

    // Without a thread of its own each frame is made when it is asked for.
    void start() noexcept {
        startThread(thread_, [this]() noexcept {
            std::unique_lock<std::mutex> hold(mutex_);
            for (;;) {
                changed_.wait(hold, [&] { return finished_ || asked_ > made_; });
                if (finished_) return;
                std::uint8_t* const canvas = canvases_[made_ % kAsked];
                hold.unlock();
                const int status = produce(canvas);
                hold.lock();
                if (status != 0)
                    failed_ = true;
                else
                    ++made_;
                changed_.notify_all();
                if (failed_) return;
            }
        });
    }

    int fill(std::uint32_t slot, std::uint8_t* canvas) noexcept override {
        if (slot != first_ + asked_) return 1;
        if (!thread_.joinable()) {
            ++asked_;
            return produce(canvas);
        }
        std::unique_lock<std::mutex> hold(mutex_);
        changed_.wait(hold, [&] { return failed_ || asked_ - made_ < kAsked; });
        if (failed_) return 1;
        canvases_[asked_ % kAsked] = canvas;
        ++asked_;
        changed_.notify_all();
        return 0;
    }

    int ready(std::uint32_t slot) noexcept override {
        if (!thread_.joinable()) return 0;
        const std::uint64_t needed = std::uint64_t{slot} + 1 - first_;
        std::unique_lock<std::mutex> hold(mutex_);
        changed_.wait(hold, [&] { return failed_ || made_ >= needed; });
        return made_ >= needed ? 0 : 1;
    }

    void finish() noexcept override {
        if (!thread_.joinable()) return;
        {
            const std::lock_guard<std::mutex> hold(mutex_);
            finished_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

private:
    // The next written frame into `canvas`. Returns 0, or 1 when the input
    // does not decode as it did in pass 1.
    int produce(std::uint8_t* canvas) noexcept {
        const FrameGathering& g = gathered_.frames;
        DecodedSlot s;
        for (;;) {
            if (decodeNextSlot(decoder_, s) != SlotStatus::Ready || s.slot > g.num_frames) return 1;
            const bool starts = g.starts[s.slot] != 0;
            const std::uint8_t* pixels = gathered_.native  ? s.native
                                         : gathered_.widen ? widened(wide_, second_, s)
                                                           : s.rgba;
            if (pixels == nullptr) return 1;
            mapFrame(mapping_, pixels, changeOf(s), starts);
            if (starts) break;
        }
        // After the last frame the input must end as it ended before.
        if (first_ + produced_++ == g.frames) {
            SlotStatus status;
            while ((status = decodeNextSlot(decoder_, s)) == SlotStatus::Ready)
                if (s.slot > g.num_frames || g.starts[s.slot] != 0) return 1;
            if (status != SlotStatus::End) return 1;
        }
        std::memcpy(canvas, mapping_.mapped.data(), mapping_.mapped.count);
        return 0;
    }

    // Frames asked for and not yet made: the encoder asks a few ahead.
    static constexpr std::size_t kAsked = 32;

    const Gathered& gathered_;
    SlotDecoder& decoder_;
    const Animation& second_;
    FrameMapping& mapping_;
    const std::uint32_t first_;
    ByteBlock wide_;
    std::uint32_t produced_ = 0;  // by produce()
    // Under mutex_ once the thread runs.
    std::uint64_t asked_ = 0, made_ = 0;
    std::uint8_t* canvases_[kAsked] = {};
    bool failed_ = false, finished_ = false;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::thread thread_;
};

}  // namespace

std::uint64_t streamedCanvasBytes(const std::uint8_t* data, std::size_t size, const CanvasBlockEstimate& estimate,
                                  const JobOptions& options) noexcept {
    // estimate.canvas is a canvas of the widest layout, 4 bytes a pixel but
    // for gray+alpha.
    FileFacts facts;
    if (data == nullptr || sniffFileFormat(data, size) != FileFormat::Png || readFileFacts(data, size, facts) != 0)
        return estimate.canvas;
    const std::uint64_t pixels = std::uint64_t{facts.width} * facts.height;
    if (!nativeAloneLayouts(data, size, options).rgba) return pixels * nativeBytesPerPixel(facts.colour_type);
    // Gray+alpha where a target does not allow it is read as RGBA.
    if (widensGrayAlpha(facts.colour_type, options)) return pixels * 4;
    return estimate.canvas;
}

std::uint64_t streamedJobBytes(const std::uint8_t* data, std::size_t size, const CanvasBlockEstimate& estimate,
                               const JobOptions& options) noexcept {
    if (estimate.canvas == 0 || estimate.canvas == UINT64_MAX || estimate.slots == 0) return 0;
    // The decoder's rows (of the current and the previous frame) are
    // counted as two canvases of the widest layout unless the header tells
    // more.
    const std::uint64_t canvas = streamedCanvasBytes(data, size, estimate, options);
    std::uint64_t rows = 2 * estimate.canvas, pixels = estimate.canvas / 4;
    FileFacts facts;
    std::uint64_t widened_slot = 0;  // the slot widened to RGBA, in each pass
    if (data != nullptr && sniffFileFormat(data, size) == FileFormat::Png) {
        // A header that cannot be read, or a canvas over the pixel limit, is
        // refused by the load itself, for that.
        if (readFileFacts(data, size, facts) != 0 ||
            std::uint64_t{facts.width} * facts.height > options.limits.max_pixels)
            return 0;
        pixels = std::uint64_t{facts.width} * facts.height;
        const std::uint32_t channels = facts.colour_type == 2   ? 3
                                       : facts.colour_type == 4 ? 2
                                       : facts.colour_type == 6 ? 4
                                                                : 1;
        rows = 2 * ((std::uint64_t{facts.width} * channels * facts.bit_depth + 7) / 8 + 1) * facts.height;
        if (widensGrayAlpha(facts.colour_type, options)) widened_slot = canvas;
    }
    // Pass 1: the decoder's two slots, the gathered frame and the slots on
    // their way; pass 2: the decoder's two slots, the mapped frame and the
    // encoder's canvases.
    const std::uint64_t frames = std::min<std::uint64_t>(estimate.slots - 1, UINT32_MAX);
    const std::uint64_t pass1 = 3 + (options.threads > 1 ? 2 : 1);
    const std::uint64_t pass2 = 3 + fedRunCanvases(static_cast<std::uint32_t>(frames));
    std::uint64_t bytes = 0;
    if (checkedMul(canvas, std::max(pass1, pass2), bytes) != 0) return UINT64_MAX;
    // Lossy output: the lossless try is the run above, its own passes hold
    // what they hold instead.
    if (options.lossy.enabled) bytes = std::max(bytes, streamedLossyBytes(pixels, static_cast<std::uint32_t>(frames)));
    if (bytes == UINT64_MAX || checkedAdd(bytes, rows, bytes) != 0 || checkedAdd(bytes, widened_slot, bytes) != 0 ||
        checkedAdd(bytes, size, bytes) != 0)
        return UINT64_MAX;
    return bytes;
}

const std::uint8_t* widenedGrayAlpha(ByteBlock& into, const Animation& a, const DecodedSlot& s) noexcept {
    return widened(into, a, s);
}

namespace {

// The frames streamed into the encoder; with `one_family` only the
// re-encoding is made under maximum compression.
void streamFrames(const std::uint8_t* data, std::size_t size, const std::filesystem::path& output_path,
                  ProgressSink& progress, JobHooks& hooks, const JobOptions& options, JobResult& result,
                  const MaxMemoryPlan* max, bool one_family) {
    result.streamed = true;
    // Pass 1: everything that needs all frames.
    GatherRules rules;
    rules.load.limits = options.limits;
    rules.load.keep = options.keep_chunks;
    rules.load.frame_files = options.frames;
    rules.min_frames = options.min_frames;
    rules.drop_hidden_default_image = options.drop_hidden_default_image;
    rules.widen_gray_alpha = widensGrayAlpha(4, options);
    // One thread does everything in turn.
    rules.decode_ahead = options.threads > 1;
    Animation a;
    Gathered gathered;
    FrameGathering native_frames, rgba_frames;
    // Gray, RGB and palette frames are read in their own layout alone while
    // it shows them exactly, as it usually does: a canvas of theirs is a
    // quarter to a half of one in RGBA. Once it does not, the input is read
    // again as RGBA.
    const SlotLayouts first_layouts = nativeAloneLayouts(data, size, options);
    int gathered_status =
        gatherInput(data, size, a, progress, first_layouts, nullptr, rules, native_frames, rgba_frames);
    if (gathered_status == 2) {
        a = Animation{};
        native_frames = FrameGathering{};
        gathered_status =
            gatherInput(data, size, a, progress, SlotLayouts{false, true}, nullptr, rules, native_frames, rgba_frames);
    }
    if (gathered_status != 0) {
        loadFailed(result, a.failure, progress, hooks);
        return;
    }
    describeInput(result, a);
    EncodeStats stats;
    EncodePlan plan = planEncoding(a, options, stats, result.failure);
    EncodeOptions& encode = plan.encode;
    gathered.native = plan.native;
    // The decoder gives every other colour type as RGBA already.
    gathered.widen = plan.widen && a.colour_type == 4;
    gathered.colour_type = plan.colour_type;
    gathered.frames = std::move(gathered.native ? native_frames : rgba_frames);
    native_frames = FrameGathering{};
    rgba_frames = FrameGathering{};
    const SlotLayouts layouts{gathered.native, !gathered.native};
    // A palette or tRNS that came after frames reads the earlier ones
    // otherwise than gathered: their colours are gathered again with the
    // file's last word on them.
    const ColourInput final_colours =
        colourInput(gathered.colour_type, a.palette, a.palette_count, a.trns, a.trns_length);
    if (!sameColourInput(gathered.frames.colours.input, final_colours)) {
        Animation again;
        NullProgress quiet;
        FrameGathering& kept = gathered.native ? native_frames : rgba_frames;
        if (gatherInput(data, size, again, quiet, layouts, &a, rules, native_frames, rgba_frames) != 0) {
            result.failure = again.failure;
            encodeFailed(result, Blame::Internal, "internal error: the input did not decode as before", progress);
            return;
        }
        gathered.frames = std::move(kept);
    }
    gathered.plan =
        finishFrameGathering(gathered.frames, encode.allowed_colour_types & keptChunkFamily(&a.kept, a.colour_type));

    // Pass 2: the frames again, into the encoder as it asks for them.
    Animation second;
    NullProgress quiet;
    SlotDecoder decoder;
    FrameMapping mapping;
    int status = openSlotDecoder(decoder, data, size, second, quiet, layouts, rules.load);
    if (status == 0) status = beginFrameMapping(mapping, a.width, a.height, gathered.colour_type, gathered.plan);
    if (options.memory_output != nullptr) options.memory_output->clear();
    // With both families of maximum compression, the re-encoding is made in
    // memory and the images as stored are read in a third pass.
    const bool both_families = triesBothFamilies(options) && !one_family;
    // Images that both families compress are compressed once.
    StrongCache strong_cache;
    if (both_families) encode.strong_cache = &strong_cache;
    if (both_families && max != nullptr) applyMaxMemory(*max, encode, strong_cache);
    std::vector<std::uint8_t> reencoded;
    OutputSink sink{output_path, options.memory_output};
    if (both_families) sink.memory = &reencoded;
    if (status == 0) {
        const PreparedAnimation prepared =
            gatheredAnimation(gathered.frames, gathered.plan.reduction, a, a.width, a.height, plan.first_slot);
        SlotFeed feed(gathered, decoder, second, mapping, prepared.first_slot);
        if (encode.threads > 1) feed.start();
        status = writeOptimizedFrames(prepared, feed, sink, progress, encode);
    }
    // Pass 2's slots are not held beside the stored images.
    decoder.source.reset();
    mapping = FrameMapping{};
    if (status == 0 && both_families) {
        Animation again;
        StoredImages stored;
        DecodedSlot slot;
        SlotStatus read = SlotStatus::Failed;
        LoadOptions keep = rules.load;
        keep.stored = &stored;
        if (max == nullptr || max->input_structure) {
            // The layouts of pass 2 show every frame exactly, and the
            // images are kept as RGBA whatever the slots' layout.
            SlotDecoder images;
            if (openSlotDecoder(images, data, size, again, quiet, layouts, keep) == 0)
                while ((read = decodeNextSlot(images, slot)) == SlotStatus::Ready) {
                }
        }
        if (read == SlotStatus::End && stored.kept())
            status = settleFamilies(result, again, stored, encode.threads, stats, reencoded, options, output_path,
                                    &strong_cache);
        else
            status = deliverOutput(reencoded, options, output_path, result.failure);
    }
    encoded(result, status, stats, progress);
}

}  // namespace

void runStreamed(const std::uint8_t* data, std::size_t size, const std::filesystem::path& output_path,
                 ProgressSink& progress, JobHooks& hooks, const JobOptions& options, JobResult& result,
                 const MaxMemoryPlan* max) {
    if (options.lossy.enabled) {
        runStreamedLossy(data, size, output_path, progress, hooks, options, result);
        return;
    }
    streamFrames(data, size, output_path, progress, hooks, options, result, max, false);
}

void runStreamedLossless(const std::uint8_t* data, std::size_t size, ProgressSink& progress, const JobOptions& options,
                         JobResult& result) {
    NullHooks quiet;
    streamFrames(data, size, {}, progress, quiet, options, result, nullptr, true);
}

PreparedAnimation gatheredAnimation(const FrameGathering& g, const ColourReduction& reduction, const Animation& a,
                                    std::uint32_t width, std::uint32_t height, std::uint32_t first_slot) noexcept {
    PreparedAnimation prepared;
    prepared.width = width;
    prepared.height = height;
    prepared.first_slot = first_slot;
    prepared.num_frames = g.frames;
    prepared.num_plays = a.num_plays;
    prepared.delays = g.delays.data();
    prepared.changed = g.changes.data();
    prepared.reduction = reduction;
    prepared.kept = &a.kept;
    return prepared;
}

}  // namespace kinetrim
