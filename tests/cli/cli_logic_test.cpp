// The command line's own decisions: arguments, which files, where outputs
// go, and how results read.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <sstream>

#include "cli/inputs.h"
#include "cli/options.h"
#include "cli/report.h"
#include "cli/run.h"
#include "cli/status_display.h"
#include "core/wide_text.h"
#include "tests/support/png_builder.h"

namespace kinetrim::cli {
namespace {

namespace fs = std::filesystem;

// Runs the parser, the task collector, the text and JSON reports, the scheduler and the file
// processor on small inputs, and compares return codes, paths and exact text. Table-driven tests
// loop over their cases and name the failing one in the message. The parse helper puts the program
// name in front, captures the error text and hands back the parser's code, where -1 means "go on
// with the run" and anything else is an exit code. The file tests keep the run's own order:
// options go to collectTasks, its tasks go to processFile, and files are changed between or during
// those steps.
int parse(std::vector<std::string> args, CliOptions& options, std::string* err_text = nullptr) {
    args.insert(args.begin(), "kinetrim-cli");
    // The pointers borrow from the strings in args, so args must not grow or change after this
    // loop. That is why the program name is inserted first.
    std::vector<const char*> argv;
    for (const auto& a : args) argv.push_back(a.c_str());
    std::ostringstream out, err;
    const int rc = parseCommandLine(static_cast<int>(argv.size()), argv.data(), options, out, err);
    if (err_text != nullptr) *err_text = err.str();
    return rc;
}

TEST(ParseCommandLine, AcceptsTheOptions) {
    CliOptions o;
    // Short, long, flag and value options are mixed here. A flag must not take the word after it:
    // --max is followed by -v, and -v by the first file.
    ASSERT_EQ(parse({"-r", "--dir", "out", "--verify", "-n", "-j", "3", "-t", "2", "--max", "-v", "a", "b"}, o), -1);
    EXPECT_EQ(o.files, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(o.dir, "out");
    EXPECT_TRUE(o.recursive && o.verify && o.dry_run && o.max_compression && o.verbose);
    EXPECT_FALSE(o.in_place || o.quiet);
    EXPECT_EQ(o.jobs, 3u);
    EXPECT_EQ(o.threads, 2u);

    CliOptions p;
    ASSERT_EQ(parse({"--in-place", "-q", "x.png"}, p), -1);
    EXPECT_TRUE(p.in_place && p.quiet);
    EXPECT_EQ(p.jobs, 0u);  // the default: decided by the core count
    CliOptions q;
    ASSERT_EQ(parse({"x.png", "-o", "y.png"}, q), -1);
    EXPECT_EQ(q.out, "y.png");
}

// --fit takes its steps only after "=", so a file after it stays a file.
TEST(ParseCommandLine, FitTakesItsStepsOnlyAfterAnEqualsSign) {
    // An rc of -1 means the line is accepted. The steps are a set of bits, so plays,timing is the
    // OR of two of them, a bare --fit gives the whole set, and a line without --fit gives 0.
    const struct {
        std::vector<std::string> args;
        int rc;
        FitSteps steps;
        std::vector<std::string> files;
    } cases[] = {
        {{"--target", "line", "--fit", "plays"}, -1, kAllFitSteps, {"plays"}},
        {{"--target", "line", "--fit=plays,timing", "a"},
         -1,
         fitStepBit(FitStep::Plays) | fitStepBit(FitStep::Timing),
         {"a"}},
        {{"--target", "line", "a", "--", "--fit"}, -1, 0, {"a", "--fit"}},
        {{"--target", "line", "a"}, -1, 0, {"a"}},
        {{"--fit", "a"}, kExitUsage, 0, {}},                                    // needs --target
        {{"--target", "line", "--fit=plays,zoom", "a"}, kExitUsage, 0, {}},     // not a step
        {{"--target", "line", "--fit", "--in-place", "a"}, kExitUsage, 0, {}},  // a fitted file is a new file
        {{"--target", "line", "--fit", "--check-only", "a"}, kExitUsage, 0, {}},
    };
    for (const auto& c : cases) {
        CliOptions o;
        std::string err;
        EXPECT_EQ(parse(c.args, o, &err), c.rc) << c.args[2] << " " << err;
        // Steps and files are compared only for accepted lines. In the usage rows those two
        // columns are mere fillers and promise nothing about the options after a refusal.
        if (c.rc != -1) continue;
        EXPECT_EQ(o.fit_steps, c.steps) << c.args[2];
        EXPECT_EQ(o.files, c.files) << c.args[2];
    }
}

// Each line must be refused with the usage code and with some text on the error stream. A count of
// 0 for -j is refused although 0 is the field's default: "decide by the core count" is asked for
// by leaving the option out, not by typing 0.
TEST(ParseCommandLine, UsageErrorsGiveTwoHelpAndVersionZero) {
    const std::vector<std::vector<std::string>> usage_errors = {
        {},                                    // no FILE
        {"-o", "out.png", "a.png", "b.png"},   // -o with two inputs
        {"-o", "out.png", "--dir", "d", "a"},  // two places for one output
        {"-o", "out.png", "--in-place", "a"},
        {"--dir", "d", "--in-place", "a"},
        {"-o", "out.png", "-r", "a"},
        {"-q", "-v", "a"},
        {"-j", "0", "a"},
        {"-t", "0", "a"},
        {"-j", "many", "a"},
        {"--bogus", "a"},
        {"--dir", "", "a"},
        {"--memory", "lots", "a"},
        {"--json", "a", "-o", "-"},
    };
    for (const auto& args : usage_errors) {
        CliOptions o;
        std::string err;
        std::string joined;
        for (const auto& a : args) joined += a + " ";
        EXPECT_EQ(parse(args, o, &err), kExitUsage) << joined;
        EXPECT_FALSE(err.empty()) << joined;
    }
    // Help and version stop the run too, but with the code for success, so a caller must test for
    // -1 and not for zero to know whether to continue.
    CliOptions o;
    EXPECT_EQ(parse({"--help"}, o), kExitOk);
    EXPECT_EQ(parse({"--version"}, o), kExitOk);
    // A count that is not one says so.
    for (const char* option : {"-t", "-j", "--max-pixels"}) {
        std::string err;
        EXPECT_EQ(parse({option, "abc", "a"}, o, &err), kExitUsage);
        EXPECT_NE(err.find("not a number: abc"), std::string::npos) << err;
    }
}

// A mistake is named as what it is, before any other complaint: an unknown
// option (with the one it is a near miss of), a value given to a flag, a
// list that swallows the files after it.
TEST(ParseCommandLine, MistakesAreNamedFirst) {
    const struct {
        std::vector<std::string> args;
        const char* says;
    } errors[] = {
        {{"--verison"}, "kinetrim-cli: unknown option --verison (did you mean --version?)\n"},
        {{"--hlep"}, "kinetrim-cli: unknown option --hlep (did you mean --help?)\n"},
        {{"a.png", "--stirp"}, "kinetrim-cli: unknown option --stirp (did you mean --strip?)\n"},
        {{"-verbose", "a.png"}, "kinetrim-cli: unknown option -verbose (did you mean --verbose?)\n"},
        {{"--frobnicate", "a.png"}, "kinetrim-cli: unknown option --frobnicate\n"},
        {{"-x", "a.png"}, "kinetrim-cli: unknown option -x\n"},
        {{"--max=3", "a.png"}, "kinetrim-cli: --max takes no value: --max=3\n"},
        {{"--suffix", "x/y.png", "a.png"}, "kinetrim-cli: --suffix: "},
        {{"--suffix", "-min.png", "-o", "b.png", "a.png"}, "kinetrim-cli: --out excludes --suffix"},
        {{"--skip-existing", "--in-place", "a.png"}, "kinetrim-cli: --in-place excludes --skip-existing"},
        {{}, "Usage: kinetrim-cli [OPTIONS] FILE...\n"},
    };
    // rfind with position 0 matches only at the very start, so each text must be the beginning of
    // the error output and no other complaint may come before it. What follows is left open, which
    // lets a row such as the one for --suffix give just the first words.
    for (const auto& c : errors) {
        CliOptions o;
        std::string err;
        EXPECT_EQ(parse(c.args, o, &err), kExitUsage) << c.says;
        EXPECT_EQ(err.rfind(c.says, 0), 0u) << "have: " << err << "want: " << c.says;
    }

    // Accepted: one word for --keep, repeated; values after "=" or joined
    // to a short option; files after "--" that look like options.
    CliOptions o;
    // If --keep took a list of words, it would take walk.apng as a second chunk name and leave the
    // command without an input.
    ASSERT_EQ(parse({"--keep", "pHYs", "walk.apng", "-o", "k.png"}, o), -1);
    EXPECT_EQ(o.keep, (std::vector<std::string>{"pHYs"}));
    EXPECT_EQ(o.files, (std::vector<std::string>{"walk.apng"}));
    CliOptions p;
    // Repeated --keep options add up in the order given, and a comma splits one word into several
    // names: pHYs, then tEXt and iTXt. -rn is two flags in one word, and -j4 is an option with its
    // value joined on.
    ASSERT_EQ(parse({"--keep", "pHYs", "--keep", "tEXt,iTXt", "-j4", "--threads=2", "-rn", "a", "--", "-b"}, p), -1);
    EXPECT_EQ(p.keep, (std::vector<std::string>{"pHYs", "tEXt", "iTXt"}));
    EXPECT_EQ(p.jobs, 4u);
    EXPECT_EQ(p.threads, 2u);
    EXPECT_TRUE(p.recursive && p.dry_run);
    EXPECT_EQ(p.files, (std::vector<std::string>{"a", "-b"}));
    CliOptions q;
    ASSERT_EQ(parse({"--suffix", "-min.png", "--force", "--skip-existing", "a"}, q), -1);
    EXPECT_EQ(q.suffix, "-min.png");
    EXPECT_TRUE(q.force && q.skip_existing);

    // -V is --version; "-o -" needs standard output to be no terminal.
    std::vector<const char*> argv = {"kinetrim-cli", "-V"};
    // Both streams serve all the calls below and are not emptied between them. The version text is
    // therefore compared before the next call can add to it, while the terminal message is
    // searched for as a part of the whole.
    std::ostringstream out, err;
    CliOptions v;
    EXPECT_EQ(parseCommandLine(2, argv.data(), v, out, err), kExitOk);
    EXPECT_EQ(out.str(), "kinetrim-cli " KINETRIM_VERSION "\n");
    argv = {"kinetrim-cli", "-o", "-", "a.png"};
    EXPECT_EQ(parseCommandLine(4, argv.data(), v, out, err, false), -1);
    // The arguments are the same as in the call before; just the last parameter, whether standard
    // output is a terminal, differs. That one flag turns an accepted line into a usage error.
    CliOptions t;
    EXPECT_EQ(parseCommandLine(4, argv.data(), t, out, err, true), kExitUsage);
    EXPECT_NE(err.str().find("standard output is a terminal"), std::string::npos) << err.str();
}

// Frames exported as walk_1 .. walk_10 come in the order they were made.
TEST(FrameFiles, NaturalOrder) {
    // Runs of digits compare as numbers, so walk_2 comes before walk_10 although the character 1
    // sorts before 2. Where the numbers are equal, as in x7 and x007, the one with fewer leading
    // zeros goes first, so two different spellings still have a fixed order. A name is not less
    // than itself, which std::sort requires of its comparison.
    const struct {
        const char *a, *b;
        bool less;
    } cases[] = {
        {"walk_2.png", "walk_10.png", true},
        {"walk_10.png", "walk_2.png", false},
        {"walk_2.png", "walk_2.png", false},
        {"a9", "b1", true},
        {"x007", "x7", false},
        {"x7", "x007", true},
        {"frame", "frame1", true},
        {"10", "9a", false},
        {"img-0001", "img-0002", true},
    };
    for (const auto& c : cases) EXPECT_EQ(naturalLess(c.a, c.b), c.less) << c.a << " < " << c.b;
}

// The unit is picked from the byte count before rounding. 358912 / 1024 is 350.5, and 1048575
// bytes are still below 1 MB, so they read 1024.0 KB and not 1.0 MB. The largest 64-bit value must
// get through without overflow and rounds to 16.0 EB. Below 1024 the count is exact, with its own
// singular for 1.
TEST(Report, SizesInHumanUnits) {
    const struct {
        std::uint64_t bytes;
        const char* want;
    } cases[] = {
        {0, "0 bytes"},         {1, "1 byte"},           {1023, "1023 bytes"},   {1024, "1.0 KB"},
        {358912, "350.5 KB"},   {1048524, "1023.9 KB"},  {1048575, "1024.0 KB"}, {1048576, "1.0 MB"},
        {5ull << 30, "5.0 GB"}, {UINT64_MAX, "16.0 EB"},
    };
    for (const auto& c : cases) EXPECT_EQ(sizeText(c.bytes), c.want) << c.bytes;
}

// The help fits a terminal of 80 columns, in its groups, without the
// parser's notes on types and exclusions.
TEST(ParseCommandLine, HelpFitsEightyColumnsInGroups) {
    std::vector<const char*> argv = {"kinetrim-cli", "--help"};
    std::ostringstream out, err;
    CliOptions o;
    ASSERT_EQ(parseCommandLine(2, argv.data(), o, out, err), kExitOk);
    const std::string help = out.str();
    std::istringstream lines(help);
    // The length is counted in bytes, so a character outside ASCII in the help would use up more
    // than one of the 80.
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
    for (const char* clutter : {"Excludes", "Needs", "UINT", "REQUIRED"})
        EXPECT_EQ(help.find(clutter), std::string::npos) << clutter;
    // Each heading must be found further on than the one before, which checks the order of the
    // groups and not just their presence. Starting from 0 also means that some text has to stand
    // before the first group.
    std::size_t at = 0;
    for (const char* group : {"\nOutput:\n", "\nWhat is kept:\n", "\nSpeed:\n", "\nReporting:\n"}) {
        const std::size_t found = help.find(group);
        ASSERT_NE(found, std::string::npos) << group;
        EXPECT_GT(found, at) << group;
        at = found;
    }
    EXPECT_NE(help.find("  -t,--threads N "), std::string::npos);
}

// In these sizes K, M, G and T are powers of 1024 with or without a B or iB behind them, in either
// case: 64kb is 64 x 1024. A fraction is allowed, so 1.5GiB is 1.5 x 2^30, written here as 3 x
// 2^29. Zero, a unit without a number, a sign and a doubled unit are refused with status 1.
TEST(ParseCommandLine, SizesTakeBinaryUnits) {
    const struct {
        const char* text;
        int status;
        std::uint64_t bytes;
    } cases[] = {
        {"1000000", 0, 1000000},
        {"512M", 0, 512ull << 20},
        {"4G", 0, 4ull << 30},
        {"1.5GiB", 0, 3ull << 29},
        {"64kb", 0, 64ull << 10},
        {"2T", 0, 2ull << 40},
        {"0", 1, 0},
        {"", 1, 0},
        {"G", 1, 0},
        {"4X", 1, 0},
        {"-4G", 1, 0},
        {"4GG", 1, 0},
    };
    for (const auto& c : cases) {
        std::uint64_t bytes = 0;
        EXPECT_EQ(parseSize(c.text, bytes), c.status) << c.text;
        // The result is looked at only on success; the test promises nothing about its value after
        // a refusal.
        if (c.status == 0) {
            EXPECT_EQ(bytes, c.bytes) << c.text;
        }
    }
    CliOptions o;
    ASSERT_EQ(parse({"--memory", "2G", "--json", "a"}, o), -1);
    EXPECT_EQ(o.memory_budget, 2ull << 30);
    EXPECT_TRUE(o.json);
}

// Giving a quality, a colour limit or a size limit switches lossy work on. The quality floor is 90
// unless one is given, except that a colour limit alone sets it to 0; with --colours 2 --lossy=95
// the explicit 95 stands. Here --max-size reads K and MB as powers of 1000, so 300K is 300000, and
// just the KiB form is binary, unlike --memory, where 2G is 2 x 2^30.
TEST(ParseCommandLine, LossyOptions) {
    const struct {
        std::vector<std::string> args;
        bool enabled;
        std::uint32_t floor, colours;
        std::uint64_t max_bytes;
        bool dither;
    } cases[] = {
        {{"a"}, false, 90, 0, 0, false},
        // The quality is optional and does not take the next word.
        {{"--lossy", "a"}, true, 90, 0, 0, false},
        {{"--lossy=75", "a"}, true, 75, 0, 0, false},
        {{"--colors", "64", "a"}, true, 0, 64, 0, false},
        {{"--colours", "2", "--lossy=95", "a"}, true, 95, 2, 0, false},
        {{"--max-size", "300K", "a"}, true, 90, 0, 300000, false},
        {{"--max-size", "1.5MB", "--dither", "a"}, true, 90, 0, 1500000, true},
        {{"--max-size", "2KiB", "a"}, true, 90, 0, 2048, false},
    };
    for (const auto& c : cases) {
        CliOptions o;
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        ASSERT_EQ(parse(c.args, o), -1) << joined;
        EXPECT_EQ(o.files, std::vector<std::string>{"a"}) << joined;
        EXPECT_EQ(o.lossy.enabled, c.enabled) << joined;
        EXPECT_EQ(o.lossy.floor, c.floor) << joined;
        EXPECT_EQ(o.lossy.colours, c.colours) << joined;
        EXPECT_EQ(o.lossy.max_bytes, c.max_bytes) << joined;
        EXPECT_EQ(o.lossy.dither, c.dither) << joined;
    }
    // The refused numbers lie just past the ends: 0 and 101 for the quality, 1 and 257 for the
    // colours, where 2 is accepted above. Words in place of numbers are usage errors too.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--lossy=0", "a"},
                                                 {"--lossy=101", "a"},
                                                 {"--lossy=high", "a"},
                                                 {"--colors", "1", "a"},
                                                 {"--colors", "257", "a"},
                                                 {"--max-size", "lots", "a"}}) {
        CliOptions o;
        std::string err;
        EXPECT_EQ(parse(args, o, &err), kExitUsage) << args[0];
        EXPECT_FALSE(err.empty()) << args[0];
    }
}

TEST(CollectTasks, OutputsBesideInOrToTheNamedPlace) {
    CliOptions o;
    // The test creates none of these paths, so the outputs follow from the names alone. Only the
    // last extension is replaced: walk.png.bak becomes walk.png.opt.png. The dot in the folder
    // name anim.old is no extension, so walk there simply gains the ending.
    o.files = {"d/walk.png", "walk.png.bak", "/abs/anim.old/walk"};
    std::vector<FileTask> tasks;
    std::string error;
    ASSERT_EQ(collectTasks(o, tasks, error), 0) << error;
    ASSERT_EQ(tasks.size(), 3u);
    EXPECT_EQ(tasks[0].output, fs::path("d/walk.opt.png"));
    EXPECT_EQ(tasks[1].output, fs::path("walk.png.opt.png"));
    EXPECT_EQ(tasks[2].output, fs::path("/abs/anim.old/walk.opt.png"));

    o.dir = "out";
    EXPECT_EQ(collectTasks(o, tasks, error), 1);  // two walks into one folder
    // Dropping the last input removes the clash, since d/walk.png and /abs/anim.old/walk both map
    // to out/walk.png.
    o.files.pop_back();
    ASSERT_EQ(collectTasks(o, tasks, error), 0) << error;
    EXPECT_EQ(tasks[0].output, fs::path("out/walk.png"));  // into a folder, the name is kept
    EXPECT_EQ(tasks[1].output, fs::path("out/walk.png.png"));
    EXPECT_TRUE(tasks[0].named_by_rule);
    // A suffix given by the user is used inside a folder as well, where the plain name would
    // otherwise be kept. It takes the place of the extension, so walk.png becomes walk-min.png.
    o.suffix = "-min.png";
    ASSERT_EQ(collectTasks(o, tasks, error), 0) << error;
    EXPECT_EQ(tasks[0].output, fs::path("out/walk-min.png"));
    o.dir.clear();
    ASSERT_EQ(collectTasks(o, tasks, error), 0) << error;
    EXPECT_EQ(tasks[0].output, fs::path("d/walk-min.png"));

    CliOptions single;
    single.files = {"a.png"};
    single.out = "b.png";
    ASSERT_EQ(collectTasks(single, tasks, error), 0);
    EXPECT_EQ(tasks[0].output, fs::path("b.png"));
    EXPECT_FALSE(tasks[0].named_by_rule);  // a file there was not made by an earlier run
    // The options are filled in by hand here and do not pass the parser, which refuses --out
    // together with --in-place. So the test itself has to clear one before it sets the other.
    single.out.clear();
    single.in_place = true;
    ASSERT_EQ(collectTasks(single, tasks, error), 0);
    EXPECT_EQ(tasks[0].output, fs::path("a.png"));
}

TEST(CollectTasks, FoldersNeedRecursiveAndGiveTheirPngFilesInOrder) {
    testing::TempDir dir;
    // The names cover an upper-case extension, an earlier output, a file that is no image and two
    // levels of subfolders. One byte of content is enough, because the collector chooses by name
    // and leaves decoding to the later steps.
    for (const char* name : {"b.png", "a.APNG", "a.opt.png", "notes.txt", "sub/c.png", "sub/deeper/d.png"}) {
        fs::create_directories((dir / name).parent_path());
        testing::writeFile(dir / name, {1});
    }
    // From inside sub, ".." is the root of the tree. Following the link would reach the same files
    // again through sub/loop, without end.
    ASSERT_TRUE(dir.makeSymbolicLink("..", dir / "sub" / "loop"));  // not followed

    CliOptions o;
    o.files = {dir.path().string()};
    std::vector<FileTask> tasks;
    std::string error;
    // A folder without -r does not fail the whole collection. The call succeeds and yields one
    // task that carries the problem, so other inputs on the same line could still be worked on.
    ASSERT_EQ(collectTasks(o, tasks, error), 0);
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_EQ(tasks[0].problem, "a folder; use -r");

    o.recursive = true;
    o.dir = (dir / "out").string();
    // The same vector is passed again without being cleared, so each call has to start its list
    // afresh; otherwise the folder's problem task would still be in it.
    ASSERT_EQ(collectTasks(o, tasks, error), 0) << error;
    std::vector<std::string> inputs, outputs;
    for (const auto& t : tasks) {
        // Relative paths in generic form use forward slashes on Windows too and leave out the
        // temporary folder's name, so the expected lists hold everywhere.
        inputs.push_back(t.input.lexically_relative(dir.path()).generic_string());
        outputs.push_back(t.output.lexically_relative(dir.path()).generic_string());
    }
    EXPECT_EQ(inputs, (std::vector<std::string>{"a.APNG", "b.png", "sub/c.png", "sub/deeper/d.png"}));
    // Below the output folder each file keeps its path relative to the folder that was walked.
    // That keeps files of the same name from different subfolders apart.
    EXPECT_EQ(outputs, (std::vector<std::string>{"out/a.APNG", "out/b.png", "out/sub/c.png", "out/sub/deeper/d.png"}));

    // Earlier outputs of another ending are left out instead.
    o.dir.clear();
    o.suffix = "-min.png";
    // With this suffix b-min.png counts as an earlier output and is skipped, while a.opt.png has
    // become an ordinary input.
    testing::writeFile(dir / "b-min.png", {1});
    ASSERT_EQ(collectTasks(o, tasks, error), 0) << error;
    inputs.clear();
    for (const auto& t : tasks) inputs.push_back(t.input.lexically_relative(dir.path()).generic_string());
    EXPECT_EQ(inputs, (std::vector<std::string>{"a.APNG", "a.opt.png", "b.png", "sub/c.png", "sub/deeper/d.png"}));
    // In-place work skips no earlier outputs, so b-min.png would be a sixth task if it stayed. The
    // five left are a.APNG, a.opt.png, b.png, sub/c.png and sub/deeper/d.png.
    fs::remove(dir / "b-min.png");
    o.suffix.clear();

    o.dir.clear();
    o.in_place = true;  // in place, earlier outputs are files like any other
    ASSERT_EQ(collectTasks(o, tasks, error), 0) << error;
    EXPECT_EQ(tasks.size(), 5u);
}

TEST(CollectTasks, CollidingFilesAreRefused) {
    testing::TempDir dir;
    testing::writeFile(dir / "a.png", {1});
    testing::writeFile(dir / "a.opt.png", {1});
    const std::string a = (dir / "a.png").string();
    // This is another spelling of the same path, so the check for duplicates cannot just compare
    // the strings as typed.
    const std::string a_dotted = (dir / "." / "a.png").string();
    // a.png and a.apng differ as inputs, but both lose their extension and map to a.opt.png.
    // a.apng is not created, so this clash is found from the names. In the last row a.opt.png is
    // named explicitly: it is then an input like any other and not skipped as in a folder walk,
    // and writing the result of a.png would overwrite it.
    const struct {
        std::vector<std::string> files;
        bool in_place;
        const char* says;
    } cases[] = {
        {{a, a_dotted}, false, "given twice"},
        {{a, a_dotted}, true, "given twice"},
        {{a, (dir / "a.apng").string()}, false, "would both be written to"},
        {{a, (dir / "a.opt.png").string()}, false, "is an input and also the output of"},
    };
    for (const auto& c : cases) {
        CliOptions o;
        o.files = c.files;
        o.in_place = c.in_place;
        std::vector<FileTask> tasks;
        std::string error;
        EXPECT_EQ(collectTasks(o, tasks, error), 1) << c.says;
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
}

// The change is (after - before) / before, rounded to one decimal. 2000 to 1999 is -0.05 % and
// shows as -0.1 %; 20000 to 19999 is -0.005 % and shows as 0.0 %, with no minus sign left in front
// of the zero. With nothing before there is no ratio, hence n/a.
TEST(Report, PercentChange) {
    const struct {
        std::uint64_t before, after;
        const char* want;
    } cases[] = {
        {1000, 212, "-78.8 %"}, {1000, 1032, "+3.2 %"},  {1000, 1000, "0.0 %"}, {3, 2, "-33.3 %"},
        {2000, 1999, "-0.1 %"}, {20000, 19999, "0.0 %"}, {1, 0, "-100.0 %"},    {0, 5, "n/a"},
    };
    for (const auto& c : cases) EXPECT_EQ(percentChange(c.before, c.after), c.want) << c.before << " " << c.after;
}

// Builds a report with fixed sizes that later tests adjust. The input has 5000 bytes; the output
// has 2000, or 5100 for Kept, where the result was not smaller. A file that could not be loaded
// has no output size at all, which the formatters must tell apart from a size of zero.
FileReport sample(FileStatus status) {
    FileReport r;
    r.input = "in/walk.png";
    r.output = "in/walk.opt.png";
    r.status = status;
    r.input_size_known = true;
    r.input_bytes = 5000;
    if (status == FileStatus::Done || status == FileStatus::Kept || status == FileStatus::Failed) {
        r.output_size_known = true;
        r.output_bytes = status == FileStatus::Kept ? 5100 : 2000;
    }
    return r;
}

TEST(Report, ResultLines) {
    FileReport done = sample(FileStatus::Done);
    FileReport load = sample(FileStatus::LoadFailed);
    load.reason = "file ends before IEND";
    FileReport failed = sample(FileStatus::Failed);
    failed.reason = "cannot write the output: No space left on device";
    FileReport kept = sample(FileStatus::Kept);
    kept.in_place = true;
    kept.reason = "not smaller";
    FileReport dry = sample(FileStatus::Done);
    dry.dry_run = true;
    dry.max_compression = true;
    // The size without --max is set to 2100 against an output of 2000, which gives the "saved 100
    // bytes" in the line.
    dry.default_bytes = 2100;
    FileReport missing = sample(FileStatus::LoadFailed);
    missing.input_size_known = false;
    // From here each report is a copy of the one before with a little changed, so a change to dry
    // also reaches reencoded, own and only_exact.
    FileReport reencoded = dry;
    reencoded.dry_run = false;
    reencoded.job.max_family = MaxFamily::ReEncoded;
    FileReport own = reencoded;
    own.job.max_family = MaxFamily::InputStructure;
    FileReport only_exact = own;
    only_exact.job.structure_required = true;
    only_exact.job.reencoded_bytes = 1900;
    only_exact.job.structure_bytes = 2000;
    // 1950 bytes by default against 2000 written makes --max read "added 50 bytes". The "100 bytes
    // larger" in the same line comes from another pair: 2000 for the input's structure against
    // 1900 re-encoded.
    only_exact.default_bytes = 1950;

    // The table holds references, so the reports above must outlive it. 5000 / 1024 is 4.88 and
    // shows as 4.9 KB; 2000 / 1024 is 1.95 and shows as 2.0 KB. Parts that are not known drop out:
    // the missing file shows no size and, having no reason, no brackets.
    const struct {
        const FileReport& report;
        bool verbose;
        const char* want;
    } cases[] = {
        {done, false, "in/walk.png -> in/walk.opt.png: 4.9 KB -> 2.0 KB (-60.0 %) Done"},
        {load, false, "in/walk.png -> in/walk.opt.png: 4.9 KB Error while loading Input file (file ends before IEND)"},
        {failed, false,
         "in/walk.png -> in/walk.opt.png: 4.9 KB -> 2.0 KB (-60.0 %) Error (cannot write the output: No space left "
         "on device)"},
        {kept, false, "in/walk.png (in place): 4.9 KB -> 5.0 KB (+2.0 %) Done, input kept (not smaller)"},
        {dry, false,
         "in/walk.png -> in/walk.opt.png (dry run): 4.9 KB -> 2.0 KB (-60.0 %, --max saved 100 bytes) Done"},
        {missing, false, "in/walk.png -> in/walk.opt.png: Error while loading Input file"},
        {reencoded, false,
         "in/walk.png -> in/walk.opt.png: 4.9 KB -> 2.0 KB (-60.0 %, --max saved 100 bytes, frames re-encoded) Done"},
        {own, false,
         "in/walk.png -> in/walk.opt.png: 4.9 KB -> 2.0 KB (-60.0 %, --max saved 100 bytes, the input's own frames) "
         "Done"},
        {only_exact, false,
         "in/walk.png -> in/walk.opt.png: 4.9 KB -> 2.0 KB (-60.0 %, --max added 50 bytes, the input's own frames "
         "(100 bytes larger, but the only exact output: the input blends partly transparent pixels over partly "
         "transparent ones)) Done"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatResultLine(c.report, c.verbose), c.want);
}

// A name can neither move the cursor nor forge a line of its own.
TEST(Report, NamesShowControlCharactersEscaped) {
    // A newline, tab or return gets its short escape; other control bytes and bytes that are not
    // valid UTF-8 are shown in hex. U+009B is valid UTF-8 but still a control character, so both
    // of its bytes are escaped, while the two bytes of ä pass unchanged.
    const struct {
        std::string name, want;
        bool utf8 = true;  // else no Windows name (UTF-16) can hold it
    } cases[] = {
        {"plain ä.png", "plain ä.png"},
        {"two\nlines.png", "two\\nlines.png"},
        {"tab\tand\rreturn", "tab\\tand\\rreturn"},
        {"\x1b[2Jclear.png", "\\x1b[2Jclear.png"},
        {"del\x7f.png", "del\\x7f.png"},
        {"c1\xc2\x9b.png", "c1\\xc2\\x9b.png"},             // U+009B, a control sequence introducer
        {"latin1\xe4.png", "latin1\\xe4.png", false},       // not UTF-8
        {"over\xc0\xae.png", "over\\xc0\\xae.png", false},  // an overlong '.'
    };
    for (const auto& c : cases) {
#ifdef _WIN32
        if (!c.utf8) continue;
#endif
        EXPECT_EQ(displayName(pathFromUtf8(c.name)), c.want) << c.want;
    }
    // The result line has to escape both names, input and output, since either could break the
    // line in two.
    FileReport r = sample(FileStatus::Done);
    r.input = "a\nb.png";
    r.output = "a\nb.opt.png";
    EXPECT_EQ(formatResultLine(r, false), "a\\nb.png -> a\\nb.opt.png: 4.9 KB -> 2.0 KB (-60.0 %) Done");
}

TEST(Report, SummaryCountsWhatIsOnDiskAfterwards) {
    FileReport kept = sample(FileStatus::Kept);
    // Before: 5000 + 5000 = 10000 bytes, or 9.8 KB. After: 2000 + 5000 = 7000 bytes, or 6.8 KB,
    // which is -30.0 %. The 5100 bytes of the discarded result do not count, and the file that
    // failed to load is left out of both sums.
    const std::vector<FileReport> reports = {sample(FileStatus::Done), kept, sample(FileStatus::LoadFailed)};
    // The kept input still has its 5000 bytes.
    EXPECT_EQ(formatSummary(reports), "3 files: 1 done, 1 kept, 1 failed; 9.8 KB -> 6.8 KB (-30.0 %)");
    // With no file finished there are no sums to compare, so the sizes are dropped. A zero count
    // of kept files is left out, while the done count is shown even at zero.
    EXPECT_EQ(formatSummary({sample(FileStatus::Failed), sample(FileStatus::LoadFailed)}), "2 files: 0 done, 2 failed");
}

// Strings a script can parse whatever the name holds.
TEST(Json, StringsAreEscapedAndStayUtf8) {
    // The string with a null byte needs its length of 7 given, or it would end after "nul". A byte
    // that is not UTF-8 becomes the replacement character U+FFFD, because JSON text must be valid
    // Unicode; displayName shows such a byte in hex instead.
    const struct {
        std::string text, want;
    } cases[] = {
        {"plain ä.png", "\"plain ä.png\""},       {"q\"b\\s", "\"q\\\"b\\\\s\""},
        {"a\nb\tc\rd", "\"a\\nb\\tc\\rd\""},      {std::string("nul\0x\x1b\x7f", 7), "\"nul\\u0000x\\u001b\\u007f\""},
        {"latin1\xe4", "\"latin1\xef\xbf\xbd\""},
    };
    for (const auto& c : cases) EXPECT_EQ(jsonString(c.text), c.want) << c.want;
    JsonObject o;
    // Members come out in the order they were added, and fractions have three decimals. A string
    // literal converts to bool more readily than to a string class, so "s":"x" also makes sure
    // that text is not written as true.
    o.add("n", std::uint64_t{5}).add("s", "x").add("ok", true).add("t", 0.25).addNull("none");
    EXPECT_EQ(o.text(), R"({"n":5,"s":"x","ok":true,"t":0.250,"none":null})");
}

TEST(Json, OneRecordPerFile) {
    FileReport done = sample(FileStatus::Done);
    done.job.outcome = JobOutcome::Done;
    done.job.width = done.job.height = 4;
    done.job.input_frames = 3;
    done.job.output_frames = 2;
    done.job.input_colour_type = 6;
    done.job.output_colour_type = 3;
    done.job.input_bit_depth = 16;
    done.seconds = 1.5;
    // The whole record is compared, so the order of the keys and the nulls are part of what is
    // checked. The keys about --max are absent because the report does not have it switched on.
    EXPECT_EQ(
        jsonRecord(done).text(),
        R"({"input":"in/walk.png","output":"in/walk.opt.png","status":"done","bytes_in":5000,"bytes_out":2000,)"
        R"("reason":null,"blame":null,"input_format":"png","frames_in":3,"frames_out":2,"colour_type_in":6,"colour_type_out":3,)"
        R"("bit_depth_in":16,"bit_depth_out":8,"copied":false,"verified":false,"seconds":1.500})");
    // A still that was not made smaller: the copy is what the input is.
    FileReport still = done;
    // A still counts 0 animation frames in the job but is reported as 1. Since the input was
    // copied, colour type 6 and depth 16 must appear on the output side too, although the job
    // result still holds 3 and 8 for the encoding that was not used.
    still.job.input_frames = 0;
    still.job.output_frames = 0;
    still.job.output_bit_depth = 8;
    still.input_copied = true;
    still.verified = true;
    const std::string copy = jsonRecord(still).text();
    EXPECT_NE(copy.find(R"("frames_in":1,"frames_out":1,"colour_type_in":6,"colour_type_out":6,)"
                        R"("bit_depth_in":16,"bit_depth_out":16,"copied":true,"verified":true,)"),
              std::string::npos)
        << copy;
    // --max kept the input's structure, larger but the only exact output.
    done.max_compression = true;
    // The saving is the default size minus the written one, 1950 - 2000 = -50, so it must be a
    // signed number. The closing brace in the text searched for shows that nothing follows these
    // keys.
    done.default_bytes = 1950;
    done.job.max_family = MaxFamily::InputStructure;
    done.job.structure_required = true;
    done.job.reencoded_bytes = 1900;
    done.job.structure_bytes = 2000;
    const std::string max = jsonRecord(done).text();
    EXPECT_NE(max.find(R"("seconds":1.500,"max_family":"input_structure","structure_required":true,)"
                       R"("default_bytes":1950,"max_saved_bytes":-50,"reencoded_bytes":1900,"structure_bytes":2000})"),
              std::string::npos)
        << max;
    // What was never learned from the file is null and not 0, so a script cannot take it for a
    // measured value. The input's size is known even though its content could not be used.
    FileReport failed = sample(FileStatus::LoadFailed);
    failed.reason = "not a PNG, GIF or WebP file";
    failed.blame = Blame::BadFile;
    EXPECT_EQ(
        jsonRecord(failed).text(),
        R"({"input":"in/walk.png","output":"in/walk.opt.png","status":"failed","bytes_in":5000,"bytes_out":null,)"
        R"("reason":"not a PNG, GIF or WebP file","blame":"bad file","input_format":null,"frames_in":null,"frames_out":null,)"
        R"("colour_type_in":null,"colour_type_out":null,"bit_depth_in":null,"bit_depth_out":null,)"
        R"("copied":false,"verified":false,"seconds":0.000})");
}

// Files start in order, and only while the estimates of those running fit
// the budget; one over the budget runs alone.
TEST(MemoryPlan, FilesStartOnlyWhileTheirEstimatesFit) {
    // With nothing running a file may start whatever its estimate, or one over the budget would
    // wait forever. 60 + 40 just fills 100 and may start; 60 + 41 may not. In the last row 1 +
    // UINT64_MAX would wrap round to 0 and seem to fit, so the check must not rely on the plain
    // sum.
    const struct {
        unsigned running;
        std::uint64_t running_bytes, estimate, budget;
        bool may;
    } cases[] = {
        {0, 0, 500, 100, true},  {1, 60, 40, 100, true}, {1, 60, 41, 100, false},
        {1, 150, 0, 100, false}, {2, 0, 0, 0, true},     {1, 1, UINT64_MAX, UINT64_MAX, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mayStart(c.running, c.running_bytes, c.estimate, c.budget), c.may)
            << c.running << " " << c.running_bytes << " " << c.estimate << " " << c.budget;

    // Records how many files run at once when each begins.
    struct Source final : ProgressSource {
        // begin and end can be called from several worker threads at once, so the count and the
        // list are touched only under this lock.
        std::mutex lock;
        std::size_t now = 0;
        std::vector<std::size_t> at_begin = std::vector<std::size_t>(8, 0);
        NullProgress quiet;
        ProgressSink& begin(std::size_t index, const FileTask&) override {
            const std::lock_guard<std::mutex> hold(lock);
            // The count is raised before it is stored, so a file includes itself and 1 means that
            // it ran alone.
            at_begin[index] = ++now;
            return quiet;
        }
        void end(std::size_t) override {
            const std::lock_guard<std::mutex> hold(lock);
            --now;
        }
    };
    std::vector<FileTask> tasks;
    for (int i = 0; i < 8; ++i) {
        FileTask t;
        t.input = "missing" + std::to_string(i) + ".png";
        t.output = "out.png";
        // The tasks carry a problem and name files the test does not create, so no optimizing is
        // needed and the test is about when files start.
        t.problem = "gone";
        tasks.push_back(t);
    }
    MemoryPlan plan;
    plan.budget = 100;
    // One estimate for each task, in the same order. After the two 60s, which cannot overlap, the
    // three 30s make 90 and may run together, hence at most 3 at the fifth file. The 500 has to
    // wait until all before it are done, and since files start in order the 10 after it waits for
    // the 500 to end.
    plan.estimates = {60, 60, 30, 30, 30, 500, 10, 10};
    // How the threads interleave differs from run to run, so the limits are checked over many
    // rounds, each with a fresh Source whose count starts at zero.
    for (int round = 0; round < 20; ++round) {
        Source source;
        std::vector<std::size_t> order;
        // Eight jobs for eight files leave the budget as the only thing that holds a file back.
        // The callback takes no lock of its own, so runTasks must not report two files at the same
        // time.
        runTasks(
            tasks, RunSettings{}, 8, source, [&](const FileReport&) { order.push_back(order.size()); }, plan);
        EXPECT_EQ(order.size(), 8u);
        EXPECT_EQ(source.at_begin[1], 1u);  // 60 + 60 is over 100
        EXPECT_LE(source.at_begin[4], 3u);
        EXPECT_EQ(source.at_begin[5], 1u);  // over the budget: alone
        EXPECT_EQ(source.at_begin[6], 1u);  // nothing beside the one over it
    }
}

TEST(ShareCores, JobsAndThreadsShareTheCores) {
    // For 15 cores and 3 files each share is 5, doubled to 10. With 4 jobs the share is rounded
    // down first: 15 / 4 = 3, doubled to 6, not 30 / 4 = 7. Jobs never exceed the files in these
    // rows, so 8 asked for 2 files become 2. A core count of 0 is treated as 1. With -t 8 on 2
    // cores the division gives 0, which is raised to one job; when both numbers are given they
    // stand, even at 3 x 8 threads on 15 cores.
    const struct {
        unsigned cores;
        std::size_t files;
        unsigned jobs, threads;
        unsigned want_jobs, want_threads;
    } cases[] = {
        // Without -t, twice each file's share of the cores, at most all.
        {15, 1, 0, 0, 1, 15},
        {15, 3, 0, 0, 3, 10},
        {15, 40, 0, 0, 15, 2},
        {2, 40, 0, 0, 2, 2},
        {15, 40, 4, 0, 4, 6},
        {15, 2, 8, 0, 2, 14},
        {15, 1, 0, 2, 1, 2},
        {0, 5, 0, 0, 1, 1},
        // -t alone: as many files at once as the cores hold with that many threads each.
        {15, 40, 0, 4, 3, 4},
        {15, 40, 0, 1, 15, 1},
        {2, 40, 0, 8, 1, 8},
        {15, 40, 3, 8, 3, 8},
    };
    for (const auto& c : cases) {
        const Parallelism p = shareCores(c.cores, c.files, c.jobs, c.threads);
        EXPECT_EQ(p.jobs, c.want_jobs) << c.cores << " cores, " << c.files << " files";
        EXPECT_EQ(p.threads, c.want_threads) << c.cores << " cores, " << c.files << " files";
    }
}

TEST(StatusLine, ShowsEachRunningFileAndFitsTheWidth) {
    // Each entry is a name, a position and a range. 47 / 48 is 97.9 % and shows as 97, so the
    // share is cut off and not rounded up. At 16 columns "[3/10] walk.png" takes 15, and neither
    // the percentage nor a trailing blank is left behind it.
    const std::vector<RunningFile> running = {{"walk.png", 47, 48}, {"run.png", 1, 48}};
    EXPECT_EQ(renderStatusLine(3, 10, running, 80), "[3/10] walk.png 97 % | run.png 2 %");
    EXPECT_EQ(renderStatusLine(3, 10, running, 16), "[3/10] walk.png");
}

// Two frames of 6 x 4 RGBA; `changed` alters one pixel of the second frame.
testing::Bytes twoFrames(bool changed) {
    testing::Bytes first(6 * 4 * 4, 0), second(6 * 4 * 4, 0);
    for (std::size_t i = 0; i < first.size(); ++i) {
        first[i] = static_cast<std::uint8_t>(i * 5);
        second[i] = static_cast<std::uint8_t>(i * 3 + 1);
    }
    // Byte 4 * 9 is the first channel of the tenth pixel, column 3 of row 1. Its value goes from
    // 109 to 45. The pixel's alpha is 118 and not 0, so the change can be seen and is not hidden
    // by full transparency.
    if (changed) second[4 * 9] ^= 0x40;
    testing::PngBuilder b;
    // The control chunk ahead of the image data makes the default image the first frame. A row is
    // 6 pixels of 4 bytes, hence the 24.
    b.ihdr(6, 4, 8, 6).actl(2).fctl(6, 4, 0, 0).idat(testing::imageData(first, 24));
    b.fctl(6, 4, 0, 0).fdat(testing::imageData(second, 24));
    return b.iend().bytes;
}

TEST(VerifyOutput, CatchesAnOutputThatShowsSomethingElseOrIsStoredWrongly) {
    testing::TempDir dir;
    testing::writeFile(dir / "a.png", twoFrames(false));
    testing::writeFile(dir / "b.png", twoFrames(true));
    std::vector<std::uint8_t> bytes;
    JobOptions options;
    // The result is collected in this vector, which must live as long as the job runs. The checks
    // below can then take the bytes directly or compare them with a stored file.
    options.memory_output = &bytes;
    NullProgress quiet;
    NullHooks hooks;
    const JobResult job = runOptimizeJob(dir / "a.png", dir / "unused.png", quiet, hooks, options);
    ASSERT_EQ(job.outcome, JobOutcome::Done);

    std::string why;
    EXPECT_EQ(verifyOutput(dir / "a.png", bytes, nullptr, why), 0) << why;
    EXPECT_EQ(verifyOutput(dir / "a.png", bytes, nullptr, why, nullptr, {}, kColourChunks, &job.input_digest), 0)
        << why;
    // The input read again is another file than the one optimized.
    EXPECT_EQ(verifyOutput(dir / "b.png", bytes, nullptr, why, nullptr, {}, kColourChunks, &job.input_digest), 1);
    EXPECT_EQ(why, "the input changed while it was optimized");
    EXPECT_EQ(verifyOutput(dir / "b.png", bytes, nullptr, why), 1);
    EXPECT_EQ(why, "the output does not display the input: frame 2 differs");

    // Passing a path adds a second check: the file there is read and compared with the bytes in
    // memory. The null pointer in the calls above leaves it out.
    const fs::path stored = dir / "stored.png";
    testing::writeFile(stored, bytes);
    EXPECT_EQ(verifyOutput(dir / "a.png", bytes, &stored, why), 0) << why;
    testing::Bytes longer = bytes;
    longer.push_back(0);  // trailing bytes a loader would not notice
    testing::writeFile(stored, longer);
    EXPECT_EQ(verifyOutput(dir / "a.png", bytes, &stored, why), 1);
    EXPECT_EQ(why, "the output as stored differs from what was written");
}

// Runs `change` once, at the job's first report: after the input was read,
// before the result is decided and written.
struct ChangeAtFirstReport final : ProgressSink {
    std::function<void()> change;
    // Any of the three calls may be the first report, so all of them lead to once().
    void setRange(std::uint32_t) override { once(); }
    void setPosition(std::uint32_t) override { once(); }
    void setText(std::string_view) override { once(); }
    void once() {
        // The member is emptied before the function runs, so a further report, even one made from
        // inside the change, finds nothing left to call.
        if (change) std::exchange(change, nullptr)();
    }
};

TEST(ProcessFile, AnInputChangedDuringTheWorkIsNotWhatANotSmallerResultCopies) {
    testing::TempDir dir;
    // An optimized file: optimizing it again is not smaller.
    std::vector<std::uint8_t> optimal;
    {
        testing::writeFile(dir / "raw.png", twoFrames(false));
        JobOptions options;
        options.memory_output = &optimal;
        NullProgress quiet;
        NullHooks hooks;
        ASSERT_EQ(runOptimizeJob(dir / "raw.png", dir / "unused.png", quiet, hooks, options).outcome, JobOutcome::Done);
    }
    for (const bool verify : {false, true}) {
        // The round before overwrote the input with text that is no image, so it is restored
        // first. The sink is also new each time, because its change is used up by the first
        // report.
        testing::writeFile(dir / "in.png", optimal);
        ChangeAtFirstReport sink;
        sink.change = [&] {
            testing::writeFile(dir / "in.png", {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'});
        };
        RunSettings settings;
        settings.verify = verify;
        settings.force = true;  // the second round replaces the first one's output
        // The output must equal the bytes read at the start. Copying in.png from disk at the end
        // would give the replaced text instead, whether or not verification is on.
        const FileReport r = processFile({dir / "in.png", dir / "out.png", {}, {}, {}, {}}, settings, sink);
        EXPECT_EQ(r.status, FileStatus::Done) << r.reason;
        EXPECT_TRUE(r.input_copied);
        EXPECT_EQ(testing::readFile(dir / "out.png"), optimal) << "verify " << verify;
    }
}

TEST(ProcessFile, AnOutputPlaceThatCannotTakeAFileFailsBeforeTheWork) {
    testing::TempDir dir;
    testing::writeFile(dir / "in.png", twoFrames(false));
    // A regular file stands where the output's folder would have to be, so that folder cannot be
    // created.
    testing::writeFile(dir / "file", {1});
    ChangeAtFirstReport sink;
    bool worked = false;
    sink.change = [&] { worked = true; };
    const FileReport r = processFile({dir / "in.png", dir / "file" / "out.png", {}, {}, {}, {}}, RunSettings{}, sink);
    EXPECT_EQ(r.status, FileStatus::Failed);
    EXPECT_NE(r.reason.find("cannot create the output"), std::string::npos) << r.reason;
    EXPECT_FALSE(worked);  // the job never reported: it did not run
}

TEST(ProcessFile, ATreeSwappedForLinksAfterTheWalkIsNotReadThrough) {
    struct Case {
        const char* name;
        const char* input;  // below the tree
        // The swaps capture nothing, so they convert to plain function pointers. They must return
        // void, because ASSERT_TRUE leaves the function it is in with a bare return; it ends the
        // swap and not the test.
        void (*swap)(testing::TempDir& dir, const fs::path& tree);
    } cases[] = {
        {"a folder", "sub/a.png",
         [](testing::TempDir& dir, const fs::path& tree) {
             // A relative link target is resolved from the folder that holds the link. The link
             // tree/sub starts in tree and needs one step up, while the link in the next case lies
             // in tree/sub and needs two.
             fs::rename(tree / "sub", tree / "sub.old");
             ASSERT_TRUE(dir.makeSymbolicLink("../private", tree / "sub"));
         }},
        {"the file", "sub/a.png",
         [](testing::TempDir& dir, const fs::path& tree) {
             fs::remove(tree / "sub" / "a.png");
             ASSERT_TRUE(dir.makeSymbolicLink("../../private/a.png", tree / "sub" / "a.png"));
         }},
    };
    for (const Case& c : cases) {
#ifdef _WIN32
        // Under wine a host link to a file looks like the file itself.
        if (std::string(c.name) == "the file") continue;
#endif
        testing::TempDir dir;
        const fs::path tree = dir / "tree", outside = dir / "private";
        fs::create_directories(tree / "sub");
        fs::create_directories(outside);
        testing::writeFile(tree / c.input, twoFrames(false));
        // The file outside is a complete image that its owner may read. A load through the link
        // would therefore succeed, and a failure can only come from refusing the link.
        testing::writeFile(outside / "a.png", twoFrames(true));
        fs::permissions(outside / "a.png", fs::perms::owner_read | fs::perms::owner_write);
        CliOptions o;
        o.files = {tree.string()};
        o.recursive = true;
        o.dir = (dir / "out").string();
        std::vector<FileTask> tasks;
        std::string error;
        // The tasks are collected while the tree still holds ordinary files, and only then is it
        // swapped. Swapping first would test the walk, which does not follow links, and not the
        // later opening of the file.
        ASSERT_EQ(collectTasks(o, tasks, error), 0) << error;
        ASSERT_EQ(tasks.size(), 1u);
        c.swap(dir, tree);
        NullProgress quiet;
        const FileReport r = processFile(tasks[0], RunSettings{}, quiet);
        EXPECT_EQ(r.status, FileStatus::LoadFailed) << c.name;
        EXPECT_NE(r.reason.find("symbolic link"), std::string::npos) << c.name << ": " << r.reason;
        // The output folder must not appear either: an input that is refused leaves nothing
        // behind.
        EXPECT_FALSE(fs::exists(dir / "out")) << c.name;
    }
}

}  // namespace
}  // namespace kinetrim::cli
