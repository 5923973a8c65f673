#include "encoder/candidate_work.h"

#include <cstring>
#include <new>

namespace kinetrim {

namespace {

void lowerTo(std::atomic<std::size_t>& smallest, std::size_t size) noexcept {
    std::size_t seen = smallest.load(std::memory_order_relaxed);
    while (size < seen && !smallest.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
    }
}

const std::uint8_t* slotOf(const CandidateLayout& l, std::uint64_t k) noexcept {
    return l.canvases + k * l.frame_size;
}

// The difference buffer of pair 1 (BACKGROUND) or 2 (PREVIOUS).
std::uint8_t* differenceOf(CandidateWork& w, std::uint32_t pair) noexcept {
    return w.differences.data() + (w.difference_count > 1 ? pair - 1 : 0) * w.layout.canvas_bytes;
}

NonePair& noneOf(CandidateWork& w, std::uint64_t step) noexcept {
    return w.none[step % w.none_count];
}

// Variant `variant` of `slot` over the slot's recorded rectangle. The
// stream is reset here, on the worker, rather than by the run between steps.
void runStream(CandidateWork& w, CandidateSlot& slot, int variant, const std::uint8_t* source,
               std::uint8_t* plain_row, std::atomic<std::size_t>& smallest) noexcept {
    std::uint8_t* rows[5];
    for (std::size_t t = 0; t < 5; ++t) rows[t] = slot.filter_rows.data() + t * slot.row_capacity + 1;
    // The two variants of a slot may run at once: variant 0 has a row of its own.
    if (variant == 0) rows[0] = plain_row + 1;
    CandidateStream& s = slot.streams[variant];
    resetStream(s);
    switch (compressStream(s, variant, source, slot.rect, w.layout.bytes_per_pixel, w.layout.stride, rows, &smallest)) {
        case StreamResult::Finished:
            lowerTo(smallest, s.size);
            break;
        case StreamResult::Abandoned:
            break;
        case StreamResult::Failed:
            w.failed.store(true, std::memory_order_relaxed);
            break;
    }
}

// Unfiltered streams are quick and often small: done first, they let the
// slower filtered ones be abandoned early. Without workers this changes
// nothing: each runs at once, in index order.
TaskPriority streamPriority(int variant, bool ahead) noexcept {
    if (ahead) return TaskPriority::Ahead;
    return variant == 0 ? TaskPriority::Urgent : TaskPriority::Soon;
}

// Streams 8 to 11: slots 4 and 5, the default image and frame 1.
void wholeTask(void* context, std::uint32_t k) noexcept {
    CandidateWork& w = *static_cast<CandidateWork*>(context);
    const std::uint32_t image = k / 2 - 4;
    runStream(w, w.slots[k / 2], static_cast<int>(k % 2), w.whole_sources[image],
              w.plain_rows.data() + (k / 2 - 2) * w.row_capacity, w.smallest_whole[image]);
}

// Stream i (0 to 3) of a NONE pair: arg = ring index * 4 + i.
void noneStreamTask(void* context, std::uint32_t arg) noexcept {
    CandidateWork& w = *static_cast<CandidateWork*>(context);
    NonePair& p = w.none[arg / 4];
    const std::uint32_t i = arg % 4;
    const std::uint8_t* source = i / 2 == 0 ? p.next : p.difference.data();
    runStream(w, p.slots[i / 2], static_cast<int>(i % 2), source, p.plain_rows.data() + (i / 2) * w.row_capacity,
              p.smallest);
}

// Slot j as composed compared with frame j+1: arg = ring index.
void compareNoneTask(void* context, std::uint32_t arg) noexcept {
    CandidateWork& w = *static_cast<CandidateWork*>(context);
    const CandidateLayout& l = w.layout;
    NonePair& p = w.none[arg];
    Rect rect;
    const bool over = compareFrames(l.width, l.height, p.composed, p.next, p.difference.data(), rect,
                                    l.bytes_per_pixel, l.key_present, l.key_value, l.palette_alpha);
    p.slots[0].rect = p.slots[1].rect = rect;
    const std::uint32_t streams = over ? 4 : 2;
    for (std::uint32_t i = 0; i < streams; ++i)
        w.pool->submit(p.group, noneStreamTask, &w, 4 * arg + i, streamPriority(static_cast<int>(i % 2), p.ahead));
}

// Streams 4 to 11 of the current step: BACKGROUND and PREVIOUS.
void stepStreamTask(void* context, std::uint32_t k) noexcept {
    CandidateWork& w = *static_cast<CandidateWork*>(context);
    runStream(w, w.slots[k / 2], static_cast<int>(k % 2), candidateSource(w, static_cast<int>(k)),
              w.plain_rows.data() + (k / 2 - 2) * w.row_capacity, noneOf(w, w.current).smallest);
}

// Pair 1 (BACKGROUND) or 2 (PREVIOUS) of the current step.
void compareTask(void* context, std::uint32_t pair) noexcept {
    CandidateWork& w = *static_cast<CandidateWork*>(context);
    const CandidateLayout& l = w.layout;
    std::uint8_t* const difference = differenceOf(w, pair);
    const std::uint8_t* base = w.step.kept;
    if (pair == 1) {
        // The difference image then overwrites the cleared copy.
        std::memcpy(difference, w.step.composed, l.canvas_bytes);
        clearToKey(difference, l.width, w.step.pending_rect, l.bytes_per_pixel, l.key_value);
        base = difference;
    }
    Rect rect;
    const bool over = compareFrames(l.width, l.height, base, w.step.next, difference, rect, l.bytes_per_pixel,
                                    l.key_present, l.key_value, l.palette_alpha);
    w.slots[2 * pair].rect = w.slots[2 * pair + 1].rect = rect;
    const std::uint32_t streams = over ? 4 : 2;
    for (std::uint32_t i = 0; i < streams; ++i)
        w.pool->submit(w.group, stepStreamTask, &w, 4 * pair + i, streamPriority(static_cast<int>(i % 2), false));
}

// Queues the NONE pair of `step` into its ring entry, which no earlier step
// uses any more.
void queueNonePair(CandidateWork& w, std::uint64_t step, bool ahead) noexcept {
    const std::uint32_t index = static_cast<std::uint32_t>(step % w.none_count);
    NonePair& p = w.none[index];
    for (CandidateSlot& slot : p.slots) slot.streams[0].valid = slot.streams[1].valid = false;
    p.composed = slotOf(w.layout, step);
    p.next = slotOf(w.layout, step + 1);
    p.smallest.store(SIZE_MAX, std::memory_order_relaxed);
    p.ahead = ahead;
    w.pool->submit(p.group, compareNoneTask, &w, index, ahead ? TaskPriority::Ahead : TaskPriority::Urgent);
}

// Slots with their streams, and a variant-0 row for each (its first byte
// stays 0: filter type None).
int createSlots(const CandidateLayout& l, std::size_t row_capacity, CandidateSlot* slots, int count,
                ByteBlock& plain_rows) noexcept {
    for (int i = 0; i < count; ++i)
        if (createCandidateSlot(slots[i], l.stream_capacity, l.stride) != 0) return 1;
    std::uint64_t bytes;
    if (checkedMul(row_capacity, static_cast<std::uint64_t>(count), bytes) != 0) return 1;
    return allocateArray(plain_rows, bytes);
}

}  // namespace

int startCandidateWork(CandidateWork& work, ThreadPool& pool, const CandidateLayout& layout, unsigned ahead,
                       bool keep_differences) noexcept {
    work.pool = &pool;
    work.layout = layout;
    const bool parallel = pool.workerCount() > 0;
    work.difference_count = parallel || keep_differences ? 2 : 1;
    work.row_capacity = layout.stride + 1;
    std::uint64_t bytes;
    if (checkedMul(layout.canvas_bytes, work.difference_count, bytes) != 0 ||
        allocateArray(work.differences, bytes) != 0)
        return 1;
    // Slots 0 and 1 of this array stay unused: every step has its own in the ring.
    if (createSlots(layout, work.row_capacity, work.slots + 2, 4, work.plain_rows) != 0) return 1;

    work.none_count = 1 + (parallel ? ahead : 0);
    work.none.reset(new (std::nothrow) NonePair[work.none_count]);
    if (work.none == nullptr) return 1;
    for (std::size_t i = 0; i < work.none_count; ++i) {
        NonePair& p = work.none[i];
        if (createSlots(layout, work.row_capacity, p.slots, 2, p.plain_rows) != 0 ||
            allocateArray(p.difference, layout.canvas_bytes) != 0)
            return 1;
    }
    return 0;
}

void queueWholeImages(CandidateWork& work, const std::uint8_t* default_image,
                      const std::uint8_t* first_frame) noexcept {
    const Rect whole{0, 0, work.layout.width, work.layout.height};
    work.whole_sources[0] = default_image;
    work.whole_sources[1] = first_frame;
    for (std::uint32_t image = 0; image < 2; ++image) {
        CandidateSlot& slot = work.slots[4 + image];
        slot.streams[0].valid = slot.streams[1].valid = false;
        if (work.whole_sources[image] == nullptr) continue;
        slot.rect = whole;
        work.smallest_whole[image].store(SIZE_MAX, std::memory_order_relaxed);
        work.pool->submit(work.group, wholeTask, &work, 8 + 2 * image);
        work.pool->submit(work.group, wholeTask, &work, 9 + 2 * image);
    }
}

void queueStepCandidates(CandidateWork& work, std::uint64_t j, const StepFrames& frames) noexcept {
    work.current = j;
    work.step = frames;
    for (int k = 2; k < (frames.kept != nullptr ? 6 : 4); ++k)
        work.slots[k].streams[0].valid = work.slots[k].streams[1].valid = false;
    // This step's NONE pair first, when it was not queued ahead.
    if (work.queued_through < j) {
        queueNonePair(work, j, false);
        work.queued_through = j;
    }
    if (work.layout.key_present) work.pool->submit(work.group, compareTask, &work, 1);
    if (frames.kept != nullptr) work.pool->submit(work.group, compareTask, &work, 2);
    while (work.queued_through < work.layout.last_step && work.queued_through < j + work.none_count - 1) {
        ++work.queued_through;
        queueNonePair(work, work.queued_through, true);
    }
}

void waitForCandidates(CandidateWork& work) noexcept {
    work.pool->wait(work.group);
    if (work.current != 0) work.pool->wait(noneOf(work, work.current).group);
}

CandidateSlot& stepSlot(CandidateWork& work, int slot) noexcept {
    return slot < 2 ? noneOf(work, work.current).slots[slot] : work.slots[slot];
}

const std::uint8_t* candidateSource(CandidateWork& work, int k) noexcept {
    const int slot = k / 2;
    if (slot % 2 == 0) return work.step.next;
    return slot == 1 ? noneOf(work, work.current).difference.data()
                     : differenceOf(work, static_cast<std::uint32_t>(slot / 2));
}

int smallestStepStream(CandidateWork& work, int first, int last) noexcept {
    const CandidateSlot* slots[6];
    for (int i = 0; i < 6; ++i) slots[i] = &stepSlot(work, i);
    return smallestStream(slots, first, last);
}

int smallestStream(const CandidateSlot* const slots[6], int first, int last) noexcept {
    int best = -1;
    for (int k = first; k <= last; ++k) {
        const CandidateStream& s = slots[k / 2]->streams[k % 2];
        if (s.valid && (best < 0 || s.size < slots[best / 2]->streams[best % 2].size)) best = k;
    }
    return best;
}

int smallestStream(const CandidateSlot* slots, int first, int last) noexcept {
    const CandidateSlot* view[6];
    for (int i = 0; i < 6; ++i) view[i] = slots + i;
    return smallestStream(view, first, last);
}

}  // namespace kinetrim
