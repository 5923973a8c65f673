// The C library against the command line: the same bytes and the same
// report for the same options, every blame a caller can meet, the options
// record growing, and calls on several threads at once.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "capi/kinetrim.h"
#include "cli/run.h"
#include "core/progress.h"
#include "tests/support/png_builder.h"

namespace kinetrim {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::PngBuilder;

Bytes pattern(std::uint32_t w, std::uint32_t h, std::uint32_t bpp, std::uint8_t seed) {
    Bytes b(std::size_t{w} * h * bpp);
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(seed + i * 7 + i / (w * bpp) * 13);
    return b;
}

// Three RGBA frames, the first one also the default image.
Bytes rgbaApng(std::uint32_t w = 16, std::uint32_t h = 12) {
    PngBuilder b;
    b.ihdr(w, h, 8, 6).actl(3);
    b.fctl(w, h, 0, 0).idat(testing::imageData(pattern(w, h, 4, 0), w * 4));
    b.fctl(w / 2, h / 2, w / 4, h / 4, 2, 10, 0, 0).fdat(testing::imageData(pattern(w / 2, h / 2, 4, 50), w / 2 * 4));
    b.fctl(w, h, 0, 0).fdat(testing::imageData(pattern(w, h, 4, 99), w * 4));
    return b.iend().bytes;
}

// rgbaApng with gAMA, pHYs and tEXt chunks: what keep and strip choose among.
Bytes withChunks() {
    PngBuilder b;
    b.ihdr(16, 12, 8, 6).chunk("gAMA", {0, 0, 0xB1, 0x8F}).chunk("pHYs", {0, 0, 0x0B, 0x13, 0, 0, 0x0B, 0x13, 1});
    b.chunk("tEXt", {'T', 'i', 't', 'l', 'e', 0, 'w', 'a', 'l', 'k'}).actl(2);
    b.fctl(16, 12, 0, 0).idat(testing::imageData(pattern(16, 12, 4, 0), 16 * 4));
    b.fctl(16, 12, 0, 0).fdat(testing::imageData(pattern(16, 12, 4, 9), 16 * 4));
    return b.iend().bytes;
}

// A still image stored with its best compression already: the output is
// not smaller, so it is the input's bytes.
Bytes tightPng() {
    return PngBuilder().ihdr(1, 1, 8, 0).idat(testing::imageData({0}, 1, 0, 9)).iend().bytes;
}

// A result that frees itself.
struct Result {
    kt_result r{};
    int status = 1;
    Result(const Bytes& in, const kt_options* opts) { status = kt_optimize(in.data(), in.size(), opts, &r); }
    ~Result() { kt_result_free(&r); }
    Bytes bytes() const { return Bytes(r.data, r.data + r.size); }
    std::string report() const { return r.report != nullptr ? std::string(r.report, r.report_size) : std::string(); }
};

kt_options defaults() {
    kt_options o;
    kt_options_init(&o);
    return o;
}

// The command line's output and --json record for `input` written to a file.
struct CliRun {
    Bytes bytes;
    std::string json;
};
CliRun runCli(const Bytes& input, const kt_options& o) {
    testing::TempDir dir;
    cli::FileTask task;
    task.input = dir / "in.png";
    task.output = dir / "out.png";
    testing::writeFile(task.input, input);
    cli::RunSettings settings;
    settings.job.threads = o.threads;
    settings.job.max_compression = o.max != 0;
    settings.verify = o.verify != 0;
    settings.target = o.target != nullptr ? findTarget(o.target) : nullptr;
    if (o.fit != nullptr) settings.job.fit_steps = kAllFitSteps;
    settings.job.lossy = askedLossy(o.lossy, o.colours, o.max_size, o.dither != 0);
    settings.job.stream = o.stream != 0;
    settings.output.target_strict = o.target_strict != 0;
    std::vector<std::string> keep;
    for (const char* k = o.keep; k != nullptr && *k != '\0';) {
        const char* comma = std::strchr(k, ',');
        keep.emplace_back(k, comma != nullptr ? comma : k + std::strlen(k));
        k = comma != nullptr ? comma + 1 : nullptr;
    }
    std::string refused;
    EXPECT_EQ(keptChunksAsked(keep, o.strip != 0, settings.job.keep_chunks, refused), 0) << refused;
    NullProgress progress;
    FileReport report = cli::processFile(task, settings, progress);
    CliRun run;
    if (fs::exists(task.output)) run.bytes = testing::readFile(task.output);
    report.input.clear();
    report.output.clear();
    run.json = jsonRecord(report).text();
    return run;
}

// The record with its time left out: the only field that differs run to run.
std::string withoutSeconds(std::string json) {
    const std::string key = "\"seconds\":";
    const std::size_t at = json.find(key);
    if (at == std::string::npos) return json;
    const std::size_t end = json.find_first_not_of("0123456789.", at + key.size());
    return json.erase(at + key.size(), end - at - key.size());
}

std::vector<Bytes> someInputs() {
    std::vector<Bytes> inputs{rgbaApng(), tightPng()};
    const fs::path corpus = testing::corpusDir();
    if (corpus.empty()) return inputs;
    for (const char* name : {"apng-suite", "anim", "real"}) {
        if (!fs::exists(corpus / name)) continue;
        std::size_t taken = 0;
        for (const auto& e : fs::directory_iterator(corpus / name)) {
            const auto ext = e.path().extension();
            if (e.file_size() > 60000 || (ext != ".png" && ext != ".apng")) continue;
            inputs.push_back(testing::readFile(e.path()));
            if (++taken == (testing::sanitizedBuild() ? 2u : 6u)) break;
        }
    }
    return inputs;
}

TEST(Library, SameBytesAndReportAsTheCommandLine) {
    struct Case {
        const char* name;
        unsigned threads;
        int max;
        const char* target;
        int verify;
        const char* fit = nullptr;
        unsigned lossy = 0;
        const char* keep = nullptr;
        int strip = 0;
        int stream = 0;
        int target_strict = 0;
    };
    const Case cases[] = {
        {"default", 1, 0, nullptr, 0},
        {"four threads, verified", 4, 0, nullptr, 1},
        {"max", 2, 1, nullptr, 0},
        {"line target", 1, 0, "line", 0},
        {"line target, fitted, verified", 1, 0, "line", 1, "all"},
        {"lossy, verified", 2, 0, nullptr, 1, nullptr, 80},
        {"streamed, verified", 2, 0, nullptr, 1, nullptr, 0, nullptr, 0, 1},
        {"pHYs and tEXt kept", 1, 0, nullptr, 0, nullptr, 0, "pHYs,tEXt"},
        {"all kept, colour chunks stripped", 1, 0, nullptr, 0, nullptr, 0, "all", 1},
        {"stripped", 1, 0, nullptr, 0, nullptr, 0, nullptr, 1},
        {"line target, strict", 1, 0, "line", 0, nullptr, 0, nullptr, 0, 0, 1},
    };
    std::vector<Bytes> inputs = someInputs();
    inputs.push_back(withChunks());
    for (const Case& c : cases) {
        if (c.max != 0 && testing::sanitizedBuild()) continue;
        kt_options o = defaults();
        o.threads = c.threads;
        o.max = c.max;
        o.target = c.target;
        o.verify = c.verify;
        o.fit = c.fit;
        o.lossy = c.lossy;
        o.keep = c.keep;
        o.strip = c.strip;
        o.stream = c.stream;
        o.target_strict = c.target_strict;
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            const CliRun want = runCli(inputs[i], o);
            const Result have(inputs[i], &o);
            EXPECT_EQ(have.status, want.bytes.empty() ? 1 : 0) << c.name << ", input " << i << ": " << have.r.reason;
            EXPECT_TRUE(have.bytes() == want.bytes) << c.name << ", input " << i;
            EXPECT_EQ(withoutSeconds(have.report()), withoutSeconds(want.json)) << c.name << ", input " << i;
        }
    }
}

// A fit over the byte limit is made with fewer frames (the size rule's
// bounds); verifying it must fit again with the same bounds, as the command
// line does, or a sound output is reported as failed.
TEST(Library, FitUnderTheSizeRuleVerifiesAsTheCommandLine) {
    if (testing::sanitizedBuild()) GTEST_SKIP() << "several encodings: too slow under the sanitizers";
    const Bytes in = testing::noisyApng(300, 300, 100, 1, 100, 2, 3);  // 100 frames a second, over 500 KB
    kt_options o = defaults();
    o.threads = 2;
    o.target = "imessage";
    o.fit = "all";
    o.verify = 1;
    const CliRun want = runCli(in, o);
    ASSERT_FALSE(want.bytes.empty());
    const Result have(in, &o);
    EXPECT_EQ(have.status, 0) << have.r.reason;
    EXPECT_TRUE(have.bytes() == want.bytes);
}

TEST(Library, NotSmallerGivesTheInputsBytes) {
    const Bytes in = tightPng();
    const Result r(in, nullptr);
    ASSERT_EQ(r.status, 0) << r.r.reason;
    EXPECT_TRUE(r.bytes() == in);
    EXPECT_EQ(r.r.blame, KT_BLAME_NONE);
    EXPECT_STREQ(r.r.reason, "");
}

// A canvas of w x h whose first frame holds only a row of image data: the
// frames are allocated when acTL is read, before any is decoded.
Bytes header(std::uint32_t w, std::uint32_t h, std::uint32_t frames) {
    PngBuilder b;
    b.ihdr(w, h, 8, 6).actl(frames);
    b.fctl(w, h, 0, 0).idat(testing::imageData(Bytes(std::size_t{w} * 4, 0), w * 4));
    for (std::uint32_t k = 1; k < frames; ++k) b.fctl(1, 1, 0, 0).fdat(testing::imageData(Bytes(4, 0), 4));
    return b.iend().bytes;
}

TEST(Library, EveryBlameACallerCanMeet) {
    struct Case {
        const char* name;
        Bytes input;
        void (*set)(kt_options&);
        kt_blame want;
    };
    const Case cases[] = {
        {"not a PNG", Bytes{'G', 'I', 'F', '8', '9', 'a', 0, 0}, [](kt_options&) {}, KT_BLAME_BAD_FILE},
        {"empty input", Bytes{}, [](kt_options&) {}, KT_BLAME_BAD_FILE},
        {"canvas over max_pixels", rgbaApng(), [](kt_options& o) { o.max_pixels = 16 * 12 - 1; }, KT_BLAME_OVER_PIXELS},
        {"one canvas over the memory", rgbaApng(64, 64), [](kt_options& o) { o.memory = 4096; }, KT_BLAME_OVER_MEMORY},
        {"deadline passed", rgbaApng(), [](kt_options& o) { o.deadline = 1e-9; }, KT_BLAME_OVER_DEADLINE},
        // 65535 x 65535 RGBA in 65 slots, over a terabyte: allowed by the
        // limits, so the allocation itself fails.
        {"allocation fails", header(65535, 65535, 64),
         [](kt_options& o) {
             o.max_pixels = UINT64_MAX;
             o.memory = UINT64_MAX;
         },
         KT_BLAME_OUT_OF_MEMORY},
        {"struct_size 0", rgbaApng(), [](kt_options& o) { o.struct_size = 0; }, KT_BLAME_BAD_OPTIONS},
        {"unknown target", rgbaApng(), [](kt_options& o) { o.target = "nowhere"; }, KT_BLAME_BAD_OPTIONS},
        {"negative deadline", rgbaApng(), [](kt_options& o) { o.deadline = -1; }, KT_BLAME_BAD_OPTIONS},
        {"deadline not a number", rgbaApng(), [](kt_options& o) { o.deadline = std::nan(""); }, KT_BLAME_BAD_OPTIONS},
        {"too many threads", rgbaApng(), [](kt_options& o) { o.threads = 100000; }, KT_BLAME_BAD_OPTIONS},
        {"unknown fit step", rgbaApng(),
         [](kt_options& o) {
             o.target = "line";
             o.fit = "crop";
         },
         KT_BLAME_BAD_OPTIONS},
        {"fit without a target", rgbaApng(), [](kt_options& o) { o.fit = "all"; }, KT_BLAME_BAD_OPTIONS},
        {"quality over 100", rgbaApng(), [](kt_options& o) { o.lossy = 101; }, KT_BLAME_BAD_OPTIONS},
        {"one colour", rgbaApng(), [](kt_options& o) { o.colours = 1; }, KT_BLAME_BAD_OPTIONS},
        {"no lossy output within max_size", rgbaApng(), [](kt_options& o) { o.max_size = 10; }, KT_BLAME_UNMET},
        {"strict target not met", rgbaApng(),
         [](kt_options& o) {
             o.target = "line";
             o.target_strict = 1;
         },
         KT_BLAME_UNMET},
        {"strict without a target", rgbaApng(), [](kt_options& o) { o.target_strict = 1; }, KT_BLAME_BAD_OPTIONS},
        {"keep of a colour chunk", rgbaApng(), [](kt_options& o) { o.keep = "pHYs,gAMA"; }, KT_BLAME_BAD_OPTIONS},
        {"keep of an empty name", rgbaApng(), [](kt_options& o) { o.keep = "pHYs,"; }, KT_BLAME_BAD_OPTIONS},
    };
    for (const Case& c : cases) {
        kt_options o = defaults();
        c.set(o);
        const Result r(c.input, &o);
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.r.blame, c.want) << c.name << ": " << kt_blame_name(r.r.blame) << ", " << r.r.reason;
        EXPECT_EQ(r.r.data, nullptr) << c.name;
        ASSERT_NE(r.r.reason, nullptr) << c.name;
        EXPECT_GT(std::strlen(r.r.reason), 0u) << c.name;
        // Failures of the file, not of the call, come with their report.
        if (c.want != KT_BLAME_BAD_OPTIONS) {
            EXPECT_NE(r.report().find("\"status\":\"failed\""), std::string::npos) << c.name << ": " << r.report();
            EXPECT_NE(r.report().find(r.r.reason), std::string::npos) << c.name << ": " << r.report();
        }
        // The report names the limit as the result does.
        if (c.want == KT_BLAME_OVER_PIXELS || c.want == KT_BLAME_OVER_MEMORY || c.want == KT_BLAME_OVER_DEADLINE) {
            EXPECT_NE(r.report().find("\"blame\":\"" + std::string(kt_blame_name(c.want)) + "\""), std::string::npos)
                << c.name << ": " << r.report();
        }
    }
    // KT_BLAME_INTERNAL is a broken invariant of the library's own; no
    // input reaches it.
    EXPECT_STREQ(kt_blame_name(KT_BLAME_INTERNAL), "internal");
    EXPECT_STREQ(kt_blame_name(static_cast<kt_blame>(99)), "unknown");
}

TEST(Library, DeadlineNotReachedChangesNothing) {
    kt_options o = defaults();
    const Result plain(rgbaApng(), &o);
    o.deadline = 3600;
    const Result timed(rgbaApng(), &o);
    ASSERT_EQ(timed.status, 0) << timed.r.reason;
    EXPECT_TRUE(timed.bytes() == plain.bytes());
}

TEST(Library, OptionsRecordMayGrowAndNullMeansDefaults) {
    const Bytes in = rgbaApng();
    const Result base(in, nullptr);
    ASSERT_EQ(base.status, 0) << base.r.reason;

    // A caller built against a later header that sets nothing new.
    struct Later {
        kt_options o;
        std::uint64_t newer_field;
    } later{};
    kt_options_init(&later.o);
    later.o.struct_size = sizeof later;
    const Result same(in, &later.o);
    EXPECT_EQ(same.status, 0) << same.r.reason;
    EXPECT_TRUE(same.bytes() == base.bytes());
    later.newer_field = 1;
    const Result refused(in, &later.o);
    EXPECT_EQ(refused.r.blame, KT_BLAME_BAD_OPTIONS);

    EXPECT_EQ(kt_optimize(in.data(), in.size(), nullptr, nullptr), 1);
    kt_result r{};
    kt_result_free(&r);  // zeroed: nothing to do
    kt_result_free(nullptr);
    ASSERT_EQ(kt_optimize(in.data(), in.size(), nullptr, &r), 0);
    kt_result_free(&r);
    EXPECT_EQ(r.data, nullptr);
    kt_result_free(&r);  // freed already
    EXPECT_EQ(kt_optimize(nullptr, 5, nullptr, &r), 1);
    EXPECT_EQ(r.blame, KT_BLAME_BAD_OPTIONS);
    kt_result_free(&r);
}

TEST(Library, FolderOutputNameIsCutAsSnprintfCuts) {
    char out[16];
    EXPECT_EQ(kt_folder_output_name("art/walk.gif", out, sizeof out), 12u);
    EXPECT_STREQ(out, "art/walk.png");
    EXPECT_EQ(kt_folder_output_name("art/walk.apng", out, 5), 13u);
    EXPECT_STREQ(out, "art/");
    EXPECT_EQ(kt_folder_output_name("walk.webp", nullptr, 0), 8u);
    EXPECT_EQ(kt_folder_output_name(nullptr, out, sizeof out), 0u);
    EXPECT_STREQ(out, "");
}

// What a binary built with the 1.0 header calls, where kt_options_init was
// a function filling the 1.0 struct.
extern "C" void(kt_options_init)(kt_options* opts);

// A caller built with the 1.0 header: its struct ends after dither, the
// library neither writes past it nor reads its padding as a later field.
TEST(Library, CallerBuiltWithTheFirstHeader) {
    struct V1_0 {
        size_t struct_size;
        unsigned threads;
        int max;
        int verify;
        uint64_t max_pixels;
        uint64_t memory;
        double deadline;
        const char* target;
        const char* fit;
        unsigned lossy;
        unsigned colours;
        uint64_t max_size;
        int dither;
    };
    // On the heap at its own size, so that a write past it is caught
    // under AddressSanitizer.
    const auto raw = std::make_unique<unsigned char[]>(sizeof(V1_0));
    std::memset(raw.get(), 0xFF, sizeof(V1_0));
    (kt_options_init)(reinterpret_cast<kt_options*>(raw.get()));
    V1_0 old;
    std::memcpy(&old, raw.get(), sizeof old);
    EXPECT_EQ(old.struct_size, sizeof(V1_0));
    EXPECT_EQ(old.threads, 1u);
    EXPECT_EQ(old.target, nullptr);
    old.threads = 2;
    old.lossy = 80;
    // Whatever the caller's padding holds.
    std::memcpy(raw.get(), &old, sizeof old);
    const std::size_t end = offsetof(V1_0, dither) + sizeof(int);
    std::memset(raw.get() + end, 0xFF, sizeof(V1_0) - end);

    kt_options now = defaults();
    now.threads = 2;
    now.lossy = 80;
    const Bytes in = withChunks();
    const Result have(in, reinterpret_cast<const kt_options*>(raw.get()));
    const Result want(in, &now);
    ASSERT_EQ(have.status, 0) << have.r.reason;
    EXPECT_TRUE(have.bytes() == want.bytes());
    EXPECT_EQ(withoutSeconds(have.report()), withoutSeconds(want.report()));
}

// Calls on several threads at once, each with encoder threads of its own,
// give the bytes of one call after the other (run under ThreadSanitizer).
TEST(Library, ConcurrentCallsGiveTheSameBytes) {
    std::vector<Bytes> inputs{rgbaApng(48, 40), rgbaApng(16, 12), tightPng()};
    kt_options o = defaults();
    o.threads = 2;
    std::vector<Bytes> want;
    for (const Bytes& in : inputs) {
        const Result r(in, &o);
        ASSERT_EQ(r.status, 0) << r.r.reason;
        want.push_back(r.bytes());
    }
    constexpr unsigned kCallers = 4;
    std::vector<std::vector<Bytes>> got(kCallers);
    std::vector<std::thread> callers;
    for (unsigned t = 0; t < kCallers; ++t)
        callers.emplace_back([&, t] {
            for (unsigned round = 0; round < 3; ++round)
                for (std::size_t i = 0; i < inputs.size(); ++i) {
                    const Result r(inputs[(i + t) % inputs.size()], &o);
                    got[t].push_back(r.status == 0 ? r.bytes() : Bytes{});
                }
        });
    for (std::thread& c : callers) c.join();
    for (unsigned t = 0; t < kCallers; ++t)
        for (std::size_t k = 0; k < got[t].size(); ++k)
            EXPECT_TRUE(got[t][k] == want[(k % inputs.size() + t) % inputs.size()]) << "caller " << t << ", call " << k;
}

}  // namespace
}  // namespace kinetrim
