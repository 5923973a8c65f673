/*
 * Fills in a JobResult at the end of a load or an encoding and sets the progress text to match.
 * describeInput copies the facts of a loaded animation; encoded then takes the figures from the
 * stats or, on a nonzero status, hands over to encodeFailed. The generic reasons given here only
 * fill a gap, since a reason recorded earlier is kept.
 */
#include "job/outcome.h"

namespace kinetrim {

void describeInput(JobResult& result, const Animation& animation) noexcept {
    result.damage = animation.damage;
    result.input_format = animation.source_format;
    result.short_delays = animation.short_delays;
    result.width = animation.width;
    result.height = animation.height;
    result.input_frames = animation.num_frames;
    result.input_colour_type = animation.colour_type;
    result.input_bit_depth = animation.bit_depth;
}

void loadFailed(JobResult& result, const Failure& failure, ProgressSink& progress, JobHooks& hooks) {
    result.outcome = JobOutcome::LoadFailed;
    result.failure = failure;
    // A load that failed without saying why is our fault, not the file's.
    setFailure(result.failure, Blame::Internal, "internal error: the load failed without a reason");
    hooks.showWarning(kLoadErrorText);
    progress.setPosition(0);
    progress.setText("");
}

void encodeFailed(JobResult& result, Blame blame, const char* text, ProgressSink& progress) {
    result.outcome = JobOutcome::WriteFailed;
    // The text is passed as an argument to "%s", so a percent sign in it is printed as it stands.
    setFailure(result.failure, blame, "%s", text);
    progress.setText(kErrorText);
}

void encoded(JobResult& result, int status, const EncodeStats& stats, ProgressSink& progress) {
    if (status != 0) {
        encodeFailed(result, Blame::Internal, "internal error: the encoder failed without a reason", progress);
        return;
    }
    result.outcome = JobOutcome::Done;
    result.output_frames = stats.frames_written;
    result.output_colour_type = stats.colour_type;
    result.output_bit_depth = stats.bit_depth;
    result.output_bytes = stats.output_bytes;
    result.default_bytes = stats.default_bytes;
    progress.setText(kDoneText);
}

}  // namespace kinetrim
