// Encoder timing over corpus files: for each file, the frames and canvas,
// input and output bytes, encoding milliseconds per frame and peak memory.
//
//   encoder_bench [-o DIR] [FILE...]   (default: a spread of corpus APNGs)
//
// With -o, each output is also written to DIR under its input's name, to
// compare the bytes of two builds.
//
// Each file runs in a child process so that its peak resident memory is its
// own. Loading is not timed; the encoding (frame preparation to IEND) is.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/support/bench_support.h"
#include "core/animation.h"
#include "core/progress.h"
#include "encoder/encoder.h"
#include "reader/reader.h"

namespace {

// Sent through a pipe as raw bytes, so it must stay trivially copyable: no strings, vectors or
// pointers. `ok` starts at 0, so an early return from measure() reads as a failure even when some
// fields are already filled in.
struct Result {
    int ok = 0;
    std::uint32_t frames = 0, written = 0, width = 0, height = 0;
    std::uint8_t in_type = 0, out_type = 0;
    std::uint64_t input_bytes = 0, output_bytes = 0;
    double encode_ms = 0;
};

// Runs in the child. An empty `out_dir` means the encoded bytes are only counted, not saved.
Result measure(const std::filesystem::path& path, const std::filesystem::path& out_dir) {
    using namespace kinetrim;
    Result r;
    NullProgress progress;
    Animation a;
    if (loadAnimation(path, a, progress) != 0) return r;
    r.frames = a.num_frames;
    r.width = a.width;
    r.height = a.height;
    r.in_type = a.colour_type;
    std::error_code ec;
    r.input_bytes = std::filesystem::file_size(path, ec);
    // The encoder reads either the RGBA canvases as type 6 or the native ones under the input's
    // own type. Type 4 takes the native block whatever the exactness flag says, type 6 stays with
    // RGBA, and the others go native only when `native_canvas_exact` holds. A palette input (3)
    // that is not exact is therefore encoded as type 6.
    std::uint8_t* block = a.rgba_canvases.data();
    std::uint8_t type = 6;
    if (a.colour_type == 4 || (a.colour_type != 6 && a.native_canvas_exact)) {
        block = a.native_canvases.data();
        type = a.colour_type;
    }
    std::vector<std::uint8_t> out;
    EncodeStats stats;
    EncodeOptions options;
    options.stats = &stats;
    EncodeInput input = encodeInputOf(a, block, type);
    // The clock starts after the input description is built and stops before any saving, so
    // neither adds to the time.
    const auto start = std::chrono::steady_clock::now();
    const int status = writeOptimized(input, OutputSink{"unused.png", &out}, progress, options);
    const auto end = std::chrono::steady_clock::now();
    if (status != 0) return r;
    r.ok = 1;
    r.encode_ms = std::chrono::duration<double, std::milli>(end - start).count();
    r.output_bytes = out.size();
    r.written = stats.frames_written;
    r.out_type = stats.colour_type;
    // A file that cannot be opened or is written short turns the whole row into "failed", although
    // the encoding worked. Nothing here creates the folder, so it has to exist beforehand.
    if (!out_dir.empty()) {
        std::FILE* f = std::fopen((out_dir / path.filename()).c_str(), "wb");
        if (f == nullptr || std::fwrite(out.data(), 1, out.size(), f) != out.size()) r.ok = 0;
        if (f != nullptr) std::fclose(f);
    }
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::filesystem::path> files;
    std::filesystem::path out_dir;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "-o" && i + 1 < argc)
            out_dir = argv[++i];
        else
            files.emplace_back(argv[i]);
    }
    if (files.empty()) {
        const std::filesystem::path dir = kinetrim::bench::corpusDir();
        for (const char* name :
             {"apng-suite/pillow-blend_op_over_near_transparent.png", "real/pillow-iss634.apng",
              "real/nxoim-notCupertinoSpring--output.apng", "real/bcrist-vscode-ustab--demo.apng",
              "real/gifnksm-rust-template--demo.apng", "real/EriksRemess-bbcat--test.apng",
              "real/teamclouday-Record--demo.apng", "real/yairEO-knobs--demo1.apng",
              "real/kalin-p-tree-jumper--demo.apng", "real/openscript-ch-react-dsv-import--demo.apng"})
            files.push_back(dir / name);
    }
    std::printf("%-48s %6s %6s %10s %3s %10s %10s %7s %9s %9s %8s\n", "file", "frames", "out", "canvas", "ct",
                "in bytes", "out bytes", "out/in", "ms total", "ms/frame", "peak MB");
    for (const auto& file : files) {
        int fds[2];
        if (pipe(fds) != 0) return 1;
        const pid_t child = fork();
        if (child == 0) {
            // Leaving by _exit() skips the stdio flush: table text still buffered from the parent
            // would otherwise be printed a second time by the child.
            close(fds[0]);
            const Result r = measure(file, out_dir);
            const ssize_t n = write(fds[1], &r, sizeof r);
            _exit(n == sizeof r ? 0 : 1);
        }
        // The parent has to drop its own write end first. With it open, read() would wait forever
        // on a child that died without writing; with it closed, read() returns 0 and the row is
        // reported as failed.
        close(fds[1]);
        Result r;
        const ssize_t n = read(fds[0], &r, sizeof r);
        close(fds[0]);
        int status = 0;
        rusage usage{};
        // wait4() rather than waitpid(), because it also returns the resource usage of this one
        // child.
        wait4(child, &status, 0, &usage);
        const std::string name = file.parent_path().filename().string() + "/" + file.filename().string();
        if (n != sizeof r || !r.ok) {
            std::printf("%-48s failed\n", name.c_str());
            continue;
        }
        const std::string canvas = std::to_string(r.width) + "x" + std::to_string(r.height);
        // Keeps the division for ms/frame defined when the frame count is 0.
        const double frames = r.frames == 0 ? 1.0 : r.frames;
        // Linux gives ru_maxrss in KiB, hence the division by 1024. The ratio is output over
        // input: 250 bytes from 1000 print as 25.0%.
        std::printf("%-48s %6u %6u %10s %1u>%1u %10llu %10llu %6.1f%% %9.0f %9.2f %8.0f\n", name.c_str(), r.frames,
                    r.written, canvas.c_str(), r.in_type, r.out_type, static_cast<unsigned long long>(r.input_bytes),
                    static_cast<unsigned long long>(r.output_bytes), 100.0 * r.output_bytes / r.input_bytes,
                    r.encode_ms, r.encode_ms / frames, usage.ru_maxrss / 1024.0);
        // Empties the buffer before the next fork and shows each row as soon as it is measured.
        std::fflush(stdout);
    }
    return 0;
}
