// Every job the job tests run goes through runCheckedJob: whatever a test
// asserts about it, an outcome other than Done must carry a failure with a
// blame and a reason, so that no path the tests reach fails silently.
#pragma once

#include <gtest/gtest.h>

#include "job/job.h"

namespace kinetrim::testing {

inline JobResult runCheckedJob(const std::filesystem::path& input_path, const std::filesystem::path& output_path,
                               ProgressSink& progress, JobHooks& hooks, const JobOptions& options = {}) {
    JobResult result = runOptimizeJob(input_path, output_path, progress, hooks, options);
    if (result.outcome != JobOutcome::Done) {
        EXPECT_NE(result.failure.blame, Blame::None) << input_path;
        EXPECT_FALSE(result.failure.description().empty()) << input_path;
    }
    return result;
}

}  // namespace kinetrim::testing
