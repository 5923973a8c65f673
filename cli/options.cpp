/*
 * Turns the command line of kinetrim-cli into a CliOptions, or says on the error stream why it
 * cannot and gives an exit status. parseCommandLine registers the options with CLI11, runs
 * checkOptionWords over the words, lets CLI11 fill the fields, and then checks by hand the
 * combinations and texts that CLI11 was given no rule for. Values with a form of their own, such
 * as sizes and fit steps, land in local strings first and are converted after the parse.
 * HelpFormatter lays out the help from the same registrations. A caller may go on only when the
 * result is -1; keptChunkTypes then reads the accepted options.
 */
#include "cli/options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <ostream>

#include "job/job.h"
#include "job/targets.h"

namespace kinetrim::cli {

namespace {

// The comparison with this name is exact, so "./-" does not count as standard output here.
const char* const kStandardOutputName = "-";

// Counts come as digits only: "-t abc" or "-t 2x" are refused as what they are.
const CLI::Validator kNumber(
    [](std::string& text) {
        // An empty text has no character for the loop to refuse, so it must be turned away before
        // it.
        if (text.empty()) return std::string("not a number");
        for (const char c : text)
            if (c < '0' || c > '9') return "not a number: " + text;
        // CLI11 takes an empty string from a validator as acceptance and any other text as the
        // error to show.
        return std::string();
    },
    "", "number");

// The help's groups of options.
const char* const kGroupOutput = "Output";
const char* const kGroupKept = "What is kept";
const char* const kGroupTargets = "Platform targets";
const char* const kGroupLossy = "Lossy (only when asked)";
const char* const kGroupSpeed = "Speed";
const char* const kGroupReporting = "Reporting";

// The help fits 80 columns: option names and their value's name only (no
// types, ranges or exclusions), descriptions wrapped beside them.
constexpr std::size_t kHelpWidth = 80;
// Two leading spaces, the names, the value's name and at least one space have to fit in these 24
// columns, which leaves 56 for the description.
constexpr std::size_t kHelpColumn = 24;

// `text` wrapped into lines of at most `width` characters (words longer
// than that stand alone), each after `indent` spaces but the first.
std::string wrapText(const std::string& text, std::size_t width, std::size_t indent) {
    std::string out, line;
    // The break goes in before a line, not after it, so the result never ends in a newline of its
    // own and the callers add the last one.
    auto flush = [&] {
        if (!out.empty()) out += "\n" + std::string(indent, ' ');
        out += line;
        line.clear();
    };
    std::size_t start = 0;
    // The start may equal the size, for an empty text or after a trailing space: the word is then
    // empty. Each pass moves start past end, so the loop ends.
    while (start <= text.size()) {
        std::size_t end = text.find_first_of(" \n", start);
        if (end == std::string::npos) end = text.size();
        const std::string word = text.substr(start, end - start);
        // The 1 is the space between the words. With a width of 56, a line of 50 still takes a
        // word of 5 (50 + 1 + 5 = 56), while a word of 6 starts the next line.
        if (!line.empty() && line.size() + 1 + word.size() > width) flush();
        // Two spaces in a row give an empty word, which is dropped, so runs of spaces shrink to
        // one.
        if (!word.empty()) line += (line.empty() ? "" : " ") + word;
        // A newline in the text ends the line there, however short it is.
        if (end < text.size() && text[end] == '\n') flush();
        start = end + 1;
    }
    if (!line.empty()) flush();
    return out;
}

// Replaces the parts of CLI11's help that would run past 80 columns. CLI11 calls make_option for
// an option and make_footer for the closing text; make_option puts its left column together from
// the other two overrides.
class HelpFormatter final : public CLI::Formatter {
public:
    std::string make_option_opts(const CLI::Option* option) const override {
        // The value's name alone: "N", not the type and range checks add to it.
        std::string name = option->get_type_name();
        name = name.substr(0, name.find(':'));
        // A plain flag has no value name, so nothing follows its own name; the positional FILE is
        // shown by name alone.
        if (name.empty() || option->get_positional()) return std::string();
        // An optional value follows its name: "--lossy[=Q]".
        return name[0] == '[' ? name : " " + name;
    }
    std::string make_option_name(const CLI::Option* option, bool positional) const override {
        // Without a flag's default value ("--lossy{90}").
        std::string name = CLI::Formatter::make_option_name(option, positional);
        const std::size_t open = name.find('{'), close = name.find('}');
        if (open != std::string::npos && close != std::string::npos && close > open) name.erase(open, close - open + 1);
        return name;
    }
    std::string make_option(const CLI::Option* option, bool positional) const override {
        // The two leading spaces count towards the column: "  --dir DIR" is 11 characters and gets
        // 13 spaces of padding.
        std::string left = "  " + make_option_name(option, positional) + make_option_opts(option);
        const std::string desc = wrapText(option->get_description(), kHelpWidth - kHelpColumn, kHelpColumn);
        // A left part of 23 characters still leaves one space before the description. From 24 on,
        // the description moves to the next line; this also keeps the subtraction below from
        // wrapping round, as the sizes are unsigned.
        if (left.size() + 1 > kHelpColumn) return left + "\n" + std::string(kHelpColumn, ' ') + desc + "\n";
        return left + std::string(kHelpColumn - left.size(), ' ') + desc + "\n";
    }
    std::string make_footer(const CLI::App* app) const override {
        std::string out;
        std::size_t start = 0;
        const std::string footer = app->get_footer();
        // Paragraphs are kept; each is wrapped, but for one of indented
        // lines (examples), which stays as it is.
        while (start < footer.size()) {
            // A blank line is the only paragraph break. The last paragraph has none after it and
            // runs to the end of the footer.
            std::size_t end = footer.find("\n\n", start);
            if (end == std::string::npos) end = footer.size();
            std::string paragraph = footer.substr(start, end - start);
            // One line that starts with two spaces is enough to keep the whole paragraph, so the
            // "Examples:" heading stays on its own line above the commands.
            if (paragraph.find("\n  ") == std::string::npos) {
                // The source's single line breaks become spaces first, since wrapText would keep
                // them as breaks.
                std::replace(paragraph.begin(), paragraph.end(), '\n', ' ');
                paragraph = wrapText(paragraph, kHelpWidth, 0);
            }
            out += paragraph + (end < footer.size() ? "\n\n" : "\n");
            // Steps over both newlines. After the last paragraph this lies past the end, which
            // stops the loop.
            start = end + 2;
        }
        return out;
    }
};

// Edits between `a` and `b`: letters left out, added or changed, and two
// neighbours swapped, each counting one.
std::size_t editDistance(const std::string& a, const std::string& b) {
    // d[i][j] is the number of edits between the first i letters of a and the first j of b. Row
    // and column 0 stand for the empty prefix, hence the extra one in each direction.
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i)
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
            // In order: a letter of a left out, a letter of b added, and the two last letters
            // matched or changed.
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
            // A swap reaches back two rows and columns, so both indexes must be above 1. "quite"
            // and "quiet" differ by the swapped "te" and are 1 apart; without this case they would
            // be 2.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

// Looks an option up by a name with its dashes, "--out" or "-o", and gives null when none is
// registered under it. The App keeps ownership of the option.
const CLI::Option* findOption(const CLI::App& app, const std::string& name) {
    for (const CLI::Option* option : app.get_options()) {
        // Two dashes mark a long name. CLI11 stores names without dashes, so two characters are
        // cut from a long name and one from a short one before comparing.
        const bool is_long = name.size() > 2 && name[1] == '-';
        const auto& names = is_long ? option->get_lnames() : option->get_snames();
        if (std::find(names.begin(), names.end(), name.substr(is_long ? 2 : 1)) != names.end()) return option;
    }
    return nullptr;
}

// Flags expect no value, so their maximum is 0. That holds for --lossy as well, which is a flag
// with an optional value: in "--lossy 85" the 85 is left as a FILE.
bool takesValue(const CLI::Option& option) {
    return option.get_expected_max() != 0;
}

// A flag that may be given a value after "=" ("--lossy=85"): its value's
// name in the help is "[=Q]".
bool takesOptionalValue(const CLI::Option& option) {
    const std::string name = option.get_type_name();
    return !name.empty() && name[0] == '[';
}

// The words that look like options, checked before the parser sees them,
// so that an unknown one is named first (not as a missing FILE) and a value
// given to a flag ("--max=3") is refused rather than read as a setting.
int checkOptionWords(const CLI::App& app, int argc, const char* const* argv, std::ostream& err) {
    // Collected from the registrations, so every option, help and version included, must be added
    // to the App before this check runs.
    std::vector<std::string> names;
    for (const CLI::Option* option : app.get_options()) {
        for (const std::string& n : option->get_lnames()) names.push_back("--" + n);
        for (const std::string& n : option->get_snames()) names.push_back("-" + n);
    }
    std::vector<std::string> long_names;
    for (const std::string& n : names)
        if (n.size() > 2 && n[1] == '-') long_names.push_back(n);
    // A single dash before a long name ("-verbose") reads as grouped
    // letters: the suggestion is the long name.
    auto unknown = [&](const std::string& name) {
        err << "kinetrim-cli: unknown option " << name;
        // In "-verbose" the v is a known flag but the e is not. The whole word comes here, gains a
        // dash and matches "--verbose" at distance 0.
        const std::string near = name.size() > 2 ? nearestName(name[1] == '-' ? name : "-" + name, long_names) : "";
        if (!near.empty()) err << " (did you mean " << near << "?)";
        err << "\nRun with --help for more information.\n";
        return kExitUsage;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--") break;  // only files follow
        // A lone "-" stands for standard input and passes as a FILE, as does a word without a
        // dash.
        if (word.size() < 2 || word[0] != '-') continue;
        if (word[1] == '-') {
            const std::size_t equals = word.find('=');
            // Without "=" the position is npos and substr takes the whole word.
            const std::string name = word.substr(0, equals);
            const CLI::Option* option = findOption(app, name);
            if (option == nullptr) return unknown(word.size() > 2 ? word : name);
            if (!takesValue(*option) && !takesOptionalValue(*option) && equals != std::string::npos) {
                err << "kinetrim-cli: " << name << " takes no value: " << word
                    << "\nRun with --help for more information.\n";
                return kExitUsage;
            }
            // The next word is this option's value and is skipped unread: in "--suffix -min.png"
            // the value would otherwise be taken for grouped letters and refused.
            if (takesValue(*option) && equals == std::string::npos) ++i;
            continue;
        }
        // Short options may be grouped ("-rq"); one taking a value ends the
        // group, with the value after it or in the next word ("-j4", "-j 4").
        for (std::size_t k = 1; k < word.size(); ++k) {
            const std::string name = std::string("-") + word[k];
            const CLI::Option* option = findOption(app, name);
            if (option == nullptr) return unknown(word.size() > 2 ? word : name);
            if (takesValue(*option)) {
                // "-j" ends its word, so the value is the next word and is skipped. In "-j4" the
                // rest of the word is the value, and no letter of it may be looked up as an
                // option.
                if (k + 1 == word.size()) ++i;
                break;
            }
        }
    }
    return 0;
}

// Shown on the error stream when no argument is given at all; the full help is built from the
// registrations instead.
const char* const kUsage =
    "Usage: kinetrim-cli [OPTIONS] FILE...\n"
    "Makes PNG and APNG files smaller without changing how they look.\n\n"
    "  kinetrim-cli walk.png              writes walk.opt.png beside walk.png\n"
    "  kinetrim-cli -r art --dir small    every PNG and APNG under art/, into small/\n\n"
    "Run with --help for all options.\n";

}  // namespace

// Gives the closest of the names, or an empty string when none is near enough to suggest. On a tie
// the earlier name in the list wins, as only a smaller distance replaces the best one.
std::string nearestName(const std::string& word, const std::vector<std::string>& names) {
    // Near enough to be a slip of the fingers: an edit for every three letters.
    const std::size_t letters = word.size() - std::min<std::size_t>(word.find_first_not_of('-'), word.size());
    // One more than the edits allowed, since the test below is strict. Up to 5 letters allow 1
    // edit, 6 or more allow 2: "--verbos" has 6, so best starts at 3.
    std::size_t best = std::max<std::size_t>(1, std::min<std::size_t>(2, letters / 3)) + 1;
    std::string nearest;
    for (const std::string& name : names) {
        const std::size_t d = editDistance(word, name);
        if (d < best) {
            best = d;
            nearest = name;
        }
    }
    return nearest;
}

// Reads a number with an optional unit into bytes; returns 0 on success and 1 on refusal, when
// bytes keeps its old value. The kilo argument is what a bare K multiplies by: with 1000, "300K"
// is 300000, while "300KiB" is 307200 whatever was passed.
int parseSize(const std::string& text, std::uint64_t& bytes, unsigned kilo) {
    std::size_t end = 0;
    double value = 0;
    try {
        // stod stops at the first character that is not part of the number and leaves its position
        // in end; it throws on a text without a number or out of range.
        value = std::stod(text, &end);
    } catch (...) {
        return 1;
    }
    std::string unit = text.substr(end);
    for (char& c : unit) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The order matters: B goes first, then I, so "GiB" shrinks to "GI" and then to "G". The size
    // tests leave a lone "B" or "I" for the lines below.
    if (unit.size() > 1 && unit.back() == 'B') unit.pop_back();
    if (unit.size() > 1 && unit.back() == 'I') {
        unit.pop_back();
        kilo = 1024;
    }
    if (unit == "B") unit.clear();
    const std::string units = "KMGT";
    double scale = 1;
    if (!unit.empty()) {
        const std::size_t at = units.find(unit);
        // find also matches longer runs such as "KM", so the length is tested too.
        if (unit.size() != 1 || at == std::string::npos) return 1;
        // K multiplies once, M twice, G three times, T four times.
        for (std::size_t i = 0; i <= at; ++i) scale *= kilo;
    }
    const double total = value * scale;
    // Written as a negation so that NaN fails too. The upper bound lies just under 2 to the 64th,
    // which keeps the cast below defined. The first character must be a digit, which refuses
    // signs, leading spaces, ".5" and "inf", all of which stod would read.
    if (!(total >= 1) || total >= 1.8e19 || text.empty() || !std::isdigit(static_cast<unsigned char>(text[0])))
        return 1;
    // A fraction of a byte is dropped.
    bytes = static_cast<std::uint64_t>(total);
    return 0;
}

// Returns -1 when the run should go on, else the exit status to end with: 0 after help or version,
// kExitUsage after a refusal. The options are filled while parsing, so after a refusal they may
// hold part of the command line and should not be used.
int parseCommandLine(int argc, const char* const* argv, CliOptions& options, std::ostream& out, std::ostream& err,
                     bool stdout_terminal) {
    if (argc <= 1) {
        err << kUsage;
        return kExitUsage;
    }
    CLI::App app{"Makes PNG and APNG files smaller without changing how they look.", "kinetrim-cli"};
    app.formatter(std::make_shared<HelpFormatter>());
    // Paragraphs apart by a blank line; the help wraps each to fit.
    app.footer(
        "Each FILE is written beside it as NAME.opt.png (the name cut at its last dot; --suffix chooses "
        "another ending), unless -o, --dir or --in-place say otherwise. Into --dir a file keeps its own name "
        "(a name that is not .png or .apng gets .png). An existing output is replaced only when it is an "
        "earlier output of the same input under these names; any other file only with --force. With -r, a "
        "folder stands for the .png and .apng files under it, except earlier outputs (*.opt.png) when not "
        "working in place, and symbolic links to files (skipped).\n\n"
        "FILE - reads standard input (it needs -o) and -o - writes standard output when that is not a "
        "terminal (the report lines then go to standard error); -o /dev/null makes and checks the output and "
        "discards it; other pipes and devices are refused.\n\n"
        "With --target NAME (" +
        targetNames() +
        ") each output is fitted to that platform's upload rules and checked against them: a line per "
        "failed rule, exit status 1 when any fails.\n\n"
        "Kept by default: the colour chunks (cHRM, gAMA, iCCP, sRGB, cICP, mDCV, cLLI), which tell a viewer "
        "how to show the samples: without them colour-managed viewers show other colours. Other ancillary "
        "chunks are dropped unless --keep lists them. Samples are written at 8 bits (under --max a palette of "
        "up to 16 entries at 1, 2 or 4 bits an index). An output that would not "
        "be smaller than its input is a copy of the input, unless the input is damaged: then the clean "
        "re-encoding is written.\n\n"
        "Failures are reported on standard error; results and the summary on standard output.\n\n"
        "Exit status: 0 when every file succeeded, 1 when any failed, 2 for a usage error, 128 + N when ended "
        "by signal N (the files finished by then are reported).\n\n"
        "Examples:\n"
        "  kinetrim-cli walk.png\n"
        "  kinetrim-cli -r art --dir small\n"
        "  kinetrim-cli --in-place --verify *.png\n"
        "  kinetrim-cli --target line sticker.apng -o sticker.png\n"
        "  kinetrim-cli --max --keep pHYs,tEXt walk.apng -o walk.min.png");

    app.add_option("FILE", options.files, "PNG, APNG, GIF or animated WebP files to optimize (folders with -r)")
        ->required()
        ->type_name("");
    CLI::Option* out_option = app.add_option("-o,--out", options.out, "Write the output of the single input FILE here")
                                  ->type_name("FILE")
                                  ->group(kGroupOutput);
    CLI::Option* dir_option =
        app.add_option("--dir", options.dir, "Write the outputs into folder DIR, each under its input's name")
            ->type_name("DIR")
            ->group(kGroupOutput);
    CLI::Option* suffix_option =
        app.add_option("--suffix", options.suffix,
                       "End the derived names with S instead of .opt.png (walk.png -> walk-min.png with -min.png)")
            ->type_name("S")
            ->group(kGroupOutput);
    CLI::Option* recursive =
        app.add_flag("-r,--recursive", options.recursive, "Take the .png and .apng files under folders")
            ->group(kGroupOutput);
    app.add_flag("--convert", options.convert,
                 "With -r, also take the .gif and .webp files under folders (named files are always taken)")
        ->needs(recursive)
        ->group(kGroupOutput);
    CLI::Option* frames =
        app.add_flag("--frames", options.frames,
                     "The FILEs are the frames of one animation, written to -o: PNG files, or folders whose .png "
                     "files are taken in natural order (walk_2.png before walk_10.png)")
            ->group(kGroupOutput);
    CLI::Option* delay = app.add_option("--delay", options.delay_ms, "With --frames: each frame shows for MS ms (100)")
                             ->type_name("MS")
                             ->check(CLI::Range(1u, 65535u))
                             ->needs(frames)
                             ->group(kGroupOutput);
    app.add_option("--fps", options.fps, "With --frames: N frames a second")
        ->type_name("N")
        ->check(CLI::Range(1u, 1000u))
        ->needs(frames)
        ->excludes(delay)
        ->group(kGroupOutput);
    app.add_option("--loops", options.plays, "With --frames: play N times (0, the default: forever)")
        ->type_name("N")
        ->check(CLI::Range(0u, 65535u))
        ->needs(frames)
        ->group(kGroupOutput);
    CLI::Option* in_place =
        app.add_flag("--in-place", options.in_place,
                     "Replace each input, only when it is intact and the result smaller and verified, "
                     "keeping its permissions and modification time")
            ->group(kGroupOutput);
    app.add_flag("-f,--force", options.force, "Replace an existing output even when it is not an earlier output")
        ->group(kGroupOutput);
    CLI::Option* skip_existing = app.add_flag("--skip-existing", options.skip_existing,
                                              "Skip each input whose output exists and is newer than it")
                                     ->group(kGroupOutput);
    app.add_flag("--verify", options.verify,
                 "Load each output again and check that it displays the same animation as its input")
        ->group(kGroupOutput);
    app.add_flag("-n,--dry-run", options.dry_run, "Optimize in memory and report; write nothing")->group(kGroupOutput);
    app.add_flag("--max", options.max_compression, "Compress harder (slower) and report the saving over the default")
        ->group(kGroupOutput);
    app.add_flag("--strip", options.strip,
                 "Drop the colour chunks (smaller, but colour-managed viewers may show other colours)")
        ->group(kGroupKept);
    app.add_option("--keep", options.keep,
                   "Also copy these chunks, every one in file order: a comma-separated LIST of tEXt, zTXt, iTXt, "
                   "pHYs, tIME, eXIf, or all")
        ->type_name("LIST")
        ->allow_extra_args(false)  // one word: the next is a FILE
        ->delimiter(',')
        ->group(kGroupKept);
    app.add_flag("--allow-8bit", options.allow_8bit,
                 "With --in-place, also replace 16-bit input (its samples are kept as 8-bit)")
        ->group(kGroupKept);
    CLI::Option* target =
        app.add_option("--target", options.target,
                       "Fit each output to the platform's rules and check it against them: " + targetNames())
            ->type_name("NAME")
            ->group(kGroupTargets);
    app.add_flag("--target-strict", options.target_strict, "Write no output that fails the target's rules")
        ->needs(target)
        ->group(kGroupTargets);
    CLI::Option* check_only = app.add_flag("--check-only", options.check_only,
                                           "Check the inputs as they are against the target; write nothing")
                                  ->needs(target)
                                  ->group(kGroupTargets);
    // An exclusion in CLI11 works both ways, so naming it on one of the two options is enough.
    check_only->excludes(out_option)->excludes(dir_option)->excludes(in_place);
    // CLI11 keeps references to the variables it fills, so this string and the other locals bound
    // below have to live until the parse is over.
    std::string fit_steps;
    CLI::Option* fit =
        app.add_option("--fit", fit_steps,
                       "With --target, make the visible changes the failed rules need, each named on the result "
                       "line: of STEPS (default all, in this order) plays, pad, timing, frames, resize, colours. "
                       "The value only as --fit=STEPS")
            ->type_name("[=STEPS]")
            ->needs(target)
            ->excludes(check_only)
            ->excludes(in_place)
            ->group(kGroupTargets);
    app.add_option("-j,--jobs", options.jobs,
                   "Files optimized at once (default: the number of cores, divided by -t when given)")
        ->type_name("N")
        ->check(kNumber)
        ->check(CLI::Range(1u, 4096u))
        ->group(kGroupSpeed);
    app.add_option("-t,--threads", options.threads,
                   "Threads for each file; 1 compresses a frame's candidates one after another. The output "
                   "is the same for any N (default: twice each file's share of the cores, at most all of "
                   "them, so that the cores one file leaves idle go to the others)")
        ->type_name("N")
        ->check(kNumber)
        ->check(CLI::Range(1u, 4096u))
        ->group(kGroupSpeed);
    // Kept as text because CLI11 would not read "4G" as a count here; parseSize converts it after
    // the parse.
    std::string memory;
    CLI::Option* memory_option =
        app.add_option("--memory", memory,
                       "Memory the files optimized at once may plan for together, e.g. 4G; a file larger than "
                       "this runs alone, and its canvases may not exceed it (default: half the physical memory)")
            ->type_name("SIZE")
            ->group(kGroupSpeed);
    app.add_option("--deadline", options.deadline_seconds,
                   "Give up on a file that takes more than SECONDS from its start (checked between frames): "
                   "it fails and nothing is written for it")
        ->type_name("SECONDS")
        ->check(CLI::PositiveNumber)
        ->group(kGroupSpeed);
    app.add_option("--max-pixels", options.max_pixels,
                   "Refuse canvases of more than N pixels (width x height), before anything is allocated "
                   "(default: 134217728)")
        ->type_name("N")
        ->check(kNumber)
        ->check(CLI::Range(std::uint64_t{1}, std::uint64_t{1} << 62))
        ->group(kGroupSpeed);
    app.add_flag("--stream", options.stream,
                 "Decode each input twice and never hold all its frames at once, as is done anyway when they "
                 "would not fit the memory budget; the output is the same")
        ->group(kGroupSpeed);

    std::string lossy_floor, max_size;
    // The 90 in braces is what CLI11 stores when the flag stands alone; "--lossy=85" stores 85
    // instead.
    CLI::Option* lossy =
        app.add_flag("--lossy{90}", lossy_floor,
                     "Map the frames to one palette shared by all of them, the same entry for a colour in every "
                     "frame, when the worst frame keeps quality Q (1-100, default 90); else write lossless")
            ->type_name("[=Q]")
            ->group(kGroupLossy);
    app.add_option("--colors,--colours", options.lossy.colours,
                   "Lossy with a palette of N colours (2-256) instead of the smallest that "
                   "keeps the quality; with --lossy=Q only when it keeps Q")
        ->type_name("N")
        ->check(kNumber)
        ->check(CLI::Range(2u, 256u))
        ->group(kGroupLossy);
    CLI::Option* max_size_option =
        app.add_option("--max-size", max_size,
                       "Lossy within SIZE bytes (e.g. 300K, 1 K = 1000 bytes): lossless when that fits, else the "
                       "most colours that fit and keep the quality; nothing is written when none does")
            ->type_name("SIZE")
            ->group(kGroupLossy);
    app.add_flag("--dither", options.lossy.dither,
                 "Lossy: dither the pixels that change from frame to frame, where that makes the output smaller")
        ->group(kGroupLossy);

    CLI::Option* quiet =
        app.add_flag("-q,--quiet", options.quiet, "No progress and no report lines except for failures")
            ->group(kGroupReporting);
    CLI::Option* verbose =
        app.add_flag("-v,--verbose", options.verbose, "Details for each file")->group(kGroupReporting);
    CLI::Option* json =
        app.add_flag("--json", options.json, "One JSON object per file on standard output instead of the report lines")
            ->group(kGroupReporting);
    app.set_help_flag("-h,--help", "Print this help and exit")->group(kGroupReporting);
    app.set_version_flag("-V,--version", "kinetrim-cli " KINETRIM_VERSION, "Print the name and version and exit")
        ->group(kGroupReporting);

    // Set here, at the end, because each call needs the pointers of both options, and some of them
    // are registered long after the first.
    out_option->excludes(dir_option)->excludes(in_place)->excludes(recursive);
    dir_option->excludes(in_place);
    suffix_option->excludes(out_option)->excludes(in_place);
    skip_existing->excludes(in_place);
    quiet->excludes(verbose);

    // "--fit" alone takes every step; a value is only ever given with "=",
    // so that "--fit FILE" leaves FILE a file.
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    for (std::string& arg : args) {
        if (arg == "--") break;
        if (arg == "--fit") arg = "--fit=all";
    }
    std::vector<const char*> words{argc > 0 ? argv[0] : "kinetrim-cli"};
    // These pointers lead into the strings of args, so words may be used only until args is
    // reversed below.
    for (const std::string& arg : args) words.push_back(arg.c_str());
    // Comes before the parse, so an unknown option is reported even when --help stands beside it.
    if (checkOptionWords(app, static_cast<int>(words.size()), words.data(), err) != 0) return kExitUsage;
    std::reverse(args.begin(), args.end());  // CLI11 takes them last first
    try {
        app.parse(args);
    } catch (const CLI::Success& e) {
        // Help and version arrive as CLI::Success, which derives from ParseError, so this handler
        // has to stand before the other one.
        return app.exit(e, out, err);
    } catch (const CLI::ParseError& e) {
        err << "kinetrim-cli: " << e.what() << "\nRun with --help for more information.\n";
        return kExitUsage;
    }
    // Runs before the test for a single FILE, which lets --frames through with several files and
    // counts on the output name having been checked here.
    if (options.frames && (options.out.empty() || options.recursive || options.in_place || !options.dir.empty())) {
        err << "kinetrim-cli: --frames writes one animation: it needs -o OUT, and takes neither -r, --dir nor "
               "--in-place\n";
        return kExitUsage;
    }
    if (!options.out.empty() && options.files.size() != 1 && !options.frames) {
        err << "kinetrim-cli: -o/--out takes a single input FILE\nRun with --help for more information.\n";
        return kExitUsage;
    }
    // Reached with an empty value, as in -o "": the option was given but names nothing, which the
    // empty string alone would not tell from no -o at all.
    if (options.out.empty() && out_option->count() > 0) {
        err << "kinetrim-cli: -o/--out needs a file name\n";
        return kExitUsage;
    }
    // Without --memory the budget keeps the value it came with.
    if (memory_option->count() > 0 && parseSize(memory, options.memory_budget) != 0) {
        err << "kinetrim-cli: --memory: not a size: " << memory << " (for example 512M or 4G)\n";
        return kExitUsage;
    }
    // JSON lines and image bytes would be mixed in one stream.
    if (json->count() > 0 && options.out == "-") {
        err << "kinetrim-cli: --json writes to standard output, which -o - takes for the image\n";
        return kExitUsage;
    }
    if (options.out == kStandardOutputName && stdout_terminal) {
        err << "kinetrim-cli: -o -: standard output is a terminal; redirect it to a file or a pipe\n";
        return kExitUsage;
    }
    // A slash or backslash in the ending would make part of the derived name a folder.
    if (suffix_option->count() > 0 &&
        (options.suffix.empty() || options.suffix.find_first_of("/\\") != std::string::npos)) {
        err << "kinetrim-cli: --suffix: an ending without folders is needed, such as -min.png\n";
        return kExitUsage;
    }
    if (options.dir.empty() && dir_option->count() > 0) {
        err << "kinetrim-cli: --dir needs a folder name\n";
        return kExitUsage;
    }
    if (fit->count() > 0) {
        options.fit_steps = kAllFitSteps;
        // "all" is what a bare --fit was turned into above; it keeps the full set assigned just
        // before and never reaches parseFitSteps.
        if (fit_steps != "all" && parseFitSteps(fit_steps, options.fit_steps) != 0) {
            err << "kinetrim-cli: --fit: \"" << fit_steps
                << "\" is not a list of plays, pad, timing, frames, resize, colours\n";
            return kExitUsage;
        }
    }
    if (target->count() > 0 && findTarget(options.target) == nullptr) {
        err << "kinetrim-cli: --target: unknown target \"" << options.target << "\" (known: " << targetNames() << ")\n";
        return kExitUsage;
    }
    // Standard input has no name to derive an output from, nor a file to
    // replace; checked as it is, it needs neither.
    const auto standard = std::count(options.files.begin(), options.files.end(), "-");
    if (standard > 1 || (standard == 1 && ((options.out.empty() && !options.check_only) || options.in_place))) {
        err << "kinetrim-cli: standard input (-) is a single input and needs -o FILE or -o -\n";
        return kExitUsage;
    }
    ChunkTypeSet kept = 0;
    std::string refused;
    // Run only for its verdict: the set in kept is not stored, and keptChunkTypes works it out
    // again from the same options.
    if (keptChunksAsked(options.keep, options.strip, kept, refused) != 0) {
        err << "kinetrim-cli: --keep: " << refused
            << " is not one of tEXt, zTXt, iTXt, pHYs, tIME, eXIf, all\nRun with --help for more information.\n";
        return kExitUsage;
    }
    unsigned floor = 0;
    if (lossy->count() > 0) {
        // At most three digits, so stoul cannot throw and the value stays at 999 or below. An
        // empty or non-numeric text becomes 0 and is refused by the range test with the rest.
        const bool digits =
            !lossy_floor.empty() && lossy_floor.size() <= 3 &&
            std::all_of(lossy_floor.begin(), lossy_floor.end(), [](char c) { return c >= '0' && c <= '9'; });
        floor = digits ? static_cast<unsigned>(std::stoul(lossy_floor)) : 0;
        if (floor < 1 || floor > 100) {
            err << "kinetrim-cli: --lossy: the quality is a number from 1 to 100, not " << lossy_floor << "\n";
            return kExitUsage;
        }
    }
    // 0 means that no limit was asked for. It cannot be mistaken for a given size, since parseSize
    // refuses totals below 1; in the same way a floor of 0 means that --lossy was not given.
    std::uint64_t max_bytes = 0;
    if (max_size_option->count() > 0 && parseSize(max_size, max_bytes, 1000) != 0) {
        err << "kinetrim-cli: --max-size: not a size: " << max_size << " (for example 300K or 2M)\n";
        return kExitUsage;
    }
    // The colours and dither that CLI11 stored in options.lossy are read as arguments before the
    // result replaces the whole of it, so this may run only once, after the parse.
    options.lossy = askedLossy(floor, options.lossy.colours, max_bytes, options.lossy.dither);
    // Said, not silently ignored: without the stronger encoders --max would
    // write the default output.
    if (options.max_compression && !maxCompressionAvailable()) {
        err << "kinetrim-cli: --max is not available in this build (built without the stronger encoders)\n";
        return kExitUsage;
    }
    return -1;
}

// Expects options that parseCommandLine accepted. The status is ignored on that ground, and a
// refused name would go unreported here.
ChunkTypeSet keptChunkTypes(const CliOptions& options) {
    ChunkTypeSet types = 0;
    std::string refused;  // the parser refused the run already
    keptChunksAsked(options.keep, options.strip, types, refused);
    return types;
}

}  // namespace kinetrim::cli
