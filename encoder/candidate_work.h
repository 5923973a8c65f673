// Building a frame's candidate streams, in parallel when the run has workers.
//
// The driver's six CandidateSlots hold twelve streams; here each stream is
// one task and each comparison of a base with the frame is one task that
// queues the streams of its pair when it is done. Every comparison has a
// difference buffer of its own when the pool has workers; without workers
// everything runs on the caller in the sequential order (comparison, then its
// streams, pair by pair) with a single difference buffer.
//
// A stream is abandoned as soon as its output exceeds the size of a stream
// that has already finished: it could only end larger, so it cannot win. A
// stream that ends equal in size to a finished one is kept, so the lower
// index still wins a tie. The driver's choice, the smallest valid stream with
// ties to the lower index, is therefore the same in any order of work.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "core/block.h"
#include "encoder/change_rect.h"
#include "encoder/thread_pool.h"
#include "encoder/twin_compress.h"

namespace kinetrim {

struct CandidateLayout {
    std::uint32_t width = 0, height = 0;
    std::uint32_t bytes_per_pixel = 1;
    std::size_t stride = 0;
    std::size_t canvas_bytes = 0;
    bool key_present = false;
    std::uint32_t key_value = 0;
    const std::uint8_t* palette_alpha = nullptr;  // palette output only (see compareFrames)
};

// What the candidates of frame j+1 are built from while frame j is pending.
struct StepFrames {
    const std::uint8_t* composed = nullptr;  // slot j as composed: the NONE base
    const std::uint8_t* next = nullptr;      // slot j+1
    const std::uint8_t* kept = nullptr;      // slot j-1 as kept, the PREVIOUS base; null when not tried
    Rect pending_rect;                       // frame j's rectangle, cleared for the BACKGROUND base
};

struct CandidateWork {
    ThreadPool* pool = nullptr;
    CandidateSlot* slots = nullptr;  // six
    CandidateLayout layout;
    ByteBlock differences;  // one canvas per comparison that may run at once
    std::size_t difference_count = 0;
    ByteBlock plain_rows;  // per slot, the variant-0 row: type byte 0 and the row
    std::size_t row_capacity = 0;

    // State of the work in progress.
    StepFrames step;
    const std::uint8_t* whole_sources[2] = {};
    // The smallest finished stream of each contest: the step, and each whole image.
    std::atomic<std::size_t> smallest[3];
    std::atomic<bool> failed{false};
    TaskGroup group;
};

// Prepares the work over the run's six slots (already created) and pool.
// With `keep_differences`, every comparison has its own difference buffer
// also without workers, so that candidateSource holds for every stream.
// Returns 0, or 1 when memory cannot be had.
int startCandidateWork(CandidateWork& work, CandidateSlot* slots, ThreadPool& pool, const CandidateLayout& layout,
                       bool keep_differences) noexcept;

// Queues the compression of whole canvases: `default_image` into slot 4 and
// `first_frame` into slot 5, either may be null. The two images do not
// compete with each other or with a step's candidates, and the slots are
// those of the PREVIOUS candidates, which the first step does not try: so
// the first step may be queued beside them.
void queueWholeImages(CandidateWork& work, const std::uint8_t* default_image, const std::uint8_t* first_frame) noexcept;

// Queues the candidates tried for `frames` (the PREVIOUS pair only when
// frames.kept is set). Each pair's change rectangle is recorded in both its
// slots. The caller has cleared the valid flags and reset the streams.
void queueStepCandidates(CandidateWork& work, const StepFrames& frames) noexcept;

// Waits for everything queued. Afterwards every stream of a filled slot is
// valid unless it was abandoned or failed (then `failed` is set).
void waitForCandidates(CandidateWork& work) noexcept;

// The canvas whose rectangle stream k of the last step compressed: frame j+1
// or a difference image. Without keep_differences only for the streams of
// the last comparison made.
const std::uint8_t* candidateSource(CandidateWork& work, int k) noexcept;

// The lowest index among streams first..last that are valid and smallest;
// -1 when none is valid. Stream k is variant k % 2 of slot k / 2.
int smallestStream(const CandidateSlot* slots, int first, int last) noexcept;

}  // namespace kinetrim
