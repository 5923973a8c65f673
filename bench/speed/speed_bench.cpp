// Threads and maximum compression over corpus files: for each file, the
// frames and canvas, input bytes, output bytes of the default mode and of
// --max, wall time with one thread and with all of them, the speed-up, and
// peak memory.
//
//   speed_bench [-t N] [--no-max] [FILE...]   (default: corpus APNGs, small to large)
//   speed_bench [-t N] --paths [FILE...]      in-memory against streaming path
//   speed_bench [-t N] --recordings [FRAMES...] generated 1920x1080 screen
//                                             recordings (default 300 1000 3000)
//
// --paths: for each file, the job on each path with all threads (wall time,
// peak memory, the bytes compared), and how long one decode of the file
// frame by frame takes: the streaming path's second decode, as a share of
// its wall time. --recordings: each recording through the streaming path
// with one thread and with all, its input and output bytes and peak memory,
// and how long its first pass took (p1) with each.
//
// -t N: the "all threads" count (default: the cores this process may use).
// Every measurement runs in a child process, so that its peak resident
// memory is its own. A job is timed from the load to the last byte; the
// encoding alone (the job without the load) is timed apart, because the
// reader runs on one thread. The default outputs of one and of N threads
// are compared byte for byte.
#include <sched.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/bench_support.h"
#include "core/animation.h"
#include "core/output_file.h"
#include "core/progress.h"
#include "encoder/encoder.h"
#include "encoder/max_compress.h"
#include "job/job.h"
#include "reader/reader.h"
#include "tools/recording.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Result {
    int ok = 0;
    std::uint32_t frames = 0, width = 0, height = 0, bytes_per_pixel = 0;
    std::uint64_t input_bytes = 0, output_bytes = 0, default_bytes = 0;
    std::uint64_t checksum = 0;  // of the output
    double load_s = 0, total_s = 0;
    long peak_kb = 0;
};

std::uint64_t fnv1a(const std::vector<std::uint8_t>& bytes) {
    std::uint64_t h = 1469598103934665603ull;
    for (std::uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
    return h;
}

// Notes when the reader is done: its last report is position 2, "4 %".
class LoadTimer final : public kinetrim::ProgressSink {
public:
    explicit LoadTimer(Clock::time_point start) : start_(start) {}
    void setRange(std::uint32_t) override {}
    void setPosition(std::uint32_t) override {}
    void setText(std::string_view text) override {
        if (!loaded_ && text == "4 %") {
            loaded_ = true;
            load_s = std::chrono::duration<double>(Clock::now() - start_).count();
        }
    }
    double load_s = 0;

private:
    Clock::time_point start_;
    bool loaded_ = false;
};

Result measure(const std::filesystem::path& path, unsigned threads, bool max, bool stream = false) {
    using namespace kinetrim;
    Result r;
    std::vector<std::uint8_t> out;
    JobOptions options;
    options.threads = threads;
    options.max_compression = max;
    options.stream = stream;
    // Otherwise the block, also where the default would stream.
    options.hold_block = !stream;
    options.memory_output = &out;
    NullHooks hooks;
    const Clock::time_point start = Clock::now();
    LoadTimer progress(start);
    const JobResult job = runOptimizeJob(path, "", progress, hooks, options);
    r.total_s = std::chrono::duration<double>(Clock::now() - start).count();
    if (job.outcome != JobOutcome::Done) return r;
    r.ok = 1;
    r.load_s = progress.load_s;
    r.frames = job.input_frames;
    r.width = job.width;
    r.height = job.height;
    std::error_code ec;
    r.input_bytes = std::filesystem::file_size(path, ec);
    r.output_bytes = out.size();
    r.default_bytes = job.default_bytes;
    r.checksum = fnv1a(out);
    return r;
}

Result inChild(const std::filesystem::path& path, unsigned threads, bool max, bool stream = false) {
    return kinetrim::bench::inChild<Result>([&] { return measure(path, threads, max, stream); });
}

// One decode of the file slot by slot in the layout the encoder reads, as
// the streaming path's second pass decodes it (without the mapping).
double decodeSeconds(const std::filesystem::path& path) {
    using namespace kinetrim;
    ByteBlock file;
    Failure why;
    if (readInputFile(path, file, why) != 0) return 0;
    const Clock::time_point start = Clock::now();
    Animation a;
    NullProgress quiet;
    SlotDecoder decoder;
    if (openSlotDecoder(decoder, file.data(), file.count, a, quiet, SlotLayouts{false, true}) != 0) return 0;
    DecodedSlot slot;
    while (decodeNextSlot(decoder, slot) == SlotStatus::Ready) {
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Decode {
    double seconds = 0;
    long peak_kb = 0;
};

int comparePaths(const std::vector<std::filesystem::path>& files, unsigned threads) {
    std::printf("%-44s %6s %9s %9s | %7s %7s %5s | %7s %7s | %7s %6s %s\n", "file", "frames", "canvas", "out B",
                "mem s", "strm s", "x", "mem MB", "strm MB", "dec2 s", "share", "");
    bool all_same = true;
    double held_total = 0, streamed_total = 0;
    for (const auto& file : files) {
        const Result held = inChild(file, threads, false, false);
        const Result streamed = inChild(file, threads, false, true);
        const Decode decode = kinetrim::bench::inChild<Decode>([&] { return Decode{decodeSeconds(file), 0}; });
        const std::string name = file.parent_path().filename().string() + "/" + file.filename().string();
        if (!held.ok && !streamed.ok) {
            std::printf("%-44s fails on both paths\n", name.c_str());
            continue;
        }
        if (!held.ok || !streamed.ok) {
            std::printf("%-44s failed on one path\n", name.c_str());
            all_same = false;
            continue;
        }
        const bool same = held.checksum == streamed.checksum && held.output_bytes == streamed.output_bytes;
        all_same = all_same && same;
        held_total += held.total_s;
        streamed_total += streamed.total_s;
        char canvas[32];
        std::snprintf(canvas, sizeof canvas, "%ux%u", held.width, held.height);
        std::printf("%-44s %6u %9s %9llu | %7.2f %7.2f %5.2f | %7.0f %7.0f | %7.3f %5.1f%% %s\n", name.c_str(),
                    held.frames, canvas, static_cast<unsigned long long>(held.output_bytes), held.total_s,
                    streamed.total_s, streamed.total_s / held.total_s, held.peak_kb / 1024.0, streamed.peak_kb / 1024.0,
                    decode.seconds, 100.0 * decode.seconds / streamed.total_s, same ? "" : "OUTPUTS DIFFER");
    }
    std::printf("total wall time: in memory %.2f s, streaming %.2f s (x %.2f)\n", held_total, streamed_total,
                held_total > 0 ? streamed_total / held_total : 0.0);
    std::printf("in memory and streaming wrote %s\n", all_same ? "the same bytes" : "DIFFERENT BYTES");
    return all_same ? 0 : 1;
}

int recordings(const std::vector<std::uint32_t>& counts, unsigned threads) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "kinetrim-bench-recordings";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    std::printf("%-16s %9s %9s | %7s %7s %5s | %7s %7s | %7s %6s | %6s %6s\n", "recording", "in B", "out B", "1t s",
                "Nt s", "x", "1t MB", "Nt MB", "dec2 s", "share", "p1 1t", "p1 Nt");
    bool ok = true;
    for (std::uint32_t frames : counts) {
        const std::filesystem::path file = dir / ("recording-" + std::to_string(frames) + ".png");
        if (kinetrim::tools::writeRecording(file.string().c_str(), frames) != 0) return 1;
        const Result one = inChild(file, 1, false, true);
        const Result many = inChild(file, threads, false, true);
        const Decode decode = kinetrim::bench::inChild<Decode>([&] { return Decode{decodeSeconds(file), 0}; });
        ok = ok && one.ok && many.ok && one.checksum == many.checksum;
        std::printf("%-16s %9llu %9llu | %7.2f %7.2f %5.1f | %7.0f %7.0f | %7.2f %5.1f%% | %6.2f %6.2f%s\n",
                    ("1920x1080 x" + std::to_string(frames)).c_str(), static_cast<unsigned long long>(many.input_bytes),
                    static_cast<unsigned long long>(many.output_bytes), one.total_s, many.total_s,
                    one.total_s / many.total_s, one.peak_kb / 1024.0, many.peak_kb / 1024.0, decode.seconds,
                    100.0 * decode.seconds / many.total_s, one.load_s, many.load_s,
                    one.checksum == many.checksum ? "" : "  OUTPUTS DIFFER");
        std::filesystem::remove(file, ec);
    }
    return ok ? 0 : 1;
}

unsigned usableCores() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::filesystem::path> files;
    unsigned threads = usableCores();
    bool max = kinetrim::maxCompressionAvailable();
    bool paths = false, generated = false;
    std::vector<std::uint32_t> counts;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-t" && i + 1 < argc)
            threads = static_cast<unsigned>(std::max(1, std::atoi(argv[++i])));
        else if (arg == "--no-max")
            max = false;
        else if (arg == "--paths")
            paths = true;
        else if (arg == "--recordings")
            generated = true;
        else if (generated)
            counts.push_back(static_cast<std::uint32_t>(std::max(1, std::atoi(arg.c_str()))));
        else
            files.emplace_back(arg);
    }
    if (generated) {
        if (counts.empty()) counts = {300, 1000, 3000};
        std::printf("cores usable: %u, threads: %u\n", usableCores(), threads);
        return recordings(counts, threads);
    }
    if (files.empty()) {
        const std::filesystem::path dir = kinetrim::bench::corpusDir();
        for (const char* name :
             {"apng-suite/pillow-blend_op_over_near_transparent.png", "real/apngkit-over_previous.apng",
              "real/pillow-iss634.apng", "real/nxoim-notCupertinoSpring--output.apng",
              "real/gifnksm-rust-template--demo.apng", "real/EriksRemess-bbcat--test.apng",
              "real/teamclouday-Record--demo.apng", "real/yairEO-knobs--demo1.apng",
              "real/kalin-p-tree-jumper--demo.apng", "real/openscript-ch-react-dsv-import--demo.apng"})
            files.push_back(dir / name);
    }
    if (paths) {
        std::printf("cores usable: %u, threads: %u\n", usableCores(), threads);
        return comparePaths(files, threads);
    }
    std::printf("cores usable: %u, threads: %u, --max: %s\n", usableCores(), threads, max ? "yes" : "no");
    std::printf("%-44s %6s %9s %9s %9s %9s %6s | %7s %7s %5s %6s | %6s %6s %5s | %7s | %7s %7s %7s\n", "file", "frames",
                "canvas", "in B", "out B", "max B", "max%", "1t s", "Nt s", "x", "load s", "enc1 s", "encN s", "x",
                "max s", "1t MB", "Nt MB", "maxMB");
    bool all_same = true;
    unsigned failed = 0;
    for (const auto& file : files) {
        const Result one = inChild(file, 1, false);
        const Result many = inChild(file, threads, false);
        const Result strong = max ? inChild(file, threads, true) : Result{};
        const std::string name = file.parent_path().filename().string() + "/" + file.filename().string();
        if (!one.ok || !many.ok) {
            std::printf("%-44s failed\n", name.c_str());
            ++failed;
            continue;
        }
        const bool same = one.checksum == many.checksum && one.output_bytes == many.output_bytes;
        all_same = all_same && same;
        char canvas[32];
        std::snprintf(canvas, sizeof canvas, "%ux%u", one.width, one.height);
        const double enc1 = one.total_s - one.load_s, encn = many.total_s - many.load_s;
        std::printf(
            "%-44s %6u %9s %9llu %9llu %9llu %6.2f | %7.2f %7.2f %5.1f %6.2f | %6.2f %6.2f %5.1f | %7.2f | "
            "%7.0f %7.0f %7.0f%s\n",
            name.c_str(), one.frames, canvas, static_cast<unsigned long long>(one.input_bytes),
            static_cast<unsigned long long>(one.output_bytes),
            static_cast<unsigned long long>(strong.ok ? strong.output_bytes : 0),
            strong.ok
                ? 100.0 * (double(strong.default_bytes) - double(strong.output_bytes)) / double(strong.default_bytes)
                : 0.0,
            one.total_s, many.total_s, one.total_s / many.total_s, one.load_s, enc1, encn, enc1 / encn,
            strong.ok ? strong.total_s : 0.0, one.peak_kb / 1024.0, many.peak_kb / 1024.0,
            strong.ok ? strong.peak_kb / 1024.0 : 0.0, same ? "" : "  OUTPUTS DIFFER");
    }
    std::printf("one thread and %u threads wrote %s\n", threads, all_same ? "the same bytes" : "DIFFERENT BYTES");
    if (failed) std::printf("%u of %zu files failed\n", failed, files.size());
    return all_same && failed == 0 ? 0 : 1;
}
