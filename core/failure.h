// Why an operation failed, in words for users, and who is to blame.
//
// Loads, encodes and writes fill one Failure; the front ends decide what to
// show (the dialogs their fixed texts, the command line the description).
// The library never prints. A Failure holds its text in place, so recording
// one never allocates (it may be the report of an allocation failure).
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string_view>

namespace kinetrim {

enum class Blame {
    None,         // no failure
    BadFile,      // the input is not a valid (A)PNG or is damaged beyond use
    OverLimits,   // valid, but over one of our Limits; the text names the limit
    OutOfMemory,  // an allocation failed
    CannotWrite,  // the output could not be created or written; the text has the OS's reason
    Internal,     // an invariant of our own code broke: a bug, not the file's fault
};

struct Failure {
    Blame blame = Blame::None;
    char text[240] = {};  // the description; empty while blame is None

    bool failed() const noexcept { return blame != Blame::None; }
    std::string_view description() const noexcept { return text; }
};

// Records the first failure only: a later, consequential one keeps the cause.
inline void setFailure(Failure& failure, Blame blame, const char* format, ...) noexcept
    __attribute__((format(printf, 3, 4)));
inline void setFailure(Failure& failure, Blame blame, const char* format, ...) noexcept {
    if (failure.failed()) return;
    failure.blame = blame;
    va_list args;
    va_start(args, format);
    std::vsnprintf(failure.text, sizeof failure.text, format, args);
    va_end(args);
}

}  // namespace kinetrim
