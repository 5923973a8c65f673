/*
 * Turns finished file reports into the text the user reads, without touching any file or keeping
 * state between calls. The result line, the lines under it and the closing summary are each built
 * from the report's status, sizes and job result, and returned as strings without a final newline.
 * File names pass through one escaping step, and sizes and percentages through shared helpers, so
 * the result line and the summary round alike. Fields that hold a value only in some outcomes are
 * read behind a check of the status or of a "known" flag.
 */
#include "cli/report.h"

#include <cstdio>

#include "core/wide_text.h"
#include "job/file_job.h"

namespace kinetrim::cli {

namespace {

std::string bytesText(std::uint64_t n) {
    return std::to_string(n);
}

// Before and after, in human units and, when verbose, in bytes.
std::string sizesText(std::uint64_t before, std::uint64_t after, bool verbose) {
    // The parenthesis is left open on purpose: formatResultLine may add the --max text before it
    // closes it.
    std::string text = sizeText(before) + " -> " + sizeText(after) + " (";
    if (verbose) text += bytesText(before) + " -> " + bytesText(after) + " bytes, ";
    return text + percentChange(before, after);
}

// The size a successful file has afterwards.
std::uint64_t sizeAfter(const FileReport& r) {
    // Kept means that nothing was written, so output_bytes would count a result that no longer
    // exists.
    return r.status == FileStatus::Kept ? r.input_bytes : r.output_bytes;
}

// Two lower-case digits, high half first: 0x1B becomes \x1b. The unsigned parameter keeps both
// indexes within 0 to 15 for bytes above 0x7F too.
void appendHex(std::string& out, unsigned char c) {
    const char* digits = "0123456789abcdef";
    out += "\\x";
    out += digits[c >> 4];
    out += digits[c & 15];
}

// What --max saved over the default mode, and which of its outputs won.
std::string maxText(const FileReport& r) {
    const JobResult& j = r.job;
    std::string text;
    // The sizes are unsigned, so each branch subtracts the smaller from the larger. A larger
    // output is mentioned only when one of the --max results was taken.
    if (r.default_bytes >= r.output_bytes)
        text = ", --max saved " + sizeText(r.default_bytes - r.output_bytes);
    else if (j.max_family != MaxFamily::None)
        text = ", --max added " + sizeText(r.output_bytes - r.default_bytes);
    if (j.max_family == MaxFamily::ReEncoded) {
        text += ", frames re-encoded";
    } else if (j.max_family == MaxFamily::InputStructure) {
        text += ", the input's own frames";
        // The extra size is explained only when this structure was required and really cost bytes;
        // the comparison also keeps the subtraction from wrapping.
        if (j.structure_required && j.structure_bytes > j.reencoded_bytes)
            text += " (" + sizeText(j.structure_bytes - j.reencoded_bytes) +
                    " larger, but the only exact output: the input blends partly transparent pixels over "
                    "partly transparent ones)";
    }
    return text;
}

// What the lossy search did, for the result line.
std::string lossyText(const FileReport& r) {
    const LossyReport& l = r.job.lossy;
    char text[160] = {};
    // A copied input holds nothing of the lossy search, so its outcome would be misleading here.
    // If none of the cases below applies, the zeroed buffer gives an empty string.
    if (!l.asked || r.input_copied) return {};
    if (l.mapped)
        std::snprintf(text, sizeof text, " (lossy: %u colours%s, quality %.1f worst frame, %.1f mean)", l.colours,
                      l.dithered ? " dithered" : "", l.quality_min, l.quality_mean);
    else if (l.few_colours)
        std::snprintf(text, sizeof text, " (already %u colours: lossless)", l.input_colours);
    else if (l.lossless_fits)
        std::snprintf(text, sizeof text, " (lossless fits)");
    else if (l.floor_unmet)
        std::snprintf(text, sizeof text, " (quality floor not met by %u colours, quality %.1f: lossless)",
                      l.best_colours, l.quality_min);
    return text;
}

}  // namespace

std::string sizeText(std::uint64_t bytes) {
    return humanSize(bytes, 1);
}

std::string displayName(const std::filesystem::path& path) {
    const std::string s = utf8Path(path);
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        // The length decides the branch, and 0 is handled as a byte that starts no valid sequence.
        // Every branch moves i on by at least one byte, so malformed names still end the loop.
        const std::size_t n = utf8SequenceLength(s, i);
        if (n == 1 && c >= 0x20 && c != 0x7F) {
            out += s[i++];
        } else if (n == 1) {
            out += c == '\n' ? "\\n" : c == '\t' ? "\\t" : c == '\r' ? "\\r" : "";
            // The three named escapes were added just above; the other control bytes added an
            // empty string there and get their hex form here.
            if (c != '\n' && c != '\t' && c != '\r') appendHex(out, c);
            ++i;
        } else if (n == 2 && c == 0xC2 && static_cast<unsigned char>(s[i + 1]) < 0xA0) {
            appendHex(out, c);  // a C1 control character
            appendHex(out, static_cast<unsigned char>(s[i + 1]));
            i += 2;
        } else if (n == 0) {
            appendHex(out, c);
            ++i;
        } else {
            out.append(s, i, n);
            i += n;
        }
    }
    return out;
}

std::string percentChange(std::uint64_t before, std::uint64_t after) {
    // There is no percentage of nothing, and the division below needs a non-zero divisor.
    if (before == 0) return "n/a";
    const bool smaller = after < before;
    const std::uint64_t gap = smaller ? before - after : after - before;
    // Tenths of a per cent, rounded half up; gap <= 2^64 / 1000 in any real file.
    const std::uint64_t tenths = (gap * 1000 + before / 2) / before;
    // Tested after rounding, so a tiny change carries no sign: 10000 to 9996 gives (4000 + 5000) /
    // 10000 = 0, while 10000 to 9995 gives 1 and prints "-0.1 %".
    if (tenths == 0) return "0.0 %";
    return std::string(smaller ? "-" : "+") + std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " %";
}

std::string formatResultLine(const FileReport& r, bool verbose) {
    std::string line = displayName(r.input);
    if (r.status == FileStatus::Skipped) return line + ": skipped (" + r.reason + ")";
    // Only a successful check ends here; a failed one goes on to the switch, which adds the error
    // text and reason.
    if (r.target.input_as_is && r.status == FileStatus::Done)
        return line + " (checked as it is): " + sizeText(r.input_bytes);
    if (r.target.input_as_is)
        line += " (checked as it is)";
    else if (r.in_place)
        line += " (in place)";
    else
        line += " -> " + displayName(r.output);
    if (r.dry_run) line += " (dry run)";
    line += ": ";
    // For a kept input this shows the size of the rejected result, which explains the decision;
    // formatSummary counts the input's size instead.
    if (r.input_size_known && r.output_size_known) {
        line += sizesText(r.input_bytes, r.output_bytes, verbose);
        if (r.max_compression) line += maxText(r);
        line += ")";
    } else if (r.input_size_known) {
        line += sizeText(r.input_bytes);
    }
    // With no size known the line still ends in the space after the colon, and a second one would
    // be doubled.
    if (line.back() != ' ') line += " ";
    switch (r.status) {
        case FileStatus::Done:
            line += kDoneText;
            if (r.verified) line += ", verified";
            if (r.input_copied) line += " (not smaller: the input is copied)";
            line += lossyText(r);
            if (r.samples_cut) line += " (16-bit samples kept as 8-bit)";
            if (r.job.short_delays != 0) line += " (delays of 10 ms or less written as 100 ms, as browsers show them)";
            if (r.job.damage.any() && !r.input_copied && r.output_size_known && r.output_bytes >= r.input_bytes)
                line += " (not smaller, but written without the input's damage: " + damageText(r.job.damage) + ")";
            else if (r.job.damage.any())
                line += " (" + damageText(r.job.damage) + ")";
            break;
        case FileStatus::Kept:
            line += std::string(kDoneText) + ", input kept (" + r.reason + ")";
            break;
        case FileStatus::LoadFailed:
            line += kLoadErrorText;
            if (!r.reason.empty()) line += " (" + r.reason + ")";
            break;
        case FileStatus::Failed:
            line += kErrorText;
            if (!r.reason.empty()) line += " (" + r.reason + ")";
            break;
        // Already returned at the top; the case only completes the switch.
        case FileStatus::Skipped:
            break;
    }
    return line;
}

std::vector<std::string> formatTargetLines(const FileReport& r) {
    const TargetCheck& t = r.target;
    // A target that was not checked could count zero failures below and read as a pass.
    if (t.target == nullptr || !t.checked) return {};
    std::size_t failed = 0;
    for (const RuleResult& rule : t.rules) failed += rule.passed ? 0 : 1;
    std::vector<std::string> lines;
    if (!r.job.fit.empty()) {
        std::string fit = "  fit: ";
        for (std::size_t i = 0; i < r.job.fit.size(); ++i) fit += (i > 0 ? "; " : "") + r.job.fit[i].text;
        lines.push_back(fit);
    }
    std::string verdict = std::string("  ") + t.target->name + ": ";
    if (failed == 0)
        verdict += "passes";
    else
        verdict += "fails " + std::to_string(failed) + " of " + plural(t.rules.size(), "rule", "rules");
    verdict += std::string(" (") + t.target->title + ", " + t.target->guideline_url + ")";
    lines.push_back(verdict);
    for (const RuleResult& rule : t.rules)
        if (!rule.passed) lines.push_back("    " + rule.message);
    if (!t.max_not_tried.empty()) lines.push_back("    --max not tried: " + t.max_not_tried);
    return lines;
}

std::string formatDetailLine(const FileReport& r) {
    const JobResult& j = r.job;
    // A zero width means that no canvas was loaded, so there is nothing to describe.
    if (j.width == 0) return {};
    std::string line = "  " + std::to_string(j.width) + "x" + std::to_string(j.height) + ", ";
    line += j.input_frames == 0 ? std::string("still image") : plural(j.input_frames, "frame", "frames");
    line += ", colour type " + std::to_string(j.input_colour_type);
    // The job's own outcome counts here, not the file's status: a file whose writing failed after
    // the job still shows what was made.
    if (j.outcome == JobOutcome::Done) {
        line += " -> ";
        line += j.output_frames == 0 ? std::string("still image") : plural(j.output_frames, "frame", "frames");
        line += ", colour type " + std::to_string(j.output_colour_type);
        if (j.output_bit_depth < 8) line += " at " + std::to_string(j.output_bit_depth) + " bits";
        // Which path the frames took: it decides the memory the file needed.
        if (j.streamed) line += ", streamed";
    }
    return line;
}

std::string formatSummary(const std::vector<FileReport>& reports, std::size_t total) {
    std::size_t done = 0, kept = 0, failed = 0, skipped = 0;
    std::uint64_t before = 0, after = 0;
    bool sizes_known = true;
    for (const FileReport& r : reports) {
        // Skipped files are sorted out first, so they count neither as failures nor in the sizes.
        if (r.status == FileStatus::Skipped) {
            ++skipped;
            continue;
        }
        if (!succeeded(r)) {
            ++failed;
            continue;
        }
        (r.status == FileStatus::Kept ? kept : done) += 1;
        // One unknown size drops the totals for the whole run, since a partial sum would give a
        // false percentage.
        sizes_known = sizes_known && r.input_size_known && r.output_size_known;
        before += r.input_bytes;
        // One file going from 1000 to 400 bytes and one kept at 1000 give 2000 before and 1400
        // after, so "-30.0 %".
        after += sizeAfter(r);
    }
    // The default total of 0 never exceeds the number of reports, so such a call gets the plain
    // wording.
    std::string line = total > reports.size() ? "interrupted after " + std::to_string(reports.size()) + " of " +
                                                    plural(total, "file", "files")
                                              : plural(reports.size(), "file", "files");
    line += ": " + std::to_string(done) + " done";
    if (kept != 0) line += ", " + std::to_string(kept) + " kept";
    if (skipped != 0) line += ", " + std::to_string(skipped) + " skipped";
    line += ", " + std::to_string(failed) + " failed";
    if (done + kept != 0 && sizes_known)
        line += "; " + sizeText(before) + " -> " + sizeText(after) + " (" + percentChange(before, after) + ")";
    return line;
}

}  // namespace kinetrim::cli
