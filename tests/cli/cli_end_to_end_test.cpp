// kinetrim-cli as users and scripts run it: the built program on real files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "core/animation.h"
#include "core/verify.h"
#include "reader/reader.h"
#include "tests/support/png_builder.h"

extern char** environ;

namespace kinetrim {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::PngBuilder;

struct Outcome {
    int status = -1;
    std::string out, err;
    std::vector<std::string> lines() const {
        std::vector<std::string> result;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);) result.push_back(line);
        return result;
    }
};

std::string readText(const fs::path& p) {
    const Bytes b = testing::readFile(p);
    return std::string(b.begin(), b.end());
}

// Runs a program with its output captured; stdin is /dev/null.
Outcome runProgram(const std::vector<std::string>& argv, const fs::path& cwd) {
    testing::TempDir capture;
    const std::string out = (capture / "out").string(), err = (capture / "err").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    Outcome run;
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    run.out = readText(out);
    run.err = readText(err);
    return run;
}

Outcome cli(std::vector<std::string> args, const fs::path& cwd = {}) {
    args.insert(args.begin(), KINETRIM_CLI_PATH);
    return runProgram(args, cwd);
}

// Frames stored without compression: any optimizer makes this smaller.
Bytes storedApng() {
    const std::uint32_t w = 24, h = 16;
    PngBuilder b;
    b.ihdr(w, h, 8, 6).actl(3);
    for (std::uint32_t f = 0; f < 3; ++f) {
        Bytes rgba(std::size_t{w} * h * 4, 0);
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 4 * f; x < 4 * f + 8; ++x) {
                std::uint8_t* p = &rgba[(y * w + x) * 4];
                p[0] = 200, p[1] = 40, p[2] = static_cast<std::uint8_t>(60 * f), p[3] = 255;
            }
        b.fctl(w, h, 0, 0, 1, 10);
        const Bytes data = testing::imageData(rgba, w * 4, 0, 0);
        f == 0 ? b.idat(data) : b.fdat(data);
    }
    return b.iend().bytes;
}

// One gray pixel, already as small as it gets.
Bytes minimalPng() {
    return PngBuilder().ihdr(1, 1, 8, 0).idat(testing::imageData({0x80}, 1, 0, 9)).iend().bytes;
}

// Noise that does not compress: 16 KB of pixels.
Bytes noisyPng() {
    Bytes rgba(64 * 64 * 4);
    std::uint32_t state = 12345;
    for (auto& b : rgba) {
        state = state * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(state >> 23);
    }
    return PngBuilder().ihdr(64, 64, 8, 6).idat(testing::imageData(rgba, 64 * 4)).iend().bytes;
}

fs::path spinner() {
    return fs::path(KINETRIM_SOURCE_DIR) / "examples" / "spinner.png";
}

bool displaysTheSame(const fs::path& a, const fs::path& b, std::string& why) {
    NullProgress quiet;
    Animation x, y;
    if (loadAnimation(a, x, quiet) != 0 || loadAnimation(b, y, quiet) != 0) {
        why = "a file does not load";
        return false;
    }
    return sameDisplayedAnimation(x, y, &why);
}

std::vector<std::string> listing(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        names.push_back(e.path().lexically_relative(dir).string());
    std::sort(names.begin(), names.end());
    return names;
}

class Cli : public ::testing::Test {
protected:
    testing::TempDir dir;
    fs::path put(const std::string& name, const Bytes& bytes) {
        fs::create_directories((dir / name).parent_path());
        testing::writeFile(dir / name, bytes);
        return dir / name;
    }
    fs::path putSpinner(const std::string& name) { return put(name, testing::readFile(spinner())); }
};

TEST_F(Cli, ReportsEveryFileInOrderAndExitsByTheWorstOutcome) {
    const fs::path a = putSpinner("spinner.png");
    const fs::path b = put("stored.png", storedApng());
    const fs::path bad = put("bad.png", {'n', 'o', 't', ' ', 'P', 'N', 'G'});

    Outcome run = cli({"spinner.png", "stored.png", "bad.png"}, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "");  // no progress display without a terminal
    const auto lines = run.lines();
    ASSERT_EQ(lines.size(), 4u) << run.out;
    unsigned long long before = 0, after = 0;
    unsigned whole = 0, tenth = 0;
    char rest[16] = {};
    ASSERT_EQ(std::sscanf(lines[0].c_str(), "spinner.png -> spinner.opt.png: %llu -> %llu bytes (-%u.%u %%) %15s",
                          &before, &after, &whole, &tenth, rest),
              5)
        << lines[0];
    EXPECT_STREQ(rest, "Done");
    EXPECT_EQ(before, fs::file_size(a));
    EXPECT_EQ(after, fs::file_size(dir / "spinner.opt.png"));
    EXPECT_EQ(whole * 10 + tenth, ((before - after) * 1000 + before / 2) / before);
    EXPECT_EQ(lines[1].rfind("stored.png -> stored.opt.png: ", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2], "bad.png -> bad.opt.png: 7 bytes Error while loading Input file");
    EXPECT_EQ(lines[3].rfind("3 files: 2 done, 1 failed; ", 0), 0u) << lines[3];
    EXPECT_FALSE(fs::exists(dir / "bad.opt.png"));

    std::string why;
    EXPECT_TRUE(displaysTheSame(a, dir / "spinner.opt.png", why)) << why;
    EXPECT_TRUE(displaysTheSame(b, dir / "stored.opt.png", why)) << why;
    EXPECT_LT(fs::file_size(dir / "stored.opt.png"), fs::file_size(b));

    run = cli({"spinner.png", "stored.png"}, dir.path());
    EXPECT_EQ(run.status, 0) << run.out;
}

TEST_F(Cli, UsageErrorsExitTwoAndWriteNothing) {
    put("a.png", storedApng());
    put("a.apng", storedApng());
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--no-such-option", "a.png"},
        {"-o", "x.png", "a.png", "a.apng"},
        {"a.png", "a.apng"},  // both would be written to a.opt.png
        {"--keep", "tEXt,sBIT", "a.png"},
        {"--keep", "gAMA", "a.png"},  // kept already; --strip drops it
    };
    for (const auto& args : cases) {
        const Outcome run = cli(args, dir.path());
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err, "");
    }
    EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"a.apng", "a.png"}));
    const Outcome version = cli({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "1.2\n");
    const Outcome help = cli({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Kept by default: the colour chunks (cHRM, gAMA, iCCP, sRGB, cICP, mDCV, cLLI)"),
              std::string::npos)
        << help.out;
}

TEST_F(Cli, OutputNaming) {
    putSpinner("walk.png.bak");
    putSpinner("tree/x.png");
    putSpinner("tree/sub/y.apng");
    put("tree/sub/y.opt.png", {1, 2});  // an earlier output, left out by -r

    EXPECT_EQ(cli({"walk.png.bak"}, dir.path()).status, 0);
    EXPECT_TRUE(fs::exists(dir / "walk.png.opt.png"));
    EXPECT_EQ(cli({"walk.png.bak", "-o", "named.png"}, dir.path()).status, 0);
    EXPECT_TRUE(fs::exists(dir / "named.png"));
    EXPECT_EQ(cli({"-r", "tree", "--dir", "out/new"}, dir.path()).status, 0);
    EXPECT_EQ(cli({"walk.png.bak", "--dir", "flat"}, dir.path()).status, 0);
    EXPECT_EQ(
        listing(dir.path()),
        (std::vector<std::string>{"flat", "flat/walk.png.opt.png", "named.png", "out", "out/new", "out/new/sub",
                                  "out/new/sub/y.opt.png", "out/new/x.opt.png", "tree", "tree/sub", "tree/sub/y.apng",
                                  "tree/sub/y.opt.png", "tree/x.png", "walk.png.bak", "walk.png.opt.png"}));
    EXPECT_EQ(testing::readFile(dir / "named.png"), testing::readFile(dir / "walk.png.opt.png"));
}

TEST_F(Cli, InPlaceReplacesOnlyWhatGetsSmallerAndKeepsTheFilesAttributes) {
    const fs::path big = putSpinner("big.png");
    const fs::path small = put("small.png", minimalPng());
    const Bytes big_before = testing::readFile(big), small_before = testing::readFile(small);
    ASSERT_EQ(::chmod(big.c_str(), 0640), 0);
    const struct timespec past[2] = {{1000000000, 0}, {1000000000, 123456789}};
    ASSERT_EQ(::utimensat(AT_FDCWD, big.c_str(), past, 0), 0);
    ASSERT_EQ(::utimensat(AT_FDCWD, small.c_str(), past, 0), 0);
    fs::create_symlink("big.png", dir / "link.png");

    const Outcome run = cli({"--in-place", "link.png", "small.png"}, dir.path());
    EXPECT_EQ(run.status, 0) << run.out;
    const auto lines = run.lines();
    ASSERT_EQ(lines.size(), 3u) << run.out;
    EXPECT_NE(lines[0].find("link.png (in place): "), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(") Done"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("Done, input kept (not smaller)"), std::string::npos) << lines[1];

    EXPECT_TRUE(fs::is_symlink(dir / "link.png"));
    const Bytes big_after = testing::readFile(big);
    EXPECT_LT(big_after.size(), big_before.size());
    testing::TempDir keep;
    testing::writeFile(keep / "before.png", big_before);
    std::string why;
    EXPECT_TRUE(displaysTheSame(keep / "before.png", big, why)) << why;
    EXPECT_EQ(testing::readFile(small), small_before);

    for (const fs::path& p : {big, small}) {
        struct stat st = {};
        ASSERT_EQ(::stat(p.c_str(), &st), 0);
        EXPECT_EQ(st.st_mtim.tv_sec, past[1].tv_sec) << p;
        EXPECT_EQ(st.st_mtim.tv_nsec, past[1].tv_nsec) << p;
        if (p == big) {
            EXPECT_EQ(st.st_mode & 07777, 0640u);
        }
    }
    EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"big.png", "link.png", "small.png"}));
}

TEST_F(Cli, VerifyPassesForGoodOutputsAndFailsWhenTheStoredOutputDiffers) {
    putSpinner("a.png");
    Outcome run = cli({"--verify", "-v", "a.png"}, dir.path());
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("Done, verified"), std::string::npos) << run.out;

    // What reading /dev/null gives back is not what was written to it.
    run = cli({"--verify", "a.png", "-o", "/dev/null"}, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("Error (the output as stored differs from what was written)"), std::string::npos) << run.out;
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    EXPECT_EQ(cli({"a.png", "-o", "/dev/null"}, dir.path()).status, 0);
}

TEST_F(Cli, FullDiskGivesErrorAndNoPartialFile) {
    putSpinner("a.png");
    Outcome run = cli({"a.png", "-o", "/dev/full"}, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find(" Error (the output cannot be written)"), std::string::npos) << run.out;
    EXPECT_TRUE(fs::is_character_file("/dev/full"));
    for (const auto& e : fs::directory_iterator("/dev"))
        EXPECT_EQ(e.path().filename().string().rfind("full.kt", 0), std::string::npos) << e.path();

    // A small file system of its own, mounted in a private namespace, which
    // the output does not fit into.
    put("noise.png", noisyPng());
    const std::string script =
        "mount -t tmpfs -o size=8k tmpfs disk || exit 99; \"$0\" noise.png -o disk/noise.opt.png;"
        " rc=$?; ls -A disk; exit $rc";
    fs::create_directory(dir / "disk");
    run = runProgram({"unshare", "-rm", "sh", "-c", script, KINETRIM_CLI_PATH}, dir.path());
    if (run.status == 99 || run.status == 127 || run.err.find("unshare") != std::string::npos)
        GTEST_SKIP() << "cannot mount a small file system here: " << run.err;
    EXPECT_EQ(run.status, 1) << run.err;
    const auto lines = run.lines();
    ASSERT_EQ(lines.size(), 1u) << run.out;  // the report line, and ls lists nothing
    EXPECT_NE(lines[0].find(" Error (the output cannot be written)"), std::string::npos) << lines[0];
}

TEST_F(Cli, OutputEqualToInputIsRefused) {
    const fs::path a = putSpinner("a.png");
    const Bytes before = testing::readFile(a);
    for (const char* out : {"a.png", "./a.png"}) {
        const Outcome run = cli({"a.png", "-o", out}, dir.path());
        EXPECT_EQ(run.status, 1) << out;
        EXPECT_NE(run.out.find("Error (the output is the input file; use --in-place to replace it)"), std::string::npos)
            << run.out;
    }
    EXPECT_EQ(testing::readFile(a), before);
    EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"a.png"}));
}

TEST_F(Cli, DryRunWritesNothing) {
    putSpinner("a.png");
    put("b.png", storedApng());
    const Bytes before = testing::readFile(dir / "a.png");
    for (const std::vector<std::string>& args : {std::vector<std::string>{"-n", "a.png", "b.png"},
                                                 {"-n", "--in-place", "--verify", "a.png", "b.png"},
                                                 {"-n", "--dir", "out", "a.png", "b.png"}}) {
        const Outcome run = cli(args, dir.path());
        EXPECT_EQ(run.status, 0) << run.out;
        EXPECT_NE(run.out.find("(dry run): "), std::string::npos) << run.out;
    }
    EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"a.png", "b.png"}));
    EXPECT_EQ(testing::readFile(dir / "a.png"), before);
}

TEST_F(Cli, QuietAndVerbose) {
    putSpinner("a.png");
    put("bad.png", PngBuilder().ihdr(4, 4, 8, 6).iend().bytes);  // no image data
    Outcome run = cli({"-q", "a.png"}, dir.path());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out + run.err, "");
    run = cli({"-q", "a.png", "bad.png"}, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.lines().size(), 1u) << run.out;
    EXPECT_NE(run.out.find("bad.png -> bad.opt.png: "), std::string::npos) << run.out;

    run = cli({"-v", "a.png", "bad.png"}, dir.path());
    const auto lines = run.lines();
    ASSERT_GE(lines.size(), 3u) << run.out;
    EXPECT_EQ(lines[1], "  96x96, 24 frames, colour type 6 -> " + lines[1].substr(lines[1].find("-> ") + 3));
    EXPECT_NE(run.out.find("Error while loading Input file ("), std::string::npos) << run.out;
}

TEST_F(Cli, FilesAtOnceGiveTheSameBytesAsOneAfterAnother) {
    std::vector<std::string> names;
    for (int i = 0; i < 4; ++i) {
        names.push_back("f" + std::to_string(i) + ".png");
        i % 2 == 0 ? putSpinner(names.back()) : put(names.back(), storedApng());
    }
    std::vector<std::string> args = names;
    args.insert(args.begin(), {"-j", "1", "--dir", "one"});
    const Outcome one = cli(args, dir.path());
    args[1] = "4";
    args[3] = "four";
    const Outcome four = cli(args, dir.path());
    ASSERT_EQ(one.status, 0) << one.out;
    ASSERT_EQ(four.status, 0) << four.out;
    for (const auto& n : names) {
        const std::string out = n.substr(0, n.size() - 4) + ".opt.png";
        EXPECT_EQ(testing::readFile(dir / "one" / out), testing::readFile(dir / "four" / out)) << n;
    }
    // The same lines, in argument order, apart from the folder.
    std::string expected = one.out, got = four.out;
    for (std::size_t p; (p = expected.find("one/")) != std::string::npos;) expected.replace(p, 4, "four/");
    EXPECT_EQ(got, expected);
}

TEST_F(Cli, MaxReportsItsSavingAndKeepsTheAnimation) {
    const fs::path a = putSpinner("a.png");
    const Outcome run = cli({"--max", "-t", "2", "a.png"}, dir.path());
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find(", --max saved "), std::string::npos) << run.out;
    std::string why;
    EXPECT_TRUE(displaysTheSame(a, dir / "a.opt.png", why)) << why;
}

// The types of a file's chunks, in order.
std::string chunkTypes(const Bytes& file) {
    std::string out;
    for (std::size_t pos = 8; pos + 8 <= file.size();) {
        const std::uint32_t length = (std::uint32_t{file[pos]} << 24) | (std::uint32_t{file[pos + 1]} << 16) |
                                     (std::uint32_t{file[pos + 2]} << 8) | file[pos + 3];
        if (!out.empty()) out += ' ';
        out.append(reinterpret_cast<const char*>(&file[pos + 4]), 4);
        pos += std::size_t{length} + 12;
    }
    return out;
}

TEST_F(Cli, ColourChunksAreKeptUnlessStrippedAndMetadataOnlyWhenListed) {
    Bytes file = storedApng();
    // tEXt and gAMA after IHDR (33 bytes), tIME before IEND.
    PngBuilder extra = PngBuilder::withoutSignature();
    extra.chunk("tEXt", {'k', 0, 'v'}).chunk("gAMA", {0, 0, 177, 143}).chunk("pHYs", Bytes(9, 1));
    file.insert(file.begin() + 33, extra.bytes.begin(), extra.bytes.end());
    const Bytes time = PngBuilder::withoutSignature().chunk("tIME", {7, 7}).bytes;
    file.insert(file.end() - 12, time.begin(), time.end());
    put("a.png", file);
    const struct {
        std::vector<std::string> args;
        const char* want;  // the chunks up to acTL
    } cases[] = {
        {{}, "IHDR gAMA acTL"},
        {{"--strip"}, "IHDR acTL"},
        {{"--keep", "tIME,tEXt"}, "IHDR gAMA tEXt tIME acTL"},
        {{"--keep", "all", "--strip"}, "IHDR tEXt pHYs tIME acTL"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--verify", "-o", "out.png", "a.png"});
        const Outcome run = cli(args, dir.path());
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        const std::string types = chunkTypes(testing::readFile(dir / "out.png"));
        EXPECT_EQ(types.substr(0, types.find(" acTL") + 5), c.want) << c.args.size();
    }
}

TEST_F(Cli, SixteenBitInputAndOutputsThatAreNotSmallerAreReportedAsSuch) {
    // 16-bit RGBA frames stored without compression: smaller at 8 bits.
    Bytes rgba16(8 * 8 * 8);
    for (std::size_t i = 0; i < rgba16.size(); ++i) rgba16[i] = static_cast<std::uint8_t>(i % 8 < 6 ? i / 64 : 255);
    const Bytes deep = PngBuilder().ihdr(8, 8, 16, 6).idat(testing::imageData(rgba16, 64, 0, 0)).iend().bytes;
    put("deep.png", deep);
    const fs::path small = put("small.png", minimalPng());

    Outcome run = cli({"deep.png", "small.png"}, dir.path());
    ASSERT_EQ(run.status, 0) << run.out;
    auto lines = run.lines();
    ASSERT_EQ(lines.size(), 3u) << run.out;
    EXPECT_NE(lines[0].find(" Done (16-bit samples kept as 8-bit)"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find(" Done (not smaller: the input is copied)"), std::string::npos) << lines[1];
    EXPECT_EQ(testing::readFile(dir / "small.opt.png"), minimalPng());
    EXPECT_LT(testing::readFile(dir / "deep.opt.png").size(), deep.size());

    run = cli({"--in-place", "deep.png"}, dir.path());
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("Done, input kept (16-bit input; --allow-8bit replaces it with 8-bit samples)"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(testing::readFile(dir / "deep.png"), deep);

    run = cli({"--in-place", "--allow-8bit", "deep.png"}, dir.path());
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find(" Done (16-bit samples kept as 8-bit)"), std::string::npos) << run.out;
    EXPECT_EQ(testing::readFile(dir / "deep.png"), testing::readFile(dir / "deep.opt.png"));
}

}  // namespace
}  // namespace kinetrim
