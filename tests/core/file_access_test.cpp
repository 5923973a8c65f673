// File access by path as Windows needs it too: names beyond ASCII, bytes
// untouched by text-mode translation, an output renamed over an old file.
#include <gtest/gtest.h>

#include "core/output_file.h"
#include "tests/support/png_builder.h"

namespace kinetrim {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;

// Latin, Greek and CJK letters: UTF-16 on Windows, UTF-8 elsewhere.
const fs::path kNonAsciiName(u8"fïlé-αβγ-日本.png");

// Line ends, Ctrl-Z (end of file in text mode) and a NUL byte.
const Bytes kTextModeTraps = {'a', '\n', '\r', '\n', 0x1A, 'b', 0, '\r'};

TEST(FileAccess, NonAsciiNamesOpenForWritingAndReading) {
    testing::TempDir dir;
    const fs::path path = dir.path() / kNonAsciiName;
    std::FILE* out = openFile(path, "wb");
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(std::fwrite(kTextModeTraps.data(), 1, kTextModeTraps.size(), out), kTextModeTraps.size());
    ASSERT_EQ(std::fclose(out), 0);

    std::FILE* in = openFile(path, "rb");
    ASSERT_NE(in, nullptr);
    Bytes back(64);
    back.resize(std::fread(back.data(), 1, back.size(), in));
    std::fclose(in);
    EXPECT_EQ(back, kTextModeTraps);  // no CR added or dropped, no stop at Ctrl-Z
    EXPECT_EQ(fs::file_size(path), kTextModeTraps.size());
    EXPECT_EQ(openFile(dir.path() / u8"nïcht-da.png", "rb"), nullptr);
}

TEST(FileAccess, OutputReplacesAnExistingFileWithANonAsciiName) {
    testing::TempDir dir;
    const fs::path sub = dir.path() / u8"Ordner-ü";
    fs::create_directory(sub);
    const fs::path target = sub / kNonAsciiName;
    testing::writeFile(target, Bytes(1000, 7));
    OutputFile out;
    ASSERT_EQ(openOutputFile(out, target), 0);
    ASSERT_EQ(std::fwrite(kTextModeTraps.data(), 1, kTextModeTraps.size(), out.file), kTextModeTraps.size());
    ASSERT_EQ(commitOutputFile(out, true), 0);
    EXPECT_EQ(testing::readFile(target), kTextModeTraps);
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(sub)) ++files;
    EXPECT_EQ(files, 1u);  // the temporary file is gone
}

}  // namespace
}  // namespace kinetrim
