/*
 * Checks that an output file appears at its target in one step, on a successful commit, and that
 * failure or abandonment leaves the old file and the folder as they were. The tests open an
 * output, write through its stdio handle, then commit it or let it be destroyed, and count folder
 * entries to catch temporary files left behind. Further tests cover folders made on demand,
 * symbolic links, and the refusal of pipes, devices and folders for both output and input.
 */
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

// Counts direct entries, folders and links included, without descending. A leftover temporary file
// therefore raises the number.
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
        // Passing false reports that the writing failed: the commit then returns 1 and must drop
        // the temporary file.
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
    // Without the third argument a missing parent folder is an error, and no handle is left open.
    EXPECT_EQ(openOutputFile(out, dir / "no" / "such" / "out.png"), 1);
    EXPECT_EQ(out.file, nullptr);
}

TEST(OutputFile, MissingFoldersAreMadeOnlyByTheCommit) {
    testing::TempDir dir;
    const fs::path target = dir / "new" / "deeper" / "out.png";
    {
        OutputFile out;
        ASSERT_EQ(openOutputFile(out, target, true), 0);
        EXPECT_FALSE(fs::exists(dir / "new"));  // the temporary file waits above
        std::fputs("partial", out.file);
    }  // abandoned
    EXPECT_EQ(filesIn(dir.path()), 0u);
    OutputFile out;
    ASSERT_EQ(openOutputFile(out, target, true), 0);
    std::fputs("new", out.file);
    ASSERT_EQ(commitOutputFile(out, true), 0);
    EXPECT_EQ(testing::readFile(target), (testing::Bytes{'n', 'e', 'w'}));
    // The one entry is the folder "new"; the temporary file that waited beside it has been moved
    // to the target.
    EXPECT_EQ(filesIn(dir.path()), 1u);
    EXPECT_EQ(filesIn(dir / "new" / "deeper"), 1u);
    // A folder name without a file name is no output, and leaves no folder.
    OutputFile bad;
    EXPECT_EQ(openOutputFile(bad, dir / "other" / "", true), 1);
    EXPECT_FALSE(fs::exists(dir / "other"));
}

#ifndef _WIN32
// Pipes and devices are neither written into nor waited on, as outputs or
// as inputs.
TEST(OutputFile, PipesDevicesAndFoldersAreRefusedWithoutWaiting) {
    testing::TempDir dir;
    const fs::path pipe = dir / "pipe.png";
    // A blocking open of a pipe with no other end would wait forever, so a wrong way of opening
    // shows up here as a hanging test.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);  // no reader, no writer
    for (const fs::path& p : {pipe, fs::path("/dev/null"), dir.path()}) {
        OutputFile out;
        EXPECT_EQ(openOutputFile(out, p), 1) << p;
        EXPECT_EQ(out.file, nullptr) << p;
        std::FILE* in = nullptr;
        std::uint64_t size = 0;
        Failure why;
        EXPECT_EQ(openInputFile(p, in, size, why), 1) << p;
        EXPECT_EQ(why.blame, Blame::CannotRead) << p;
        EXPECT_EQ(why.description(), p == dir.path() ? "a folder" : "the input is not a regular file") << p;
    }
    // The refused output must not have replaced the pipe by a regular file either.
    EXPECT_TRUE(fs::is_fifo(pipe));
    EXPECT_EQ(filesIn(dir.path()), 1u);

    testing::writeFile(dir / "a.png", {1, 2, 3});
    std::FILE* in = nullptr;
    std::uint64_t size = 0;
    Failure why;
    ASSERT_EQ(openInputFile(dir / "a.png", in, size, why), 0);
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(std::fgetc(in), 1);  // reads block again as usual
    std::fclose(in);
    EXPECT_EQ(openInputFile(dir / "none.png", in, size, why), 1);
    EXPECT_EQ(why.description(), "no such file");
    ::chmod((dir / "a.png").c_str(), 0);
    // Starts from an empty failure, so the text checked below cannot be the one left by the
    // missing file.
    why = Failure{};
    if (::geteuid() != 0) {  // root reads it anyway
        EXPECT_EQ(openInputFile(dir / "a.png", in, size, why), 1);
        EXPECT_EQ(why.description(), "cannot open the input: Permission denied");
    }
}

TEST(OutputFile, SymbolicLinkKeepsPointingAtTheReplacedFile) {
    testing::TempDir dir;
    testing::writeFile(dir / "real.png", {1});
    // The link's target is relative and so resolves against the link's own folder, not the working
    // directory.
    fs::create_symlink("real.png", dir / "link.png");
    OutputFile out;
    ASSERT_EQ(openOutputFile(out, dir / "link.png"), 0);
    std::fputs("new", out.file);
    ASSERT_EQ(commitOutputFile(out, true), 0);
    EXPECT_TRUE(fs::is_symlink(dir / "link.png"));
    EXPECT_EQ(testing::readFile(dir / "real.png"), (testing::Bytes{'n', 'e', 'w'}));
    // The link and the real file remain, with no temporary file next to them.
    EXPECT_EQ(filesIn(dir.path()), 2u);
}
#endif

}  // namespace
}  // namespace kinetrim
