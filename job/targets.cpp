/*
 * Turns the facts of one file and the limits of one platform into a list of pass or fail results
 * with messages ready to show. checkTarget builds a Checker on the stack and runs its rule methods
 * in a fixed order; a method whose limit is unset returns without a result, and the others report
 * through add, which words the failures. The limits come from a table built once inside targets(),
 * which findTarget and targetNames also walk. The small text helpers at the top give sizes, ranges
 * and colour types the same wording across the rules.
 */
#include "job/targets.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/chunk_stream.h"
#include "core/frame_delay.h"

namespace kinetrim {

namespace {

// PNG colour types 2 (RGB) and 6 (RGBA); gray, palette and gray+alpha files fail a target that
// uses this set.
constexpr ColourTypeSet kRgbOrRgba = colourTypeBit(2) | colourTypeBit(6);

// The format must consume exactly one double. Text past 63 characters is cut off, since snprintf
// stays within the buffer and ends it with a null.
std::string printf1(const char* format, double v) {
    char text[64];
    std::snprintf(text, sizeof text, format, v);
    return text;
}

// "300 KB" for whole kilobytes (1000 bytes), else "300001 bytes".
std::string limitText(std::uint64_t bytes) {
    return bytes % 1000 == 0 ? std::to_string(bytes / 1000) + " KB" : std::to_string(bytes) + " bytes";
}

// "417.0 KB (417000 bytes)".
std::string sizeText(std::uint64_t bytes) {
    // The integer division drops what is below a tenth of a KB instead of rounding up: 417999
    // bytes give 4179, shown as 417.9 KB. The exact count follows, so a file one byte over a limit
    // can still be told from one at it.
    return printf1("%.1f KB", static_cast<double>(bytes / 100) / 10.0) + " (" + std::to_string(bytes) + " bytes)";
}

// "1 byte", "999 bytes", "117.0 KB".
std::string overText(std::uint64_t bytes) {
    if (bytes == 1) return "1 byte";
    if (bytes < 1000) return std::to_string(bytes) + " bytes";
    return printf1("%.1f KB", static_cast<double>(bytes / 100) / 10.0);
}

std::string sizeName(const CanvasSize& s) {
    return std::to_string(s.width) + "x" + std::to_string(s.height);
}

// PNG defines no colour types 1 and 5, so they and anything above 6 come out as "unknown".
const char* colourTypeName(std::uint8_t t) {
    switch (t) {
        case 0:
            return "gray";
        case 2:
            return "RGB";
        case 3:
            return "palette";
        case 4:
            return "gray+alpha";
        case 6:
            return "RGBA";
        default:
            return "unknown";
    }
}

// "RGB or RGBA", "gray, RGB, gray+alpha or RGBA".
std::string colourTypesText(ColourTypeSet set) {
    std::vector<std::string> names;
    for (std::uint8_t t : {0, 2, 3, 4, 6})
        if (allowsColourType(set, t)) names.emplace_back(colourTypeName(t));
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += i + 1 == names.size() ? " or " : ", ";
        out += names[i];
    }
    return out;
}

// "5 to 20", "at least 5", "at most 20".
std::string rangeText(double low, double high, const std::string& unit) {
    // A zero bound means no bound, so callers make sure at least one is set. Bounds of 5 and 20
    // give "5 to 20", equal bounds give the one number, and 0 and 5 give "at most 5".
    auto n = trimmedNumber;
    if (low > 0 && high > 0) return (low == high ? n(low) : n(low) + " to " + n(high)) + unit;
    if (low > 0) return "at least " + n(low) + unit;
    return "at most " + n(high) + unit;
}

// Measures the distance to the nearest whole number in both directions, so a sum of delays that
// lands just under or just over 3 still counts as 3. Zero counts as whole too; a minimum has to
// reject it.
bool whole(double s) {
    return std::fabs(s - std::round(s)) <= kSecondsSlack;
}

// Holds references to the caller's facts, target and context, so it must not outlive them; results
// grows by at most one entry per rule method.
struct Checker {
    const FileFacts& f;
    const Target& t;
    const CheckContext& c;
    std::vector<RuleResult> results;

    // Adds a rule's outcome; a failed one gets its line: "MEASURED: PLATFORM
    // needs LIMIT; FIX".
    void add(Rule rule, bool passed, std::string measured, std::string limit, std::string fix,
             std::string detail = {}) {
        // A passed rule keeps its measured value and limit but leaves fix and message empty,
        // whatever fix the caller handed in.
        RuleResult r;
        r.rule = rule;
        r.passed = passed;
        r.measured = std::move(measured);
        r.limit = std::move(limit);
        if (!passed) {
            r.fix = std::move(fix);
            // measured and limit were moved into r above, so the message has to read them from
            // there. A detail replaces the "needs" part: "size 417.0 KB (417000 bytes): 117.0 KB
            // over the 300 KB limit".
            r.message = r.measured + ": " + (detail.empty() ? std::string(t.platform) + " needs " + r.limit : detail);
            if (!r.fix.empty()) r.message += "; " + r.fix;
        }
        results.push_back(std::move(r));
    }

    // The fix of a rule that optimizing with the target makes pass.
    std::string optimizeFix() const { return std::string("optimize it with --target ") + t.name; }

    // The limit is inclusive: 300000 bytes pass a limit of 300000, and 300001 fail as "1 byte
    // over".
    void size() {
        if (t.max_bytes == 0) return;
        const bool passed = f.bytes <= t.max_bytes;
        std::string measured = "size " + sizeText(f.bytes);
        if (c.after_max) measured += " after --max";
        std::string fix = "fewer frames or a smaller canvas needed";
        // The cheapest remedy not yet tried comes first: optimizing for a file checked as it is,
        // then --max if this build has it and it has not run. After that, fewer frames or a
        // smaller canvas is the sole advice.
        if (c.input_as_is)
            fix = "optimize it with --target " + std::string(t.name) + "; if still over, " + fix;
        else if (!c.after_max && c.max_available)
            fix = "try --max; if still over, " + fix;
        // The subtraction is unsigned and would wrap for a file under the limit, so it is
        // evaluated only on failure.
        const std::string detail =
            passed ? std::string() : overText(f.bytes - t.max_bytes) + " over the " + limitText(t.max_bytes) + " limit";
        add(Rule::Size, passed, measured, "at most " + limitText(t.max_bytes), fix, detail);
    }

    // A list of exact sizes takes precedence: when a target has one, the maximum sides and the
    // minimum longer side are not looked at.
    void canvas() {
        const CanvasSize have{f.width, f.height};
        if (!t.sizes.empty()) {
            bool passed = false;
            std::string limit;
            for (std::size_t i = 0; i < t.sizes.size(); ++i) {
                // Width and height must both match the same entry. The loop goes on after a match
                // because it also builds the limit text from the whole list.
                passed = passed || (t.sizes[i].width == f.width && t.sizes[i].height == f.height);
                if (i > 0) limit += i + 1 == t.sizes.size() ? " or " : ", ";
                limit += sizeName(t.sizes[i]);
            }
            add(Rule::Canvas, passed, "canvas " + sizeName(have), limit, "resize the animation");
            return;
        }
        if (t.max_width == 0 && t.max_height == 0 && t.min_longer_side == 0) return;
        const std::uint32_t longer = f.width > f.height ? f.width : f.height;
        // Unset maximums are skipped, and an unset minimum of 0 holds for any canvas. With 320x270
        // and a longer side of 270, 320x200 passes, while 260x260 fits inside but fails on the
        // longer side.
        const bool passed = (t.max_width == 0 || f.width <= t.max_width) &&
                            (t.max_height == 0 || f.height <= t.max_height) && longer >= t.min_longer_side;
        std::string limit = "at most " + sizeName({t.max_width, t.max_height});
        if (t.min_longer_side != 0) {
            // When the minimum equals both maximums, the longer side can have just one value, so
            // 480 reads "at most 480x480, one side 480". With 320x270 and 270 it reads "one side
            // at least 270".
            const bool exact = t.min_longer_side == t.max_width && t.min_longer_side == t.max_height;
            limit += (exact ? ", one side " : ", one side at least ") + std::to_string(t.min_longer_side);
        }
        add(Rule::Canvas, passed, "canvas " + sizeName(have), limit, "resize the animation");
    }

    void frames() {
        if (t.min_frames == 0 && t.max_frames == 0) return;
        // A maximum of 0 is no upper bound; a minimum of 0 needs no such test, as an unsigned
        // count is never below it.
        const bool few = f.frames < t.min_frames, many = t.max_frames != 0 && f.frames > t.max_frames;
        std::string measured = f.animated ? std::to_string(f.frames) + (f.frames == 1 ? " frame" : " frames")
                                          : std::string("a still image (1 frame)");
        std::string fix = few ? "add frames" : "fewer frames needed";
        // Optimizing is proposed only for too many frames, because merging identical ones lowers
        // the count and cannot help a file with too few.
        if (many && c.input_as_is)
            fix =
                "optimize it with --target " + std::string(t.name) + " (identical frames merge); if still over, " + fix;
        add(Rule::Frames, !few && !many, measured, rangeText(t.min_frames, t.max_frames, " frames"), fix);
    }

    void duration() {
        const bool has_rule = t.min_loop_seconds > 0 || t.max_loop_seconds > 0 || t.whole_seconds;
        if (!has_rule) return;
        std::string limit = t.whole_seconds ? "whole seconds" : "";
        if (t.min_loop_seconds > 0 || t.max_loop_seconds > 0) {
            if (!limit.empty()) limit += ", ";
            limit += rangeText(t.min_loop_seconds, t.max_loop_seconds, " s") + " per loop";
        }
        // A whole-seconds rule fails a still image as well, while one with just a maximum, such as
        // 5 s, lets it pass.
        if (!f.animated) {
            // A still image shows no duration: only a minimum fails it.
            add(Rule::Duration, t.min_loop_seconds <= 0 && !t.whole_seconds, "a still image", limit,
                "an animation needed");
            return;
        }
        const double s = f.loop_seconds;
        const std::string measured = "duration " + secondsText(s);
        // Tested before the range and returning at once, so the rule yields one result: with a
        // limit of 1 to 4 s, 4.5 s breaks both parts but is reported as not whole.
        if (t.whole_seconds && !whole(s)) {
            add(Rule::Duration, false, measured, limit, "change the delays",
                std::string(t.platform) + " needs whole seconds");
            return;
        }
        // The slack widens both ends of the range, so a duration a rounding error past 4 s does
        // not fail a 4 s maximum.
        const bool passed = (t.min_loop_seconds <= 0 || s >= t.min_loop_seconds - kSecondsSlack) &&
                            (t.max_loop_seconds <= 0 || s <= t.max_loop_seconds + kSecondsSlack);
        add(Rule::Duration, passed, measured, limit, "change the delays");
    }

    void loops() {
        if (!f.animated || (t.min_loops == 0 && t.max_loops == 0)) return;
        const std::uint32_t n = f.num_plays;
        // A play count of 0 means forever and fails whichever loop bound is set, even a maximum
        // alone.
        const bool passed = n != 0 && n >= t.min_loops && (t.max_loops == 0 || n <= t.max_loops);
        const std::string measured =
            n == 0 ? std::string("loops forever") : std::to_string(n) + (n == 1 ? " loop" : " loops");
        add(Rule::Loops, passed, measured, rangeText(t.min_loops, t.max_loops, " loops"),
            "set the play count (acTL num_plays)");
    }

    void total() {
        if (!f.animated || t.max_total_seconds <= 0) return;
        // Forever is the loops rule's failure; here it counts as one loop.
        const std::uint32_t plays = f.num_plays == 0 ? 1 : f.num_plays;
        // Each limit can hold while the total does not: 2 plays of 3 s satisfy 1 to 4 loops and 1
        // to 4 s per loop, but make 6 s against a total of 4.
        const double s = f.loop_seconds * plays;
        std::string measured = "all loops " + secondsText(s);
        if (plays > 1) measured += " (" + std::to_string(plays) + " x " + secondsText(f.loop_seconds) + ")";
        add(Rule::TotalDuration, s <= t.max_total_seconds + kSecondsSlack, measured,
            "at most " + secondsText(t.max_total_seconds) + " in all", "fewer loops or shorter delays");
    }

    void defaultImage() {
        if (t.hidden_default_image_allowed || !f.animated) return;
        // The fix is left empty unless the file was checked as it is, and add then ends the
        // message without a trailing "; ".
        add(Rule::DefaultImage, !f.hidden_default_image, "a hidden default image", "no hidden default image",
            c.input_as_is ? optimizeFix() + " (the hidden image is dropped)" : "",
            std::string(t.platform) + " needs none");
    }

    void colourType() {
        // A target that admits all the types has no rule here, so its results hold no colour type
        // entry.
        if ((t.colour_types & kAnyColourType) == kAnyColourType) return;
        add(Rule::ColourType, allowsColourType(t.colour_types, f.colour_type),
            "colour type " + std::to_string(f.colour_type) + " (" + colourTypeName(f.colour_type) + ")",
            colourTypesText(t.colour_types), c.input_as_is ? optimizeFix() : "");
    }
};

}  // namespace

// The static table is built on the first call and lives until the program ends, so pointers and
// references into it stay valid. Entries are filled by position: a field added to or moved within
// Target must be changed at the same place in all of them. The first entry reads 300000 bytes,
// 320x270 with a longer side of 270, no size list, 5 to 20 frames, 1 to 4 whole seconds, 1 to 4
// loops and 4 s in all.
const std::vector<Target>& targets() {
    // Figures as the guideline pages state them; where a page says "KB",
    // 1000 bytes.
    static const std::vector<Target> table = {
        {"line",
         "LINE",
         "LINE animated sticker",
         "https://creator.line.me/en/guideline/animationsticker/",
         300000,
         320,
         270,
         270,
         {},
         5,
         20,
         1,
         4,
         true,
         1,
         4,
         4,
         false,
         kRgbOrRgba},
        {"line-effect",
         "LINE",
         "LINE effect and pop-up sticker",
         "https://creator.line.me/en/guideline/effectsticker/",
         500000,
         480,
         480,
         480,
         {},
         5,
         20,
         1,
         3,
         true,
         1,
         3,
         0,
         false,
         kRgbOrRgba},
        {"line-emoji",
         "LINE",
         "LINE animated emoji",
         "https://creator.line.me/en/guideline/animationemoji/",
         300000,
         0,
         0,
         0,
         {{180, 180}},
         5,
         20,
         1,
         4,
         true,
         1,
         4,
         4,
         false,
         kRgbOrRgba},
        {"discord",
         "Discord",
         "Discord sticker",
         "https://support.discord.com/hc/en-us/articles/4402687377047",
         512000,
         0,
         0,
         0,
         {{320, 320}},
         0,
         0,
         0,
         5,
         false,
         0,
         0,
         0,
         true,
         kAnyColourType},
        {"imessage",
         "iMessage",
         "iMessage sticker",
         "https://developer.apple.com/design/human-interface-guidelines/imessage-apps-and-stickers",
         500000,
         0,
         0,
         0,
         {{300, 300}, {408, 408}, {618, 618}},
         0,
         0,
         0,
         0,
         false,
         0,
         0,
         0,
         true,
         kAnyColourType},
        // Palette APNGs do not animate on one of its clients.
        {"signal",
         "Signal",
         "Signal sticker",
         "https://support.signal.org/hc/en-us/articles/360031836512-Stickers",
         300000,
         0,
         0,
         0,
         {{512, 512}},
         0,
         0,
         0,
         3,
         false,
         0,
         0,
         0,
         true,
         static_cast<ColourTypeSet>(kAnyColourType & ~colourTypeBit(3))},
    };
    return table;
}

// The match is exact and case-sensitive: "line" is found, "LINE" is not. The pointer refers to the
// static table and must not be freed.
const Target* findTarget(std::string_view name) {
    for (const Target& t : targets())
        if (name == t.name) return &t;
    return nullptr;
}

std::string targetNames() {
    std::string out;
    for (const Target& t : targets()) {
        if (!out.empty()) out += ", ";
        out += t.name;
    }
    return out;
}

// These strings are output that scripts may read, so renaming one changes the --json format. The
// switch has no default, which lets a compiler warn when Rule gains a value without a name.
const char* ruleName(Rule rule) {
    switch (rule) {
        case Rule::Size:
            return "size";
        case Rule::Canvas:
            return "canvas";
        case Rule::Frames:
            return "frames";
        case Rule::Duration:
            return "duration";
        case Rule::Loops:
            return "loops";
        case Rule::TotalDuration:
            return "total_duration";
        case Rule::DefaultImage:
            return "default_image";
        case Rule::ColourType:
            return "colour_type";
    }
    return "";
}

// The calls follow the order of Rule, which is the order of the results. Rules that do not apply
// leave no entry, so callers must look at RuleResult::rule and not at the index.
std::vector<RuleResult> checkTarget(const FileFacts& facts, const Target& target, const CheckContext& context) {
    Checker check{facts, target, context, {}};
    check.size();
    check.canvas();
    check.frames();
    check.duration();
    check.loops();
    check.total();
    check.defaultImage();
    check.colourType();
    // A member is not moved implicitly on return; without std::move the whole vector would be
    // copied.
    return std::move(check.results);
}

// An empty list counts as passed, which fits a target none of whose rules apply.
bool allPassed(const std::vector<RuleResult>& results) {
    for (const RuleResult& r : results)
        if (!r.passed) return false;
    return true;
}

}  // namespace kinetrim
