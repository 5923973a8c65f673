// Building the frames' candidate streams, in parallel when the run has
// workers.
//
// Step j chooses frame j+1 while frame j is pending. Its six CandidateSlots
// hold twelve streams: pair 0 (slots 0 and 1) draws on slot j as composed
// (NONE), pair 1 (slots 2 and 3) on slot j with frame j's rectangle cleared
// (BACKGROUND), pair 2 (slots 4 and 5) on slot j-1 as kept (PREVIOUS). Each
// comparison of a base with frame j+1 is one task, which queues the streams
// of its pair when it is done; each stream is one task. Without workers
// everything runs on the caller in the sequential order (comparison, then its
// streams, pair by pair).
//
// A frame's choice waits for its slowest stream, and the next frame's
// BACKGROUND and PREVIOUS bases wait for that choice: one frame after the
// other, a run could use no more cores than a frame has streams. So with
// workers, the steps after the current one are built ahead, in a ring of
// steps that each have their slots and difference buffers:
// - pair 0 of step j depends on no choice (slots j and j+1 stay as composed
//   until step j is done), so it is simply built early;
// - pairs 1 and 2 are built on a guess of step j-1's choice: a NONE
//   candidate (the usual choice; frame j then has pair 0's rectangle of step
//   j-1, and slot j-1 keeps its composed pixels), or a PREVIOUS one where
//   frames are drawn and taken away again (frame j then has pair 2's
//   rectangle of step j-1, and slot j-1 is disposed to slot j-2 as kept; see
//   queueGuess). When step j-1 chooses, the guess is confirmed, and nothing
//   is built twice; or it is dropped (its streams stop at once), with a
//   PREVIOUS guess of step j+1 that rests on it, and the pairs are built
//   again on the real bases.
// Work ahead is taken nearest step first, a stream over much of the canvas
// before the rest.
//
// A stream that would compress the same bytes as a stream of a lower pair
// (the same rectangle of frame j+1, or of equal difference images) is not
// run: it would end the same size, and the lower index wins the tie.
//
// A stream is abandoned as soon as its output exceeds the size of a finished
// candidate stream of its step: it could only end larger, so it cannot win.
// A stream built on a guess is abandoned against finished streams that rest
// on the same guess too, but until the guess is confirmed its own size
// abandons nothing that does not (StepBounds). A stream that ends equal in
// size to a finished one is kept, so the lower index still wins a tie. The
// driver's choice, the smallest valid stream with ties to the lower index, is
// therefore the same in any order of work. In maximum compression a stream
// is abandoned only once it exceeds that size by a slack, so that every
// stream close to the smallest is complete for the strong encoder to judge
// (closeCandidates), again in any order of work.
//
// Each step's guess has one state (StepWork::guess): none (pairs 1 and 2 not
// built on a guess: not yet, never, or again on the real bases), pending
// (built on the guess, step j-1 not yet chosen), confirmed (step j-1 chose
// NONE) or dropped (step j-1 chose otherwise; its streams stop at their next
// row and the pairs are built again once they have).
//
// The disposal rule: slot j may be disposed (BACKGROUND or PREVIOUS change
// it; NONE leaves it as it is) only when no task still reads it. Once step j
// is chosen the only tasks that can are the pairs of step j+1 built on a
// NONE guess (their PREVIOUS base is slot j as composed), those of step j+2
// built on a PREVIOUS guess that rests on it (theirs is slot j too) and, for
// j = 1, the whole compression of frame 1. releaseStep waits for them when
// the choice changes slot j (the guesses are then wrong and dropped); every
// other reader of a slot has finished or reads a later one.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "core/block.h"
#include "core/canvas_layout.h"
#include "core/png.h"
#include "core/rect.h"
#include "encoder/thread_pool.h"
#include "encoder/twin_compress.h"

namespace kinetrim {

// Stream k of a step: variant k % 2 (0 unfiltered, 1 filtered) of candidate
// slot k / 2; slot s draws frame j+1 with blend s % 2 on the base that
// dispose op s / 2 of frame j leaves (pair s / 2).
struct CandidateId {
    int index = 0;  // 0 .. 11

    int slot() const noexcept { return index / 2; }
    int variant() const noexcept { return index % 2; }
    DisposeOp dispose() const noexcept { return static_cast<DisposeOp>(index / 4); }
    BlendOp blend() const noexcept { return static_cast<BlendOp>((index / 2) % 2); }
};

enum class Guess : std::uint8_t { None, Pending, Confirmed, Dropped };

// The sizes a step's streams are abandoned against: `sure`, the smallest
// finished stream known to be a candidate, and `any`, the smallest finished
// stream of any kind (never above `sure`). A guess's stream heeds `any` and
// lowers it when it finishes, and lowers `sure` too once the guess is
// confirmed; any other stream heeds `sure` and lowers both. Dropping the
// guess sets `any` to 0, which stops its streams at their next row.
struct StepBounds {
    std::atomic<std::size_t> sure{SIZE_MAX};
    std::atomic<std::size_t> any{SIZE_MAX};

    void reset() noexcept;
    const std::atomic<std::size_t>& heeded(bool on_guess) const noexcept { return on_guess ? any : sure; }
    void finished(std::size_t size, bool on_guess, bool confirmed) noexcept;
    void confirm() noexcept;  // what was found while guessing now counts
    void drop() noexcept;
    void afterDrop() noexcept;  // the guess's streams have stopped: `any` is `sure` again
};

struct CandidateLayout {
    CanvasLayout frame;               // one canvas of the output layout
    std::size_t stream_capacity = 0;  // of every candidate stream
    bool key_present = false;
    std::uint32_t key_value = 0;
    const std::uint8_t* palette_alpha = nullptr;  // palette output only (see compareFrames)
    // Slot k of the run's canvases begins at slots.slot(canvases, k); only
    // the places are taken from `slots`, since frames reduced in place keep
    // the slot distance of the input's layout.
    const std::uint8_t* canvases = nullptr;
    CanvasLayout slots;
    std::uint64_t last_step = 0;  // the number of frames - 1: steps are 1 .. last_step
    // When set, slot k differs from slot k-1 as composed only within
    // changed[k] (k >= 2): a comparison then reads only where a base can
    // differ from frame j+1, so a frame costs what changed, not its canvas.
    const PixelRect* changed = nullptr;
    // Above 0: streams are abandoned only beyond the bound plus its
    // slack_divisor-th part, so that every stream ending that close to the
    // smallest is complete, whatever the order of work (closeCandidates).
    std::size_t slack_divisor = 0;
};

// The candidates of one step, in the ring.
struct StepWork {
    CandidateSlot slots[6];
    ByteBlock differences;  // pair p's difference image in canvas p
    ByteBlock plain_rows;   // per slot, the variant-0 row: type byte 0 and the row
    std::uint64_t step = 0;
    const std::uint8_t* composed = nullptr;  // slot j
    const std::uint8_t* next = nullptr;      // slot j+1
    // The bases of pairs 1 and 2, guessed while the guess is not None.
    PixelRect pending_rect;              // frame j's rectangle
    const std::uint8_t* kept = nullptr;  // slot j-1 as kept; null: PREVIOUS not tried
    bool ahead = false;                  // pair 0 queued before its step came
    std::atomic<Guess> guess{Guess::None};
    // Opens once this step's pair 0 has its rectangle and the next step is
    // set up: then the next step's guess can be queued.
    std::atomic<int> next_gate{0};
    // The guess: the pair of step j-1 it takes as chosen (0 or 2, see
    // queueGuess); and frame j+1's rectangle on this step's PREVIOUS base,
    // once compared on the guess, for the next step's guess.
    int guessed_on = 0;
    PixelRect guessed_previous_rect;
    bool guessed_previous_known = false;
    StepBounds bounds;
    // Set once pair p has its rectangle, difference image and over flag.
    std::atomic<bool> compared[3] = {false, false, false};
    bool over[3] = {};
    TaskGroup none_group;   // pair 0
    TaskGroup other_group;  // pairs 1 and 2
};

struct CandidateWork {
    ThreadPool* pool = nullptr;
    CandidateLayout layout;
    std::unique_ptr<StepWork[]> ring;  // step j in ring[j % ring_size]
    std::size_t ring_size = 0;
    bool guessing = false;
    // Held while a guess is made or dropped, so that a guess resting on
    // another sees it dropped (a task that makes a guess may run a task that
    // makes the next one).
    std::recursive_mutex guess_lock;
    // The last step chosen (from bit 8), and the dispose ops of its choice
    // and the three before (two bits each, the latest lowest), for the
    // guesses.
    std::atomic<std::uint64_t> last_choices{0};
    std::uint64_t set_up_through = 0;  // the last step given its place in the ring
    std::uint64_t current = 0;         // the step being chosen

    // The default image and frame 1, compressed whole.
    CandidateSlot whole_slots[2];
    ByteBlock whole_rows;  // the variant-0 row of each
    const std::uint8_t* whole_sources[2] = {};
    std::atomic<std::size_t> smallest_whole[2];
    TaskGroup whole_group;
    std::atomic<bool> failed{false};
};

// Creates the streams and buffers of a run over `pool`. Up to `ahead` steps
// after the current one are built ahead when the pool has workers, fewer
// when their buffers would pass 2 GiB (or a quarter of `memory_budget`, when
// that is not 0) or cannot be had. Returns 0, or 1 when memory cannot be had
// for the current step.
int startCandidateWork(CandidateWork& work, ThreadPool& pool, const CandidateLayout& layout, unsigned ahead,
                       std::uint64_t memory_budget = 0) noexcept;

// Queues the compression of whole canvases, `default_image` and
// `first_frame`, either of which may be null. The two images do not compete
// with each other or with a step's candidates, and no step waits for them.
void queueWholeImages(CandidateWork& work, const std::uint8_t* default_image, const std::uint8_t* first_frame) noexcept;

// Makes step j current and queues what it still lacks: its BACKGROUND pair
// (frame j's rectangle is `pending_rect`) and, when `kept` (slot j-1 as kept)
// is set, its PREVIOUS pair. The steps before it must be done: chosen from,
// released with releaseStep, and slot j-1 disposed.
void queueStepCandidates(CandidateWork& work, std::uint64_t j, const PixelRect& pending_rect,
                         const std::uint8_t* kept) noexcept;

// Waits for everything of the current step. Afterwards every stream of a
// filled slot is valid unless it was abandoned or failed (then `failed` is
// set). Later steps may still be in progress.
void waitForCandidates(CandidateWork& work) noexcept;

// Whether the whole images are done, without waiting; and waiting for them.
bool wholeImagesDone(CandidateWork& work) noexcept;
void waitForWholeImages(CandidateWork& work) noexcept;

// Image 0 (the default image) or 1 (frame 1) once done: its unfiltered
// stream unless the filtered one is strictly smaller.
CandidateStream& wholeImageStream(CandidateWork& work, int image) noexcept;

// The smallest valid stream of the current step, ties to the lower index:
// unfiltered before filtered, SOURCE before OVER, NONE before BACKGROUND
// before PREVIOUS. A stream abandoned on the way was larger than a finished
// one, so it could not have won. Stream 0 is always tried, so some stream is
// valid.
CandidateId chooseCandidate(CandidateWork& work) noexcept;

// With a slack (CandidateLayout::slack_divisor): the candidate slots of the
// current step whose smallest stream ends within the slack of the step's
// smallest, at most `most` of them, each as that stream, ordered by (size,
// index); a slot that compresses what a lower pair's slot does is left out.
// The same in any order of work. Without a slack, the one chooseCandidate
// gives. Returns how many were put in `out` (at least 1).
int closeCandidates(CandidateWork& work, CandidateId* out, int most) noexcept;

// Called once the current step j has chosen `best`, before slot j is
// disposed: settles step j+1's guess, waits for what the disposal rule asks
// (see above), and gives the step's place in the ring to a later step. The
// chosen stream's bytes and source stay readable until the next
// queueStepCandidates.
void releaseStep(CandidateWork& work, CandidateId best) noexcept;

// Candidate slot `slot` (0 to 5) of the current step; the six are consecutive.
CandidateSlot& stepSlot(CandidateWork& work, int slot) noexcept;

// The chosen stream of the current step, and the canvas whose rectangle it
// compressed: frame j+1 or a difference image.
CandidateStream& candidateStream(CandidateWork& work, CandidateId id) noexcept;
const std::uint8_t* candidateSource(CandidateWork& work, CandidateId id) noexcept;

// The lowest index among streams first..last that are valid and smallest;
// -1 when none is valid. Stream k is variant k % 2 of slots[k / 2].
int smallestStream(const CandidateSlot* const slots[6], int first, int last) noexcept;
int smallestStream(const CandidateSlot* slots, int first, int last) noexcept;

}  // namespace kinetrim
