// What the benchmark programs share: where the corpus is, and measuring in
// a child process.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <type_traits>

namespace kinetrim::bench {

// KINETRIM_CORPUS, else the corpus folder found at configure time.
inline std::filesystem::path corpusDir() {
    const char* corpus = std::getenv("KINETRIM_CORPUS");
    return corpus != nullptr && *corpus != '\0' ? corpus : KINETRIM_DEFAULT_CORPUS;
}

// Runs one measurement in a child process, so that its peak resident memory
// is its own and nothing it allocated stays for the next one.

// measure() runs in the child and returns a trivially copyable Result with a
// `peak_kb` field, which is set here from the child's maximum resident size.
// A child that fails or cannot be started gives Result{}.
template <class Result, class Measure>
Result inChild(Measure measure) {
    static_assert(std::is_trivially_copyable_v<Result>);
    Result r{};
    int fds[2];
    if (pipe(fds) != 0) return r;
    std::fflush(stdout);
    const pid_t child = fork();
    if (child < 0) {
        close(fds[0]);
        close(fds[1]);
        return r;
    }
    if (child == 0) {
        close(fds[0]);
        const Result mine = measure();
        const ssize_t n = write(fds[1], &mine, sizeof mine);
        _exit(n == sizeof mine ? 0 : 1);
    }
    close(fds[1]);
    const ssize_t n = read(fds[0], &r, sizeof r);
    close(fds[0]);
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    if (n != sizeof r || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return Result{};
    r.peak_kb = usage.ru_maxrss;
    return r;
}

}  // namespace kinetrim::bench
