// How a job ends: every path that loads, encodes or writes reports its end
// through these, so that an outcome other than Done always carries a
// failure with a blame and a reason, and the front end sees the same texts
// whichever path ran.
#pragma once

#include "core/animation.h"
#include "core/failure.h"
#include "core/progress.h"
#include "encoder/encoder.h"
#include "job/job.h"

namespace kinetrim {

// What the load found out about the input, in the result.
void describeInput(JobResult& result, const Animation& animation) noexcept;

// A failed load: the warning, the progress reset, the reason kept.
void loadFailed(JobResult& result, const Failure& failure, ProgressSink& progress, JobHooks& hooks);

// A failure after the load: `blame` and `text` unless a reason was already
// recorded (the first one is the cause), then "Error".
void encodeFailed(JobResult& result, Blame blame, const char* text, ProgressSink& progress);

// The end of the encoding: `status` 0 is Done with `stats`; otherwise the
// failure the encoder recorded, or an internal one where it recorded none.
void encoded(JobResult& result, int status, const EncodeStats& stats, ProgressSink& progress);

}  // namespace kinetrim
