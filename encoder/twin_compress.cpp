/*
 * Compresses rows of pixels into zlib streams, once unfiltered and once with a PNG filter picked
 * per row, so that the smaller result can be kept. compressStream drives one stream: each row is
 * copied or filtered into a row buffer, then feed pushes it through deflate together with its
 * filter type byte. compressCandidate does this for both streams of a slot, and compressImages
 * spreads images over tasks that own one slot each. A slot must be created first and reset before
 * each reuse, because feed appends at the stream's current size.
 */
#include "encoder/twin_compress.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "core/png.h"
#include "encoder/apng_writer.h"

namespace kinetrim {

namespace {

// zlib counts in 32 bits; larger pieces go through in several calls.
constexpr std::size_t kMaxPiece = std::size_t{1} << 30;

inline std::uint32_t absSigned(std::uint8_t f) noexcept {
    // Magnitude of the byte read as a signed value: 3 gives 3, 255 gives 1, and 128 gives 128.
    return f < 128 ? f : 256u - f;
}

// Filters with `predict(i)` into out and sums the scores; stops early (and
// returns a sum above `limit`) once the sum exceeds limit at or after byte
// `test_from`.
template <class Predict>
std::uint64_t filterRow(const std::uint8_t* x, std::size_t n, std::uint8_t* out, std::uint64_t limit,
                        std::size_t test_from, Predict predict) noexcept {
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // The difference wraps modulo 256, as PNG filters do: 3 predicted as 5 gives 254, which
        // scores 2.
        const auto f = static_cast<std::uint8_t>(x[i] - predict(i));
        out[i] = f;
        sum += absSigned(f);
        // The returned sum is above the limit, so the caller's strict comparison rejects this type
        // and the unfilled rest of out is not used. A sum equal to the limit runs to the end and
        // then loses the tie.
        if (i >= test_from && sum > limit) return sum;
    }
    return sum;
}

// Runs deflate over `n` bytes (none for Z_FINISH). Returns false when the
// stream reports an error or runs out of output room.
bool feed(CandidateStream& s, const std::uint8_t* data, std::size_t n, int flush) noexcept {
    z_stream& z = s.stream;
    // zlib declares next_in without const by default; deflate only reads from it.
    z.next_in = const_cast<Bytef*>(data);
    for (;;) {
        const std::size_t in_piece = std::min(n, kMaxPiece);
        const std::size_t room = std::min(s.output.count - s.size, kMaxPiece);
        z.avail_in = static_cast<uInt>(in_piece);
        z.next_out = s.output.data() + s.size;
        z.avail_out = static_cast<uInt>(room);
        // After Z_FINISH deflate accepts no further input, so it is passed only when this piece
        // holds everything that is left.
        const int mode = flush == Z_FINISH && in_piece == n ? Z_FINISH : Z_NO_FLUSH;
        const int rc = deflate(&z, mode);
        const std::size_t consumed = in_piece - z.avail_in;
        const std::size_t produced = room - z.avail_out;
        n -= consumed;
        s.size += produced;
        if (rc == Z_STREAM_END) return n == 0;
        // Z_BUF_ERROR only says that this call could make no progress, so it is left to the checks
        // below.
        if (rc != Z_OK && rc != Z_BUF_ERROR) return false;
        if (flush != Z_FINISH && n == 0) return true;
        // Nothing moved although work remains, as when the output buffer is full. Another call
        // would do the same, and the loop would not end.
        if (consumed == 0 && produced == 0) return false;
    }
}

}  // namespace

std::size_t leastStreamSize(std::uint64_t raw_bytes) noexcept {
    // Each code of a deflate stream is at least one bit and stands for at
    // most 258 bytes; the zlib header and Adler-32 take 6 bytes.
    const std::uint64_t least = 6 + raw_bytes / (258 * 8);
    // The division by 2064 rounds down, so the value stays a lower bound: 20640 raw bytes give 6 +
    // 10 = 16. The clamp keeps a narrower size_t from wrapping.
    return static_cast<std::size_t>(std::min<std::uint64_t>(least, SIZE_MAX));
}

CandidateStream::~CandidateStream() {
    if (initialised) deflateEnd(&stream);
}

int createCandidateSlot(CandidateSlot& slot, std::size_t stream_capacity, std::size_t stride) noexcept {
    for (int variant = 0; variant < 2; ++variant) {
        CandidateStream& s = slot.streams[variant];
        s.stream = z_stream{};
        s.stream.zalloc = Z_NULL;
        s.stream.zfree = Z_NULL;
        s.stream.opaque = Z_NULL;
        s.stream.data_type = 0;
        const int strategy = variant == 0 ? Z_DEFAULT_STRATEGY : Z_FILTERED;
        if (deflateInit2(&s.stream, 9, Z_DEFLATED, 15, 8, strategy) != Z_OK) return 1;
        // Set before the output is allocated, so that the destructor frees zlib's state even if
        // that allocation fails.
        s.initialised = true;
        if (allocateArray(s.output, stream_capacity) != 0) return 1;
        s.size = 0;
        s.valid = false;
    }
    // Keeps (stride + 1) * 5 from overflowing. Here stride is the longest row in bytes, not a
    // distance between source rows.
    if (stride > SIZE_MAX / 5 - 1) return 1;
    slot.row_capacity = stride + 1;
    if (allocateArray(slot.filter_rows, slot.row_capacity * 5) != 0) return 1;
    // The type bytes are written once and stay, since filtering writes only behind them. With a
    // row_capacity of 101, row 2 starts at byte 202.
    for (std::size_t t = 0; t < 5; ++t) slot.filter_rows[t * slot.row_capacity] = static_cast<std::uint8_t>(t);
    slot.failed = false;
    return 0;
}

void resetStream(CandidateStream& s) noexcept {
    // Keeps the allocated state and the compression settings, so a slot serves many rectangles
    // without a new deflateInit2.
    deflateReset(&s.stream);
    s.stream.data_type = 0;
    s.size = 0;
    s.valid = false;
}

void resetCandidateSlot(CandidateSlot& slot) noexcept {
    // slot.failed is left alone: a failure stays recorded across resets.
    for (CandidateStream& s : slot.streams) resetStream(s);
}

int chooseFilter(const std::uint8_t* x, const std::uint8_t* above, std::size_t n, std::uint32_t bytes_per_pixel,
                 std::uint8_t* const filter_rows[5]) noexcept {
    const std::size_t bpp = bytes_per_pixel;
    // Type 0 is the starting best, so its buffer must be complete whatever the other types score.
    std::memcpy(filter_rows[0], x, n);
    std::uint64_t best_score = 0;
    for (std::size_t i = 0; i < n; ++i) best_score += absSigned(x[i]);
    int best = 0;

    auto consider = [&](int type, std::uint64_t score) {
        // Strictly smaller, so a tie keeps the earlier type and a sum cut short above the limit
        // cannot win.
        if (score < best_score) {
            best = type;
            best_score = score;
        }
    };
    consider(1,
             filterRow(x, n, filter_rows[1], best_score, bpp, [&](std::size_t i) { return i < bpp ? 0 : x[i - bpp]; }));
    if (above == nullptr) return best;
    const std::uint8_t* b = above;
    consider(2, filterRow(x, n, filter_rows[2], best_score, 0, [&](std::size_t i) { return b[i]; }));
    consider(3, filterRow(x, n, filter_rows[3], best_score, bpp, [&](std::size_t i) {
                 // Added as unsigned, so the sum keeps its ninth bit: 200 and 100 average to 150.
                 const unsigned a = i < bpp ? 0 : x[i - bpp];
                 return static_cast<std::uint8_t>((a + b[i]) / 2);
             }));
    consider(4, filterRow(x, n, filter_rows[4], best_score, bpp, [&](std::size_t i) {
                 // The first pixel has no left or upper-left neighbour; both count as 0, and
                 // nothing before the row is read.
                 if (i < bpp) return paeth(0, b[i], 0);
                 return paeth(x[i - bpp], b[i], b[i - bpp]);
             }));
    return best;
}

StreamResult compressStream(CandidateStream& s, int variant, const std::uint8_t* source, const PixelRect& rect,
                            std::uint32_t bytes_per_pixel, std::size_t stride, std::uint8_t* const rows[5],
                            const std::atomic<std::size_t>* abandon_above, std::size_t slack_divisor) noexcept {
    s.valid = false;
    const std::size_t row_bytes = static_cast<std::size_t>(rect.width()) * bytes_per_pixel;
    // The extra byte per row is the filter type, which is compressed along with the pixels.
    const std::size_t least = leastStreamSize(std::uint64_t{row_bytes + 1} * rect.height());
    const std::uint8_t* row =
        source + static_cast<std::size_t>(rect.y0) * stride + static_cast<std::size_t>(rect.x0) * bytes_per_pixel;
    for (std::uint32_t r = 0; r < rect.height(); ++r, row += stride) {
        int type = 0;
        if (variant == 0)
            std::memcpy(rows[0], row, row_bytes);
        else
            type = chooseFilter(row, r == 0 ? nullptr : row - stride, row_bytes, bytes_per_pixel, rows);
        // Starts one byte before the filtered row, at its type byte, so both go in with one call.
        if (!feed(s, rows[type] - 1, row_bytes + 1, Z_NO_FLUSH)) return StreamResult::Failed;
        if (abandon_above != nullptr) {
            // Read again after each row, so a bound changed by another thread counts from the next
            // row on. Relaxed order is enough, as only the number itself is used.
            const std::size_t bound = abandon_above->load(std::memory_order_relaxed);
            const std::size_t slack = slack_divisor != 0 ? bound / slack_divisor : 0;
            // What it has written, or what it must write whatever the rows
            // hold: a large rectangle can lose before its first output.
            const std::size_t at_least = std::max(s.size, least);
            // The first test keeps the unsigned subtraction from wrapping. With a bound of 1000
            // and a divisor of 50 the slack is 20: 1020 bytes go on, 1021 are abandoned.
            if (at_least > bound && at_least - bound > slack) return StreamResult::Abandoned;
        }
    }
    // Deflate holds back data until it is finished, so size is final, and the stream valid, only
    // after this succeeds.
    if (!feed(s, nullptr, 0, Z_FINISH)) return StreamResult::Failed;
    s.valid = true;
    return StreamResult::Finished;
}

void compressCandidate(CandidateSlot& slot, const std::uint8_t* source, const PixelRect& rect,
                       std::uint32_t bytes_per_pixel, std::size_t stride) noexcept {
    std::uint8_t* rows[5];
    for (std::size_t t = 0; t < 5; ++t) rows[t] = slot.filter_rows.data() + t * slot.row_capacity + 1;
    for (int variant = 0; variant < 2; ++variant)
        if (compressStream(slot.streams[variant], variant, source, rect, bytes_per_pixel, stride, rows) !=
            StreamResult::Finished)
            slot.failed = true;
    // Both are marked filled, as the driver's choice expects of a slot it filled.
    slot.streams[0].valid = slot.streams[1].valid = true;
    slot.rect = rect;
}

int compressImages(ThreadPool* pool, const ImageRows* images, std::size_t count, std::uint32_t bytes_per_pixel,
                   ByteBlock* streams, std::uint64_t stop_at, std::uint64_t& total) noexcept {
    total = 0;
    if (count == 0) return 0;
    // Starting at 1 keeps the buffer sizes above zero even when the images have no pixels.
    std::uint64_t widest = 1, largest = 1;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t row = std::uint64_t{images[i].width} * bytes_per_pixel;
        widest = std::max(widest, row);
        largest = std::max(largest, (row + 1) * images[i].height);
    }
    // Sized for the largest image, so a slot can take the images in whatever order they come.
    const std::uint64_t capacity = streamCapacity(largest);
    if (capacity > SIZE_MAX / 2 || widest > SIZE_MAX / 8) return 1;
    constexpr std::uint64_t kSlotBudget = std::uint64_t{256} << 20;
    // Two outputs, five filter rows and 1 MiB on top. With 10 MiB outputs and 16 KiB rows a slot
    // counts about 21 MiB, so the budget allows 12 tasks.
    const std::uint64_t per_slot = 2 * capacity + 5 * widest + (std::uint64_t{1} << 20);
    const unsigned workers = pool != nullptr ? pool->workerCount() : 0;
    // At least one task runs, even without workers or when a single slot exceeds the budget.
    const std::uint32_t tasks = static_cast<std::uint32_t>(
        std::max<std::uint64_t>(1, std::min<std::uint64_t>({workers, count, kSlotBudget / per_slot})));
    std::unique_ptr<CandidateSlot[]> slots(new (std::nothrow) CandidateSlot[tasks]);
    if (slots == nullptr) return 1;
    for (std::uint32_t t = 0; t < tasks; ++t)
        if (createCandidateSlot(slots[t], static_cast<std::size_t>(capacity), static_cast<std::size_t>(widest)) != 0)
            return 1;

    // Each task takes the next image until none is left or the total is
    // reached; a sum only grows, so stopping early never changes whether
    // it reaches stop_at.
    std::atomic<std::size_t> next{0};
    std::atomic<std::uint64_t> sum{0};
    std::atomic<bool> failed{false};
    parallelFor(workers > 0 ? pool : nullptr, tasks, [&](std::uint32_t t) noexcept {
        CandidateSlot& slot = slots[t];
        // The stop conditions come before fetch_add, so a stopping task claims no image. Images
        // already begun still finish and count, which can carry the sum past stop_at.
        for (std::size_t i; !failed.load(std::memory_order_relaxed) && sum.load(std::memory_order_relaxed) < stop_at &&
                            (i = next.fetch_add(1, std::memory_order_relaxed)) < count;) {
            const ImageRows& image = images[i];
            resetCandidateSlot(slot);
            compressCandidate(slot, image.rows, PixelRect{0, 0, image.width, image.height}, bytes_per_pixel,
                              image.stride);
            const CandidateStream& s = slot.streams[slot.streams[1].size < slot.streams[0].size ? 1 : 0];
            if (slot.failed || (streams != nullptr && allocateArray(streams[i], s.size) != 0)) {
                failed.store(true, std::memory_order_relaxed);
                return;
            }
            // Copied out because the slot's buffer is overwritten by the next image. No lock is
            // needed: index i belongs to this task alone.
            if (streams != nullptr) std::memcpy(streams[i].data(), s.output.data(), s.size);
            sum.fetch_add(s.size, std::memory_order_relaxed);
        }
    });
    total = sum.load();
    return failed.load() ? 1 : 0;
}

}  // namespace kinetrim
