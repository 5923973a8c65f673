// Targets: the rules of the platforms people upload stickers to, and the
// check of a file against them.
//
// One table holds every target with its rules and the page they come from,
// so that a rule changes in one place. The check is a pure function of a
// file's facts (read from its bytes) and a target: it allocates nothing but
// its result and reads no file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/colour_type_set.h"
#include "core/file_facts.h"

namespace kinetrim {

struct CanvasSize {
    std::uint32_t width = 0, height = 0;
};

// The rules of one platform. A zero limit (or an empty list) is no rule.
// Sizes are in bytes, 1 KB = 1000 bytes (the stricter reading of the pages).
struct Target {
    const char* name;           // what --target takes: "line"
    const char* platform;       // the name in messages: "LINE"
    const char* title;          // "LINE animated sticker"
    const char* guideline_url;  // the page the rules come from
    std::uint64_t max_bytes;
    // Canvas: at most max_width x max_height with the longer side at least
    // min_longer_side; or exactly one of `sizes`.
    std::uint32_t max_width, max_height, min_longer_side;
    std::vector<CanvasSize> sizes;
    std::uint32_t min_frames, max_frames;  // animation frames; a still image counts as 1
    // One loop, in seconds: at least / at most, and whole seconds only.
    double min_loop_seconds, max_loop_seconds;
    bool whole_seconds;
    // Loops (acTL num_plays): a finite count in min..max; 0 plays (forever)
    // fails when min_loops is set.
    std::uint32_t min_loops, max_loops;
    double max_total_seconds;  // all loops together
    bool hidden_default_image_allowed;
    ColourTypeSet colour_types;  // allowed colour types of the file
};

// Every target, in the order --help lists them.
const std::vector<Target>& targets();
// The target called `name`, or null.
const Target* findTarget(std::string_view name);
// "line, line-effect, line-emoji, discord, imessage, signal".
std::string targetNames();

// What the rules look at, as a file states it.
enum class Rule { Size, Canvas, Frames, Duration, Loops, TotalDuration, DefaultImage, ColourType };

// "size", "canvas", ...: the rule's name in --json.
const char* ruleName(Rule rule);

// The outcome of one rule for one file.
struct RuleResult {
    Rule rule = Rule::Size;
    bool passed = true;
    std::string measured;  // "300001 bytes", "321x270", "4 frames", "1.25 s"
    std::string limit;     // "at most 300000 bytes", "whole seconds from 1 to 4 s"
    std::string fix;       // what the user must change; empty when passed
    std::string message;   // the line shown for a failed rule
};

// Where the facts come from, for the fixes the messages propose.
struct CheckContext {
    bool input_as_is = false;    // --check-only: the tool has not optimized the file
    bool after_max = false;      // the size is what --max made
    bool max_available = false;  // --max exists in this build
};

// Checks every rule of the target that applies, in the order of Rule.
std::vector<RuleResult> checkTarget(const FileFacts& facts, const Target& target, const CheckContext& context);

bool allPassed(const std::vector<RuleResult>& results);

}  // namespace kinetrim
