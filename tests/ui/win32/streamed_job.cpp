// The job of the dialog's test build: the real job forced onto the
// streaming path, whose decoding ahead reports from a thread of its own,
// each position slowed a little so that the GUI flow can watch the dialog
// answer while the work goes on.
#include <chrono>
#include <thread>

#include "job/file_job.h"
#include "ui/dialog_logic.h"

namespace kinetrim::ui {

namespace {

class SlowSink final : public ProgressSink {
public:
    explicit SlowSink(ProgressSink& to) : to_(to) {}
    void setRange(std::uint32_t maximum) override { to_.setRange(maximum); }
    void setPosition(std::uint32_t position) override {
        to_.setPosition(position);
        std::this_thread::sleep_for(std::chrono::milliseconds(4));
    }
    void setText(std::string_view text) override { to_.setText(text); }

private:
    ProgressSink& to_;
};

}  // namespace

std::string dialogTestJob(const std::filesystem::path& input, const std::filesystem::path& output,
                          ProgressSink& progress, JobHooks& hooks) {
    JobOptions options;
    options.stream = true;
    options.threads = 4;  // the decoding ahead on a thread of its own
    SlowSink slow(progress);
    return resultLine(optimizeFile(input, output, slow, hooks, options));
}

}  // namespace kinetrim::ui
