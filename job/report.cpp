/*
 * Encodes an input into memory, works the encoding toward a target's rules, and turns the result
 * into report texts and a JSON record. encodeToMemory drives the encoding: a first run, then
 * tighter bounds, stronger encoders and fewer colours while the size rule still fails. The later
 * steps share the report and the bytes buffer; each encodes into a buffer of its own, swaps it in
 * only on success and checks the target again, so that the bytes, the job result and the rule
 * results describe the same encoding. jsonRecord only reads the finished report.
 */
#include "job/report.h"

#include <cstdio>
#include <utility>

#include "core/wide_text.h"
#include "job/fit.h"
#include "job/output_rules.h"
#include "reader/file_facts.h"

namespace kinetrim {

std::string plural(std::size_t n, const char* one, const char* many) {
    // Only exactly 1 takes the singular; 0 takes the plural form.
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

bool succeeded(const FileReport& report) {
    // A skipped input returns before the target is looked at, while a done or kept one also has to
    // pass it.
    if (report.status == FileStatus::Skipped) return true;
    return (report.status == FileStatus::Done || report.status == FileStatus::Kept) && !report.target.failed();
}

std::string damageText(const InputDamage& damage) {
    if (!damage.any()) return {};
    std::string text;
    // The first part brings the heading and later ones a comma: two wrong CRCs and trailing data
    // give "input damaged: 2 chunk CRCs wrong, data after IEND".
    auto add = [&](const std::string& part) { text += (text.empty() ? "input damaged: " : ", ") + part; };
    if (damage.crc_mismatches != 0) add(plural(damage.crc_mismatches, "chunk CRC", "chunk CRCs") + " wrong");
    if (damage.broken_streams != 0)
        add(plural(damage.broken_streams, "image stream", "image streams") + " broken after the rows used");
    if (damage.data_after_iend) add("data after IEND");
    return text;
}

// A value that is not known is written as null rather than left out, so readers can count on the
// main keys. The keys for damage, maximum compression, lossy, target and fit appear only when they
// apply to the run.
JsonObject jsonRecord(const FileReport& r) {
    JsonObject o;
    auto path = [&](const char* key, const std::filesystem::path& p) {
        p.empty() ? o.addNull(key) : o.add(key, utf8Path(p));
    };
    path("input", r.input);
    // In place the output is the input's own path, and this is tested first, so it is reported
    // even for a dry run.
    if (r.in_place)
        path("output", r.input);
    else if (r.dry_run || r.status == FileStatus::Skipped)
        o.addNull("output");
    else
        path("output", r.output);
    const char* status = "failed";
    if (r.status == FileStatus::Done) status = "done";
    if (r.status == FileStatus::Kept) status = "kept";
    if (r.status == FileStatus::Skipped) status = "skipped";
    o.add("status", status);
    r.input_size_known ? o.add("bytes_in", r.input_bytes) : o.addNull("bytes_in");
    r.output_size_known ? o.add("bytes_out", r.output_bytes) : o.addNull("bytes_out");
    r.reason.empty() ? o.addNull("reason") : o.add("reason", r.reason);
    r.blame == Blame::None ? o.addNull("blame") : o.add("blame", blameName(r.blame, r.limit));
    const JobResult& j = r.job;
    // A nonzero width marks a finished load, as describeInput sets it together with the other
    // input figures. While it is zero, those figures come out as null.
    const bool loaded = j.width != 0;
    const bool encoded = j.outcome == JobOutcome::Done;
    auto number = [&](const char* key, bool known, std::uint64_t value) { known ? o.add(key, value) : o.addNull(key); };
    loaded ? o.add("input_format", sourceFormatName(j.input_format)) : o.addNull("input_format");
    // A still image is one frame; a copy of the input is what the input is.
    const auto frames = [](std::uint32_t n) { return std::uint64_t{n == 0 ? 1u : n}; };
    const bool copied = r.input_copied;
    number("frames_in", loaded, frames(j.input_frames));
    number("frames_out", encoded, frames(copied ? j.input_frames : j.output_frames));
    number("colour_type_in", loaded, j.input_colour_type);
    number("colour_type_out", encoded, copied ? j.input_colour_type : j.output_colour_type);
    number("bit_depth_in", loaded, j.input_bit_depth);
    number("bit_depth_out", encoded, copied ? j.input_bit_depth : j.output_bit_depth);
    o.add("copied", copied);
    o.add("verified", r.verified);
    o.add("seconds", r.seconds);
    if (j.damage.any()) o.add("damage", damageText(j.damage));
    if (r.max_compression) {
        const bool sized = encoded && r.output_size_known;
        if (!sized || j.max_family == MaxFamily::None)
            o.addNull("max_family");
        else
            o.add("max_family", j.max_family == MaxFamily::ReEncoded ? "reencoded" : "input_structure");
        sized ? o.add("structure_required", j.structure_required) : o.addNull("structure_required");
        number("default_bytes", sized, r.default_bytes);
        // Both sizes are made signed before the subtraction, because the saving can be negative:
        // 900 default bytes against 1000 written give -100, where unsigned arithmetic would wrap
        // to a huge number.
        if (sized)
            o.add("max_saved_bytes",
                  static_cast<std::int64_t>(r.default_bytes) - static_cast<std::int64_t>(r.output_bytes));
        else
            o.addNull("max_saved_bytes");
        // A zero in either size means there is no pair to compare, so both are then written as
        // null.
        const bool both = sized && j.reencoded_bytes != 0 && j.structure_bytes != 0;
        number("reencoded_bytes", both, j.reencoded_bytes);
        number("structure_bytes", both, j.structure_bytes);
    }
    if (j.lossy.asked) {
        const LossyReport& l = j.lossy;
        // The first flag that is set wins, so a mapped result is reported as mapped whatever the
        // other flags say.
        const char* what = l.mapped          ? "mapped"
                           : l.few_colours   ? "few_colours"
                           : l.lossless_fits ? "lossless_fits"
                           : l.floor_unmet   ? "floor_unmet"
                                             : nullptr;
        what != nullptr ? o.add("lossy", what) : o.addNull("lossy");
        number("colors", l.mapped || l.few_colours, l.mapped ? l.colours : l.input_colours);
        if (l.mapped) o.add("dithered", l.dithered);
        // With the floor unmet the quality figures are reported even though the job may have ended
        // without an output.
        const bool measured = encoded || l.floor_unmet;
        measured ? o.add("quality_min", l.quality_min) : o.addNull("quality_min");
        measured ? o.add("quality_mean", l.quality_mean) : o.addNull("quality_mean");
    }
    if (r.target.target != nullptr) {
        const TargetCheck& t = r.target;
        JsonObject target;
        target.add("name", t.target->name);
        target.add("checked", t.checked);
        // A target that could not be checked is reported as not passed; the checked key beside it
        // tells the two cases apart.
        target.add("passed", t.checked && !t.failed());
        target.add("as_is", t.input_as_is);
        target.add("after_max", t.after_max);
        t.max_not_tried.empty() ? target.addNull("max_not_tried") : target.add("max_not_tried", t.max_not_tried);
        std::vector<JsonObject> rules;
        for (const RuleResult& rule : t.rules) {
            JsonObject one;
            one.add("rule", ruleName(rule.rule)).add("passed", rule.passed);
            one.add("measured", rule.measured).add("limit", rule.limit);
            rule.fix.empty() ? one.addNull("fix") : one.add("fix", rule.fix);
            rule.message.empty() ? one.addNull("message") : one.add("message", rule.message);
            rules.push_back(one);
        }
        target.add("rules", rules);
        o.add("target", target);
    }
    if (r.fitted) {
        std::vector<JsonObject> fit;
        for (const FitChange& change : r.job.fit) {
            JsonObject one;
            one.add("step", fitStepName(change.step)).add("change", change.text);
            fit.push_back(one);
        }
        o.add("fit", fit);
    }
    return o;
}

// Has to run before the encoding, since it narrows what the encoder may choose. It overwrites
// these three options, whatever the caller had set in them.
void constrainForTarget(const Target& target, JobOptions& options) {
    options.allowed_colour_types = target.colour_types;
    options.min_frames = target.min_frames;
    options.drop_hidden_default_image = !target.hidden_default_image_allowed;
}

// check.target must be set, and so must the input_as_is, after_max and max_too_far flags, because
// they are copied into the context that the rules are checked with. A caller that changes one of
// the flags or the bytes has to call this again.
void checkTargetBytes(TargetCheck& check, const std::vector<std::uint8_t>& bytes) {
    FileFacts facts;
    check.checked = readFileFacts(bytes.data(), bytes.size(), facts) == 0;
    CheckContext context;
    context.input_as_is = check.input_as_is;
    context.after_max = check.after_max;
    context.max_available = maxCompressionAvailable() && !check.max_too_far;
    if (check.checked) check.rules = checkTarget(facts, *check.target, context);
}

bool passesAsItIs(const std::vector<std::uint8_t>& bytes, const Target& target) {
    // A check of its own leaves the caller's results for the encoding untouched. Bytes that cannot
    // be parsed count as not passing.
    TargetCheck check;
    check.target = &target;
    check.input_as_is = true;
    checkTargetBytes(check, bytes);
    return check.checked && allPassed(check.rules);
}

namespace {

std::size_t failedRules(const TargetCheck& check) {
    std::size_t n = 0;
    for (const RuleResult& r : check.rules) n += r.passed ? 0 : 1;
    return n;
}

bool sizeFailed(const TargetCheck& check) {
    for (const RuleResult& r : check.rules)
        if (r.rule == Rule::Size && !r.passed) return true;
    return false;
}

// The fit's last step, colours: still over the size limit, the lossy
// search with the target's limit as its budget (and its default floor),
// on the frames fitted again. Without a palette that fits, the lossless
// output stays and the size rule fails; the fit line says what was reached.
void fitColours(const std::filesystem::path& input_path, const std::filesystem::path& output_path, JobOptions options,
                std::vector<std::uint8_t>& bytes, FileReport& report) {
    TargetCheck& check = report.target;
    char text[160];
    if (options.lossy.enabled) {
        // Asked for with --lossy: the first encoding was already the search.
        if (report.job.lossy.mapped) {
            // A worst quality of 82.6 with 64 colours reads "64 colours, quality 83 (worst
            // frame)".
            std::snprintf(text, sizeof text, "%u colours, quality %.0f (worst frame)", report.job.lossy.colours,
                          report.job.lossy.quality_min);
            report.job.fit.push_back({FitStep::Colours, text});
        }
        return;
    }
    // Colours are given up only for size; a failure of other rules alone does not start the
    // search.
    if (!check.checked || !sizeFailed(check)) return;
    options.lossy.enabled = true;
    options.lossy.max_bytes = check.target->max_bytes;
    // The search writes to its own buffer, so that bytes still holds the lossless output if no
    // palette fits.
    std::vector<std::uint8_t> mapped;
    options.memory_output = &mapped;
    NullProgress quiet;
    NullHooks hooks;
    JobResult again = runOptimizeJob(input_path, output_path, quiet, hooks, options);
    // A job can also end as Done without having mapped any colours; that is no gain here, so the
    // earlier output stays.
    if (again.outcome != JobOutcome::Done || !again.lossy.mapped) {
        report.job.fit.push_back(
            {FitStep::Colours, "colours not reduced: " + std::string(again.failure.description())});
        return;
    }
    std::snprintf(text, sizeof text, "%u colours, quality %.0f (worst frame)", again.lossy.colours,
                  again.lossy.quality_min);
    // The line goes into the new result, not into report.job, because report.job is replaced by it
    // just below and a line added there would be lost.
    again.fit.push_back({FitStep::Colours, text});
    bytes.swap(mapped);
    // The size is the colours' now, not the encoders'.
    check.max_not_tried.clear();
    report.job = std::move(again);
    report.default_bytes = report.job.default_bytes;
    report.max_compression = options.max_compression;
    // after_max is set before the check, which passes it on to the rules.
    check.after_max = options.max_compression;
    checkTargetBytes(check, bytes);
}

// Rounds of fitting again for the size rule: each costs an encoding.
constexpr int kBoundRounds = 4;

// Over the size limit once fitted: fitted again within tighter bounds
// (boundsForSize with `fewest_per_second`, or for `picture` once
// smallerPicture) until the output fits or nothing more may be taken; the
// output of the last round is kept, and `options` keeps its bounds for the
// steps after. Returns whether the output changed.
bool fitSizeBounds(const std::filesystem::path& input_path, const std::filesystem::path& output_path,
                   JobOptions& options, ProgressSink& progress, std::vector<std::uint8_t>& bytes, FileReport& report,
                   double fewest_per_second, bool picture = false) {
    TargetCheck& check = report.target;
    bool changed = false;
    // A smaller picture is tried once per call, and encodeToMemory repeats the call itself so that
    // it can try colours in between. The other bounds get up to kBoundRounds rounds, ending as
    // soon as the size rule passes.
    for (int round = 0; round < (picture ? 1 : kBoundRounds) && check.checked && sizeFailed(check); ++round) {
        FileFacts facts;
        // The facts are read from the current bytes in each round, so the next bounds follow from
        // what the last encoding reached.
        if (readFileFacts(bytes.data(), bytes.size(), facts) != 0) break;
        const Target& t = *check.target;
        const FitBounds next = picture
                                   ? smallerPicture(facts, t, options.fit_steps, options.fit_bounds)
                                   : boundsForSize(facts, t, options.fit_steps, options.fit_bounds, fewest_per_second);
        // Unchanged bounds mean that nothing more may be taken; another round would only repeat
        // the same encoding.
        if (next == options.fit_bounds) break;
        // The new bounds are tried on a copy. If the encoding fails, the caller's options still
        // hold the bounds that the kept bytes were made with.
        JobOptions again_options = options;
        again_options.fit_bounds = next;
        std::vector<std::uint8_t> smaller;
        again_options.memory_output = &smaller;
        NullHooks hooks;
        JobResult again = runOptimizeJob(input_path, output_path, progress, hooks, again_options);
        if (again.outcome != JobOutcome::Done) break;
        changed = true;
        options.fit_bounds = next;
        bytes.swap(smaller);
        report.job = std::move(again);
        report.default_bytes = report.job.default_bytes;
        report.max_compression = options.max_compression;
        check.after_max = options.max_compression;
        checkTargetBytes(check, bytes);
    }
    return changed;
}

}  // namespace

// An empty result means that the stronger encoders are worth trying. Another failing rule is
// reported ahead of the size, since a smaller file would still fail it.
std::string whyMaxWouldNotHelp(const std::vector<RuleResult>& rules, std::uint64_t bytes, const Target& target) {
    for (const RuleResult& r : rules)
        if (r.rule != Rule::Size && !r.passed)
            return std::string("the ") + ruleName(r.rule) + " rule fails too, which --max cannot fix";
    const std::uint64_t limit = target.max_bytes;
    // The percentage is taken of the hundreds and of the remainder apart, so that a large limit
    // does not overflow in the multiplication. At 20 percent, a limit of 1050 would give 10 * 20 +
    // 50 * 20 / 100 = 210.
    const std::uint64_t plausible = limit / 100 * kMaxPlausibleGapPercent + limit % 100 * kMaxPlausibleGapPercent / 100;
    // The first test also guards the second: below the limit, the unsigned subtraction would wrap.
    if (bytes <= limit || bytes - limit <= plausible) return {};
    // With a limit of 1000000, 1400000 bytes give 0.4 and the text "40 % over"; 2500000 bytes give
    // 1.5 and the text "2.5 times the size limit".
    const double over = static_cast<double>(bytes) / static_cast<double>(limit) - 1;
    char text[96];
    if (over < 1)
        std::snprintf(text, sizeof text, "%.0f %% over the size limit, more than --max can save", over * 100);
    else
        std::snprintf(text, sizeof text, "%.1f times the size limit, more than --max can save", over + 1);
    return text;
}

// The caller sets report.target.target beforehand, or leaves it null for a plain encoding. The
// options are taken by value, so the changes made for the target and the retries do not reach the
// caller. Once the first encoding is done the result is Done, even if the target still fails; that
// shows in report.target.
JobOutcome encodeToMemory(const std::filesystem::path& input_path, const std::filesystem::path& output_path,
                          JobOptions options, ProgressSink& progress, std::vector<std::uint8_t>& bytes,
                          FileReport& report) {
    const Target* target = report.target.target;
    // Remembered because the retry below switches max_compression on, while the colour search must
    // go by what was asked.
    const bool asked_max = options.max_compression;
    if (target != nullptr) constrainForTarget(*target, options);
    // Fitting needs both a step to take and a target to fit; with either missing it is off.
    options.fit_target = options.fit_steps != 0 ? target : nullptr;
    report.fitted = options.fit_target != nullptr;
    // Lossy output under a size rule fits it by its own search.
    if (target != nullptr && options.lossy.enabled && options.lossy.max_bytes == 0)
        options.lossy.max_bytes = target->max_bytes;
    options.memory_output = &bytes;
    report.max_compression = options.max_compression;
    NullHooks hooks;  // the report tells of a failed load
    report.job = runOptimizeJob(input_path, output_path, progress, hooks, options);
    report.default_bytes = report.job.default_bytes;
    // A failed first encoding returns before any output size is recorded, with the failure left in
    // report.job.
    if (report.job.outcome != JobOutcome::Done) return report.job.outcome;
    if (target != nullptr) {
        TargetCheck& check = report.target;
        check.after_max = options.max_compression;
        checkTargetBytes(check, bytes);
        if (report.fitted)
            fitSizeBounds(input_path, output_path, options, progress, bytes, report, kFitFramesPerSecond);
        // Over the size limit: the stronger encoders before giving up, when
        // they can make the difference.
        const bool may_retry = check.checked && sizeFailed(check) && !options.max_compression &&
                               !options.lossy.enabled && maxCompressionAvailable();
        if (may_retry) check.max_not_tried = whyMaxWouldNotHelp(check.rules, bytes.size(), *target);
        // may_retry already says that the size rule fails, so a count of one means that it is the
        // only one. With other failures the results stay as they are, and max_not_tried names the
        // cause.
        if (may_retry && !check.max_not_tried.empty() && failedRules(check) == 1) {
            // The size alone fails, too far over: the fix is not to try --max.
            check.max_too_far = true;
            checkTargetBytes(check, bytes);
        }
        if (may_retry && check.max_not_tried.empty()) {
            std::vector<std::uint8_t> stronger;
            options.max_compression = true;
            options.memory_output = &stronger;
            const JobResult again = runOptimizeJob(input_path, output_path, progress, hooks, options);
            // An equal size is accepted, a larger one is not: after a first output of 800 bytes,
            // 800 is taken and 801 dropped.
            if (again.outcome == JobOutcome::Done && stronger.size() <= bytes.size()) {
                bytes.swap(stronger);
                report.job = again;
                report.default_bytes = again.default_bytes;
                report.max_compression = true;
                check.after_max = true;
                checkTargetBytes(check, bytes);
            }
        }
        if (report.fitted && (options.fit_steps & fitStepBit(FitStep::Colours)) != 0) {
            // The search encodes many palettes: --max only when asked.
            JobOptions search = options;
            search.max_compression = asked_max;
            // fitColours takes its options by value, so the lossy setting it switches on does not
            // carry over to the fitSizeBounds calls below, while the bounds those calls find stay
            // in search for the next attempt.
            fitColours(input_path, output_path, search, bytes, report);
            // No palette meets the floor within the limit: fewer frames
            // still, and colours again on them.
            if (!report.job.lossy.mapped && check.checked && sizeFailed(check) &&
                fitSizeBounds(input_path, output_path, search, progress, bytes, report, kFitLeastFramesPerSecond))
                fitColours(input_path, output_path, search, bytes, report);
            // Nor then: a smaller picture, twice at most.
            for (int round = 0; round < 2 && !report.job.lossy.mapped && check.checked && sizeFailed(check) &&
                                fitSizeBounds(input_path, output_path, search, progress, bytes, report, 0, true);
                 ++round)
                fitColours(input_path, output_path, search, bytes, report);
        }
    }
    // Taken at the very end, so it is the size of whichever encoding was kept.
    report.output_bytes = bytes.size();
    report.output_size_known = true;
    return JobOutcome::Done;
}

void takeInputBytes(const std::vector<std::uint8_t>& input, std::vector<std::uint8_t>& bytes, FileReport& report) {
    // The input is copied, so the caller's buffer stays as it was. The target is checked again
    // below because the earlier rule results belong to the encoding these bytes replace.
    bytes = input;
    report.output_bytes = bytes.size();
    // Makes jsonRecord give the input's frames, colour type and bit depth as those of the output.
    report.input_copied = true;
    if (report.target.target != nullptr) checkTargetBytes(report.target, bytes);
}

}  // namespace kinetrim
