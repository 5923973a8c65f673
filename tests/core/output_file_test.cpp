#include "core/output_file.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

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

#ifndef _WIN32
// A pipe or device at the output path is written into, never renamed over.
TEST(OutputFile, PipeIsWrittenIntoAndStaysAPipe) {
    testing::TempDir dir;
    const fs::path pipe = dir / "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);  // so the writer's open does not block
    ASSERT_GE(reader, 0);
    OutputFile out;
    ASSERT_EQ(openOutputFile(out, pipe), 0);
    EXPECT_TRUE(out.temp_path.empty());
    std::fputs("abc", out.file);
    EXPECT_EQ(commitOutputFile(out, true), 0);
    char got[8] = {};
    EXPECT_EQ(::read(reader, got, sizeof got), 3);
    ::close(reader);
    EXPECT_STREQ(got, "abc");
    EXPECT_TRUE(fs::is_fifo(pipe));
    EXPECT_EQ(filesIn(dir.path()), 1u);
}

TEST(OutputFile, FullDeviceFailsAndIsLeftAlone) {
    if (!fs::is_character_file("/dev/full")) GTEST_SKIP() << "no /dev/full";
    OutputFile out;
    ASSERT_EQ(openOutputFile(out, "/dev/full"), 0);
    ASSERT_TRUE(out.temp_path.empty());  // else the destructor abandons the temp before any rename
    std::fputs("data", out.file);
    EXPECT_EQ(commitOutputFile(out, true), 1);
    EXPECT_TRUE(fs::is_character_file("/dev/full"));
}

TEST(OutputFile, SymbolicLinkKeepsPointingAtTheReplacedFile) {
    testing::TempDir dir;
    testing::writeFile(dir / "real.png", {1});
    fs::create_symlink("real.png", dir / "link.png");
    OutputFile out;
    ASSERT_EQ(openOutputFile(out, dir / "link.png"), 0);
    std::fputs("new", out.file);
    ASSERT_EQ(commitOutputFile(out, true), 0);
    EXPECT_TRUE(fs::is_symlink(dir / "link.png"));
    EXPECT_EQ(testing::readFile(dir / "real.png"), (testing::Bytes{'n', 'e', 'w'}));
    EXPECT_EQ(filesIn(dir.path()), 2u);
}
#endif

}  // namespace
}  // namespace kinetrim
