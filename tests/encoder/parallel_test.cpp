// The candidates of a frame on several threads, and maximum compression:
// the same bytes whatever the number of threads, and streams abandoned only
// when they cannot win.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "encoder/apng_writer.h"
#include "encoder/candidate_work.h"
#include "encoder/colour_reduction.h"
#include "encoder/encoder.h"
#include "encoder/frame_prep.h"
#include "encoder/max_compress.h"
#include "encoder/thread_pool.h"
#include "encoder/twin_compress.h"
#include "job/job.h"
#include "job/verify.h"
#include "reader/reader.h"
#include "tests/encoder/fixtures.h"
#include "tests/support/png_builder.h"

namespace kinetrim {
namespace {

using testing::Encoded;
using testing::Input;
using testing::noise;
using testing::Scene;
using Bytes = std::vector<std::uint8_t>;

// ---- The pool --------------------------------------------------------------

struct Counter {
    ThreadPool* pool = nullptr;
    TaskGroup* group = nullptr;
    std::atomic<int> runs{0};
    std::vector<std::uint32_t> order;  // only without workers
};

void count(void* context, std::uint32_t arg) noexcept {
    auto& c = *static_cast<Counter*>(context);
    c.runs.fetch_add(1);
    if (c.pool->workerCount() == 0) c.order.push_back(arg);
    // Every task below 1000 queues a follow-up that the same wait must cover.
    if (arg < 1000) c.pool->submit(*c.group, count, &c, arg + 1000, TaskPriority::Soon);
}

TEST(ThreadPool, RunsEveryTaskOnceAndWaitsForTheTasksTheyQueue) {
    for (unsigned threads : {0u, 1u, 2u, 8u}) {
        for (std::size_t capacity : {std::size_t{1}, std::size_t{128}}) {  // a full queue runs the task at once
            ThreadPool pool;
            ASSERT_EQ(pool.start(threads, capacity), 0);
            EXPECT_EQ(pool.workerCount(), threads < 2 ? 0u : threads);
            TaskGroup group;
            Counter c;
            c.pool = &pool;
            c.group = &group;
            for (std::uint32_t i = 0; i < 300; ++i) pool.submit(group, count, &c, i);
            pool.wait(group);
            EXPECT_EQ(c.runs.load(), 600) << threads << " threads, capacity " << capacity;
            EXPECT_EQ(group.unfinished.load(), 0u);
            if (pool.workerCount() == 0) {
                // On the caller, in the order of submission: each task, then what it queued.
                ASSERT_EQ(c.order.size(), 600u);
                EXPECT_EQ(c.order[0], 0u);
                EXPECT_EQ(c.order[1], 1000u);
                EXPECT_EQ(c.order[599], 1299u);
            }
        }
    }
}

struct Blocker {
    std::atomic<bool> release{false};
    std::atomic<bool> finished{false};
};

void blockUntilReleased(void* context, std::uint32_t) noexcept {
    auto& b = *static_cast<Blocker*>(context);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!b.release.load() && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
    b.finished.store(true);
}

TEST(ThreadPool, WaitingForOneGroupDoesNotWaitForAnother) {
    ThreadPool pool;
    ASSERT_EQ(pool.start(3, 16), 0);
    ASSERT_EQ(pool.workerCount(), 3u);
    TaskGroup slow, quick;
    Blocker blocker;
    pool.submit(slow, blockUntilReleased, &blocker, 0, TaskPriority::Background);
    Counter c;
    c.pool = &pool;
    c.group = &quick;
    for (std::uint32_t i = 0; i < 50; ++i) pool.submit(quick, count, &c, i);
    pool.wait(quick);
    EXPECT_EQ(c.runs.load(), 100);
    EXPECT_FALSE(pool.finished(slow));
    EXPECT_FALSE(blocker.finished.load());
    blocker.release.store(true);
    pool.wait(slow);
    EXPECT_TRUE(blocker.finished.load());
    EXPECT_TRUE(pool.finished(slow));
    EXPECT_EQ(pool.threadIndex(), 0u);  // the caller is not a worker
}

struct Gate {
    std::atomic<int> entered{0};
    std::atomic<bool> open{false};
};

void waitAtGate(void* context, std::uint32_t) noexcept {
    auto& g = *static_cast<Gate*>(context);
    g.entered.fetch_add(1);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!g.open.load() && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
}

struct Sequence {
    std::vector<std::uint32_t> ran;  // appended by the one worker that is free
};

void record(void* context, std::uint32_t arg) noexcept {
    static_cast<Sequence*>(context)->ran.push_back(arg);
}

TEST(ThreadPool, TakesTheMostUrgentTaskThenTheLowestOrderThenTheFirstCome) {
    ThreadPool pool;
    ASSERT_EQ(pool.start(2, 512), 0);
    ASSERT_EQ(pool.workerCount(), 2u);
    // Both workers held, then one let go: it alone runs what was queued meanwhile.
    TaskGroup held, queued;
    Gate first, second;
    pool.submit(held, waitAtGate, &first, 0);
    pool.submit(held, waitAtGate, &second, 0);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (first.entered.load() + second.entered.load() < 2 && std::chrono::steady_clock::now() < give_up)
        std::this_thread::yield();
    ASSERT_EQ(first.entered.load() + second.entered.load(), 2);

    Sequence seq;
    const struct {
        TaskPriority priority;
        std::uint64_t order;
    } tasks[] = {{TaskPriority::Ahead, 5},      {TaskPriority::Ahead, 2}, {TaskPriority::Urgent, 9},
                 {TaskPriority::Ahead, 2},      {TaskPriority::Soon, 0},  {TaskPriority::Ahead, 0},
                 {TaskPriority::Background, 0}, {TaskPriority::Urgent, 1}};
    std::uint32_t id = 0;
    for (const auto& t : tasks) pool.submit(queued, record, &seq, id++, t.priority, t.order);
    // Many orders in one queue, each several times.
    for (std::uint32_t i = 0; i < 300; ++i)
        pool.submit(queued, record, &seq, 100 + i, TaskPriority::Background, i * 37 % 11 + 1);
    first.open.store(true);
    pool.wait(queued);
    second.open.store(true);
    pool.wait(held);

    ASSERT_EQ(seq.ran.size(), 308u);
    const std::vector<std::uint32_t> head(seq.ran.begin(), seq.ran.begin() + 8);
    EXPECT_EQ(head, (std::vector<std::uint32_t>{7, 2, 4, 5, 1, 3, 0, 6}));
    for (std::size_t k = 9; k < seq.ran.size(); ++k) {
        const std::uint32_t a = seq.ran[k - 1] - 100, b = seq.ran[k] - 100;
        const std::uint32_t order_a = a * 37 % 11, order_b = b * 37 % 11;
        EXPECT_TRUE(order_a < order_b || (order_a == order_b && a < b)) << "at " << k;
    }
}

struct IndexProbe {
    ThreadPool* pool;
    std::atomic<unsigned> low{1000}, high{0};
};

void probeIndex(void* context, std::uint32_t) noexcept {
    auto& p = *static_cast<IndexProbe*>(context);
    const unsigned i = p.pool->threadIndex();
    unsigned seen = p.low.load();
    while (i < seen && !p.low.compare_exchange_weak(seen, i)) {
    }
    seen = p.high.load();
    while (i > seen && !p.high.compare_exchange_weak(seen, i)) {
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
}

TEST(ThreadPool, WorkersHaveIndexesFromOne) {
    ThreadPool pool;
    ASSERT_EQ(pool.start(4, 64), 0);
    TaskGroup group;
    IndexProbe probe{&pool};
    for (std::uint32_t i = 0; i < 40; ++i) pool.submit(group, probeIndex, &probe, i);
    pool.wait(group);
    EXPECT_GE(probe.low.load(), 1u);
    EXPECT_LE(probe.high.load(), 4u);
}

// ---- Abandoning streams ----------------------------------------------------

TEST(CompressStream, AbandonsOnlyAStreamThatGrewLargerThanTheBound) {
    // Noise, so that deflate emits output long before the stream ends.
    const std::uint32_t width = 160, height = 120, bpp = 4;
    const std::size_t stride = width * bpp;
    Bytes canvas(stride * height);
    for (std::size_t i = 0; i < canvas.size(); ++i) canvas[i] = static_cast<std::uint8_t>(noise(7, i) & 0x3F);
    const PixelRect rect = rectAt(3, 2, width - 5, height - 4);
    const std::uint64_t raw = (stride + 1) * height;

    for (int variant = 0; variant < 2; ++variant) {
        auto run = [&](std::size_t bound, Bytes& out, StreamResult& result, std::size_t slack_divisor = 0) {
            CandidateSlot slot;
            ASSERT_EQ(createCandidateSlot(slot, (raw + 7) / 8 + raw + (raw + 63) / 64 + 11, stride), 0);
            std::uint8_t* rows[5];
            for (std::size_t t = 0; t < 5; ++t) rows[t] = slot.filter_rows.data() + t * slot.row_capacity + 1;
            const std::atomic<std::size_t> limit{bound};
            CandidateStream& s = slot.streams[variant];
            result = compressStream(s, variant, canvas.data(), rect, bpp, stride, rows, &limit, slack_divisor);
            EXPECT_EQ(s.valid, result == StreamResult::Finished);
            out.assign(s.output.data(), s.output.data() + s.size);
        };
        Bytes whole, out;
        StreamResult r;
        run(SIZE_MAX, whole, r);
        ASSERT_EQ(r, StreamResult::Finished);
        run(whole.size() / 2, out, r);
        EXPECT_EQ(r, StreamResult::Abandoned) << "variant " << variant;
        EXPECT_GT(out.size(), whole.size() / 2);
        // The smallest bound that lets the stream finish is the largest size
        // it reached before its end: reaching the bound exactly is no reason
        // to give up, since a stream of equal size with a lower index wins.
        std::size_t low = 0, high = whole.size();  // abandoned at low, finished at high
        while (high - low > 1) {
            const std::size_t mid = low + (high - low) / 2;
            run(mid, out, r);
            (r == StreamResult::Finished ? high : low) = mid;
        }
        run(low, out, r);
        ASSERT_EQ(r, StreamResult::Abandoned);
        EXPECT_EQ(out.size(), high) << "variant " << variant << ": a stream equal to the bound was abandoned";
        run(high, out, r);
        EXPECT_EQ(r, StreamResult::Finished);
        EXPECT_EQ(out, whole);
        // With a slack the bound may lie below the whole stream by its
        // sixteenth part, and not by more.
        const std::size_t within = high * 16 / 17 + 1;
        run(within, out, r, 16);
        EXPECT_EQ(r, StreamResult::Finished) << "variant " << variant << ", bound " << within;
        EXPECT_EQ(out, whole);
        run(within - 2, out, r, 16);
        EXPECT_EQ(r, StreamResult::Abandoned) << "variant " << variant << ", bound " << within - 2;
    }
}

// Blank rows compress to almost nothing, and only late: a bound below what
// any stream of their size can be stops them at the first row, and no
// stream of them, filtered or not, ends below that size.
TEST(CompressStream, ALargeRectangleLosesToASmallBoundAtOnce) {
    for (const std::uint32_t side : {1u, 40u, 700u}) {
        const std::uint32_t bpp = 1;
        const std::size_t stride = side * bpp;
        const Bytes canvas(stride * side, 0);
        const std::uint64_t raw = (stride + 1) * side;
        const std::size_t least = leastStreamSize(raw);
        for (int variant = 0; variant < 2; ++variant) {
            CandidateSlot slot;
            ASSERT_EQ(createCandidateSlot(slot, static_cast<std::size_t>(streamCapacity(raw)), stride), 0);
            std::uint8_t* rows[5];
            for (std::size_t t = 0; t < 5; ++t) rows[t] = slot.filter_rows.data() + t * slot.row_capacity + 1;
            CandidateStream& s = slot.streams[variant];
            ASSERT_EQ(compressStream(s, variant, canvas.data(), rectAt(0, 0, side, side), bpp, stride, rows),
                      StreamResult::Finished);
            EXPECT_GE(s.size, least) << side << " variant " << variant;
            resetStream(s);
            const std::atomic<std::size_t> bound{least - 1};
            EXPECT_EQ(compressStream(s, variant, canvas.data(), rectAt(0, 0, side, side), bpp, stride, rows, &bound),
                      StreamResult::Abandoned);
            if (side == 700) {
                // The first row's abandoning wrote nothing yet.
                EXPECT_LT(s.size, least / 4) << "variant " << variant;
            }
        }
    }
}

TEST(SmallestStream, SmallestValidWithTiesToTheLowerIndex) {
    struct Case {
        const char* name;
        std::vector<std::pair<bool, std::size_t>> streams;  // valid, size for k = 0, 1, ...
        int first, last, want;
    } cases[] = {
        {"tie keeps the lower index", {{true, 9}, {true, 7}, {true, 7}, {true, 8}}, 0, 3, 1},
        {"abandoned stream 0", {{false, 99}, {true, 12}, {true, 11}}, 0, 2, 2},
        {"invalid smaller ones are ignored", {{true, 5}, {false, 1}, {false, 0}, {true, 5}}, 0, 3, 0},
        {"a range", {{true, 1}, {true, 1}, {true, 4}, {true, 3}}, 2, 3, 3},
        {"none valid", {{false, 1}, {false, 1}}, 0, 1, -1},
    };
    for (const Case& c : cases) {
        CandidateSlot slots[6];
        for (std::size_t k = 0; k < c.streams.size(); ++k) {
            slots[k / 2].streams[k % 2].valid = c.streams[k].first;
            slots[k / 2].streams[k % 2].size = c.streams[k].second;
        }
        EXPECT_EQ(smallestStream(slots, c.first, c.last), c.want) << c.name;
    }
}

// ---- The same bytes with any number of threads -----------------------------

// The generated scenes (tests/support/scenes.h), RGBA in.
Input build(const Scene& scene) {
    Input in(scene.width, scene.height, 6, scene.frames, scene.first_slot);
    in.num_plays = 3;
    for (std::uint32_t k = scene.first_slot; k <= scene.frames; ++k) {
        for (std::uint32_t y = 0; y < scene.height; ++y)
            for (std::uint32_t x = 0; x < scene.width; ++x) scene.paint(k, x, y, in.at(k, x, y));
        if (k > 0) in.delays[k] = {static_cast<std::uint16_t>(k), 30};
    }
    // Two identical frames in a row, merged by the encoder.
    if (scene.frames >= 5) std::memcpy(in.slot(4), in.slot(3), in.frameSize());
    return in;
}

Encoded encodeWith(const Input& in, unsigned threads, bool max = false) {
    EncodeOptions options;
    options.threads = threads;
    options.max_compression = max;
    return testing::encode(in, nullptr, options);
}

TEST(ParallelCandidates, GeneratedScenesGiveTheSameBytesWithAnyThreadCount) {
    const int rounds = testing::sanitizedBuild() ? 1 : 3;
    for (const Scene& scene : testing::candidateScenes()) {
        const Input in = build(scene);
        const Encoded alone = encodeWith(in, 1);
        ASSERT_EQ(alone.status, 0) << scene.name;
        ASSERT_EQ(testing::displayMismatch(in, alone), "") << scene.name;
        for (unsigned threads : {2u, 5u, 16u})
            for (int round = 0; round < rounds; ++round) {
                const Encoded many = encodeWith(in, threads);
                ASSERT_EQ(many.status, 0) << scene.name;
                EXPECT_TRUE(many.bytes == alone.bytes) << scene.name << ", " << threads << " threads";
                EXPECT_EQ(many.stats.default_bytes, alone.bytes.size());
            }
    }
}

TEST(ParallelCandidates, EqualStreamsKeepTheLowerIndex) {
    // Input frames 2, 6 and 10 erase the sprite, so their rectangles are
    // transparent already: clearing them (BACKGROUND) leaves the same base
    // as NONE, the two pairs' streams are equal, and BACKGROUND must lose.
    // When the frame before was disposed to the background, PREVIOUS shows
    // the same empty canvas too, and NONE must win. Frame 4 repeats frame 3
    // and is merged, so they are output frames 2, 5 and 9.
    const Input in = build(testing::candidateScenes()[0]);
    for (unsigned threads : {1u, 12u}) {
        const Encoded out = encodeWith(in, threads);
        ASSERT_EQ(out.status, 0);
        ASSERT_EQ(out.decoded.error, "");
        const auto& controls = out.decoded.controls;
        ASSERT_EQ(controls.size(), 11u);
        int three_way = 0;
        for (std::size_t frame : {2, 5, 9}) {
            EXPECT_NE(controls[frame - 1].dispose_op, 1) << "frame " << frame << ", " << threads << " threads";
            if (controls[frame - 2].dispose_op != 1) continue;
            ++three_way;
            EXPECT_EQ(controls[frame - 1].dispose_op, 0) << "frame " << frame << ", " << threads << " threads";
        }
        EXPECT_GT(three_way, 0);
    }
}

// Corpus files small enough to run here, through the job.
std::vector<std::filesystem::path> smallCorpusFiles(std::uintmax_t limit) {
    std::vector<std::filesystem::path> files;
    const std::filesystem::path dir = testing::corpusDir();
    if (dir.empty()) return files;
    for (const char* sub : {"apng-suite", "real"}) {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(dir / sub, ec))
            if (entry.is_regular_file() && entry.file_size() <= limit) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

Bytes runJob(const std::filesystem::path& input, unsigned threads, bool max, JobResult* result = nullptr,
             bool stream = false) {
    Bytes bytes;
    JobOptions options;
    options.threads = threads;
    options.max_compression = max;
    options.stream = stream;
    // Otherwise the block, also where the default would stream.
    options.hold_block = !stream;
    options.memory_output = &bytes;
    NullProgress quiet;
    NullHooks hooks;
    const JobResult r = runOptimizeJob(input, "", quiet, hooks, options);
    if (result != nullptr) *result = r;
    if (r.outcome != JobOutcome::Done) bytes.clear();
    return bytes;
}

TEST(ParallelCandidates, CorpusFilesGiveTheSameBytesWithAnyThreadCount) {
    const auto files = smallCorpusFiles(testing::sanitizedBuild() ? 8000 : 40000);
    if (files.empty()) GTEST_SKIP() << "no corpus";
    int compared = 0;
    for (const auto& file : files) {
        const Bytes alone = runJob(file, 1, false);
        if (alone.empty()) continue;  // a file the loader refuses
        EXPECT_TRUE(runJob(file, 7, false) == alone) << file.filename();
        // The job's default is every core.
        EXPECT_TRUE(runJob(file, 0, false) == alone) << file.filename();
        ++compared;
    }
    EXPECT_GT(compared, 20);
}

// ---- The streaming path writes what the in-memory path writes -------------

// Both paths of the job on one file: the same outcome, the same reason for a
// failed load, the same bytes.
void expectSamePaths(const std::filesystem::path& file, const std::string& name, unsigned threads, bool max) {
    JobResult held, streamed;
    const Bytes a = runJob(file, threads, max, &held, false);
    const Bytes b = runJob(file, threads, max, &streamed, true);
    EXPECT_TRUE(streamed.streamed) << name;
    EXPECT_EQ(held.outcome, streamed.outcome) << name;
    EXPECT_EQ(held.failure.blame, streamed.failure.blame) << name;
    EXPECT_EQ(held.failure.description(), streamed.failure.description()) << name;
    EXPECT_TRUE(a == b) << name << ", " << threads << " threads" << (max ? ", --max" : "") << ": " << a.size()
                        << " and " << b.size() << " bytes";
}

TEST(StreamingPath, CorpusFilesGiveTheSameBytesAsTheBlock) {
    const std::filesystem::path dir = testing::corpusDir();
    if (dir.empty()) GTEST_SKIP() << "no corpus";
    const std::uintmax_t limit = testing::sanitizedBuild() ? 6000 : 200000;
    int compared = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        const auto ext = entry.path().extension();
        if (!entry.is_regular_file() || (ext != ".png" && ext != ".apng") || entry.file_size() > limit) continue;
        const std::string name = entry.path().lexically_relative(dir).string();
        expectSamePaths(entry.path(), name, 1, false);
        if (!testing::sanitizedBuild()) expectSamePaths(entry.path(), name, 6, false);
        // Both families of maximum compression, on the smaller files.
        if (!testing::sanitizedBuild() && maxCompressionAvailable() && entry.file_size() <= 1200 &&
            name.rfind("apng-suite/", 0) == 0)
            expectSamePaths(entry.path(), name, 6, true);
        ++compared;
    }
    EXPECT_GT(compared, testing::sanitizedBuild() ? 50 : 250);
}

// The scenes, encoded once, make input files with every colour type, dispose
// and blend operation and merged frames.
TEST(StreamingPath, GeneratedScenesGiveTheSameBytesAsTheBlock) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() /
        ("kinetrim-stream-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::filesystem::create_directories(dir);
    for (const Scene& scene : testing::candidateScenes()) {
        const Encoded once = encodeWith(build(scene), 1);
        ASSERT_EQ(once.status, 0) << scene.name;
        const std::filesystem::path file = dir / "scene.png";
        {
            std::ofstream out(file, std::ios::binary);
            out.write(reinterpret_cast<const char*>(once.bytes.data()),
                      static_cast<std::streamsize>(once.bytes.size()));
        }
        for (unsigned threads : {1u, 5u, 16u}) expectSamePaths(file, scene.name, threads, false);
        if (maxCompressionAvailable() && !testing::sanitizedBuild()) expectSamePaths(file, scene.name, 4, true);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

// A feed that gives up part way: the run fails with the feed's reason and
// leaves no output, though the steps built ahead still read the ring when it
// stops; the feed is told to finish once, after the last slot it was asked for.
TEST(StreamingPath, AFeedThatFailsEndsTheRunCleanly) {
    constexpr std::uint32_t kWidth = 128, kHeight = 96, kFrames = 40, kFailsAt = 25;
    struct FailingFeed final : FrameFeed {
        std::uint32_t asked = 0, finished = 0;
        int fill(std::uint32_t slot, std::uint8_t* canvas) noexcept override {
            asked = slot;
            if (slot >= kFailsAt) return 1;
            for (std::uint32_t i = 0; i < kWidth * kHeight; ++i) {
                const std::uint32_t x = i % kWidth, n = noise(slot, i);
                const bool window = x >= 3 * slot && x < 3 * slot + 40;
                std::uint8_t* p = canvas + 4 * i;
                p[0] = window ? static_cast<std::uint8_t>(n) : 9, p[1] = static_cast<std::uint8_t>(x), p[2] = 5;
                p[3] = 255;
            }
            return 0;
        }
        int ready(std::uint32_t) noexcept override { return 0; }
        void finish() noexcept override { ++finished; }
    };
    FrameDelay delays[kFrames + 1] = {};
    PreparedAnimation prepared;
    prepared.width = kWidth;
    prepared.height = kHeight;
    prepared.num_frames = kFrames;
    prepared.delays = delays;
    prepared.reduction.colour_type = 6;
    prepared.reduction.bytes_per_pixel = 4;
    prepared.reduction.key.present = true;
    for (unsigned threads : {1u, 8u}) {
        FailingFeed feed;
        Bytes out;
        Failure failure;
        EncodeOptions options;
        options.threads = threads;
        options.failure = &failure;
        NullProgress quiet;
        EXPECT_EQ(writeOptimizedFrames(prepared, feed, OutputSink{"", &out}, quiet, options), 1) << threads;
        EXPECT_EQ(failure.blame, Blame::BadFile) << threads;
        EXPECT_EQ(failure.description(), "the input changed while it was read") << threads;
        EXPECT_TRUE(out.empty()) << threads;
        EXPECT_EQ(feed.asked, kFailsAt) << threads;
        EXPECT_EQ(feed.finished, 1u) << threads;
    }
}

// ---- The per-pixel passes on workers ---------------------------------------

// Colour statistics gathered in chunks of frames and merged must decide
// exactly as one pass does: the colours, their counts (which order the
// palette), the flags, and the rewritten pixels.
TEST(ParallelPixelPasses, ColourReductionAndFramePreparationMatchOnePass) {
    struct Case {
        const char* name;
        std::uint8_t colour_type;
        std::function<void(std::uint32_t k, std::uint32_t i, std::uint8_t* pixel)> pixel;
    };
    const Case cases[] = {
        {"palette from RGBA: 240 colours over the frames, counts differing", 6,
         [](std::uint32_t k, std::uint32_t i, std::uint8_t* p) {
             const std::uint32_t c = i % 7 == 0 ? 200 + i % 40 : (k * 11 + i % 13) % 200;
             p[0] = static_cast<std::uint8_t>(c), p[1] = static_cast<std::uint8_t>(c * 3), p[2] = 9, p[3] = 255;
         }},
        {"more than 256 colours only over several frames", 6,
         [](std::uint32_t k, std::uint32_t i, std::uint8_t* p) {
             p[0] = static_cast<std::uint8_t>(k * 16 + i % 100 / 10), p[1] = static_cast<std::uint8_t>(i % 10);
             p[2] = static_cast<std::uint8_t>(k), p[3] = 255;
         }},
        {"a transparent colour first met in a late frame", 6,
         [](std::uint32_t k, std::uint32_t i, std::uint8_t* p) {
             p[0] = static_cast<std::uint8_t>(i % 50), p[1] = p[2] = 1;
             p[3] = k >= 17 && i % 5 == 0 ? 0 : 255;
         }},
        {"gray and translucent", 4,
         [](std::uint32_t k, std::uint32_t i, std::uint8_t* p) {
             p[0] = static_cast<std::uint8_t>((k + i) % 90), p[1] = i % 3 == 0 ? 128 : 255;
         }},
        {"RGB, few colours", 2,
         [](std::uint32_t k, std::uint32_t i, std::uint8_t* p) {
             p[0] = static_cast<std::uint8_t>(k * 8), p[1] = static_cast<std::uint8_t>(i % 7), p[2] = 0;
         }},
        {"palette with unused entries", 3,
         [](std::uint32_t k, std::uint32_t i, std::uint8_t* p) { *p = static_cast<std::uint8_t>((k + i) % 5 * 3); }},
        {"gray", 0,
         [](std::uint32_t k, std::uint32_t i, std::uint8_t* p) { *p = static_cast<std::uint8_t>(k + i % 3); }},
    };
    constexpr std::uint32_t kWidth = 16, kHeight = 8, kFrames = 20;
    ThreadPool pool;
    ASSERT_EQ(pool.start(7, 64), 0);
    std::uint8_t palette[256][3], trns[256];
    for (std::uint32_t i = 0; i < 256; ++i)
        palette[i][0] = palette[i][1] = palette[i][2] = static_cast<std::uint8_t>(i);
    std::memset(trns, 255, sizeof trns);
    trns[3] = 0;
    for (const Case& c : cases) {
        const std::size_t bpp = nativeBytesPerPixel(c.colour_type), pixels = kWidth * kHeight;
        const std::size_t frame_size = pixels * bpp;
        Bytes canvases((kFrames + 1) * frame_size);
        for (std::uint32_t k = 0; k <= kFrames; ++k)
            for (std::uint32_t i = 0; i < pixels; ++i) c.pixel(k, i, &canvases[k * frame_size + i * bpp]);
        std::memcpy(&canvases[6 * frame_size], &canvases[5 * frame_size], frame_size);  // merged
        Bytes parallel = canvases;
        std::vector<FrameDelay> delays(kFrames + 1, FrameDelay{1, 10}), parallel_delays = delays;
        NullProgress progress;
        const std::uint32_t n =
            prepareFrames(canvases.data(), delays.data(), kWidth, kHeight, 0, kFrames, c.colour_type, progress);
        const std::uint32_t pn = prepareFrames(parallel.data(), parallel_delays.data(), kWidth, kHeight, 0, kFrames,
                                               c.colour_type, progress, &pool);
        ASSERT_EQ(n, pn) << c.name;
        const std::uint32_t palette_count = c.colour_type == 3 ? 16 : 0, trns_length = c.colour_type == 3 ? 4 : 0;
        CanvasLayout layout;
        ASSERT_EQ(makeCanvasLayout(kWidth, kHeight, static_cast<std::uint32_t>(bpp), kFrames + 1, layout), 0);
        const ColourReduction one =
            reduceColourType(canvases.data(), layout, 0, n, c.colour_type, palette, palette_count, trns, trns_length);
        const ColourReduction many = reduceColourType(parallel.data(), layout, 0, n, c.colour_type, palette,
                                                      palette_count, trns, trns_length, &pool);
        EXPECT_EQ(one.colour_type, many.colour_type) << c.name;
        EXPECT_EQ(one.palette_count, many.palette_count) << c.name;
        EXPECT_EQ(std::memcmp(one.palette, many.palette, sizeof one.palette), 0) << c.name;
        EXPECT_EQ(one.trns_length, many.trns_length) << c.name;
        EXPECT_EQ(std::memcmp(one.trns, many.trns, sizeof one.trns), 0) << c.name;
        EXPECT_EQ(one.key.present, many.key.present) << c.name;
        EXPECT_EQ(one.key.value, many.key.value) << c.name;
        EXPECT_TRUE(canvases == parallel) << c.name;
        EXPECT_EQ(delays[5].delay_num, parallel_delays[5].delay_num) << c.name;
    }
}

// ---- Maximum compression ---------------------------------------------------

TEST(MaxCompression, ValidNoLargerSameDisplayAndTheDefaultSizeReported) {
    if (!maxCompressionAvailable()) GTEST_SKIP() << "built without the stronger encoders";
    std::uint64_t saved = 0;
    for (const Scene& scene : testing::candidateScenes()) {
        const Input in = build(scene);
        const Encoded plain = encodeWith(in, 1);
        const Encoded max = encodeWith(in, 1, true);
        ASSERT_EQ(max.status, 0) << scene.name;
        // decodePng checks the structure, the zlib headers' windows and every image's rows.
        EXPECT_EQ(testing::displayMismatch(in, max), "") << scene.name;
        EXPECT_LE(max.bytes.size(), plain.bytes.size()) << scene.name;
        EXPECT_EQ(max.stats.default_bytes, plain.bytes.size()) << scene.name;
        EXPECT_EQ(max.stats.output_bytes, max.bytes.size());
        // The same frames; the strong encoder may pick another of a frame's
        // close candidates, so rectangles and operations may differ.
        EXPECT_EQ(max.decoded.controls.size(), plain.decoded.controls.size()) << scene.name;
        saved += plain.bytes.size() - max.bytes.size();
        // The stronger encoders are deterministic, and the close candidates
        // they decide between are complete in any order of work: threads
        // change nothing.
        for (unsigned threads : {3u, 9u, 16u})
            EXPECT_TRUE(encodeWith(in, threads, true).bytes == max.bytes)
                << scene.name << ", " << threads << " threads";
    }
    EXPECT_GT(saved, 0u);
}

// Images whose rows were compressed before take the earlier result: each
// must come to what it comes to alone, whatever its default stream, and
// equal bytes read with other widths or bytes per pixel are no repeat.
TEST(MaxCompression, RepeatedImagesComeToWhatTheyComeToAlone) {
    if (!maxCompressionAvailable()) GTEST_SKIP() << "built without the stronger encoders";
    // A gradient with a little noise; rows 12..23 repeat rows 0..11.
    const std::uint32_t width = 48, height = 24;
    const std::size_t stride = width * 4;
    Bytes canvas(stride * height);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::size_t i = 0; i < stride; ++i)
            canvas[y * stride + i] =
                static_cast<std::uint8_t>(i / 2 + (y % 12) * 3 + (noise(3, (y % 12) * 1000 + i) & 3));
    struct Image {
        PixelRect rect;
        std::uint32_t bpp;
        std::uint8_t depth;
        std::size_t default_size;  // of a stand-in default stream: large, or small enough to win
    };
    const Image images[] = {
        {rectAt(4, 1, 20, 9), 4, 8, 4000},
        {rectAt(4, 13, 20, 9), 4, 8, 4000},  // a repeat
        {rectAt(4, 13, 20, 9), 4, 8, 3},     // a repeat whose own default wins
        {rectAt(0, 0, 48, 24), 4, 8, 9000},
        {rectAt(8, 1, 20, 9), 4, 8, 4000},   // others
        {rectAt(16, 1, 80, 9), 1, 8, 4000},  // the bytes of the first, one per pixel
        {rectAt(16, 13, 80, 9), 1, 8, 4000},
        {rectAt(0, 12, 48, 12), 4, 8, 9000},
        {rectAt(4, 1, 20, 9), 4, 8, 4000},
        // Packed rows have no default to fall back on.
        {rectAt(16, 1, 80, 9), 1, 4, 3},
        {rectAt(16, 13, 80, 9), 1, 4, 3},
        {rectAt(0, 0, 40, 9), 1, 4, 3},
    };
    const Bytes fake_default(9000, 0x5A);
    auto alone = [&](const Image& im) {
        ThreadPool pool;
        EXPECT_EQ(pool.start(1, 16), 0);
        MaxCompression max;
        EXPECT_EQ(startMaxCompression(max, pool, 1, (stride + 1) * height, 9000, stride, im.bpp, im.depth), 0);
        beginStrongImage(max, 0, canvas.data(), stride, im.rect, fake_default.data(), im.default_size);
        std::uint8_t* data = nullptr;
        std::size_t size = 0;
        finishStrongImage(max, 0, data, size);
        return Bytes(data, data + size);
    };
    // Runs of a few images each, in a ring of two, sharing one cache.
    ThreadPool pool;
    ASSERT_EQ(pool.start(4, 16), 0);
    StrongCache cache;
    std::size_t i = 0;
    while (i < std::size(images)) {
        const std::uint32_t bpp = images[i].bpp;
        const std::uint8_t depth = images[i].depth;
        MaxCompression max;
        ASSERT_EQ(startMaxCompression(max, pool, 2, (stride + 1) * height, 9000, stride, bpp, depth, &cache), 0);
        std::size_t begun = i, finished = i;
        auto finish = [&]() {
            std::uint8_t* data = nullptr;
            std::size_t size = 0;
            finishStrongImage(max, finished % 2, data, size);
            EXPECT_EQ(Bytes(data, data + size), alone(images[finished])) << "image " << finished;
            ++finished;
        };
        for (; begun < std::size(images) && images[begun].bpp == bpp && images[begun].depth == depth; ++begun) {
            if (begun - finished == 2) finish();
            const Image& im = images[begun];
            beginStrongImage(max, begun % 2, canvas.data(), stride, im.rect, fake_default.data(), im.default_size);
        }
        while (finished < begun) finish();
        i = begun;
    }
    EXPECT_GE(cache.count, 6u);
    EXPECT_LT(cache.count, std::size(images));
}

TEST(MaxCompression, CorpusFilesDisplayTheSame) {
    if (!maxCompressionAvailable()) GTEST_SKIP() << "built without the stronger encoders";
    const auto files = smallCorpusFiles(testing::sanitizedBuild() ? 4000 : 20000);
    if (files.empty()) GTEST_SKIP() << "no corpus";
    NullProgress quiet;
    for (const auto& file : files) {
        JobResult result;
        const Bytes max = runJob(file, 4, true, &result);
        if (max.empty()) continue;
        EXPECT_LE(max.size(), result.default_bytes) << file.filename();
        Animation original, optimized;
        ASSERT_EQ(loadAnimation(file, original, quiet), 0) << file.filename();
        ASSERT_EQ(loadAnimationFromMemory(max.data(), max.size(), optimized, quiet), 0) << file.filename();
        std::string why;
        EXPECT_TRUE(sameDisplayedAnimation(original, optimized, &why)) << file.filename() << ": " << why;
        EXPECT_EQ(runJob(file, 1, false).size(), result.default_bytes) << file.filename();
    }
}

}  // namespace
}  // namespace kinetrim
