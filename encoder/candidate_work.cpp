#include "encoder/candidate_work.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "encoder/change_rect.h"

namespace kinetrim {

namespace {

void queueGuess(CandidateWork& w, std::uint64_t j) noexcept;

// One of the things the next step's guess waits for is done: this step's
// pair 0 compared, the next step set up, or this step's PREVIOUS pair
// compared on its guess (or that guess dropped first).
void openNextGate(CandidateWork& w, StepWork& s) noexcept {
    if (s.next_gate.fetch_sub(1, std::memory_order_acq_rel) == 1) queueGuess(w, s.step + 1);
}

void lowerTo(std::atomic<std::size_t>& smallest, std::size_t size) noexcept {
    std::size_t seen = smallest.load(std::memory_order_relaxed);
    while (size < seen && !smallest.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
    }
}

const std::uint8_t* slotOf(const CandidateLayout& l, std::uint64_t k) noexcept {
    return l.slots.slot(l.canvases, k);
}

StepWork& stepOf(CandidateWork& w, std::uint64_t j) noexcept {
    return w.ring[j % w.ring_size];
}

std::uint8_t* differenceOf(CandidateWork& w, StepWork& s, std::uint32_t pair) noexcept {
    return w.layout.frame.slot(s.differences.data(), pair);
}

// Task arguments name a place in the ring and what to do there.
std::uint32_t argument(CandidateWork& w, const StepWork& s, std::uint32_t what) noexcept {
    return static_cast<std::uint32_t>(&s - w.ring.get()) * 16 + what;
}

// Variant `variant` of `slot` over the slot's recorded rectangle. The stream
// is reset here, on its worker. It is abandoned above `abandon_above`, and
// `finished` is told its size when it finishes.
template <class Finished>
void runStream(CandidateWork& w, CandidateSlot& slot, int variant, const std::uint8_t* source, std::uint8_t* plain_row,
               const std::atomic<std::size_t>& abandon_above, std::size_t slack_divisor, Finished&& finished) noexcept {
    std::uint8_t* rows[5];
    for (std::size_t t = 0; t < 5; ++t) rows[t] = slot.filter_rows.data() + t * slot.row_capacity + 1;
    // The two variants of a slot may run at once: variant 0 has a row of its own.
    if (variant == 0) rows[0] = plain_row + 1;
    CandidateStream& s = slot.streams[variant];
    resetStream(s);
    switch (compressStream(s, variant, source, slot.rect, w.layout.frame.bytes_per_pixel, w.layout.frame.stride, rows,
                           &abandon_above, slack_divisor)) {
        case StreamResult::Finished:
            finished(s.size);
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
std::uint64_t areaOf(const PixelRect& r) noexcept {
    return r.empty() ? 0 : std::uint64_t{r.width()} * r.height();
}

// A quarter of the canvas or more.
bool largeArea(const CandidateLayout& l, const PixelRect& r) noexcept {
    return areaOf(r) * 4 >= std::uint64_t{l.frame.width} * l.frame.height;
}

// A stream over much of the canvas built ahead goes before the other work
// ahead: the step it belongs to can be chosen no sooner than it ends.
TaskPriority streamPriority(std::uint32_t k, bool ahead, bool long_stream) noexcept {
    if (ahead) return long_stream ? TaskPriority::Soon : TaskPriority::Ahead;
    return k % 2 == 0 ? TaskPriority::Urgent : TaskPriority::Soon;
}

// Variant arg % 2 of whole image arg / 2.
void wholeTask(void* context, std::uint32_t arg) noexcept {
    CandidateWork& w = *static_cast<CandidateWork*>(context);
    const std::uint32_t image = arg / 2;
    std::atomic<std::size_t>& smallest = w.smallest_whole[image];
    runStream(w, w.whole_slots[image], static_cast<int>(arg % 2), w.whole_sources[image],
              w.whole_rows.data() + image * (w.layout.frame.stride + 1), smallest, 0,
              [&](std::size_t size) { lowerTo(smallest, size); });
}

// Whether `slot` (2 to 5) would compress what slot 2q + slot % 2 of the
// lower pair q does.
bool sameAsLowerPair(CandidateWork& w, StepWork& s, std::uint32_t slot, std::uint32_t q) noexcept {
    if (!s.compared[q].load(std::memory_order_acquire)) return false;
    const PixelRect& r = s.slots[slot].rect;
    if (!(r == s.slots[2 * q].rect)) return false;
    if (slot % 2 == 0) return true;  // frame j+1 over the same rectangle
    if (!s.over[q]) return false;
    const CandidateLayout& l = w.layout;
    const std::size_t offset = l.frame.offset(r.x0, r.y0);
    const std::size_t row_bytes = static_cast<std::size_t>(r.width()) * l.frame.bytes_per_pixel;
    const std::uint8_t* a = differenceOf(w, s, slot / 2) + offset;
    const std::uint8_t* b = differenceOf(w, s, q) + offset;
    for (std::uint32_t y = 0; y < r.height(); ++y, a += l.frame.stride, b += l.frame.stride)
        if (std::memcmp(a, b, row_bytes) != 0) return false;
    return true;
}

// Stream k (arg % 16) of a step.
void streamTask(void* context, std::uint32_t arg) noexcept {
    CandidateWork& w = *static_cast<CandidateWork*>(context);
    StepWork& s = w.ring[arg / 16];
    const std::uint32_t k = arg % 16;
    const std::uint32_t slot = k / 2;
    // Left invalid: its twin of a lower pair stands for it.
    for (std::uint32_t q = 0; q < slot / 2; ++q)
        if (sameAsLowerPair(w, s, slot, q)) return;
    const std::uint8_t* source = slot % 2 == 0 ? s.next : differenceOf(w, s, slot / 2);
    const Guess guess = s.guess.load(std::memory_order_relaxed);
    const bool on_guess = slot >= 2 && guess != Guess::None;
    const bool confirmed = guess == Guess::Confirmed;
    runStream(w, s.slots[slot], static_cast<int>(k % 2), source,
              s.plain_rows.data() + slot * (w.layout.frame.stride + 1), s.bounds.heeded(on_guess),
              w.layout.slack_divisor, [&](std::size_t size) { s.bounds.finished(size, on_guess, confirmed); });
}

// Pair arg % 16 of a step: its base compared with frame j+1, then its streams.
void compareTask(void* context, std::uint32_t arg) noexcept {
    CandidateWork& w = *static_cast<CandidateWork*>(context);
    const CandidateLayout& l = w.layout;
    StepWork& s = w.ring[arg / 16];
    const std::uint32_t pair = arg % 16;
    const Guess guess = s.guess.load(std::memory_order_relaxed);
    // A guess dropped before its comparison began.
    if (pair != 0 && guess == Guess::Dropped) {
        if (pair == 2) openNextGate(w, s);
        return;
    }
    std::uint8_t* const difference = differenceOf(w, s, pair);
    const std::uint8_t* base = pair == 0 ? s.composed : s.kept;
    // Slot j+1 equals slot j outside its changed rectangle, and slot j
    // equals both other bases outside frame j's rectangle: outside the two
    // every base equals frame j+1.
    PixelRect a{0, 0, l.frame.width, l.frame.height}, b;
    if (l.changed != nullptr) {
        a = l.changed[s.step + 1];
        if (pair != 0) b = s.pending_rect;
    }
    comparedRegions(l.frame.width, l.frame.height, a, b);
    if (pair == 1) {
        // The difference image then overwrites the cleared copy.
        for (const PixelRect* r : {&a, &b}) {
            if (r->empty()) continue;
            const std::size_t offset = l.frame.offset(r->x0, r->y0);
            const std::size_t row_bytes = std::size_t{r->width()} * l.frame.bytes_per_pixel;
            for (std::uint32_t y = 0; y < r->height(); ++y)
                std::memcpy(difference + offset + y * l.frame.stride, s.composed + offset + y * l.frame.stride,
                            row_bytes);
        }
        clearToKey(difference, l.frame.width, s.pending_rect, l.frame.bytes_per_pixel, l.key_value);
        base = difference;
    }
    PixelRect rect;
    const bool over = compareFramesWithin(l.frame.width, l.frame.height, a, b, base, s.next, difference, rect,
                                          l.frame.bytes_per_pixel, l.key_present, l.key_value, l.palette_alpha);
    s.slots[2 * pair].rect = s.slots[2 * pair + 1].rect = rect;
    s.over[pair] = over;
    s.compared[pair].store(true, std::memory_order_release);
    const bool ahead = pair == 0 ? s.ahead : guess != Guess::None;
    TaskGroup& group = pair == 0 ? s.none_group : s.other_group;
    const std::uint32_t streams = over ? 4 : 2;
    const bool long_stream = largeArea(l, rect);
    for (std::uint32_t i = 0; i < streams; ++i)
        w.pool->submit(group, streamTask, &w, argument(w, s, 4 * pair + i), streamPriority(i, ahead, long_stream),
                       s.step);
    if (pair == 2 && guess != Guess::None) {
        // What the next step may guess on: frame j+1's rectangle on the
        // PREVIOUS base, as this step's guess sees it.
        s.guessed_previous_rect = rect;
        s.guessed_previous_known = true;
    }
    if (pair == 0 || (pair == 2 && guess != Guess::None)) openNextGate(w, s);
}

void clearValid(StepWork& s, int first_slot, int end_slot) noexcept {
    for (int i = first_slot; i < end_slot; ++i) s.slots[i].streams[0].valid = s.slots[i].streams[1].valid = false;
}

// Queues pairs 1 and 2 of step j on the bases that s holds.
void queueOtherPairs(CandidateWork& w, StepWork& s, TaskPriority priority) noexcept {
    clearValid(s, 2, 6);
    s.compared[1].store(false, std::memory_order_relaxed);
    s.compared[2].store(false, std::memory_order_relaxed);
    if (w.layout.key_present) w.pool->submit(s.other_group, compareTask, &w, argument(w, s, 1), priority, s.step);
    if (s.kept != nullptr) w.pool->submit(s.other_group, compareTask, &w, argument(w, s, 2), priority, s.step);
}

// Gives step j the place in the ring that step j - ring_size had, and queues
// its pair 0.
void setUpStep(CandidateWork& w, std::uint64_t j, bool ahead) noexcept {
    StepWork& s = stepOf(w, j);
    s.step = j;
    s.composed = slotOf(w.layout, j);
    s.next = slotOf(w.layout, j + 1);
    s.ahead = ahead;
    s.guess.store(Guess::None, std::memory_order_relaxed);
    s.bounds.reset();
    // Opened by this step's pair 0 and by setting up step j+1; there is no
    // guess for step 1, nor beyond the last step.
    const bool next_guessed = w.guessing && j + 1 <= w.layout.last_step;
    // From step 2 on, a step has a guess of its own whose PREVIOUS pair the
    // next step's guess looks at too.
    s.next_gate.store(next_guessed ? (j >= 2 ? 3 : 2) : 0, std::memory_order_relaxed);
    s.guessed_previous_known = false;
    s.guessed_on = 0;
    clearValid(s, 0, 2);
    s.compared[0].store(false, std::memory_order_relaxed);
    w.set_up_through = j;
    // A frame that changes much of the canvas has long streams: they start
    // before the other work ahead (see streamPriority).
    TaskPriority priority = ahead ? TaskPriority::Ahead : TaskPriority::Urgent;
    if (ahead && w.layout.changed != nullptr && largeArea(w.layout, w.layout.changed[j + 1]))
        priority = TaskPriority::Soon;
    w.pool->submit(s.none_group, compareTask, &w, argument(w, s, 0), priority, j);
    if (j >= 2 && w.guessing) {
        openNextGate(w, stepOf(w, j - 1));
    }
}

// Whether step j, whose PREVIOUS pair is compared on slot j-2, will likely
// choose PREVIOUS. While the last three choices made alternate between NONE
// and PREVIOUS (frames drawn and taken away again, one after the other), by
// the same turn; otherwise when the PREVIOUS pair's rectangle is the
// smaller.
bool guessesPrevious(const CandidateWork& w, std::uint64_t j, const StepWork& s) noexcept {
    const std::uint64_t last = w.last_choices.load(std::memory_order_relaxed);
    const std::uint64_t c = last >> 8;
    const auto op = [&](int back) { return static_cast<DisposeOp>((last >> (2 * back)) & 3); };
    bool alternate = c >= 4 && c < j;
    for (int back = 0; back < 3 && alternate; ++back)
        alternate = op(back) == (back % 2 == 0 ? op(0) : op(1)) &&
                    (op(back) == DisposeOp::None || op(back) == DisposeOp::Previous);
    if (alternate && op(0) != op(1)) return ((j - c) % 2 == 0 ? op(0) : op(1)) == DisposeOp::Previous;
    return areaOf(s.guessed_previous_rect) < areaOf(s.slots[0].rect);
}

// Pairs 1 and 2 of step j on a guess of step j-1's choice:
// - NONE (the usual choice): frame j then has the rectangle of step j-1's
//   pair 0, and slot j-1 is kept as composed;
// - PREVIOUS, where frames are drawn and taken away again (guessesPrevious):
//   frame j then has the rectangle of step j-1's pair 2, and slot j-1 is
//   disposed to what slot j-2 was kept as, so slot j-2 stands for it. Only
//   when step j-1's own pair 2 is built on slot j-2 (on a NONE guess, still
//   in force), and when every slot has a place of its own: a ring of fed
//   slots holds only one slot before the current step.
void queueGuess(CandidateWork& w, std::uint64_t j) noexcept {
    StepWork& s = stepOf(w, j);
    const StepWork& before = stepOf(w, j - 1);
    const std::lock_guard<std::recursive_mutex> hold(w.guess_lock);
    const Guess before_guess = before.guess.load(std::memory_order_relaxed);
    const bool previous =
        j >= 3 && w.layout.slots.ring == 0 && before.guessed_previous_known && before.guessed_on == 0 &&
        (before_guess == Guess::Pending || before_guess == Guess::Confirmed) && guessesPrevious(w, j - 1, before);
    s.guessed_on = previous ? 2 : 0;
    s.pending_rect = previous ? before.guessed_previous_rect : before.slots[0].rect;
    s.kept = slotOf(w.layout, previous ? j - 2 : j - 1);
    s.guess.store(Guess::Pending, std::memory_order_relaxed);
    queueOtherPairs(w, s, TaskPriority::Ahead);
}

// Stops step j's guess and waits for its tasks: its pairs are built again
// on the real bases once it is current.
void dropGuess(CandidateWork& w, StepWork& s) noexcept {
    s.bounds.drop();
    w.pool->wait(s.other_group);
    s.bounds.afterDrop();
    const std::lock_guard<std::recursive_mutex> hold(w.guess_lock);
    s.guess.store(Guess::None, std::memory_order_relaxed);
}

}  // namespace

void StepBounds::reset() noexcept {
    sure.store(SIZE_MAX, std::memory_order_relaxed);
    any.store(SIZE_MAX, std::memory_order_relaxed);
}

void StepBounds::finished(std::size_t size, bool on_guess, bool confirmed) noexcept {
    lowerTo(any, size);
    if (!on_guess || confirmed) lowerTo(sure, size);
}

void StepBounds::confirm() noexcept {
    lowerTo(sure, any.load(std::memory_order_relaxed));
}

void StepBounds::drop() noexcept {
    any.store(0, std::memory_order_relaxed);
}

void StepBounds::afterDrop() noexcept {
    any.store(sure.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

int startCandidateWork(CandidateWork& work, ThreadPool& pool, const CandidateLayout& layout, unsigned ahead,
                       std::uint64_t memory_budget) noexcept {
    work.pool = &pool;
    work.layout = layout;
    // Steps ahead need room of their own: as many as fit a budget (a
    // quarter of the run's, at most 2 GiB), and as many as the system
    // gives; one step is enough to run.
    const std::uint64_t kAheadBudget =
        memory_budget != 0 ? std::min(std::uint64_t{2} << 30, memory_budget / 4) : std::uint64_t{2} << 30;
    const std::uint64_t step_bytes =
        12 * std::uint64_t{layout.stream_capacity} + 3 * std::uint64_t{layout.frame.frame_size};
    std::uint64_t ring_size = pool.workerCount() > 0 ? 1 + ahead : 1;
    if (ring_size > 1 && step_bytes > 0)
        ring_size = std::max<std::uint64_t>(1, std::min(ring_size, kAheadBudget / step_bytes));
    work.ring.reset(new (std::nothrow) StepWork[ring_size]);
    if (work.ring == nullptr) return 1;
    std::uint64_t bytes;
    for (CandidateSlot& slot : work.whole_slots)
        if (createCandidateSlot(slot, layout.stream_capacity, layout.frame.stride) != 0) return 1;
    if (checkedMul(layout.frame.stride + 1, 2, bytes) != 0 || allocateArray(work.whole_rows, bytes) != 0) return 1;
    work.ring_size = 0;
    for (std::size_t i = 0; i < ring_size; ++i) {
        StepWork& s = work.ring[i];
        bool made = true;
        for (CandidateSlot& slot : s.slots)
            made = made && createCandidateSlot(slot, layout.stream_capacity, layout.frame.stride) == 0;
        // The rows' first bytes stay 0: filter type None.
        made = made && checkedMul(layout.frame.stride + 1, 6, bytes) == 0 && allocateArray(s.plain_rows, bytes) == 0;
        made = made && checkedMul(layout.frame.frame_size, 3, bytes) == 0 && allocateArray(s.differences, bytes) == 0;
        if (!made) {
            if (i == 0) return 1;
            break;  // fewer steps ahead; this one's buffers go with the ring
        }
        ++work.ring_size;
    }
    work.guessing = work.ring_size >= 2;
    return 0;
}

void queueWholeImages(CandidateWork& work, const std::uint8_t* default_image,
                      const std::uint8_t* first_frame) noexcept {
    const PixelRect whole{0, 0, work.layout.frame.width, work.layout.frame.height};
    work.whole_sources[0] = default_image;
    work.whole_sources[1] = first_frame;
    for (std::uint32_t image = 0; image < 2; ++image) {
        CandidateSlot& slot = work.whole_slots[image];
        slot.streams[0].valid = slot.streams[1].valid = false;
        if (work.whole_sources[image] == nullptr) continue;
        slot.rect = whole;
        work.smallest_whole[image].store(SIZE_MAX, std::memory_order_relaxed);
        work.pool->submit(work.whole_group, wholeTask, &work, 2 * image);
        work.pool->submit(work.whole_group, wholeTask, &work, 2 * image + 1);
    }
}

void queueStepCandidates(CandidateWork& work, std::uint64_t j, const PixelRect& pending_rect,
                         const std::uint8_t* kept) noexcept {
    work.current = j;
    // The ring fills up to the steps ahead.
    while (work.set_up_through < work.layout.last_step && work.set_up_through < j + work.ring_size - 1)
        setUpStep(work, work.set_up_through + 1, work.set_up_through + 1 > j);
    StepWork& s = stepOf(work, j);
    if (s.guess.load(std::memory_order_relaxed) != Guess::None) return;  // confirmed by releaseStep
    s.pending_rect = pending_rect;
    s.kept = kept;
    queueOtherPairs(work, s, TaskPriority::Urgent);
}

void waitForCandidates(CandidateWork& work) noexcept {
    StepWork& s = stepOf(work, work.current);
    work.pool->wait(s.none_group);
    work.pool->wait(s.other_group);
}

bool wholeImagesDone(CandidateWork& work) noexcept {
    return work.pool->finished(work.whole_group);
}

void waitForWholeImages(CandidateWork& work) noexcept {
    work.pool->wait(work.whole_group);
}

CandidateStream& wholeImageStream(CandidateWork& work, int image) noexcept {
    CandidateStream& plain = work.whole_slots[image].streams[0];
    CandidateStream& filtered = work.whole_slots[image].streams[1];
    // The unfiltered stream is abandoned only when the filtered one is smaller.
    return !plain.valid || (filtered.valid && filtered.size < plain.size) ? filtered : plain;
}

void releaseStep(CandidateWork& work, CandidateId best) noexcept {
    const std::uint64_t j = work.current;
    const bool keeps_slot = best.dispose() == DisposeOp::None;
    const std::uint64_t last = work.last_choices.load(std::memory_order_relaxed);
    work.last_choices.store(j << 8 | (last << 2 & 0xfc) | static_cast<std::uint64_t>(best.dispose()),
                            std::memory_order_relaxed);
    if (j < work.layout.last_step && work.guessing) {
        StepWork& next = stepOf(work, j + 1);
        StepWork* after = j + 2 <= work.layout.last_step && work.ring_size >= 3 ? &stepOf(work, j + 2) : nullptr;
        bool dropped_after = false;
        {
            const std::lock_guard<std::recursive_mutex> hold(work.guess_lock);
            const DisposeOp guessed = next.guessed_on == 2 ? DisposeOp::Previous : DisposeOp::None;
            if (next.guess.load(std::memory_order_relaxed) != Guess::Pending) {
                // Dropped with the guess it rested on: built on the real
                // bases once current.
                after = nullptr;
            } else if (best.dispose() == guessed) {
                // Its pairs are built on the bases it guessed.
                next.guess.store(Guess::Confirmed, std::memory_order_relaxed);
                next.bounds.confirm();
                after = nullptr;
            } else {
                next.guess.store(Guess::Dropped, std::memory_order_relaxed);
                // A PREVIOUS guess of step j+2 rests on step j+1's: it goes
                // too. Not yet made, it will see this one dropped.
                if (after != nullptr && after->step == j + 2 && after->guessed_on == 2 &&
                    after->guess.load(std::memory_order_relaxed) == Guess::Pending) {
                    after->guess.store(Guess::Dropped, std::memory_order_relaxed);
                    dropped_after = true;
                }
            }
        }
        // A NONE guess read slot j as composed, a PREVIOUS guess of step j+2
        // slot j: their tasks are done before slot j is disposed.
        if (next.guess.load(std::memory_order_relaxed) == Guess::Dropped) dropGuess(work, next);
        if (dropped_after) dropGuess(work, *after);
    }
    // Frame 1 may still be compressed whole from slot 1.
    if (j == 1 && !keeps_slot) work.pool->wait(work.whole_group);
}

CandidateSlot& stepSlot(CandidateWork& work, int slot) noexcept {
    return stepOf(work, work.current).slots[slot];
}

CandidateStream& candidateStream(CandidateWork& work, CandidateId id) noexcept {
    return stepSlot(work, id.slot()).streams[id.variant()];
}

const std::uint8_t* candidateSource(CandidateWork& work, CandidateId id) noexcept {
    StepWork& s = stepOf(work, work.current);
    const int slot = id.slot();
    if (slot % 2 == 0) return s.next;
    return differenceOf(work, s, static_cast<std::uint32_t>(slot / 2));
}

CandidateId chooseCandidate(CandidateWork& work) noexcept {
    const CandidateSlot* slots[6];
    for (int i = 0; i < 6; ++i) slots[i] = &stepSlot(work, i);
    return CandidateId{smallestStream(slots, 0, 11)};
}

int closeCandidates(CandidateWork& work, CandidateId* out, int most) noexcept {
    StepWork& s = stepOf(work, work.current);
    const CandidateSlot* slots[6];
    for (int i = 0; i < 6; ++i) slots[i] = &s.slots[i];
    const int smallest = smallestStream(slots, 0, 11);
    const std::size_t divisor = work.layout.slack_divisor;
    if (smallest < 0 || divisor == 0 || most < 1) {
        out[0] = CandidateId{smallest < 0 ? 0 : smallest};
        return 1;
    }
    const std::size_t least = slots[smallest / 2]->streams[smallest % 2].size;
    const std::size_t within = least + least / divisor;
    int count = 0;
    for (int slot = 0; slot < 6; ++slot) {
        const int k = smallestStream(slots, 2 * slot, 2 * slot + 1);
        if (k < 0 || slots[slot]->streams[k % 2].size > within) continue;
        // A slot that compresses what a lower pair's does may or may not
        // have run, by the order of work; it never counts.
        bool twin = false;
        for (std::uint32_t q = 0; q < static_cast<std::uint32_t>(slot / 2) && !twin; ++q)
            twin = sameAsLowerPair(work, s, static_cast<std::uint32_t>(slot), q);
        if (twin) continue;
        // Insert by (size, index); the slots come in index order.
        const std::size_t size = slots[slot]->streams[k % 2].size;
        int at = count;
        while (at > 0 && slots[out[at - 1].slot()]->streams[out[at - 1].variant()].size > size) --at;
        if (at >= most) continue;
        for (int i = std::min(count, most - 1); i > at; --i) out[i] = out[i - 1];
        out[at] = CandidateId{k};
        count = std::min(count + 1, most);
    }
    return count;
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
