// Building a frame's candidate streams, in parallel when the run has workers.
//
// Step j chooses frame j+1 while frame j is pending. Its six CandidateSlots
// hold twelve streams: slots 0 and 1 draw on slot j as composed (NONE), 2 and
// 3 on slot j with frame j's rectangle cleared (BACKGROUND), 4 and 5 on slot
// j-1 as kept (PREVIOUS). Each stream is one task, and each comparison of a
// base with frame j+1 is one task that queues the streams of its pair when it
// is done. Every comparison has a difference buffer of its own when the pool
// has workers; without workers everything runs on the caller in the
// sequential order (comparison, then its streams, pair by pair).
//
// The NONE pair of a step depends on no choice: slots j and j+1 stay as
// composed until step j is done. So with workers, the NONE pairs of the next
// few steps are compared and compressed ahead, on cores that the current
// step leaves idle; each such step has slots 0 and 1 and a difference buffer
// of its own, in a ring.
//
// A stream is abandoned as soon as its output exceeds the size of a stream of
// its step that has already finished: it could only end larger, so it cannot
// win. A stream that ends equal in size to a finished one is kept, so the
// lower index still wins a tie. The driver's choice, the smallest valid
// stream with ties to the lower index, is therefore the same in any order of
// work.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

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
    std::size_t stream_capacity = 0;  // of every candidate stream
    bool key_present = false;
    std::uint32_t key_value = 0;
    const std::uint8_t* palette_alpha = nullptr;  // palette output only (see compareFrames)
    // Slot k of the canvas block begins k * frame_size bytes after canvases.
    const std::uint8_t* canvases = nullptr;
    std::uint64_t frame_size = 0;
    std::uint64_t last_step = 0;  // the number of frames - 1: steps are 1 .. last_step
};

// What the BACKGROUND and PREVIOUS candidates of step j are built from.
struct StepFrames {
    const std::uint8_t* composed = nullptr;  // slot j as composed: the NONE base
    const std::uint8_t* next = nullptr;      // slot j+1
    const std::uint8_t* kept = nullptr;      // slot j-1 as kept, the PREVIOUS base; null when not tried
    Rect pending_rect;                       // frame j's rectangle, cleared for the BACKGROUND base
};

// Candidate slots 0 and 1 of one step, with what their streams draw on.
struct NonePair {
    CandidateSlot slots[2];
    ByteBlock difference;  // frame j+1 over slot j
    ByteBlock plain_rows;  // per slot, the variant-0 row: type byte 0 and the row
    const std::uint8_t* composed = nullptr;
    const std::uint8_t* next = nullptr;
    // The smallest finished stream of the step, whichever pair it belongs to.
    std::atomic<std::size_t> smallest{SIZE_MAX};
    bool ahead = false;  // queued before its step came
    TaskGroup group;
};

struct CandidateWork {
    ThreadPool* pool = nullptr;
    CandidateLayout layout;
    CandidateSlot slots[6];  // 2 to 5 serve every step; 4 and 5 first the whole images
    ByteBlock differences;   // BACKGROUND and PREVIOUS: one canvas each, or one for both without workers
    std::size_t difference_count = 0;
    ByteBlock plain_rows;  // slots 2 to 5: the variant-0 row of each
    std::size_t row_capacity = 0;
    std::unique_ptr<NonePair[]> none;  // step s in none[s % none_count]
    std::size_t none_count = 0;
    std::uint64_t queued_through = 0;  // the last step whose NONE pair is queued

    // State of the work in progress.
    std::uint64_t current = 0;  // the step whose candidates are being built
    StepFrames step;
    const std::uint8_t* whole_sources[2] = {};
    std::atomic<std::size_t> smallest_whole[2];  // each whole image's smallest finished stream
    std::atomic<bool> failed{false};
    TaskGroup group;  // BACKGROUND, PREVIOUS and the whole images
};

// Creates the streams and buffers of a run over `pool`. `ahead` is the most
// steps whose NONE pairs are built ahead of the current one (used only when
// the pool has workers). With `keep_differences`, every comparison has its
// own difference buffer also without workers, so that candidateSource holds
// for every stream. Returns 0, or 1 when memory cannot be had.
int startCandidateWork(CandidateWork& work, ThreadPool& pool, const CandidateLayout& layout, unsigned ahead,
                       bool keep_differences) noexcept;

// Queues the compression of whole canvases: `default_image` into slot 4 and
// `first_frame` into slot 5, either may be null. The two images do not
// compete with each other or with a step's candidates, and the slots are
// those of the PREVIOUS candidates, which step 1 does not try: so step 1 may
// be queued beside them.
void queueWholeImages(CandidateWork& work, const std::uint8_t* default_image, const std::uint8_t* first_frame) noexcept;

// Queues the candidates of step j = frames' step (the PREVIOUS pair only when
// frames.kept is set), and the NONE pairs of the steps after it as far as the
// ring reaches. Each pair's change rectangle is recorded in both its slots.
// Step j-1 must be done: its candidates chosen from and slot j-1 disposed.
void queueStepCandidates(CandidateWork& work, std::uint64_t j, const StepFrames& frames) noexcept;

// Waits for everything of the current step and the whole images. Afterwards
// every stream of a filled slot is valid unless it was abandoned or failed
// (then `failed` is set). The NONE pairs of later steps may still run.
void waitForCandidates(CandidateWork& work) noexcept;

// Candidate slot `slot` (0 to 5) of the current step.
CandidateSlot& stepSlot(CandidateWork& work, int slot) noexcept;

// The canvas whose rectangle stream k of the current step compressed: frame
// j+1 or a difference image. Without keep_differences and without workers,
// only for the streams of the last comparison made.
const std::uint8_t* candidateSource(CandidateWork& work, int k) noexcept;

// The lowest index among streams first..last of the current step that are
// valid and smallest; -1 when none is valid.
int smallestStepStream(CandidateWork& work, int first, int last) noexcept;

// The lowest index among streams first..last that are valid and smallest;
// -1 when none is valid. Stream k is variant k % 2 of slots[k / 2].
int smallestStream(const CandidateSlot* const slots[6], int first, int last) noexcept;
int smallestStream(const CandidateSlot* slots, int first, int last) noexcept;

}  // namespace kinetrim
