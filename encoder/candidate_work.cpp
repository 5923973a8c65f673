#include "encoder/candidate_work.h"

#include <cstring>

namespace kinetrim {

namespace {

constexpr int kSlots = 6;

void lowerTo(std::atomic<std::size_t>& smallest, std::size_t size) noexcept {
    std::size_t seen = smallest.load(std::memory_order_relaxed);
    while (size < seen && !smallest.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
    }
}

std::uint8_t* differenceOf(CandidateWork& w, std::uint32_t pair) noexcept {
    return w.differences.data() + (w.difference_count > 1 ? pair : 0) * w.layout.canvas_bytes;
}

// Stream k: variant k % 2 of slot k / 2, over the slot's recorded rectangle.
void runStream(CandidateWork& w, std::uint32_t k, const std::uint8_t* source,
               std::atomic<std::size_t>& smallest) noexcept {
    CandidateSlot& slot = w.slots[k / 2];
    const int variant = static_cast<int>(k % 2);
    std::uint8_t* rows[5];
    for (std::size_t t = 0; t < 5; ++t) rows[t] = slot.filter_rows.data() + t * slot.row_capacity + 1;
    // The two variants of a slot may run at once: variant 0 has a row of its own.
    if (variant == 0) rows[0] = w.plain_rows.data() + (k / 2) * w.row_capacity + 1;
    CandidateStream& s = slot.streams[variant];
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

// Streams 8 to 11: slots 4 and 5, the default image and frame 1.
void wholeTask(void* context, std::uint32_t k) noexcept {
    CandidateWork& w = *static_cast<CandidateWork*>(context);
    const std::uint32_t image = k / 2 - 4;
    runStream(w, k, w.whole_sources[image], w.smallest[1 + image]);
}

void stepStreamTask(void* context, std::uint32_t k) noexcept {
    CandidateWork& w = *static_cast<CandidateWork*>(context);
    // Even slots draw frame j+1 itself; odd slots its difference image.
    runStream(w, k, candidateSource(w, static_cast<int>(k)), w.smallest[0]);
}

// One base compared with frame j+1: pair 0 NONE, 1 BACKGROUND, 2 PREVIOUS.
void compareTask(void* context, std::uint32_t pair) noexcept {
    CandidateWork& w = *static_cast<CandidateWork*>(context);
    const CandidateLayout& l = w.layout;
    std::uint8_t* const difference = differenceOf(w, pair);
    const std::uint8_t* base = pair == 0 ? w.step.composed : w.step.kept;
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
    // Unfiltered streams are quick and often small: done first, they let
    // the slower filtered ones be abandoned early. Without workers this
    // changes nothing: each runs at once, in index order.
    const std::uint32_t streams = over ? 4 : 2;
    for (std::uint32_t i = 0; i < streams; ++i)
        w.pool->submit(w.group, stepStreamTask, &w, 4 * pair + i,
                       i % 2 == 0 ? TaskPriority::Urgent : TaskPriority::Soon);
}

}  // namespace

int startCandidateWork(CandidateWork& work, CandidateSlot* slots, ThreadPool& pool, const CandidateLayout& layout,
                       bool keep_differences) noexcept {
    work.pool = &pool;
    work.slots = slots;
    work.layout = layout;
    work.difference_count = pool.workerCount() > 0 || keep_differences ? 3 : 1;
    std::uint64_t bytes;
    if (checkedMul(layout.canvas_bytes, work.difference_count, bytes) != 0 ||
        allocateArray(work.differences, bytes) != 0)
        return 1;
    work.row_capacity = layout.stride + 1;
    if (checkedMul(work.row_capacity, kSlots, bytes) != 0 || allocateArray(work.plain_rows, bytes) != 0) return 1;
    return 0;  // the rows' first bytes stay 0: filter type None
}

void queueWholeImages(CandidateWork& work, const std::uint8_t* default_image,
                      const std::uint8_t* first_frame) noexcept {
    const Rect whole{0, 0, work.layout.width, work.layout.height};
    work.whole_sources[0] = default_image;
    work.whole_sources[1] = first_frame;
    for (std::uint32_t image = 0; image < 2; ++image) {
        if (work.whole_sources[image] == nullptr) continue;
        work.slots[4 + image].rect = whole;
        work.smallest[1 + image].store(SIZE_MAX, std::memory_order_relaxed);
        work.pool->submit(work.group, wholeTask, &work, 8 + 2 * image);
        work.pool->submit(work.group, wholeTask, &work, 9 + 2 * image);
    }
}

void queueStepCandidates(CandidateWork& work, const StepFrames& frames) noexcept {
    work.step = frames;
    work.smallest[0].store(SIZE_MAX, std::memory_order_relaxed);
    work.pool->submit(work.group, compareTask, &work, 0);
    if (work.layout.key_present) work.pool->submit(work.group, compareTask, &work, 1);
    if (frames.kept != nullptr) work.pool->submit(work.group, compareTask, &work, 2);
}

void waitForCandidates(CandidateWork& work) noexcept {
    work.pool->wait(work.group);
}

const std::uint8_t* candidateSource(CandidateWork& work, int k) noexcept {
    return (k / 2) % 2 == 0 ? work.step.next : differenceOf(work, static_cast<std::uint32_t>(k) / 4);
}

int smallestStream(const CandidateSlot* slots, int first, int last) noexcept {
    int best = -1;
    for (int k = first; k <= last; ++k) {
        const CandidateStream& s = slots[k / 2].streams[k % 2];
        if (s.valid && (best < 0 || s.size < slots[best / 2].streams[best % 2].size)) best = k;
    }
    return best;
}

}  // namespace kinetrim
