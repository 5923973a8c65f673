/*
 * Turns the FILE arguments into the list of work before any file is read. collectTasks expands
 * each argument, walking folders when asked, gives every input its output path through
 * outputPathFor, and then compares the resolved paths, so that a collision ends in an error and
 * not in a half-done run. The order matters there: the list must be complete before pointers into
 * it are kept. collectFrameFiles instead gathers the ordered pictures of a single animation, and
 * linkOnOutputPath checks a task against the folder that collectTasks recorded in it.
 */
#include "cli/inputs.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "cli/report.h"
#include "core/output_file.h"
#include "core/wide_text.h"
#include "job/job.h"

namespace kinetrim::cli {

namespace fs = std::filesystem;

namespace {

std::string lowerCase(std::string s) {
    // The cast to unsigned char is needed: std::tolower is undefined for negative values, which
    // the bytes of non-ASCII UTF-8 letters are where char is signed.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool endsWith(const std::string& s, const std::string& suffix) {
    // The size test comes first because the subtraction would wrap for a name shorter than the
    // suffix.
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// One spelling per file, so that "a.png" and "./a.png" are seen as the same.
fs::path identity(const fs::path& p) {
    std::error_code ec;
    // weakly_canonical also takes a path whose last parts do not exist yet, as an output's often
    // do not; what exists has its links resolved. On an error only the spelling is normalized.
    fs::path canonical = fs::weakly_canonical(p, ec);
    return ec ? fs::absolute(p, ec).lexically_normal() : canonical;
}

struct Found {
    fs::path path;
    bool link = false;  // a symbolic link to a file: reported, not taken
    // Paths compare folder by folder, not as text: "a/x.png" comes before "a-b/x.png" although '-'
    // sorts before '/'.
    bool operator<(const Found& other) const { return path < other.path; }
};

// The .png and .apng files under `folder`, in name order. Folder links are
// not followed, so a link loop cannot trap the walk; links to files are
// listed but marked, since they may lead out of the folder (to a file its
// owner would not publish).
int filesUnder(const fs::path& folder, const std::string& skip_ending, bool convert, std::vector<Found>& found) {
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    if (ec) return 1;
    for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return 1;
        const fs::path& p = it->path();
        std::error_code type_ec;
        // Asked of the system itself: the library sees no junction on Windows.
        const bool link = isSymbolicLink(p);
        // is_directory looks through a link, so a linked folder gets here; the call only affects
        // the next increment and must come before it.
        if (it->is_directory(type_ec) && link) it.disable_recursion_pending();
        // is_regular_file follows links too: a link to a file passes and is marked, a dangling one
        // is dropped. An entry whose type cannot be read is left out without failing the walk.
        if (!it->is_regular_file(type_ec) || !(hasPngExtension(p) || (convert && hasConvertedExtension(p)))) continue;
        // Names with the output ending count as earlier outputs. Without this a second run with
        // the suffix ".opt.png" would turn walk.opt.png into walk.opt.opt.png.
        if (!skip_ending.empty() && endsWith(lowerCase(utf8Path(p.filename())), lowerCase(skip_ending))) continue;
        found.push_back({p, link});
    }
    // A failed increment can leave the iterator at its end, which stops the loop before the check
    // inside it is reached.
    if (ec) return 1;
    std::sort(found.begin(), found.end());
    return 0;
}

}  // namespace

bool hasConvertedExtension(const fs::path& path) {
    const std::string ext = lowerCase(utf8Path(path.extension()));
    return ext == ".gif" || ext == ".webp";
}

std::string linkOnOutputPath(const FileTask& task) {
    if (task.link_free_below.empty()) return {};
    std::error_code ec;
    if (isSymbolicLink(task.output))
        return "the output " + utf8Path(task.output) + " is a symbolic link; not written through";
    // The folders between the top of the tree and the output, as far as they exist.
    const fs::path below = task.output.parent_path().lexically_relative(task.link_free_below);
    // The top folder itself is not tested, only what lies below it: for "out" and the output
    // "out/art/walk.png" that is "out/art".
    fs::path folder = task.link_free_below;
    for (const fs::path& part : below) {
        if (part == "." || part.empty()) continue;
        if (part == "..") return "the output " + utf8Path(task.output) + " lies outside its folder";
        folder /= part;
        // The status is that of the entry itself, so a dangling link counts as existing and is
        // still reported. At the first folder that does not exist the loop can stop, since nothing
        // can lie below it.
        const fs::file_status status = fs::symlink_status(folder, ec);
        if (ec || !fs::exists(status)) break;
        if (isSymbolicLink(folder))
            return "the output's folder " + utf8Path(folder) + " is a symbolic link; not written through";
    }
    return {};
}

std::string derivedEnding(const CliOptions& options) {
    return options.suffix.empty() ? std::string(".opt.png") : options.suffix;
}

fs::path derivedName(const fs::path& input, const CliOptions& options) {
    // The rule of the dialogs, with another ending when asked; GIF and WebP
    // input becomes a PNG of the same name where it can.
    if (options.suffix.empty()) return input == kStandardStream ? deriveOutputPath(input) : deriveOutputPathFor(input);
    const fs::path name = input.filename();
    // Only the last extension is cut: "walk.v2.gif" with the suffix "-min.png" gives
    // "walk.v2-min.png".
    const std::string stem = utf8Path(name.has_extension() ? name.stem() : name);
    return input.parent_path() / pathFromUtf8(stem + options.suffix);
}

fs::path outputPathFor(const fs::path& input, const fs::path& root, const CliOptions& options) {
    // The order of these tests is the precedence: in place or checking, then the named output,
    // then the output folder, then beside the input.
    if (options.in_place || options.check_only) return input;  // nothing else is touched
    if (!options.out.empty()) return pathFromUtf8(options.out);
    if (options.dir.empty()) return derivedName(input, options);
    fs::path folder = pathFromUtf8(options.dir);
    if (!root.empty()) {
        // With root "in" and --dir "out", "in/art/walk.png" has "art" below the root and goes to
        // "out/art/walk.png". A file named directly has an empty root and lands at the top of the
        // folder.
        const fs::path below = input.parent_path().lexically_relative(root);
        if (!below.empty() && below != ".") folder /= below;
    }
    const fs::path name = input.filename();
    if (!options.suffix.empty()) return folder / derivedName(name, options);
    return folder / folderOutputName(name);
}

bool naturalLess(const std::string& a, const std::string& b) {
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (digit(a[i]) && digit(b[j])) {
            std::size_t ei = i, ej = j;
            while (ei < a.size() && digit(a[ei])) ++ei;
            while (ej < b.size() && digit(b[ej])) ++ej;
            // By value: leading zeros aside, the longer run is the larger.
            std::size_t zi = i, zj = j;
            while (zi + 1 < ei && a[zi] == '0') ++zi;
            while (zj + 1 < ej && b[zj] == '0') ++zj;
            // The digits are never converted to a number, so a run of any length compares without
            // overflow. A run of zeros keeps its last digit as its value.
            if (ei - zi != ej - zj) return ei - zi < ej - zj;
            const int c = a.compare(zi, ei - zi, b, zj, ej - zj);
            if (c != 0) return c < 0;
            // Equal values with different padding are decided here, whatever follows: "a7b" comes
            // before "a07a".
            if (ei - i != ej - j) return ei - i < ej - j;  // fewer leading zeros first
            i = ei, j = ej;
            continue;
        }
        if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
        ++i, ++j;
    }
    // One name is used up, and the one with nothing left comes first. Equal names give false, as
    // std::sort requires of its comparison.
    return a.size() - i < b.size() - j;
}

int collectFrameFiles(const CliOptions& options, FrameFiles& frames, std::string& error) {
    frames.files.clear();
    // The delay is a fraction of a second: 25 fps gives 1/25, a delay of 40 ms gives 40/1000. A
    // nonzero fps wins over the delay. The casts keep 16 bits, so larger values must not get this
    // far.
    frames.delay = options.fps != 0 ? FrameDelay{1, static_cast<std::uint16_t>(options.fps)}
                                    : FrameDelay{static_cast<std::uint16_t>(options.delay_ms), 1000};
    frames.plays = options.plays;
    for (const std::string& argument : options.files) {
        const fs::path given = pathFromUtf8(argument);
        std::error_code ec;
        if (!fs::is_directory(given, ec)) {
            if (!fs::exists(given, ec)) {
                error = displayName(given) + ": no such file";
                return 1;
            }
            // A named file is taken whatever its extension, and one named twice becomes two
            // frames.
            frames.files.push_back(given);
            continue;
        }
        std::vector<fs::path> found;
        fs::directory_iterator it(given, ec);
        for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
            std::error_code type_ec;
            if (it->is_regular_file(type_ec) && hasPngExtension(it->path())) found.push_back(it->path());
        }
        // Catches both a folder that could not be opened and an error partway through, so that an
        // animation is not made from part of its frames.
        if (ec) {
            error = displayName(given) + ": the folder cannot be read";
            return 1;
        }
        if (found.empty()) {
            error = displayName(given) + ": no .png files in the folder";
            return 1;
        }
        // Only this folder's files are sorted; the arguments keep their own order.
        std::sort(found.begin(), found.end(), [](const fs::path& x, const fs::path& y) {
            return naturalLess(utf8Path(x.filename()), utf8Path(y.filename()));
        });
        frames.files.insert(frames.files.end(), found.begin(), found.end());
    }
    return 0;
}

int collectTasks(const CliOptions& options, std::vector<FileTask>& tasks, std::string& error) {
    tasks.clear();
    if (options.frames) {
        // One animation of all the frames, named by the first argument.
        FileTask task;
        // Needs at least one argument. It may be a folder, since the frames themselves come from
        // collectFrameFiles.
        task.input = pathFromUtf8(options.files.front());
        task.output = pathFromUtf8(options.out);
        tasks.push_back(std::move(task));
        return 0;
    }
    for (const std::string& argument : options.files) {
        const fs::path given = pathFromUtf8(argument);
        std::error_code ec;
        // A path that does not exist also takes this branch and becomes an ordinary task; its
        // absence is not reported here.
        if (!fs::is_directory(given, ec)) {
            tasks.push_back({given, outputPathFor(given, {}, options), {}, {}, {}});
            continue;
        }
        if (!options.recursive) {
            tasks.push_back({given, outputPathFor(given, {}, options), "a folder; use -r", {}, {}});
            continue;
        }
        std::vector<Found> found;
        // In place or when checking, no ending is skipped, so walk.opt.png is then an input like
        // the others.
        const bool writes_beside = !options.in_place && !options.check_only;
        if (filesUnder(given, writes_beside ? derivedEnding(options) : std::string(), options.convert, found) != 0) {
            tasks.push_back({given, outputPathFor(given, {}, options), "the folder cannot be read", {}, {}});
            continue;
        }
        for (const Found& f : found) {
            FileTask task{f.path, outputPathFor(f.path, given, options), {}, {}, {}};
            if (f.link) task.skipped = "a symbolic link; name it to optimize what it points to";
            task.link_free_below = options.dir.empty() ? given : pathFromUtf8(options.dir);
            task.walked = given;
            tasks.push_back(std::move(task));
        }
    }

    for (FileTask& t : tasks) t.named_by_rule = options.out.empty() && !options.in_place && !options.check_only;

    // Files run at once: one must not write what another reads or writes.
    // The standard streams are no files of the tree.
    auto takesPart = [](const FileTask& t) { return t.problem.empty() && t.skipped.empty(); };
    // All inputs are entered before any output is checked, so an output also collides with an
    // input that comes later in the list. The pointers stay valid because tasks no longer grows.
    std::map<fs::path, const FileTask*> inputs;
    for (const FileTask& t : tasks)
        if (takesPart(t) && t.input != kStandardStream) inputs.emplace(identity(t.input), &t);
    std::map<fs::path, const FileTask*> outputs;
    for (const FileTask& t : tasks) {
        if (!takesPart(t) || t.output == kStandardStream) continue;
        const fs::path out = identity(t.output);
        // emplace keeps the first task that claimed the path, which the message then names. With
        // --dir, "walk.gif" and "walk.png" both want walk.png and are refused.
        const auto [at, fresh] = outputs.emplace(out, &t);
        if (!fresh) {
            error = identity(at->second->input) == identity(t.input)
                        ? displayName(t.input) + " is given twice"
                        : displayName(t.input) + " and " + displayName(at->second->input) +
                              " would both be written to " + displayName(t.output);
            return 1;
        }
        const auto reader = inputs.find(out);
        // A task may write onto its own input, but not onto another's: with the suffix ".opt.png",
        // giving both a.png and a.opt.png is refused.
        if (!options.in_place && !options.check_only && reader != inputs.end() && reader->second != &t) {
            error = displayName(t.output) + " is an input and also the output of " + displayName(t.input);
            return 1;
        }
    }
    return 0;
}

}  // namespace kinetrim::cli
