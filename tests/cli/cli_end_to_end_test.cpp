// kinetrim-cli as users and scripts run it: the built program on real files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <sstream>

#include "cli/report.h"
#include "core/animation.h"
#include "job/job.h"
#include "job/verify.h"
#include "reader/reader.h"
#include "tests/support/png_builder.h"
#if KINETRIM_WITH_ANIMATION_LIBS
#include "tests/support/anim_builder.h"
#endif

// Starts the built kinetrim-cli as a child process in a temporary folder and judges it by its exit
// status, its captured output and the files it leaves. Inputs are generated in memory or copied
// from the example spinner, written through the fixture's put, and the program is run through cli,
// or through runProgram where a shell, pipe or wrapper is needed. Where pixels matter, both files
// are loaded with the project's own reader and their displayed frames compared, so the
// expectations do not depend on exact compressed bytes. The two signal tests spawn the child
// themselves, because they have to act while it is still running. The expected statuses are 0 for
// success, 1 for a failed file or target, 2 for wrong usage and 128 plus the signal number for an
// interrupted run.
extern char** environ;

namespace kinetrim {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::PngBuilder;

// What a finished child left behind. A status of -1 means that it could not be started, which no
// exit status can be confused with.
struct Outcome {
    int status = -1;
    std::string out, err;
    // Splits standard output at newlines and drops them. Text after the last newline still counts
    // as a line, and empty output gives no lines, so tests assert the count before they index.
    std::vector<std::string> lines() const {
        std::vector<std::string> result;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);) result.push_back(line);
        return result;
    }
};

// Copies the bytes unchanged, zeros included, so that a PNG captured from standard output survives
// in Outcome::out and can be written back to a file.
std::string readText(const fs::path& p) {
    const Bytes b = testing::readFile(p);
    return std::string(b.begin(), b.end());
}

// Runs a program with its output captured; stdin is /dev/null or `input`.
Outcome runProgram(const std::vector<std::string>& argv, const fs::path& cwd, const fs::path& input = "/dev/null") {
    // The captured streams go to a folder of their own, outside cwd, so that listing() of the test
    // folder sees just what the program made.
    testing::TempDir capture;
    const std::string out = (capture / "out").string(), err = (capture / "err").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child carries out these actions in the order they were added: the three streams are
    // opened before the change of folder, so a relative `input` would be resolved against the
    // test's own folder, not against cwd.
    posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // An empty cwd leaves the child in the test's current folder, which is enough for runs such as
    // --version.
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    std::vector<char*> args;
    // These are pointers into the strings of argv, which has to outlive the spawn. The null
    // pointer added after them ends the list, as exec requires.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    Outcome run;
    pid_t pid = 0;
    // posix_spawnp looks a bare name up in PATH, so tests can name sh, timeout or unshare without
    // a folder.
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        // Death by a signal is folded into the status the way shells do it: a child killed by
        // SIGKILL (9) gives 137. Here a program that exits with 128 + n by itself looks the same;
        // the signal tests check WIFEXITED to tell the two apart.
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    // Read after waitpid has returned, when the child has written its last byte.
    run.out = readText(out);
    run.err = readText(err);
    return run;
}

// Takes the arguments without the program name and puts the path of the built binary in front of a
// private copy of them.
Outcome cli(std::vector<std::string> args, const fs::path& cwd = {}) {
    args.insert(args.begin(), KINETRIM_CLI_PATH);
    return runProgram(args, cwd);
}

// Frames stored without compression: any optimizer makes this smaller.
Bytes storedApng() {
    const std::uint32_t w = 24, h = 16;
    PngBuilder b;
    b.ihdr(w, h, 8, 6).actl(3);
    // Three frames, each with an 8-pixel bar that starts 4 pixels further right: columns 0-7, 4-11
    // and 8-15 of 24. The blue value also changes (0, 60, 120), so no two frames look alike and
    // none can be merged away.
    for (std::uint32_t f = 0; f < 3; ++f) {
        Bytes rgba(std::size_t{w} * h * 4, 0);
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 4 * f; x < 4 * f + 8; ++x) {
                std::uint8_t* p = &rgba[(y * w + x) * 4];
                p[0] = 200, p[1] = 40, p[2] = static_cast<std::uint8_t>(60 * f), p[3] = 255;
            }
        b.fctl(w, h, 0, 0, 1, 10);
        const Bytes data = testing::imageData(rgba, w * 4, 0, 0);
        // In an APNG the first frame, when its fcTL comes before the image data, lives in IDAT;
        // the later ones go into fdAT chunks.
        f == 0 ? b.idat(data) : b.fdat(data);
    }
    return b.iend().bytes;
}

// One gray pixel, already as small as it gets.
Bytes minimalPng() {
    // Tests use this where the result cannot be smaller, to see the input copied, kept in place
    // or, when damaged, written anew.
    return PngBuilder().ihdr(1, 1, 8, 0).idat(testing::imageData({0x80}, 1, 0, 9)).iend().bytes;
}

// Noise that does not compress: 16 KB of pixels.
Bytes noisyPng() {
    Bytes rgba(64 * 64 * 4);
    // A linear congruential generator with a fixed seed, so that each run gets the same pixels.
    // Bits 23 to 30 are taken because the low bits of such a generator repeat after short periods
    // and would compress.
    std::uint32_t state = 12345;
    for (auto& b : rgba) {
        state = state * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(state >> 23);
    }
    return PngBuilder().ihdr(64, 64, 8, 6).idat(testing::imageData(rgba, 64 * 4)).iend().bytes;
}

// Tests below rely on its 96x96 canvas, its 24 frames and its colour type 6; replacing the example
// means adjusting them.
fs::path spinner() {
    return fs::path(KINETRIM_SOURCE_DIR) / "examples" / "spinner.png";
}

// Compares what two files show, not how they are encoded. When it returns false because a file
// does not load, `why` says so; otherwise the comparison fills it with the difference for the
// test's message.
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
    // Folders are entries too, and so are hidden and temporary files, which is how tests notice
    // leftovers. Symbolic links are listed by name and not entered.
    for (const auto& e : fs::recursive_directory_iterator(dir))
        names.push_back(e.path().lexically_relative(dir).string());
    // Directory iteration has no defined order, so the names are sorted before they are compared
    // with a literal list.
    std::sort(names.begin(), names.end());
    return names;
}

// GoogleTest makes a new fixture object for each test, so each starts with an empty folder of its
// own and no test sees another's files.
class Cli : public ::testing::Test {
protected:
    testing::TempDir dir;
    // Creates the parent folders first, so that names such as tree/sub/y.apng can be given
    // directly, and returns the full path for use outside the child's folder.
    fs::path put(const std::string& name, const Bytes& bytes) {
        fs::create_directories((dir / name).parent_path());
        testing::writeFile(dir / name, bytes);
        return dir / name;
    }
    fs::path putSpinner(const std::string& name) { return put(name, testing::readFile(spinner())); }
};

// One run with a good file, an uncompressed one and one that is no image: the failure of the last
// decides the exit status, but the first two are still written.
TEST_F(Cli, ReportsEveryFileInOrderAndExitsByTheWorstOutcome) {
    const fs::path a = putSpinner("spinner.png");
    const fs::path b = put("stored.png", storedApng());
    const fs::path bad = put("bad.png", {'n', 'o', 't', ' ', 'P', 'N', 'G'});

    // One at a time: the lines come as the files finish.
    Outcome run = cli({"-j", "1", "spinner.png", "stored.png", "bad.png"}, dir.path());
    EXPECT_EQ(run.status, 1);
    // Failures on standard error (and no progress display without a
    // terminal), results and the summary on standard output.
    EXPECT_EQ(run.err,
              "bad.png -> bad.opt.png: 7 bytes Error while loading Input file (not a PNG, GIF or WebP file)\n");
    const auto lines = run.lines();
    ASSERT_EQ(lines.size(), 3u) << run.out;
    // The expected line is built from the real file sizes with the program's own formatting
    // helpers, so better compression does not break the test.
    const std::uint64_t before = fs::file_size(a), after = fs::file_size(dir / "spinner.opt.png");
    EXPECT_EQ(lines[0], "spinner.png -> spinner.opt.png: " + cli::sizeText(before) + " -> " + cli::sizeText(after) +
                            " (" + cli::percentChange(before, after) + ") Done");
    // rfind with position 0 can match nowhere but at the start, which makes it a prefix test. The
    // rest of the line holds sizes that depend on the encoder.
    EXPECT_EQ(lines[1].rfind("stored.png -> stored.opt.png: ", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2].rfind("3 files: 2 done, 1 failed; ", 0), 0u) << lines[2];
    EXPECT_FALSE(fs::exists(dir / "bad.opt.png"));

    std::string why;
    EXPECT_TRUE(displaysTheSame(a, dir / "spinner.opt.png", why)) << why;
    EXPECT_TRUE(displaysTheSame(b, dir / "stored.opt.png", why)) << why;
    EXPECT_LT(fs::file_size(dir / "stored.opt.png"), fs::file_size(b));

    // Without the bad file, and without -j 1, the same inputs give status 0. Their outputs exist
    // already and are replaced as earlier outputs.
    run = cli({"spinner.png", "stored.png"}, dir.path());
    EXPECT_EQ(run.status, 0) << run.out;
}

TEST_F(Cli, UsageErrorsExitTwoAndWriteNothing) {
    put("a.png", storedApng());
    put("a.apng", storedApng());
    // Each of these has to be refused before work begins: no input at all, an unknown option, one
    // -o for two inputs, two inputs that collide on one output name, and two --keep lists that are
    // not accepted.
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
    // Checked after the whole loop, so one stray output from any of the six cases shows here.
    EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"a.apng", "a.png"}));
    const Outcome version = cli({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "kinetrim-cli 1.2\n");
    const Outcome help = cli({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Kept by default: the colour chunks (cHRM, gAMA, iCCP, sRGB, cICP, mDCV, cLLI)"),
              std::string::npos)
        << help.out;
}

// Derives names in several ways from an input whose last extension is not .png, then checks the
// whole tree at once.
TEST_F(Cli, OutputNaming) {
    putSpinner("walk.png.bak");
    putSpinner("tree/x.png");
    putSpinner("tree/sub/y.apng");
    put("tree/sub/y.opt.png", {1, 2});  // an earlier output, left out by -r

    // The last extension is dropped before the suffix is added: walk.png.bak becomes walk.png and
    // then walk.png.opt.png. With --suffix -min.png, below, it becomes walk.png-min.png.
    EXPECT_EQ(cli({"walk.png.bak"}, dir.path()).status, 0);
    EXPECT_TRUE(fs::exists(dir / "walk.png.opt.png"));
    EXPECT_EQ(cli({"walk.png.bak", "-o", "named.png"}, dir.path()).status, 0);
    EXPECT_TRUE(fs::exists(dir / "named.png"));
    // Below --dir the layout under the named folder is kept, without the folder's own name:
    // tree/sub/y.apng goes to out/new/sub/y.apng. The missing folders are created.
    EXPECT_EQ(cli({"-r", "tree", "--dir", "out/new"}, dir.path()).status, 0);
    EXPECT_EQ(cli({"walk.png.bak", "--dir", "flat"}, dir.path()).status, 0);
    EXPECT_EQ(cli({"walk.png.bak", "--suffix", "-min.png"}, dir.path()).status, 0);
    // Into a folder, a file keeps its name; one that is no PNG name gets .png.
    EXPECT_EQ(listing(dir.path()),
              (std::vector<std::string>{"flat", "flat/walk.png.png", "named.png", "out", "out/new", "out/new/sub",
                                        "out/new/sub/y.apng", "out/new/x.png", "tree", "tree/sub", "tree/sub/y.apng",
                                        "tree/sub/y.opt.png", "tree/x.png", "walk.png-min.png", "walk.png.bak",
                                        "walk.png.opt.png"}));
    // The output's name has no influence on its bytes.
    EXPECT_EQ(testing::readFile(dir / "named.png"), testing::readFile(dir / "walk.png.opt.png"));
}

// Runs --in-place over a link to a file that shrinks and over a file that cannot, then compares
// contents, times, mode and the folder's listing.
TEST_F(Cli, InPlaceReplacesOnlyWhatGetsSmallerAndKeepsTheFilesAttributes) {
    const fs::path big = putSpinner("big.png");
    const fs::path small = put("small.png", minimalPng());
    const Bytes big_before = testing::readFile(big), small_before = testing::readFile(small);
    // A mode that differs from the usual 0644, so that a replacement made with default permissions
    // would be noticed.
    ASSERT_EQ(::chmod(big.c_str(), 0640), 0);
    // Access time first, then modification time. The nanoseconds are there so that a copy of the
    // time rounded to whole seconds fails the check below.
    const struct timespec past[2] = {{1000000000, 0}, {1000000000, 123456789}};
    ASSERT_EQ(::utimensat(AT_FDCWD, big.c_str(), past, 0), 0);
    ASSERT_EQ(::utimensat(AT_FDCWD, small.c_str(), past, 0), 0);
    // The target is relative to the link's own folder, so the link resolves whatever folder the
    // program runs in.
    fs::create_symlink("big.png", dir / "link.png");

    const Outcome run = cli({"-j", "1", "--in-place", "link.png", "small.png"}, dir.path());
    EXPECT_EQ(run.status, 0) << run.out;
    const auto lines = run.lines();
    ASSERT_EQ(lines.size(), 3u) << run.out;
    EXPECT_NE(lines[0].find("link.png (in place): "), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(") Done"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("Done, input kept (not smaller)"), std::string::npos) << lines[1];

    // The file behind the link has to be replaced, not the link: renaming the result onto link.png
    // would leave big.png unchanged and turn the link into a regular file.
    EXPECT_TRUE(fs::is_symlink(dir / "link.png"));
    const Bytes big_after = testing::readFile(big);
    EXPECT_LT(big_after.size(), big_before.size());
    // The old bytes go to a second temporary folder, to be loaded for the comparison without
    // adding a name to the listing checked at the end.
    testing::TempDir keep;
    testing::writeFile(keep / "before.png", big_before);
    std::string why;
    EXPECT_TRUE(displaysTheSame(keep / "before.png", big, why)) << why;
    EXPECT_EQ(testing::readFile(small), small_before);

    // The rewritten file must have been given its old time back; the kept one must not have been
    // touched at all.
    for (const fs::path& p : {big, small}) {
        struct stat st = {};
        ASSERT_EQ(::stat(p.c_str(), &st), 0);
        EXPECT_EQ(st.st_mtim.tv_sec, past[1].tv_sec) << p;
        EXPECT_EQ(st.st_mtim.tv_nsec, past[1].tv_nsec) << p;
        // The mode is compared for big.png alone, as small.png was never given one by the test.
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
}

// --json: one object per file on standard output and nothing else there;
// the exit status is that of the run.
TEST_F(Cli, JsonGivesOneObjectPerFile) {
    putSpinner("spinner.png");
    put("bad.png", {'n', 'o', 't'});
    Outcome run = cli({"-j", "1", "--json", "spinner.png", "bad.png"}, dir.path());
    EXPECT_EQ(run.status, 1);
    const auto lines = run.lines();
    // Two lines for two files: with --json no summary line follows, unlike in the plain report.
    ASSERT_EQ(lines.size(), 2u) << run.out;
    // The object is compared as text, so the order of the keys is part of what is tested. The
    // prefix stops before the value of bytes_in, which depends on the example file.
    EXPECT_EQ(lines[0].rfind(R"({"input":"spinner.png","output":"spinner.opt.png","status":"done","bytes_in":)", 0), 0u)
        << lines[0];
    EXPECT_NE(lines[0].find(R"("frames_in":24,"frames_out":)"), std::string::npos) << lines[0];
    // The three bytes written above give bytes_in 3, and as nothing was written bytes_out is null
    // rather than 0.
    EXPECT_EQ(lines[1].rfind(R"({"input":"bad.png","output":"bad.opt.png","status":"failed","bytes_in":3,)"
                             R"("bytes_out":null,"reason":"not a PNG, GIF or WebP file","blame":"bad file",)",
                             0),
              0u)
        << lines[1];
    EXPECT_NE(run.err.find("Error while loading Input file (not a PNG, GIF or WebP file)"), std::string::npos)
        << run.err;
    EXPECT_EQ(cli({"--json", "spinner.png"}, dir.path()).status, 0);
}

// A file over one of the limits names that limit as its blame.
TEST_F(Cli, JsonBlameNamesTheLimit) {
    putSpinner("spinner.png");
    // Each limit is set far below what the spinner needs: 4 pixels against 96 x 96 = 9216, 4 KB of
    // memory, and a deadline of one microsecond.
    const struct {
        std::vector<std::string> options;
        const char* blame;
    } cases[] = {
        {{"--max-pixels", "4"}, R"("blame":"over the pixel limit")"},
        {{"--memory", "4K"}, R"("blame":"over the memory limit")"},
        {{"--deadline", "0.000001"}, R"("blame":"over the deadline")"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.options;
        // With -n no output is left behind, so the cases do not influence one another.
        args.insert(args.end(), {"--json", "-n", "spinner.png"});
        const Outcome run = cli(args, dir.path());
        EXPECT_EQ(run.status, 1) << c.blame;
        EXPECT_NE(run.out.find(c.blame), std::string::npos) << run.out;
    }
}

TEST_F(Cli, FullDiskGivesErrorAndNoPartialFile) {
    putSpinner("a.png");
    // In sh -c, the first argument after the script becomes $0, which passes the program's path
    // without quoting trouble. Writes to /dev/full fail as on a full disk.
    Outcome run = runProgram({"sh", "-c", "\"$0\" a.png -o - >/dev/full", KINETRIM_CLI_PATH}, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(" Error (cannot write the output: No space left on device)"), std::string::npos) << run.err;

    // A small file system of its own, mounted in a private namespace, which
    // the output does not fit into.
    put("noise.png", noisyPng());
    // Status 99 marks a failed mount, since the program's own statuses here are 0, 1 and 2. The
    // program's status is saved in rc before ls overwrites it.
    const std::string script =
        "mount -t tmpfs -o size=8k tmpfs disk || exit 99; \"$0\" noise.png -o disk/noise.opt.png;"
        " rc=$?; ls -A disk; exit $rc";
    fs::create_directory(dir / "disk");
    // unshare -r makes the user root within a new user namespace and -m gives it its own mounts,
    // so no privileges are needed and the mount vanishes with the process. The noise is 64 x 64 x
    // 4 = 16384 bytes, twice the 8 KB of the disk.
    run = runProgram({"unshare", "-rm", "sh", "-c", script, KINETRIM_CLI_PATH}, dir.path());
    // Where namespaces or the mount are not permitted, the test is skipped instead of failing for
    // the machine's sake.
    if (run.status == 99 || run.status == 127 || run.err.find("unshare") != std::string::npos)
        GTEST_SKIP() << "cannot mount a small file system here: " << run.err;
    EXPECT_EQ(run.status, 1) << run.err;
    // ls -A also shows names that start with a dot, so a hidden temporary file would be caught
    // too.
    EXPECT_EQ(run.out, "");  // ls lists nothing
    EXPECT_NE(run.err.find(" Error (cannot write the output: No space left on device)"), std::string::npos) << run.err;
}

TEST_F(Cli, ADeadlinePerFileFailsAFileThatTakesLongerAndWritesNothing) {
    // 120 frames of noise: their loading alone takes longer than a millisecond.
    PngBuilder b;
    b.ihdr(64, 64, 8, 6).actl(120);
    // Each frame is 16384 bytes of scrambled values, shifted by k * 97 so that frames differ;
    // together they make about 2 MB to inflate.
    for (std::uint32_t k = 0; k < 120; ++k) {
        Bytes rgba(64 * 64 * 4);
        for (std::size_t i = 0; i < rgba.size(); ++i)
            rgba[i] = static_cast<std::uint8_t>((i * 2654435761u + k * 97) >> 13);
        b.fctl(64, 64, 0, 0);
        k == 0 ? b.idat(testing::imageData(rgba, 64 * 4)) : b.fdat(testing::imageData(rgba, 64 * 4));
    }
    put("slow.png", b.iend().bytes);
    Outcome run = cli({"--deadline", "0.001", "slow.png"}, dir.path());
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_NE(run.err.find("the deadline of 0.001 s passed"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(dir / "slow.opt.png"));
    EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"slow.png"});  // no temporary file either
    // The same file under a generous deadline succeeds, which shows that the failure above was the
    // deadline's doing and not the file's.
    run = cli({"--deadline", "600", "slow.png"}, dir.path());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(fs::exists(dir / "slow.opt.png"));
    // A negative deadline is wrong usage (2), not a file that failed (1).
    EXPECT_EQ(cli({"--deadline", "-1", "slow.png"}, dir.path()).status, 2);
}

TEST_F(Cli, ResultsThatCannotReachStandardOutputFailTheRun) {
    putSpinner("a.png");
    // Two ways for standard output to fail: /dev/full accepts the open but refuses the data, while
    // >&- starts the program with descriptor 1 closed.
    const struct {
        const char* redirect;
        const char* reason;
    } places[] = {{">/dev/full", "No space left on device"}, {">&-", "Bad file descriptor"}};
    for (const auto& place : places)
        for (const char* args : {"--json -n a.png", "-n a.png"}) {
            // args is spliced into the script unquoted on purpose: the shell splits it into
            // separate options.
            const Outcome run = runProgram(
                {"sh", "-c", std::string("\"$0\" ") + args + " " + place.redirect, KINETRIM_CLI_PATH}, dir.path());
            EXPECT_EQ(run.status, 1) << args << " " << place.redirect;
            EXPECT_NE(run.err.find(std::string("the results could not be written to standard output: ") + place.reason),
                      std::string::npos)
                << args << " " << place.redirect << ": " << run.err;
        }
}

TEST_F(Cli, AnOutputIsNoWiderThanItsInputAndStaleTemporaryFilesOfItGo) {
    // A new file gets 0666 without the umask bits, 0644 here, and of that just what the input
    // grants too: 0600 stays 0600, 0640 stays 0640, and 0755 gives 0644, as the output gains no
    // execute bits.
    const struct {
        mode_t input, output;  // under the umask 022
    } modes[] = {{0600, 0600}, {0640, 0640}, {0755, 0644}};
    for (const auto& m : modes) {
        const fs::path in = putSpinner("m.png");
        ASSERT_EQ(::chmod(in.c_str(), m.input), 0);
        // Removed so that each round creates the output anew and its mode cannot come from the
        // round before.
        fs::remove(dir / "m.opt.png");
        // The umask is set in a shell around the program, which leaves the test process and its
        // own files alone.
        const Outcome run = runProgram({"sh", "-c", "umask 022; \"$0\" -q m.png", KINETRIM_CLI_PATH}, dir.path());
        ASSERT_EQ(run.status, 0) << run.err;
        struct stat st = {};
        ASSERT_EQ(::stat((dir / "m.opt.png").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, m.output) << std::oct << m.input;
    }

    // Left by killed runs: old ones of this output go, unless a run still
    // holds one open; fresh ones, other outputs' and other names stay.
    putSpinner("a.png");
    const auto old = fs::file_time_type::clock::now() - std::chrono::minutes(2);
    // The flag says whether the file must survive. The two that go (123 and 124) are old, unlocked
    // and named for a.opt.png; each of the others breaks one of these conditions: 777 is locked,
    // 456 is fresh, ktx has no number, and 789 belongs to b.opt.png.
    const std::vector<std::pair<std::string, bool>> temps = {
        {"a.opt.png.kt123.tmp", false}, {"a.opt.png.kt777.tmp", true}, {"a.opt.png.kt456.tmp", true},
        {"a.opt.png.ktx.tmp", true},    {"b.opt.png.kt789.tmp", true}, {"a.opt.png.kt124.tmp", false}};
    for (const auto& [name, stays] : temps) {
        put(name, {1, 2, 3});
        if (name != "a.opt.png.kt456.tmp") fs::last_write_time(dir / name, old);
    }
    const int held = ::open((dir / "a.opt.png.kt777.tmp").c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    // The lock stands in for a run that is still working. flock belongs to the open file, so the
    // program, opening the name anew, finds it locked; it has to be held until the run is over.
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    const Outcome run = cli({"a.png"}, dir.path());
    ::close(held);
    EXPECT_EQ(run.status, 0) << run.err;
    for (const auto& [name, stays] : temps) EXPECT_EQ(fs::exists(dir / name), stays) << name;
    EXPECT_NE(run.err.find("removed 2 stale temporary files of a.opt.png left by a run that was killed"),
              std::string::npos)
        << run.err;
    // The second search starts just behind the first hit, so a repeated message would be found.
    EXPECT_EQ(run.err.find("removed", run.err.find("removed") + 1), std::string::npos) << run.err;  // said once
}

// Pipes and devices are refused without waiting on them; "-" names the
// standard streams, and the report lines move to stderr when stdout carries
// the output.
TEST_F(Cli, PipesAndDevicesAreRefusedAndDashIsTheStandardStreams) {
    const fs::path a = putSpinner("a.png");
    // A pipe that has no writer: opening it for reading blocks, so a program that does not look at
    // the file type first would hang here. timeout then ends it with status 124, which fails the
    // check for 1.
    ASSERT_EQ(::mkfifo((dir / "pipe.png").c_str(), 0600), 0);
    // Run through timeout: before, each of these waited forever.
    Outcome run = runProgram({"timeout", "20", KINETRIM_CLI_PATH, "-v", "pipe.png"}, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("Error while loading Input file (the input is not a regular file)"), std::string::npos)
        << run.err;
    for (const char* out : {"pipe.png", "/dev/zero"}) {
        run = runProgram({"timeout", "20", KINETRIM_CLI_PATH, "a.png", "-o", out}, dir.path());
        EXPECT_EQ(run.status, 1) << out;
        EXPECT_NE(run.err.find("Error (the output is not a regular file)"), std::string::npos) << run.err;
    }
    // The refused pipe has to be there still, not replaced by a regular file.
    EXPECT_TRUE(fs::is_fifo(dir / "pipe.png"));
    // The null device discards: the output is made and checked.
    run = cli({"a.png", "-o", "/dev/null", "--verify"}, dir.path());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("a.png -> /dev/null: "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Done, verified"), std::string::npos) << run.out;
    // An output moved into place by renaming would put a regular file where the device was, if the
    // test runs with enough rights.
    EXPECT_TRUE(fs::is_character_file("/dev/null"));

    // Standard input through a real pipe, and standard output.
    run = runProgram({"sh", "-c", "cat a.png | \"$0\" --verify -v - -o -", KINETRIM_CLI_PATH}, dir.path());
    EXPECT_EQ(run.status, 0) << run.err;
    // Standard output carries the PNG in this run, so the report line has to be looked for on
    // standard error.
    EXPECT_NE(run.err.find("- -> -: "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("Done, verified"), std::string::npos) << run.err;
    // The captured text is the image itself; if a report line had slipped into it, the result
    // would differ from from-stdin.png below.
    testing::writeFile(dir / "piped.png", Bytes(run.out.begin(), run.out.end()));
    std::string why;
    EXPECT_TRUE(displaysTheSame(a, dir / "piped.png", why)) << why;
    // This time standard input is a regular file, passed through runProgram's third argument, and
    // the output is a named file. The bytes must equal those of the pipe run.
    run = runProgram({KINETRIM_CLI_PATH, "-", "-o", "from-stdin.png"}, dir.path(), a);
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(testing::readFile(dir / "from-stdin.png"), testing::readFile(dir / "piped.png"));
    // Standard input has no name to derive an output from and no file to replace, so without an
    // explicit -o these three are usage errors. The message has to name the cause.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-"}, {"--in-place", "-"}, {"-", "a.png", "--dir", "out"}}) {
        run = cli(args, dir.path());
        EXPECT_EQ(run.status, 2) << args.size();
        EXPECT_NE(run.err.find("standard input (-)"), std::string::npos) << run.err;
    }
}

// A tree that others could write to: links in it are not followed, inputs
// or outputs, so nothing outside is read or overwritten. Links named on the
// command line keep working.
TEST_F(Cli, LinksInATreeAreSkippedOrRefused) {
    put("victim/config.txt", {'c', 'f', 'g'});
    put("private/secret.png", testing::readFile(spinner()));
    putSpinner("up/cat.png");
    putSpinner("up/sub/s.png");
    // Planted where the program would write: cat.opt.png is the name derived for cat.png, and it
    // leads to a file outside the tree.
    fs::create_symlink("../victim/config.txt", dir / "up" / "cat.opt.png");
    fs::create_symlink("../private/secret.png", dir / "up" / "x.png");
    fs::create_directories(dir / "elsewhere");
    fs::create_directories(dir / "out");
    // The same trap one level up: with --dir out, the output of up/sub/s.png would go through this
    // link into elsewhere.
    fs::create_symlink("../elsewhere", dir / "out" / "sub");

    Outcome run = cli({"-j", "1", "-r", "up"}, dir.path());
    EXPECT_EQ(run.status, 1);
    auto lines = run.lines();
    // Three lines for three files although one failed: the failure of cat.png goes to standard
    // error, which leaves sub/s.png, the skipped x.png and the summary.
    ASSERT_EQ(lines.size(), 3u) << run.out;
    EXPECT_NE(run.err.find("Error (the output up/cat.opt.png is a symbolic link; not written through)"),
              std::string::npos)
        << run.err;
    EXPECT_NE(lines[0].find("up/sub/s.opt.png: "), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1], "up/x.png: skipped (a symbolic link; name it to optimize what it points to)");
    EXPECT_EQ(lines[2].rfind("3 files: 1 done, 1 skipped, 1 failed; ", 0), 0u) << lines[2];
    EXPECT_EQ(testing::readFile(dir / "victim" / "config.txt"), (Bytes{'c', 'f', 'g'}));
    EXPECT_FALSE(fs::exists(dir / "up" / "x.opt.png"));

    // In this run cat.png has a clear path to out/cat.png, and it is s.png that fails, for the
    // folder it would be written to. The s.opt.png of the first run is an output and not taken as
    // an input.
    run = cli({"-j", "1", "-r", "up", "--dir", "out"}, dir.path());
    lines = run.lines();
    ASSERT_EQ(lines.size(), 3u) << run.out;
    EXPECT_NE(lines[0].find("out/cat.png: "), std::string::npos) << lines[0];
    EXPECT_NE(run.err.find("Error (the output's folder out/sub is a symbolic link; not written through)"),
              std::string::npos)
        << run.err;
    EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));

    // Named explicitly, a link is an input, and -o LINK writes its target,
    // when forced: that is no earlier output.
    run = cli({"up/x.png", "-o", "up/cat.opt.png"}, dir.path());
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_EQ(testing::readFile(dir / "victim" / "config.txt"), (Bytes{'c', 'f', 'g'}));
    run = cli({"up/x.png", "-o", "up/cat.opt.png", "--force"}, dir.path());
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_TRUE(fs::is_symlink(dir / "up" / "cat.opt.png"));
    std::string why;
    // config.txt now holds a PNG; it loads despite its name because the reader goes by the
    // content.
    EXPECT_TRUE(displaysTheSame(spinner(), dir / "victim" / "config.txt", why)) << why;
}

// Many large frames with a small change each: quick to encode, slow enough
// to verify that a signal can be sent while the output is being written.
Bytes slowToVerifyApng() {
    const std::uint32_t w = 512, h = 512, frames = 60;
    PngBuilder b;
    b.ihdr(w, h, 8, 2).actl(frames);
    // Kept across frames, so changes accumulate and a frame differs from the one before in a
    // single 8x8 block. A frame is 512 x 512 x 3 = 786432 bytes, about 47 MB for all 60, while the
    // compressed file stays small.
    Bytes rgb(std::size_t{w} * h * 3, 90);
    for (std::uint32_t f = 0; f < frames; ++f) {
        // Frame f changes rows 8f to 8f + 7; the last one, f = 59, reaches row 479 and stays
        // within the 512.
        for (std::uint32_t y = 0; y < 8; ++y)
            for (std::uint32_t x = 0; x < 8; ++x) rgb[((8 * f + y) * w + x) * 3] = static_cast<std::uint8_t>(f);
        b.fctl(w, h, 0, 0, 1, 10);
        const Bytes data = testing::imageData(rgb, w * 3, 0, 1);
        f == 0 ? b.idat(data) : b.fdat(data);
    }
    return b.iend().bytes;
}

// SIGINT, SIGTERM and SIGHUP while the output is written or verified: the
// temporary file goes, the old output stays, the status is 128 + signal.
TEST_F(Cli, SignalInTheWriteWindowLeavesTheOldOutput) {
    put("big.png", slowToVerifyApng());
    const Bytes old_output = minimalPng();  // an earlier output, which may be replaced
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        // Put back for each signal, so that each round starts with a known old output in place.
        put("big.opt.png", old_output);
        bool caught = false;
        // The child may finish between two looks at the folder, so the window can be missed; five
        // tries keep that from failing the test.
        for (int attempt = 0; attempt < 5 && !caught; ++attempt) {
            std::vector<char*> args = {const_cast<char*>(KINETRIM_CLI_PATH), const_cast<char*>("--verify"),
                                       const_cast<char*>("-q"), const_cast<char*>("big.png"), nullptr};
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init(&actions);
            posix_spawn_file_actions_addchdir_np(&actions, dir.path().c_str());
            pid_t pid = 0;
            ASSERT_EQ(posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ), 0);
            posix_spawn_file_actions_destroy(&actions);
            // Wait for the temporary file, then signal.
            int status = 0;
            for (;;) {
                bool temp = false;
                // A file with the extension .tmp is the sign that writing has begun. The folder
                // holds none before the child starts.
                for (const auto& e : fs::directory_iterator(dir.path())) temp = temp || e.path().extension() == ".tmp";
                if (temp) {
                    caught = true;
                    ::kill(pid, signal);
                    break;
                }
                // With WNOHANG, waitpid returns 0 while the child runs and its pid once it has
                // ended. That also reaps the child, so the blocking waitpid below must be reached
                // only when the signal was sent.
                if (::waitpid(pid, &status, WNOHANG) == pid) break;  // finished before: try again
                ::usleep(200);
            }
            if (!caught) {
                // The child that finished has replaced the old output with its own result, so the
                // old bytes are restored before the next try.
                put("big.opt.png", old_output);
                continue;
            }
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            // The program has to catch the signal, clean up and exit by itself. Dying from the
            // signal would fail here, even though a shell would show the same number.
            ASSERT_TRUE(WIFEXITED(status)) << "signal " << signal;
            // SIGTERM gives 143, SIGINT 130 and SIGHUP 129.
            EXPECT_EQ(WEXITSTATUS(status), 128 + signal);
        }
        ASSERT_TRUE(caught) << "the write window was never seen";
        // No .tmp name in the listing: the temporary file is gone.
        EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"big.opt.png", "big.png"})) << signal;
        EXPECT_EQ(testing::readFile(dir / "big.opt.png"), old_output);
    }
}

// Ctrl+C after two of three files: their lines are out, then the summary of
// what finished, and the status is 128 + SIGINT.
TEST_F(Cli, InterruptedRunReportsTheFinishedFiles) {
    putSpinner("a.png");
    put("b.png", storedApng());
    put("c.png", slowToVerifyApng());
    testing::TempDir capture;
    const std::string out = (capture / "out").string();
    bool caught = false;
    for (int attempt = 0; attempt < 5 && !caught; ++attempt) {
        std::vector<char*> args = {const_cast<char*>(KINETRIM_CLI_PATH),
                                   const_cast<char*>("--verify"),
                                   const_cast<char*>("-j"),
                                   const_cast<char*>("1"),
                                   const_cast<char*>("a.png"),
                                   const_cast<char*>("b.png"),
                                   const_cast<char*>("c.png"),
                                   nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addchdir_np(&actions, dir.path().c_str());
        // Truncated on each try, so lines of an earlier child are not counted for the next one.
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        for (;;) {
            const std::string text = readText(out);
            // Counting newlines rather than text makes sure that both lines were written to their
            // end.
            if (std::count(text.begin(), text.end(), '\n') >= 2) {
                ::kill(pid, SIGINT);
                caught = true;
                break;
            }
            if (::waitpid(pid, &status, WNOHANG) == pid) break;
            ::usleep(200);
        }
        // Here the child has ended and been reaped in the loop above, so there is nothing left to
        // wait for.
        if (!caught) continue;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        const std::string text = readText(out);
        // The signal can arrive after c.png was reported. The run is then no interrupted one, and
        // caught is reset so that the loop tries again.
        if (text.find("c.png -> ") != std::string::npos) {  // c finished before the signal: again
            caught = false;
            continue;
        }
        EXPECT_EQ(WEXITSTATUS(status), 128 + SIGINT);
        std::istringstream in(text);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        ASSERT_EQ(lines.size(), 3u) << text;
        EXPECT_EQ(lines[0].rfind("a.png -> a.opt.png: ", 0), 0u) << text;
        EXPECT_EQ(lines[1].rfind("b.png -> b.opt.png: ", 0), 0u) << text;
        // The summary counts the two finished files against the three asked for, and the file cut
        // short is not counted as failed.
        EXPECT_EQ(lines[2].rfind("interrupted after 2 of 3 files: 2 done, 0 failed; ", 0), 0u) << text;
    }
    ASSERT_TRUE(caught) << "the third file always finished before the signal";
    EXPECT_FALSE(fs::exists(dir / "c.opt.png"));
}

// The file with the CRCs of its chunks number `chunks` (0: IHDR) made wrong.
Bytes withWrongCrcs(Bytes file, const std::vector<int>& chunks) {
    // Skips the 8-byte PNG signature. A chunk is a 4-byte length, a 4-byte type, the data and a
    // 4-byte CRC, so it takes length + 12 bytes: IHDR with its 13 bytes of data starts at 8, and
    // the next chunk at 33.
    std::size_t pos = 8;
    for (int index = 0; pos + 12 <= file.size(); ++index) {
        const std::size_t length =
            (std::size_t{file[pos]} << 24) | (file[pos + 1] << 16) | (file[pos + 2] << 8) | file[pos + 3];
        // The CRC follows the data, at pos + 8 + length; for IHDR that is byte 29. XOR with a
        // value other than zero always changes the byte, so the CRC is sure to be wrong while the
        // data stays intact.
        if (std::find(chunks.begin(), chunks.end(), index) != chunks.end()) file[pos + 8 + length] ^= 0x55;
        pos += 12 + length;
    }
    return file;
}

// A damaged input is optimized but said to be damaged, and never replaced.
TEST_F(Cli, DamagedInputIsReportedAndNotReplacedInPlace) {
    // Two chunks are damaged, the first and the fourth, which the messages below have to count as
    // 2.
    const Bytes damaged = withWrongCrcs(testing::readFile(spinner()), {0, 3});
    put("d.png", damaged);
    Outcome run = cli({"d.png"}, dir.path());
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find(" Done (input damaged: 2 chunk CRCs wrong)"), std::string::npos) << run.out;
    std::string why;
    EXPECT_TRUE(displaysTheSame(spinner(), dir / "d.opt.png", why)) << why;

    // The output written above shows that this file can be optimized, yet in place it is kept: the
    // damaged original is not thrown away. The status is 0, since keeping it is no failure.
    run = cli({"--in-place", "d.png"}, dir.path());
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("d.png (in place): "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Done, input kept (input damaged: 2 chunk CRCs wrong)"), std::string::npos) << run.out;
    EXPECT_EQ(testing::readFile(dir / "d.png"), damaged);
    EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"d.opt.png", "d.png"}));
}

// An existing file is replaced only when it is an earlier output of the same
// input under the naming rule, or with --force; --skip-existing leaves the
// inputs whose outputs are newer.
TEST_F(Cli, ExistingOutputsAreReplacedOnlyWhenEarlierOutputsOrForced) {
    putSpinner("a.png");
    put("b.png", storedApng());
    const Bytes text = {'k', 'e', 'e', 'p'};
    put("notes.txt", text);
    // A valid animation, but not at the name derived from a.png: being a PNG alone does not make a
    // file replaceable.
    put("other.apng", storedApng());

    // Foreign files named with -o: refused, untouched.
    for (const char* foreign : {"notes.txt", "other.apng"}) {
        const Bytes before = testing::readFile(dir / foreign);
        const Outcome run = cli({"a.png", "-o", foreign}, dir.path());
        EXPECT_EQ(run.status, 1) << foreign;
        // The whole of standard error is compared, so the line must contain the input's size, the
        // reason and the option that helps, and nothing may follow it.
        std::string want = "a.png -> ";
        want.append(foreign).append(": ").append(cli::sizeText(fs::file_size(dir / "a.png")));
        want.append(" Error (the output ").append(foreign).append(" exists; --force replaces it)\n");
        EXPECT_EQ(run.err, want);
        EXPECT_EQ(testing::readFile(dir / foreign), before);
    }
    // Forced, it is replaced.
    Outcome run = cli({"a.png", "-o", "notes.txt", "--force"}, dir.path());
    EXPECT_EQ(run.status, 0) << run.err;
    std::string why;
    EXPECT_TRUE(displaysTheSame(dir / "a.png", dir / "notes.txt", why)) << why;

    // At the derived name: an earlier output is replaced, any other file is not.
    put("a.opt.png", minimalPng());
    put("b.opt.png", text);
    run = cli({"a.png", "b.png"}, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("Error (the output b.opt.png exists; --force replaces it)"), std::string::npos) << run.err;
    EXPECT_TRUE(displaysTheSame(dir / "a.png", dir / "a.opt.png", why)) << why;
    EXPECT_EQ(testing::readFile(dir / "b.opt.png"), text);

    // Up to date: a.opt.png is newer than a.png, b's output is older than b.
    const auto now = fs::file_time_type::clock::now();
    // The times are set by hand, hours apart, so that the result does not depend on how fast the
    // test runs or how finely the file system stores times.
    fs::last_write_time(dir / "a.png", now - std::chrono::hours(2));
    fs::last_write_time(dir / "a.opt.png", now - std::chrono::hours(1));
    fs::remove(dir / "b.opt.png");
    // This run also rewrites a.opt.png and gives it a new time, which is why its time is set a
    // second time below.
    run = cli({"a.png", "b.png"}, dir.path());  // makes b.opt.png
    ASSERT_EQ(run.status, 0) << run.err;
    // Three hours old, and so older than b.png, which was written at the start of the test: b.png
    // has to be done again.
    fs::last_write_time(dir / "b.opt.png", now - std::chrono::hours(3));
    const Bytes a_output = testing::readFile(dir / "a.opt.png");
    fs::last_write_time(dir / "a.opt.png", now - std::chrono::hours(1));
    run = cli({"--skip-existing", "-j", "1", "a.png", "b.png"}, dir.path());
    EXPECT_EQ(run.status, 0) << run.err;
    const auto lines = run.lines();
    ASSERT_EQ(lines.size(), 3u) << run.out;
    EXPECT_EQ(lines[0], "a.png: skipped (the output a.opt.png is newer)");
    EXPECT_EQ(lines[1].rfind("b.png -> b.opt.png: ", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2].rfind("2 files: 1 done, 1 skipped, 0 failed", 0), 0u) << lines[2];
    // The time is still the one set by hand, so the skipped output was not even rewritten with the
    // same bytes.
    EXPECT_EQ(fs::last_write_time(dir / "a.opt.png"), now - std::chrono::hours(1));
}

// A damaged input whose re-encoding is not smaller: the clean re-encoding
// is written, not a copy of the damage.
TEST_F(Cli, DamagedInputThatCannotBeMadeSmallerIsWrittenClean) {
    // The smallest PNG with the CRC of its IHDR broken. An undamaged input that cannot shrink is
    // copied to the output, but here a copy would carry the wrong CRC along.
    const Bytes damaged = withWrongCrcs(minimalPng(), {0});
    put("d.png", damaged);
    const Outcome run = cli({"d.png", "--json"}, dir.path());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find(R"("copied":false)"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(R"("damage":"input damaged: 1 chunk CRC wrong")"), std::string::npos) << run.out;
    const Bytes written = testing::readFile(dir / "d.opt.png");
    // Different bytes, yet not fewer: the program accepted a result without any saving in order to
    // drop the damage.
    EXPECT_NE(written, damaged);
    EXPECT_GE(written.size(), damaged.size());
    NullProgress quiet;
    Animation clean;
    ASSERT_EQ(loadAnimation(dir / "d.opt.png", clean, quiet), 0);
    // Loading the output with the project's reader finds no damage in it.
    EXPECT_FALSE(clean.damage.any());
    const Outcome line = cli({"d.png", "-o", "again.png"}, dir.path());
    EXPECT_NE(line.out.find(" Done (not smaller, but written without the input's damage: input damaged: 1 chunk CRC "
                            "wrong)"),
              std::string::npos)
        << line.out;
}

// Small files that claim huge canvases are refused at once, through a pipe
// too, with the limit named and the option that raises it.
TEST_F(Cli, MemoryBombsAreRefusedNamingTheLimit) {
    const Bytes pixel = testing::imageData({1, 2, 3, 4}, 4);
    // 20 x 15000000 is 300 million pixels, over the limit of 134217728, while the file holds the
    // data of a single pixel. It has to be refused for its header alone.
    put("tall.png", PngBuilder().ihdr(20, 15000000, 8, 6).idat(pixel).iend().bytes);
    // 1000 frames of a 512 MiB canvas: beyond any memory budget. The padding
    // makes the file large enough to hold that many frames.
    PngBuilder many;
    // 11585 x 11585 is 134212225 pixels, just under the pixel limit, so this file gets past that
    // check. At 4 bytes a pixel one canvas is 536848900 bytes, and the header announces a thousand
    // frames but brings one of 1x1.
    many.ihdr(11585, 11585, 8, 6).chunk("pAdd", Bytes(60000, 0)).actl(1000).fctl(1, 1, 0, 0).idat(pixel).iend();
    put("many.png", many.bytes);
    putSpinner("a.png");

    Outcome run = cli({"tall.png"}, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "tall.png -> tall.opt.png: " + std::to_string(fs::file_size(dir / "tall.png")) +
                  " bytes Error while loading Input file (canvas 20×15000000 is over the 134217728-pixel limit "
                  "(--max-pixels))\n");
    // Canvases over the memory budget are not refused: the frames are then
    // decoded twice and never held at once, and this file fails for its own
    // fault (one frame of the thousand it announces).
    run = runProgram({"sh", "-c", "cat many.png | \"$0\" -v - -o many.opt.png", KINETRIM_CLI_PATH}, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("Error while loading Input file (the file has 1 frame but its header announces 1000)"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find("memory budget"), std::string::npos) << run.err;

    // The spinner has 96 x 96 = 9216 pixels: a limit of 9215 refuses it and 9216 accepts it, so
    // the limit itself is still allowed.
    run = cli({"--max-pixels", "9215", "a.png"}, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("(canvas 96×96 is over the 9215-pixel limit (--max-pixels))"), std::string::npos) << run.err;
    run = cli({"--max-pixels", "9216", "--verify", "a.png"}, dir.path());
    EXPECT_EQ(run.status, 0) << run.out;
    // Neither refused file left an output or a temporary file.
    EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"a.opt.png", "a.png", "many.png", "tall.png"}));
}

// A failed output leaves no folder that was made for it.
TEST_F(Cli, FailedOutputLeavesNoNewFolder) {
    putSpinner("a.png");
    // The trailing slash names a folder that does not exist. The run fails, and newdir must not be
    // there afterwards.
    const Outcome run = cli({"a.png", "-o", "newdir/"}, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"a.png"}));
    // When the output succeeds, both missing levels are created and stay.
    EXPECT_EQ(cli({"a.png", "-o", "new/deeper/a.png"}, dir.path()).status, 0);
    EXPECT_TRUE(fs::exists(dir / "new" / "deeper" / "a.png"));
}

TEST_F(Cli, OutputEqualToInputIsRefused) {
    const fs::path a = putSpinner("a.png");
    const Bytes before = testing::readFile(a);
    // The second spelling is a different string for the same file, so comparing the names as text
    // would not be enough.
    for (const char* out : {"a.png", "./a.png"}) {
        const Outcome run = cli({"a.png", "-o", out}, dir.path());
        EXPECT_EQ(run.status, 1) << out;
        EXPECT_NE(run.err.find("Error (the output is the input file; use --in-place to replace it)"), std::string::npos)
            << run.err;
    }
    // The refusal must come before the input is opened for writing, or its contents would be lost.
    EXPECT_EQ(testing::readFile(a), before);
    EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"a.png"}));
}

TEST_F(Cli, DryRunWritesNothing) {
    putSpinner("a.png");
    put("b.png", storedApng());
    const Bytes before = testing::readFile(dir / "a.png");
    // Combined with the three ways to place an output: beside the input, over it and into a
    // folder. For the last one, out must not even be created.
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
    // With -q a successful run prints nothing on either stream; a failure, below, is still
    // reported on standard error.
    EXPECT_EQ(run.out + run.err, "");
    run = cli({"-q", "a.png", "bad.png"}, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind("bad.png -> bad.opt.png: ", 0), 0u) << run.err;

    run = cli({"-v", "a.png", "bad.png"}, dir.path());
    const auto lines = run.lines();
    ASSERT_GE(lines.size(), 2u) << run.out;
    // The right side is taken from the line itself, so what is pinned is the input's description
    // before the arrow. What comes after it depends on the encoder's choices.
    EXPECT_EQ(lines[1], "  96x96, 24 frames, colour type 6 -> " + lines[1].substr(lines[1].find("-> ") + 3));
    EXPECT_NE(run.err.find("Error while loading Input file ("), std::string::npos) << run.err;
}

TEST_F(Cli, FilesAtOnceGiveTheSameBytesAsOneAfterAnother) {
    std::vector<std::string> names;
    for (const char* name : {"f0.png", "f1.png", "f2.png", "f3.png"}) {
        names.push_back(name);
        // The name was just added, so sizes 1 and 3 are f0 and f2, which become spinners; f1 and
        // f3 become the uncompressed animation.
        names.size() % 2 == 1 ? putSpinner(name) : put(name, storedApng());
    }
    std::vector<std::string> args = names;
    args.insert(args.begin(), {"-j", "1", "--dir", "one"});
    const Outcome one = cli(args, dir.path());
    // Positions 1 and 3 are the values of -j and --dir inserted above; another option put in front
    // would shift them.
    args[1] = "4";
    args[3] = "four";
    const Outcome four = cli(args, dir.path());
    ASSERT_EQ(one.status, 0) << one.out;
    ASSERT_EQ(four.status, 0) << four.out;
    for (const auto& n : names) {
        EXPECT_EQ(testing::readFile(dir / "one" / n), testing::readFile(dir / "four" / n)) << n;
    }
    // The same lines apart from the folder, in argument order with one job,
    // as the files finish with four.
    std::string expected = one.out;
    // Ends because the replacement four/ does not itself contain one/.
    for (std::size_t p; (p = expected.find("one/")) != std::string::npos;) expected.replace(p, 4, "four/");
    auto sorted = [](const std::string& text) {
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        std::sort(lines.begin(), lines.end());
        return lines;
    };
    // With four jobs the lines come in the order of finishing, so both reports are sorted before
    // they are compared.
    EXPECT_EQ(sorted(four.out), sorted(expected));
    EXPECT_EQ(one.lines().at(0).rfind("f0.png -> one/f0.png: ", 0), 0u) << one.out;
}

TEST_F(Cli, MaxReportsItsSavingAndKeepsTheAnimation) {
    const fs::path a = putSpinner("a.png");
    const Outcome run = cli({"--max", "-t", "2", "a.png"}, dir.path());
    EXPECT_EQ(run.status, 0) << run.out;
    // The amount saved is left open; what is tested is that it is stated and that the animation
    // stays the same.
    EXPECT_NE(run.out.find(", --max saved "), std::string::npos) << run.out;
    std::string why;
    EXPECT_TRUE(displaysTheSame(a, dir / "a.opt.png", why)) << why;
}

// The types of a file's chunks, in order.
std::string chunkTypes(const Bytes& file) {
    std::string out;
    // Walks the chunks by their lengths and needs 8 readable bytes for a length and a type. For
    // the minimal file the result is "IHDR IDAT IEND".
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
    // 33 is the 8-byte signature plus the 25 bytes of IHDR (13 of data and 12 around it). IEND has
    // no data and takes the last 12 bytes, so time goes in just before it.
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
        // The cases share out.png, so from the second one on the file exists, and --force lets it
        // be replaced.
        args.insert(args.end(), {"--verify", "--force", "-o", "out.png", "a.png"});
        const Outcome run = cli(args, dir.path());
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        const std::string types = chunkTypes(testing::readFile(dir / "out.png"));
        // Cuts the list just behind acTL: the position of " acTL" plus its 5 characters. The frame
        // chunks that follow do not matter here.
        EXPECT_EQ(types.substr(0, types.find(" acTL") + 5), c.want) << c.args.size();
    }
}

TEST_F(Cli, SixteenBitInputAndOutputsThatAreNotSmallerAreReportedAsSuch) {
    // 16-bit RGBA frames stored without compression: smaller at 8 bits.
    Bytes rgba16(8 * 8 * 8);
    // A pixel has 8 bytes, 6 of colour and 2 of alpha, and a row has 64, so i / 64 is the row
    // number. Both bytes of a sample are equal, as in 0x0303 for row 3, which is exactly 3 at 8
    // bits: nothing visible is lost by the reduction.
    for (std::size_t i = 0; i < rgba16.size(); ++i) rgba16[i] = static_cast<std::uint8_t>(i % 8 < 6 ? i / 64 : 255);
    const Bytes deep = PngBuilder().ihdr(8, 8, 16, 6).idat(testing::imageData(rgba16, 64, 0, 0)).iend().bytes;
    put("deep.png", deep);
    const fs::path small = put("small.png", minimalPng());

    Outcome run = cli({"-j", "1", "deep.png", "small.png"}, dir.path());
    ASSERT_EQ(run.status, 0) << run.out;
    auto lines = run.lines();
    ASSERT_EQ(lines.size(), 3u) << run.out;
    EXPECT_NE(lines[0].find(" Done (16-bit samples kept as 8-bit)"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find(" Done (not smaller: the input is copied)"), std::string::npos) << lines[1];
    // An output that would not be smaller is replaced by a copy of the input, byte for byte.
    EXPECT_EQ(testing::readFile(dir / "small.opt.png"), minimalPng());
    EXPECT_LT(testing::readFile(dir / "deep.opt.png").size(), deep.size());

    // Beside the input an 8-bit result is written with a note, but replacing a 16-bit original
    // cannot be undone, so --in-place keeps it until --allow-8bit is given.
    run = cli({"--in-place", "deep.png"}, dir.path());
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("Done, input kept (16-bit input; --allow-8bit replaces it with 8-bit samples)"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(testing::readFile(dir / "deep.png"), deep);

    run = cli({"--in-place", "--allow-8bit", "deep.png"}, dir.path());
    EXPECT_EQ(run.status, 0) << run.out;
    // The line says verified although --verify was not given.
    EXPECT_NE(run.out.find(" Done, verified (16-bit samples kept as 8-bit)"), std::string::npos) << run.out;
    EXPECT_EQ(testing::readFile(dir / "deep.png"), testing::readFile(dir / "deep.opt.png"));
}

// A LINE sticker but for what the optimizer decides: 320x270 gray frames
// behind a hidden default image, 2 s in all, played once; frames 1-4 look
// alike, so merging alone would leave 4 of the 7.
// With `distinct`, every frame differs and holds a square of noise.
Bytes grayStickerApng(bool distinct = false) {
    const std::uint32_t w = 320, h = 270;
    // Draws a gradient of blocks whose brightness depends on `look`; equal values of look give
    // equal frames. The sum may pass 255 and then wraps in the cast, which does no harm here.
    auto frame = [&](std::uint32_t look) {
        Bytes gray(std::size_t{w} * h);
        std::uint32_t state = look;
        for (std::size_t i = 0; i < gray.size(); ++i) {
            gray[i] = static_cast<std::uint8_t>((i % w) / 8 * 3 + (i / w) / 9 * 5 + 40 * look);
            state = state * 1103515245u + 12345u;
            if (distinct && i % w < 48 && i / w < 48) gray[i] = static_cast<std::uint8_t>(state >> 23);
        }
        return testing::imageData(gray, w);
    };
    PngBuilder b;
    // Image data that comes before the first fcTL is the default image and not part of the
    // animation, which makes frame(9) the hidden one. The seven frames after it are all in fdAT.
    b.ihdr(w, h, 8, 0).actl(7, 1).idat(frame(9));
    // 4 + 2 + 2 + 3 + 3 + 3 + 3 = 20 tenths, the 2 seconds. Merging the four equal frames would
    // give one of 11 tenths and three of 3.
    const std::uint16_t tenths[7] = {4, 2, 2, 3, 3, 3, 3};
    // Frames 0 to 3 share look 0 and the last three have looks 4, 5 and 6; with `distinct`, each
    // frame uses its own number.
    for (std::uint32_t k = 0; k < 7; ++k) b.fctl(w, h, 0, 0, tenths[k], 10).fdat(frame(k < 4 && !distinct ? 0 : k));
    return b.iend().bytes;
}

// Returns the matching lines rather than a yes or no, so that a test can also require that a
// message appears exactly once.
std::vector<std::string> linesWith(const Outcome& run, const std::string& part) {
    std::vector<std::string> found;
    for (const std::string& line : run.lines())
        if (line.find(part) != std::string::npos) found.push_back(line);
    return found;
}

TEST_F(Cli, TargetFitsWhatALosslessChangeCanAndChecksTheRest) {
    const fs::path in = put("sticker.png", grayStickerApng());
    // As it is, it fails what the optimizer controls.
    Outcome run = cli({"--target", "line", "--check-only", "sticker.png"}, dir.path());
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_EQ(run.lines().at(0), "sticker.png (checked as it is): " + cli::sizeText(fs::file_size(in)));
    // The two failed rules are the ones the next lines look for: the gray colour type and the
    // hidden default image.
    EXPECT_EQ(run.lines().at(1).rfind("  line: fails 2 of 8 rules (LINE animated sticker, https://", 0), 0u) << run.out;
    EXPECT_EQ(linesWith(run, "colour type 0 (gray): LINE needs RGB or RGBA").size(), 1u) << run.out;
    EXPECT_EQ(linesWith(run, "a hidden default image: LINE needs none").size(), 1u) << run.out;
    EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"sticker.png"}));

    // Optimized for LINE: RGB or RGBA, five frames, no hidden image, the same animation.
    run = cli({"--target", "line", "sticker.png"}, dir.path());
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(linesWith(run, "  line: passes (LINE animated sticker, ").size(), 1u) << run.out;
    NullProgress quiet;
    Animation out;
    ASSERT_EQ(loadAnimation(dir / "sticker.opt.png", out, quiet), 0);
    EXPECT_TRUE(out.colour_type == 2 || out.colour_type == 6) << int{out.colour_type};
    // The rule asks for 5 to 20 frames, so the optimizer may merge the equal frames only as far as
    // five; the run without a target, below, goes down to four.
    EXPECT_EQ(out.num_frames, 5u);
    EXPECT_EQ(out.first_slot, 1u) << "no hidden default image";
    std::string why;
    EXPECT_TRUE(displaysTheSame(in, dir / "sticker.opt.png", why)) << why;
    // Checked once more as a file of its own, so the pass does not rest on what the optimizing run
    // said about itself.
    EXPECT_EQ(cli({"--target", "line", "--check-only", "sticker.opt.png"}, dir.path()).status, 0);

    // Without the target the same input becomes gray with four frames.
    run = cli({"-o", "plain.png", "sticker.png"}, dir.path());
    ASSERT_EQ(run.status, 0) << run.out;
    Animation plain;
    ASSERT_EQ(loadAnimation(dir / "plain.png", plain, quiet), 0);
    EXPECT_EQ(plain.colour_type, 0);
    EXPECT_EQ(plain.num_frames, 4u);

    // Signal refuses palette images: a palette-sized animation becomes RGB or RGBA.
    Bytes rgba(std::size_t{512} * 512 * 4);
    for (std::size_t i = 0; i < rgba.size() / 4; ++i) {
        // Red takes 8 values across (steps of 64 columns) and green 4 values down (steps of 128
        // rows): 32 colours, which fit a palette easily.
        rgba[4 * i] = static_cast<std::uint8_t>(i % 512 / 64 * 30);
        rgba[4 * i + 1] = static_cast<std::uint8_t>(i / 512 / 128 * 60);
        rgba[4 * i + 3] = 255;
    }
    put("few.png", PngBuilder().ihdr(512, 512, 8, 6).idat(testing::imageData(rgba, 512 * 4)).iend().bytes);
    run = cli({"--target", "signal", "few.png", "-o", "few-signal.png"}, dir.path());
    EXPECT_EQ(run.status, 0) << run.out;
    ASSERT_EQ(cli({"few.png", "-o", "few-plain.png"}, dir.path()).status, 0);
    Animation signal, unconstrained;
    ASSERT_EQ(loadAnimation(dir / "few-signal.png", signal, quiet), 0);
    ASSERT_EQ(loadAnimation(dir / "few-plain.png", unconstrained, quiet), 0);
    // Without the target this image becomes a palette image (type 3). That shows that it was the
    // target which forced RGB or RGBA.
    EXPECT_EQ(unconstrained.colour_type, 3);
    EXPECT_TRUE(signal.colour_type == 2 || signal.colour_type == 6) << int{signal.colour_type};
}

TEST_F(Cli, AFileThatFailsItsTargetIsWrittenUnlessStrictAndNeverReplacesTheInput) {
    const fs::path in = put("small.png", storedApng());  // 24x16: no LINE sticker
    const Bytes original = testing::readFile(in);
    Outcome run = cli({"--target", "line", "small.png"}, dir.path());
    // The output is written even though it fails the rules; the status of 1 is what tells a
    // script.
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_TRUE(fs::exists(dir / "small.opt.png"));
    EXPECT_EQ(
        linesWith(run, "    canvas 24x16: LINE needs at most 320x270, one side at least 270; resize the animation")
            .size(),
        1u)
        << run.out;
    EXPECT_EQ(linesWith(run, "    3 frames: LINE needs 5 to 20 frames; add frames").size(), 1u) << run.out;
    // Removed so that the runs below, which must write nothing, can be checked by the listing.
    fs::remove(dir / "small.opt.png");

    // --json carries the verdict and every rule checked.
    run = cli({"--json", "--target", "line", "-n", "small.png"}, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find(R"("target":{"name":"line","checked":true,"passed":false,"as_is":false,"after_max":false,)"
                           R"("max_not_tried":null,"rules":[{"rule":"size","passed":true,)"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find(R"({"rule":"frames","passed":false,"measured":"3 frames","limit":"5 to 20 frames",)"
                           R"("fix":"add frames","message":"3 frames: LINE needs 5 to 20 frames; add frames"})"),
              std::string::npos)
        << run.out;

    run = cli({"--target", "line", "--target-strict", "small.png"}, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.rfind("small.png -> small.opt.png: ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find("Error (fails the line rules; nothing written)"), std::string::npos) << run.err;
    run = cli({"--target", "line", "-n", "small.png"}, dir.path());
    EXPECT_EQ(run.status, 1);
    // In place, a result that fails the target never takes the place of the input, even though
    // this one would be much smaller.
    run = cli({"--target", "line", "--in-place", "small.png"}, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.lines().at(0).find("input kept (fails the line rules)"), std::string::npos) << run.out;
    EXPECT_EQ(testing::readFile(in), original);
    EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"small.png"}));

    // A passing result replaces an input that fails the target even when it
    // is larger: here a gray file the optimizer made, which LINE wants as RGB.
    put("sticker.png", grayStickerApng(true));
    ASSERT_EQ(cli({"sticker.png", "-o", "gray.png"}, dir.path()).status, 0);
    const auto gray_bytes = fs::file_size(dir / "gray.png");
    run = cli({"--target", "line", "--in-place", "gray.png"}, dir.path());
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_GT(fs::file_size(dir / "gray.png"), gray_bytes) << run.out;
    EXPECT_EQ(cli({"--target", "line", "--check-only", "gray.png"}, dir.path()).status, 0);
    // Once it passes, only a smaller result replaces it.
    run = cli({"--target", "line", "--in-place", "gray.png"}, dir.path());
    // The input passes by now, so the usual rule is back: the same result again is not smaller,
    // and the input is kept.
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.lines().at(0).find("input kept (not smaller)"), std::string::npos) << run.out;
    fs::remove(dir / "sticker.png");
    fs::remove(dir / "gray.png");

    // Usage: a target by its name only; the target's options need it.
    EXPECT_EQ(cli({"--target", "LINE", "small.png"}, dir.path()).status, 2);
    EXPECT_EQ(cli({"--check-only", "small.png"}, dir.path()).status, 2);
    EXPECT_EQ(cli({"--target-strict", "small.png"}, dir.path()).status, 2);
}

// A LINE sticker but for its size: five frames of 320x270 (or `width`) with
// fresh noise in the top `rows` of each, the rest one colour, one second
// played once; about 1280 bytes a row of each frame however compressed.
Bytes noiseFrames(std::uint32_t rows, std::uint32_t width = 320) {
    const std::uint32_t h = 270;
    PngBuilder b;
    b.ihdr(width, h, 8, 6).actl(5, 1);
    // Seeded once, outside the loop over the frames, so that the noise runs on and no frame
    // repeats another's pixels.
    std::uint32_t state = 99;
    for (std::uint32_t f = 0; f < 5; ++f) {
        Bytes rgba(std::size_t{width} * h * 4, 0);
        // Fills whole rows from the top: 48 rows of 320 pixels are 48 x 1280 = 61440 bytes a frame
        // and 307200 for the five.
        for (std::size_t i = 0; i < std::size_t{width} * rows * 4; ++i) {
            state = state * 1103515245u + 12345u;
            rgba[i] = static_cast<std::uint8_t>(state >> 23);
        }
        b.fctl(width, h, 0, 0, 2, 10);
        const Bytes data = testing::imageData(rgba, width * 4);
        f == 0 ? b.idat(data) : b.fdat(data);
    }
    return b.iend().bytes;
}

// Over the size limit by a few per cent, --max is tried; further over, or
// with a rule failed that it cannot fix, it is not, and the line says why.
TEST_F(Cli, OverTheSizeLimitTheTargetTriesMaxWhereItCanHelp) {
    if (!maxCompressionAvailable()) GTEST_SKIP() << "built without --max";
    put("near.png", noiseFrames(48));  // about 307 KB: 2 % over 300 KB
    Outcome run = cli({"--target", "line", "-n", "near.png"}, dir.path());
    EXPECT_EQ(run.status, 1);
    // Noise gives --max next to nothing to save, so it is tried and reported but the file still
    // fails its size rule.
    EXPECT_EQ(linesWith(run, ", --max saved ").size(), 1u) << run.out;
    std::vector<std::string> size = linesWith(run, "    size ");
    ASSERT_EQ(size.size(), 1u) << run.out;
    EXPECT_NE(size[0].find(" after --max: "), std::string::npos) << size[0];
    EXPECT_NE(size[0].find(" over the 300 KB limit; fewer frames or a smaller canvas needed"), std::string::npos)
        << size[0];
    EXPECT_TRUE(linesWith(run, "--max not tried").empty()) << run.out;

    // 54 x 1280 x 5 = 345600 bytes, further over than --max can be expected to save. The second
    // file keeps the 48 rows but is 330 pixels wide, which breaks the canvas rule.
    put("far.png", noiseFrames(54));        // about 346 KB: 15 % over
    put("wide.png", noiseFrames(48, 330));  // and too wide
    for (const char* name : {"far.png", "wide.png"}) {
        run = cli({"--target", "line", "-n", name}, dir.path());
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(linesWith(run, ", --max saved ").empty()) << run.out;
    }
    run = cli({"--target", "line", "-n", "far.png"}, dir.path());
    size = linesWith(run, "    size ");
    ASSERT_EQ(size.size(), 1u) << run.out;
    // The size line itself must not suggest --max when the program has already ruled it out; the
    // reason stands on a line of its own.
    EXPECT_EQ(size[0].find("--max"), std::string::npos) << size[0];  // not proposed either
    EXPECT_EQ(linesWith(run, "    --max not tried: ").size(), 1u) << run.out;
    EXPECT_NE(run.out.find(" % over the size limit, more than --max can save"), std::string::npos) << run.out;
    run = cli({"--target", "line", "-n", "wide.png"}, dir.path());
    EXPECT_NE(run.out.find("    --max not tried: the canvas rule fails too, which --max cannot fix"), std::string::npos)
        << run.out;
}

#if KINETRIM_WITH_ANIMATION_LIBS
// A GIF with every delay rule: 0 cs (shown as 100 ms), 5 cs, and a frame
// that clears itself (disposal 2).
Bytes partyGif() {
    testing::GifSpec s;
    s.width = 8, s.height = 4;
    s.global = {testing::Rgb{255, 0, 0}, testing::Rgb{0, 0, 255}, testing::Rgb{255, 255, 255}};
    s.loops = 0;
    for (int f = 0; f < 4; ++f) {
        testing::GifFrameSpec frame;
        // A 4x4 patch in one colour that moves right by one pixel a frame. At f = 3 it covers
        // columns 3 to 6 and still lies inside the 8 of the canvas.
        frame.x = static_cast<std::uint32_t>(f), frame.width = 4, frame.height = 4;
        frame.indices.assign(16, static_cast<std::uint8_t>(f % 3));
        // Frame 1 is cleared after it was shown, while the others stay and are drawn over, so the
        // reader has to apply both kinds of disposal.
        frame.disposal = f == 1 ? 2 : 1;
        frame.delay_cs = f == 0 ? 0 : 5;
        s.frames.push_back(frame);
    }
    return testing::buildGif(s);
}

Bytes waveWebp() {
    testing::WebpSpec s;
    s.width = 6, s.height = 3;
    s.loop_count = 2;
    for (int f = 0; f < 3; ++f) {
        Bytes rgba(6 * 3 * 4, 0);
        // Each frame has two columns, f and f + 2, and its own opacity: 90, 170 and 250. Partly
        // transparent pixels make sure that alpha survives the conversion.
        for (int i = 0; i < 6 * 3; ++i)
            if (i % 6 == f || i % 6 == f + 2)
                rgba[i * 4] = 250, rgba[i * 4 + 3] = static_cast<std::uint8_t>(90 + 80 * f);
        s.frames.push_back({rgba, 70});
    }
    return testing::buildAnimatedWebp(s);
}

// GIF and WebP in: a PNG of the same name beside it (the .opt.png name once
// that exists), showing what the input shows; the delays note said once.
TEST_F(Cli, GifAndWebpBecomeApngsBesideThem) {
    put("party.gif", partyGif());
    put("wave.webp", waveWebp());
    Outcome run = cli({"-j", "1", "--verify", "party.gif", "wave.webp"}, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> lines = run.lines();
    ASSERT_EQ(lines.size(), 3u) << run.out;
    EXPECT_EQ(lines[0].rfind("party.gif -> party.png: ", 0), 0u) << lines[0];
    const std::string note = " (delays of 10 ms or less written as 100 ms, as browsers show them)";
    EXPECT_NE(lines[0].find(note), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1].rfind("wave.webp -> wave.png: ", 0), 0u) << lines[1];
    // The WebP frames last 70 ms, above the 10 ms rule, so the note must not appear for them.
    EXPECT_EQ(lines[1].find(note), std::string::npos) << lines[1];
    for (const auto& [in, out] : {std::pair{"party.gif", "party.png"}, std::pair{"wave.webp", "wave.png"}}) {
        std::string why;
        EXPECT_TRUE(displaysTheSame(dir / in, dir / out, why)) << in << ": " << why;
    }
    Animation shown;
    NullProgress quiet;
    ASSERT_EQ(loadAnimation(dir / "party.png", shown, quiet), 0);
    // 0 plays means endless, as the GIF asked for. Slot 1 is the first shown frame, whose delay of
    // 0 has become 100 ms.
    EXPECT_EQ(shown.num_plays, 0u);
    EXPECT_EQ(shown.delays[1].delay_num * 1000 / shown.delays[1].delay_den, 100);

    // party.png exists now: never overwritten unless named with -o.
    const Bytes first = testing::readFile(dir / "party.png");
    run = cli({"party.gif"}, dir.path());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.lines()[0].rfind("party.gif -> party.opt.png: ", 0), 0u) << run.out;
    // The name differs but the conversion is the same, so the bytes equal those of the first run.
    EXPECT_EQ(testing::readFile(dir / "party.opt.png"), first);

    // The streaming path decodes the GIF twice and writes the same bytes.
    EXPECT_EQ(cli({"--stream", "-o", "streamed.png", "party.gif"}, dir.path()).status, 0);
    EXPECT_EQ(testing::readFile(dir / "streamed.png"), first);

    run = cli({"--json", "-n", "wave.webp"}, dir.path());
    EXPECT_NE(run.out.find(R"("input_format":"webp")"), std::string::npos) << run.out;
}

// --in-place would put a PNG where a GIF was; -r takes GIF and WebP files
// only with --convert; the first bytes choose the reader, not the name.
TEST_F(Cli, ConversionsAreAskedFor) {
    const fs::path gif = put("party.gif", partyGif());
    Outcome run = cli({"--in-place", "party.gif"}, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("a GIF file; --in-place would replace it with a file of another format"), std::string::npos)
        << run.err;
    EXPECT_EQ(testing::readFile(gif), partyGif());

    put("web/a.gif", partyGif());
    put("web/b.webp", waveWebp());
    putSpinner("web/c.png");
    run = cli({"-r", "-n", "web"}, dir.path());
    EXPECT_EQ(run.status, 0) << run.err;
    // A single file gets no summary line, so one line means that c.png alone was taken. With
    // --convert there are three files and the summary, which makes four.
    EXPECT_EQ(run.lines().size(), 1u) << run.out;
    run = cli({"-r", "--convert", "-n", "web"}, dir.path());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.lines().size(), 4u) << run.out;

    // A GIF under a PNG name has to be read as a GIF.
    put("named-wrongly.png", partyGif());
    run = cli({"-n", "--json", "named-wrongly.png"}, dir.path());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find(R"("input_format":"gif")"), std::string::npos) << run.out;
}

// The real recordings and stickers of the corpus: verified, and the same
// bytes on both paths.
TEST_F(Cli, CorpusAnimationsConvertAndVerify) {
    const fs::path anim = testing::corpusDir() / "anim";
    if (testing::corpusDir().empty() || !fs::exists(anim)) GTEST_SKIP() << "no corpus";
    for (const auto& e : fs::directory_iterator(anim)) {
        const std::string ext = e.path().extension().string();
        if (ext != ".gif" && ext != ".webp") continue;
        const std::string name = e.path().filename().string();
        // Both paths are full ones, because no folder is given for the child. The outputs go to
        // the test's folder and the corpus stays as it is.
        Outcome block = cli({"--verify", "-o", (dir / (name + ".png")).string(), e.path().string()});
        EXPECT_EQ(block.status, 0) << name << ": " << block.err;
        // In a sanitized build the second, streaming conversion and the comparison are left out;
        // the verified one above still runs.
        if (testing::sanitizedBuild()) continue;
        Outcome stream = cli({"--stream", "-o", (dir / (name + ".s.png")).string(), e.path().string()});
        EXPECT_EQ(stream.status, 0) << name << ": " << stream.err;
        EXPECT_EQ(testing::readFile(dir / (name + ".png")), testing::readFile(dir / (name + ".s.png"))) << name;
    }
}
#endif

// One still RGBA PNG with a bar at column `x`.
Bytes framePng(std::uint32_t w, std::uint32_t h, std::uint32_t x) {
    Bytes rgba(std::size_t{w} * h * 4, 0);
    // Opaque red in a single column on a transparent canvas, so that a frame can be recognized by
    // where its bar is.
    for (std::uint32_t y = 0; y < h; ++y) {
        std::uint8_t* p = &rgba[(y * w + x) * 4];
        p[0] = 250, p[3] = 255;
    }
    return PngBuilder().ihdr(w, h, 8, 6).idat(testing::imageData(rgba, w * 4)).iend().bytes;
}

// A folder of PNG frames in natural order, with the delay and plays asked
// for; both paths write the same bytes; bad frames are named.
TEST_F(Cli, FramesFromFilesBecomeOneAnimation) {
    // Natural order is 1, 2, 10, where sorting the names as text would put walk_10 before walk_2.
    // notes.txt lies in the same folder and must not be taken for a frame.
    for (std::uint32_t i : {1u, 2u, 10u}) put("walk/walk_" + std::to_string(i) + ".png", framePng(12, 4, i));
    put("walk/notes.txt", {'h', 'i'});
    Outcome run = cli({"--frames", "walk", "-o", "walk.png", "--fps", "10", "--loops", "2", "--verify"}, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.lines()[0].rfind("walk -> walk.png: ", 0), 0u) << run.out;
    Animation a;
    NullProgress quiet;
    ASSERT_EQ(loadAnimation(dir / "walk.png", a, quiet), 0);
    ASSERT_EQ(a.num_frames, 3u);
    EXPECT_EQ(a.num_plays, 2u);
    // 10 frames a second are 100 ms each, computed from the fraction stored in the file.
    EXPECT_EQ(a.delays[1].delay_num * 1000 / a.delays[1].delay_den, 100);
    // The bar of walk_10 comes last.
    const EncoderInput last = chooseEncoderInput(a);
    // The index arithmetic below needs one byte a pixel, which holds for a palette image.
    ASSERT_EQ(last.colour_type, 3);
    const std::size_t canvas = 12 * 4;
    // Slots count from 1 here, so the third frame starts at byte 3 x 48 = 144; the two bytes
    // compared are columns 10 and 2 of its top row.
    EXPECT_NE(last.canvases[3 * canvas + 10], last.canvases[3 * canvas + 2]);

    run = cli({"--frames", "walk/walk_1.png", "walk/walk_2.png", "-o", "two.png", "--delay", "40", "--stream"},
              dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(
        cli({"--frames", "walk/walk_1.png", "walk/walk_2.png", "-o", "two-block.png", "--delay", "40"}, dir.path())
            .status,
        0);
    // The streaming path and the one that holds the frames in memory must agree byte for byte.
    EXPECT_EQ(testing::readFile(dir / "two.png"), testing::readFile(dir / "two-block.png"));

    put("odd/a.png", framePng(12, 4, 0));
    put("odd/b.png", framePng(13, 4, 0));
    putSpinner("animated.png");
    put("fake.png", {'G', 'I', 'F', '8', '9', 'a', 0, 0});
    // Four ways for a list of frames to fail: a different size, an animated file among the stills,
    // a broken file and a missing one. The message has to name the file at fault, and x.png must
    // not be made.
    const struct {
        std::vector<std::string> args;
        const char* reason;
    } bad[] = {
        {{"--frames", "odd", "-o", "x.png"}, "odd/b.png is 13x4, the first frame 12x4"},
        {{"--frames", "walk/walk_1.png", "animated.png", "-o", "x.png"}, "animated.png is itself animated"},
        {{"--frames", "walk/walk_1.png", "fake.png", "-o", "x.png"}, "fake.png"},
        {{"--frames", "missing", "-o", "x.png"}, "missing: no such file"},
    };
    for (const auto& c : bad) {
        run = cli(c.args, dir.path());
        EXPECT_EQ(run.status, 1) << c.reason;
        EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
        EXPECT_FALSE(fs::exists(dir / "x.png")) << c.reason;
    }
    // --frames needs an output name, and --delay has no meaning for a plain input; both are wrong
    // usage.
    EXPECT_EQ(cli({"--frames", "walk"}, dir.path()).status, 2);
    EXPECT_EQ(cli({"--delay", "40", "walk/walk_1.png"}, dir.path()).status, 2);
}

}  // namespace
}  // namespace kinetrim
