/*
 * Draws a rewritable status line for several jobs running at once and prints result lines without
 * mixing the two. Each job gets a sink from begin; the sink's calls go through changed into the
 * map of running files, and redraw renders that map with renderStatusLine. One non-recursive mutex
 * covers the map and both streams' output, so redraw and clearStatus run under the caller's lock
 * and must not take it themselves.
 */
#include "cli/status_display.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace kinetrim::cli {

namespace {

std::size_t terminalWidth(std::FILE* stream) {
#ifndef _WIN32
    struct winsize size = {};
    if (::ioctl(::fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
#else
    CONSOLE_SCREEN_BUFFER_INFO info = {};
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    // The window's edges are inclusive: Left 0 and Right 119 make 120 columns.
    if (handle != INVALID_HANDLE_VALUE && GetConsoleScreenBufferInfo(handle, &info) &&
        info.srWindow.Right > info.srWindow.Left)
        return static_cast<std::size_t>(info.srWindow.Right - info.srWindow.Left + 1);
#endif
    return 80;
}

// A steady clock keeps the redraw interval right when the wall clock is set back or forward.
std::int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

std::string renderStatusLine(std::size_t finished, std::size_t total, const std::vector<RunningFile>& running,
                             std::size_t width) {
    std::string line = "[";
    line.append(std::to_string(finished)).append("/").append(std::to_string(total)).append("]");
    for (std::size_t i = 0; i < running.size(); ++i) {
        line.append(i == 0 ? " " : " | ").append(running[i].name).append(" ");
        line.append(percentText(running[i].position, running[i].maximum));
    }
    // One column stays free so that the cursor does not wrap.
    if (width > 1 && line.size() > width - 1) line.resize(width - 1);
    return line;
}

// Forwards one job's progress to the display. The text is not used: the
// percentage is drawn from the position and range.
class StatusDisplay::FileSink final : public ProgressSink {
public:
    FileSink(StatusDisplay& display, std::size_t index) : display_(display), index_(index) {}
    // The position argument is a placeholder here: changed stores only the maximum, so a new range
    // leaves the old position in place.
    void setRange(std::uint32_t maximum) override { display_.changed(index_, 0, maximum, true); }
    void setPosition(std::uint32_t position) override { display_.changed(index_, position, 0, false); }
    void setText(std::string_view) override {}

private:
    StatusDisplay& display_;
    std::size_t index_;
};

StatusDisplay::StatusDisplay(bool enabled, std::size_t total, std::FILE* results, std::FILE* status)
    : enabled_(enabled), total_(total), results_(results), status_(status) {}

StatusDisplay::~StatusDisplay() {
    const std::lock_guard<std::mutex> hold(lock_);
    clearStatus();
}

ProgressSink& StatusDisplay::begin(std::size_t index, const FileTask& task) {
    auto sink = std::make_unique<FileSink>(*this, index);
    FileSink& result = *sink;
    const std::lock_guard<std::mutex> hold(lock_);
    // Until the job sets its own range, the percentage is measured against the load range.
    running_[index] = RunningFile{displayName(task.input.filename()), 0, ProgressPlan::kLoadRange};
    sinks_[index] = std::move(sink);
    redraw(false);
    // The reference stays valid because sinks_ owns the object, until end is called with the same
    // index.
    return result;
}

void StatusDisplay::end(std::size_t index) {
    const std::lock_guard<std::mutex> hold(lock_);
    running_.erase(index);
    sinks_.erase(index);
    ++finished_;
    // Forced, so the new count shows even within the redraw interval; after the last running file
    // this clears the line instead.
    redraw(true);
}

void StatusDisplay::changed(std::size_t index, std::uint32_t position, std::uint32_t maximum, bool range) {
    if (!enabled_) return;
    const std::lock_guard<std::mutex> hold(lock_);
    const auto it = running_.find(index);
    if (it == running_.end()) return;
    if (range)
        it->second.maximum = maximum;
    else
        it->second.position = position;
    redraw(false);
}

void StatusDisplay::printLine(const std::string& line) {
    printLine(line, results_);
}

void StatusDisplay::printLine(const std::string& line, std::FILE* stream) {
    const std::lock_guard<std::mutex> hold(lock_);
    clearStatus();
    // Reset so that an error left by an earlier call is not taken for this write's; if the failing
    // call sets none, EIO is stored.
    errno = 0;
    // Flushing each line makes a full disk show up here, while the failure can still be tied to
    // this stream.
    const bool written =
        std::fputs(line.c_str(), stream) >= 0 && std::fputc('\n', stream) != EOF && std::fflush(stream) == 0;
    if (!written && std::find_if(write_errors_.begin(), write_errors_.end(),
                                 [&](const auto& e) { return e.first == stream; }) == write_errors_.end())
        write_errors_.emplace_back(stream, errno != 0 ? errno : EIO);
    redraw(true);
}

void StatusDisplay::stop() {
    const std::lock_guard<std::mutex> hold(lock_);
    clearStatus();
    enabled_ = false;
}

int StatusDisplay::writeError(std::FILE* stream) const {
    const std::lock_guard<std::mutex> hold(lock_);
    for (const auto& [s, error] : write_errors_)
        if (s == stream) return error;
    return 0;
}

void StatusDisplay::redraw(bool force) {
    if (!enabled_) return;
    const std::int64_t now = nowMs();
    // With the last draw at 1000 ms, an unforced call at 1060 is dropped and one at 1100 draws. A
    // dropped position is not lost: the map holds it for the next draw.
    if (!force && now - last_draw_ms_ < 100) return;
    last_draw_ms_ = now;
    if (running_.empty()) {
        clearStatus();
        return;
    }
    std::vector<RunningFile> files;
    // The map iterates by task index, so files keep their relative order from one draw to the
    // next.
    for (const auto& [index, f] : running_) files.push_back(f);
    const std::string line = renderStatusLine(finished_, total_, files, terminalWidth(status_));
    // The carriage return goes back to the line's start, and the escape sequence erases what a
    // longer previous line left behind the new text.
    std::fprintf(status_, "\r%s\x1b[K", line.c_str());
    std::fflush(status_);
    status_shown_ = true;
}

void StatusDisplay::clearStatus() {
    // Nothing is sent to the status stream unless a line is showing, so a disabled display never
    // writes escape sequences.
    if (!status_shown_) return;
    std::fputs("\r\x1b[K", status_);
    std::fflush(status_);
    status_shown_ = false;
}

}  // namespace kinetrim::cli
