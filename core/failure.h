// Why an operation failed, in words for users, and who is to blame.
//
// Loads, encodes and writes fill one Failure; the front ends decide what to
// show (the dialogs their fixed texts, the command line the description).
// The library never prints. A Failure holds its text in place, so recording
// one never allocates (it may be the report of an allocation failure).
#pragma once

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace kinetrim {

enum class Blame {
    None,         // no failure
    BadFile,      // the input is not a valid (A)PNG or is damaged beyond use
    CannotRead,   // the input could not be opened or read; the text has the OS's reason
    OverLimits,   // valid, but over one of our Limits; the text names the limit
    OutOfMemory,  // an allocation failed
    CannotWrite,  // the output could not be created or written; the text has the OS's reason
    Internal,     // an invariant of our own code broke: a bug, not the file's fault
};

// Which of the Limits an OverLimits failure is over, for callers that tell
// them apart (a service answers a hostile upload by the limit it hit).
enum class Limit { None, Pixels, Memory, Deadline };

struct Failure {
    Blame blame = Blame::None;
    Limit limit = Limit::None;  // with Blame::OverLimits, when one of the Limits
    char text[240] = {};        // the description; empty while blame is None

    bool failed() const noexcept { return blame != Blame::None; }
    std::string_view description() const noexcept { return text; }
};

// Records the first failure only: a later, consequential one keeps the cause.
inline void setFailureV(Failure& failure, Blame blame, const char* format, va_list args) noexcept
    __attribute__((format(printf, 3, 0)));
inline void setFailureV(Failure& failure, Blame blame, const char* format, va_list args) noexcept {
    if (failure.failed()) return;
    failure.blame = blame;
    std::vsnprintf(failure.text, sizeof failure.text, format, args);
}
inline void setFailure(Failure& failure, Blame blame, const char* format, ...) noexcept
    __attribute__((format(printf, 3, 4)));
inline void setFailure(Failure& failure, Blame blame, const char* format, ...) noexcept {
    va_list args;
    va_start(args, format);
    setFailureV(failure, blame, format, args);
    va_end(args);
}

// An OverLimits failure over `limit`.
inline void setLimitFailure(Failure& failure, Limit limit, const char* format, ...) noexcept
    __attribute__((format(printf, 3, 4)));
inline void setLimitFailure(Failure& failure, Limit limit, const char* format, ...) noexcept {
    if (failure.failed()) return;
    va_list args;
    va_start(args, format);
    setFailureV(failure, Blame::OverLimits, format, args);
    va_end(args);
    failure.limit = limit;
}

// The same with the operating system's reason for `error` (an errno value)
// after `what`: "cannot create the output: Permission denied".
inline void setSystemFailure(Failure& failure, Blame blame, const char* what, int error) noexcept {
    setFailure(failure, blame, "%s: %s", what, std::strerror(error));
}

// A short name for each blame ("bad file", "out of memory"), for machine-read
// reports and test messages.
inline const char* blameName(Blame blame) noexcept {
    switch (blame) {
        case Blame::None:
            return "none";
        case Blame::BadFile:
            return "bad file";
        case Blame::CannotRead:
            return "cannot read";
        case Blame::OverLimits:
            return "over the limits";
        case Blame::OutOfMemory:
            return "out of memory";
        case Blame::CannotWrite:
            return "cannot write";
        case Blame::Internal:
            return "internal";
    }
    return "internal";
}

// The same naming the limit an OverLimits failure is over, when it is one
// of the Limits: "over the pixel limit", "over the memory limit", "over the
// deadline"; else as blameName.
inline const char* blameName(Blame blame, Limit limit) noexcept {
    if (blame == Blame::OverLimits) switch (limit) {
            case Limit::Pixels:
                return "over the pixel limit";
            case Limit::Memory:
                return "over the memory limit";
            case Limit::Deadline:
                return "over the deadline";
            case Limit::None:
                break;
        }
    return blameName(blame);
}

}  // namespace kinetrim
