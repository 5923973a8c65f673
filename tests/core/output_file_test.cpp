#include "core/output_file.h"

#include <gtest/gtest.h>

#include "tests/support/png_builder.h"

namespace kinetrim {
namespace {

namespace fs = std::filesystem;

std::size_t filesIn(const fs::path& dir) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++n;
    return n;
}

TEST(OutputFile, CommitReplacesExistingFile) {
    testing::TempDir dir;
    const fs::path target = dir / "out.png";
    testing::writeFile(target, {1, 2, 3});
    OutputFile out;
    ASSERT_EQ(openOutputFile(out, target), 0);
    EXPECT_EQ(testing::readFile(target), (testing::Bytes{1, 2, 3}));  // untouched while writing
    std::fputs("new", out.file);
    ASSERT_EQ(commitOutputFile(out, true), 0);
    EXPECT_EQ(testing::readFile(target), (testing::Bytes{'n', 'e', 'w'}));
    EXPECT_EQ(filesIn(dir.path()), 1u);
}

TEST(OutputFile, FailedOrAbandonedOutputLeavesNothingAndKeepsOldFile) {
    testing::TempDir dir;
    const fs::path target = dir / "out.png";
    testing::writeFile(target, {1, 2, 3});
    {
        OutputFile out;
        ASSERT_EQ(openOutputFile(out, target), 0);
        std::fputs("partial", out.file);
        EXPECT_EQ(commitOutputFile(out, false), 1);
    }
    {
        OutputFile out;
        ASSERT_EQ(openOutputFile(out, target), 0);
        std::fputs("partial", out.file);
    }  // destroyed uncommitted
    EXPECT_EQ(testing::readFile(target), (testing::Bytes{1, 2, 3}));
    EXPECT_EQ(filesIn(dir.path()), 1u);
}

TEST(OutputFile, MissingFolderFails) {
    testing::TempDir dir;
    OutputFile out;
    EXPECT_EQ(openOutputFile(out, dir / "no" / "such" / "out.png"), 1);
    EXPECT_EQ(out.file, nullptr);
}

}  // namespace
}  // namespace kinetrim
