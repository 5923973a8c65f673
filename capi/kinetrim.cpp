// The C face of the optimize job: options in, the same bytes and report the
// command line makes out. Nothing here decides anything about the output;
// it translates records and keeps exceptions inside.
#include "capi/kinetrim.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "core/failure.h"
#include "core/fit_step.h"
#include "core/progress.h"
#include "job/job.h"
#include "job/output_rules.h"
#include "job/report.h"
#include "job/verify.h"

namespace {

using namespace kinetrim;

// What a result owns; its pointers point into this.
struct Owned {
    // Emptied when the call fails, so a failed result carries no output.
    std::vector<std::uint8_t> bytes;
    std::string report;
    std::string reason;
};

// Static text, so that reporting a lack of memory allocates nothing.
constexpr const char* kNoMemory = "not enough memory";
constexpr unsigned kMostThreads = 1024;

// The limits share one Blame and are told apart by `failure.limit`, while reading, writing and
// internal failures fold into one value. OverLimits without a limit leaves the inner switch and
// becomes KT_BLAME_UNMET.
kt_blame blameOf(const Failure& failure) {
    switch (failure.blame) {
        case Blame::None:
            return KT_BLAME_NONE;
        case Blame::BadFile:
            return KT_BLAME_BAD_FILE;
        case Blame::OverLimits:
            switch (failure.limit) {
                case Limit::Pixels:
                    return KT_BLAME_OVER_PIXELS;
                case Limit::Memory:
                    return KT_BLAME_OVER_MEMORY;
                case Limit::Deadline:
                    return KT_BLAME_OVER_DEADLINE;
                case Limit::None:
                    break;
            }
            return KT_BLAME_UNMET;  // a size or rules asked for
        case Blame::OutOfMemory:
            return KT_BLAME_OUT_OF_MEMORY;
        case Blame::CannotRead:  // memory in and out: nothing to read or write
        case Blame::CannotWrite:
        case Blame::Internal:
            return KT_BLAME_INTERNAL;
    }
    return KT_BLAME_INTERNAL;
}

// A failure with nothing owned: the reason is static text.
int failBare(kt_result* out, kt_blame blame, const char* reason) {
    *out = kt_result{};
    // `internal` stays null after the reset, so kt_result_free has nothing to delete. `out` must
    // own nothing when this is called, or its Owned would leak.
    out->blame = blame;
    out->reason = reason;
    return 1;
}

// kt_options as the 1.0 header laid it out, for callers built with it.
struct OptionsV1_0 {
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
// Equal offsets of the last 1.0 field show that no field was put in before it.
static_assert(offsetof(OptionsV1_0, dither) == offsetof(kt_options, dither), "kt_options only grows at its end");

// Every caller's struct holds the 1.0 fields; the later ones are read
// only from a caller whose struct holds all of a version's fields, never
// from the padding at the end of an older one.
constexpr std::size_t kFirstOptionsSize = offsetof(kt_options, dither) + sizeof(int);
// Ends right after the field, without tail padding. With 8-byte pointers and alignment, `dither`
// ends at byte 84 while sizeof(OptionsV1_0) is 88: those last 4 bytes are the padding that must
// not be read as a later field.
constexpr std::size_t kOptionsV1_1Size = offsetof(kt_options, target_strict) + sizeof(int);

// --keep's list, split at its commas.
std::vector<std::string> keepList(const char* list) {
    // Empty names are kept: "tEXt,,pHYs" gives three names, the middle one empty, and "" gives one
    // empty name. Only a null list gives none.
    std::vector<std::string> names;
    if (list == nullptr) return names;
    const std::string text = list;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        names.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) return names;
        start = comma + 1;
    }
}

// The options as the job takes them; 1 with `why` when they are not valid.
int readOptions(const kt_options* given, JobOptions& job, OutputRules& rules, bool& verify, const Target*& target,
                const char*& why) {
    // Defaults first: they stand for a null `given` and for the later fields that a shorter struct
    // does not have.
    kt_options o;
    kt_options_init(&o);
    if (given != nullptr) {
        // A newer caller's struct may be longer, with nothing set beyond
        // what this library knows.
        if (given->struct_size < kFirstOptionsSize) {
            why = "kt_options.struct_size is too small: call kt_options_init";
            return 1;
        }
        // Never more than `o` can hold, however long the caller's struct is.
        const std::size_t known = std::min(given->struct_size, sizeof o);
        // A size between the two versions copies only the 1.0 fields: a struct_size of 88 copies
        // 84 bytes, and the later fields keep their defaults.
        std::memcpy(&o, given, given->struct_size >= kOptionsV1_1Size ? known : kFirstOptionsSize);
        const auto* tail = reinterpret_cast<const unsigned char*>(given) + known;
        // Runs only when the caller's struct is longer than `o`. Zero bytes there mean that
        // nothing unknown was asked for, and any other value is refused rather than ignored.
        for (std::size_t i = 0; i < given->struct_size - known; ++i)
            if (tail[i] != 0) {
                why = "kt_options sets fields this library does not know: it is older than the header";
                return 1;
            }
    }
    if (o.threads > kMostThreads) {
        why = "threads is over 1024";
        return 1;
    }
    // The negated comparison catches NaN as well as negative values; infinity passes it and needs
    // the second test.
    if (!(o.deadline >= 0) || !std::isfinite(o.deadline)) {
        why = "the deadline is negative or not a number";
        return 1;
    }
    target = nullptr;
    if (o.target != nullptr) {
        target = findTarget(o.target);
        if (target == nullptr) {
            why = "unknown target";
            return 1;
        }
    }
    // Stays 0 when no fit is asked for. "all" keeps every step and skips the parser; any other
    // text is parsed into `fit`.
    FitSteps fit = 0;
    if (o.fit != nullptr) {
        fit = kAllFitSteps;
        if (std::strcmp(o.fit, "all") != 0 && parseFitSteps(o.fit, fit) != 0) {
            why = "fit is not \"all\" nor a list of plays, pad, timing, frames, resize, colours";
            return 1;
        }
        if (target == nullptr) {
            why = "fit needs a target";
            return 1;
        }
    }
    // A `colours` of 0 passes, as do 2 to 256; only 1 and values above 256 are refused.
    if (o.lossy > 100 || o.colours == 1 || o.colours > 256) {
        why = "lossy is over 100, or colours not from 2 to 256";
        return 1;
    }
    // Not passed on: `why` ends up in the caller's result, so it has to be static text that
    // outlives this function.
    std::string refused;
    if (keptChunksAsked(keepList(o.keep), o.strip != 0, job.keep_chunks, refused) != 0) {
        why = "keep is not a list of tEXt, zTXt, iTXt, pHYs, tIME, eXIf joined by commas, nor \"all\"";
        return 1;
    }
    if (o.target_strict != 0 && target == nullptr) {
        why = "target_strict needs a target";
        return 1;
    }
    rules.target_strict = o.target_strict != 0;
    job.stream = o.stream != 0;
    job.threads = o.threads;
    job.max_compression = o.max != 0;
    // Zero keeps the limit JobOptions starts with, whereas the memory budget is handed over even
    // when it is 0.
    if (o.max_pixels != 0) job.limits.max_pixels = o.max_pixels;
    job.limits.memory_budget = o.memory;
    setDeadline(job.limits, o.deadline);
    job.fit_steps = fit;
    job.lossy = askedLossy(o.lossy, o.colours, o.max_size, o.dither != 0);
    verify = o.verify != 0;
    return 0;
}

// Invalid options end in a bare failure without a report. Once the job has run, success and
// failure both fill the report and the reason, and only success sets `data`. Every pointer put in
// `out` leads into `owned` and lasts until kt_result_free.
int optimize(const std::uint8_t* in, std::size_t size, const kt_options* opts, kt_result* out) {
    const auto start = std::chrono::steady_clock::now();
    JobOptions options;
    OutputRules rules;
    bool verify = false;
    const Target* target = nullptr;
    const char* why = "";
    if (readOptions(opts, options, rules, verify, target, why) != 0) return failBare(out, KT_BLAME_BAD_OPTIONS, why);
    // A null input of size 0 goes on as an empty file.
    if (in == nullptr && size != 0) return failBare(out, KT_BLAME_BAD_OPTIONS, "the input is NULL");

    auto* owned = new (std::nothrow) Owned;
    if (owned == nullptr) return failBare(out, KT_BLAME_OUT_OF_MEMORY, kNoMemory);
    // Attached before anything below can throw, such as the copy of the input: the handlers in
    // kt_optimize free it through `out`.
    out->internal = owned;
    // The job reads its input from a vector.
    const std::vector<std::uint8_t> input(in, in + size);
    options.memory_input = &input;

    FileReport report;
    report.input_bytes = size;
    report.input_size_known = true;
    report.target.target = target;
    NullProgress progress;
    std::vector<std::uint8_t>& bytes = owned->bytes;
    // The outcome is read from `report.job` below, not from the call itself.
    encodeToMemory({}, {}, options, progress, bytes, report);
    // What is returned is decided as for the command line's files.
    InputBytes whole;
    whole.size_known = true;
    whole.size = size;
    whole.bytes = &input;
    const OutputDecision decision = decideOutput(report.job, report.target, rules, whole);
    Failure failure = report.job.failure;
    // Has to come before the verification, which must check the bytes that will be returned.
    if (decision.action == OutputAction::WriteInput) takeInputBytes(input, bytes, report);
    report.samples_cut = decision.samples_cut;
    if (decision.action != OutputAction::Fail && verify) {
        std::string mismatch;
        // Output whose colours were mapped need not look like the input, so equal display is asked
        // for only without mapping or when the input itself is returned.
        const bool same_display = !report.job.lossy.mapped || report.input_copied;
        if (verifyMadeOutput({}, &input, bytes.data(), bytes.size(), mismatch, options.limits, options.keep_chunks,
                             &report.job.input_digest, target, options.fit_steps, same_display, report.job.fit_bounds,
                             options.lossy.floor) != 0 &&
            checkDeadline(options.limits, failure) == 0)
            setFailure(failure, Blame::Internal, "%s", mismatch.c_str());
        // Set after the deadline check as well, so a verification that ran out of time does not
        // count as passed.
        report.verified = !failure.failed();
    }
    // A decision can refuse the output although the job itself reported no failure. It is recorded
    // as one here, so that the code below cannot return success. The text goes through "%s"
    // because it may contain percent signs.
    if (decision.action == OutputAction::Fail && !failure.failed())
        setFailure(failure, decision.blame != Blame::None ? decision.blame : Blame::Internal, "%s",
                   decision.reason.empty() ? "the optimization failed without a reason" : decision.reason.c_str());
    if (failure.failed()) {
        report.status = decision.action == OutputAction::Fail ? decision.status : FileStatus::Failed;
        report.blame = failure.blame;
        report.limit = failure.limit;
        report.reason = std::string(failure.description());
        bytes.clear();
        bytes.shrink_to_fit();
    } else {
        report.status = FileStatus::Done;
    }
    report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Both strings get their final value before `out` points into them; changing them afterwards
    // could leave those pointers dangling.
    owned->report = jsonRecord(report).text();
    owned->reason = std::string(failure.description());

    out->report = owned->report.data();
    out->report_size = owned->report.size();
    out->reason = owned->reason.c_str();
    out->blame = blameOf(failure);
    // The report and the reason are set by now, so a failed result also has to be freed.
    if (failure.failed()) return 1;
    out->data = bytes.data();
    out->size = bytes.size();
    return 0;
}

}  // namespace

extern "C" {

// A size too small for the 1.0 fields leaves the struct untouched.
void kt_options_init_size(kt_options* opts, size_t size) {
    if (opts == nullptr || size < kFirstOptionsSize) return;
    // The caller's whole struct, padding and fields this library does not
    // know among it: they are zero, so that an older library takes it.
    std::memset(static_cast<void*>(opts), 0, size);
    opts->struct_size = size;
    opts->threads = 1;
}

// The function binaries built with the 1.0 header call, where
// kt_options_init was no macro: it fills only the 1.0 struct.
#undef kt_options_init
KT_API void kt_options_init(kt_options* opts);
void kt_options_init(kt_options* opts) {
    // Such a caller reserved only this many bytes, so clearing sizeof(kt_options) would write past
    // its struct.
    kt_options_init_size(opts, sizeof(OptionsV1_0));
}

// No exception may cross into a C caller, so each one becomes a blame. `out` is overwritten
// without being freed: a result from an earlier call must be released first.
int kt_optimize(const uint8_t* in, size_t size, const kt_options* opts, kt_result* out) {
    if (out == nullptr) return 1;
    *out = kt_result{};
    try {
        return optimize(in, size, opts, out);
    } catch (const std::bad_alloc&) {
        // Before failBare, which would overwrite `internal` and lose the Owned.
        kt_result_free(out);
        return failBare(out, KT_BLAME_OUT_OF_MEMORY, kNoMemory);
    } catch (...) {
        kt_result_free(out);
        return failBare(out, KT_BLAME_INTERNAL, "internal error");
    }
}

void kt_result_free(kt_result* result) {
    if (result == nullptr) return;
    // Takes the data, report and reason with it. The reset that follows makes a second call on the
    // same struct harmless, but copies of the struct keep dangling pointers.
    delete static_cast<Owned*>(result->internal);
    *result = kt_result{};
}

const char* kt_blame_name(kt_blame blame) {
    switch (blame) {
        case KT_BLAME_NONE:
            return "none";
        case KT_BLAME_BAD_FILE:
            return "bad file";
        case KT_BLAME_OVER_PIXELS:
            return blameName(Blame::OverLimits, Limit::Pixels);
        case KT_BLAME_OVER_MEMORY:
            return blameName(Blame::OverLimits, Limit::Memory);
        case KT_BLAME_OVER_DEADLINE:
            return blameName(Blame::OverLimits, Limit::Deadline);
        case KT_BLAME_OUT_OF_MEMORY:
            return "out of memory";
        case KT_BLAME_BAD_OPTIONS:
            return "bad options";
        case KT_BLAME_INTERNAL:
            return "internal";
        case KT_BLAME_UNMET:
            return "cannot be met";
    }
    // Reached for a number outside the enumeration, which a C caller can pass.
    return "unknown";
}

// Returns the full length of the name without its terminator, even when `out` holds less: a
// 12-character name with a capacity of 8 writes 7 characters and a terminator and returns 12. A
// capacity of 0 writes nothing, so it can be used to ask for the length. 0 means no name, or that
// making it failed.
size_t kt_folder_output_name(const char* name, char* out, size_t capacity) {
    if (name == nullptr || *name == '\0') {
        if (capacity != 0) *out = '\0';
        return 0;
    }
    std::string text;
    try {
        text = folderOutputName(std::filesystem::path(name)).string();
    } catch (...) {
        text.clear();
    }
    if (capacity != 0) {
        // The test above keeps `capacity - 1` from wrapping round at 0.
        const std::size_t n = std::min(text.size(), capacity - 1);
        std::memcpy(out, text.data(), n);
        out[n] = '\0';
    }
    return text.size();
}

const char* kt_version(void) {
    return "1.1";
}

}  // extern "C"
