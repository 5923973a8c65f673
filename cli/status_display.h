// The progress display of a terminal: one status line on stderr, rewritten
// in place, showing each running file's percentage; the result lines go to
// stdout above it. Disabled, it only prints the result lines.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cli/run.h"

namespace kinetrim::cli {

struct RunningFile {
    std::string name;
    std::uint32_t position = 0;
    std::uint32_t maximum = 0;
};

// "[3/10] walk.png 45 % | run.png 2 %", cut to `width` columns.
std::string renderStatusLine(std::size_t finished, std::size_t total, const std::vector<RunningFile>& running,
                             std::size_t width);

class StatusDisplay final : public ProgressSource {
public:
    StatusDisplay(bool enabled, std::size_t total, std::FILE* results = stdout, std::FILE* status = stderr);
    ~StatusDisplay();
    StatusDisplay(const StatusDisplay&) = delete;
    StatusDisplay& operator=(const StatusDisplay&) = delete;

    ProgressSink& begin(std::size_t index, const FileTask& task) override;
    void end(std::size_t index) override;

    // Prints one line to the results stream (or to `stream`), clearing the
    // status line first.
    void printLine(const std::string& line);
    void printLine(const std::string& line, std::FILE* stream);
    // The system's error of the first line that could not be written to
    // `stream` (a full disk, a closed stream), or 0.
    int writeError(std::FILE* stream) const;

    // Ends the display for good (the run was interrupted): the status line
    // is cleared and not drawn again; lines are still printed.
    void stop();

private:
    class FileSink;
    void changed(std::size_t index, std::uint32_t position, std::uint32_t maximum, bool range);
    void redraw(bool force);  // with the lock held
    void clearStatus();       // with the lock held

    bool enabled_;
    std::size_t total_;
    std::size_t finished_ = 0;
    std::FILE* results_;
    std::FILE* status_;
    mutable std::mutex lock_;
    std::map<std::size_t, RunningFile> running_;
    std::vector<std::pair<std::FILE*, int>> write_errors_;
    std::map<std::size_t, std::unique_ptr<FileSink>> sinks_;
    std::int64_t last_draw_ms_ = 0;
    bool status_shown_ = false;
};

}  // namespace kinetrim::cli
