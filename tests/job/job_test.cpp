/*
 * Tests an optimizing job from end to end, and the decisions it rests on: the output's name, the
 * pixel block handed to the encoder, and whether frames are streamed or held. The end-to-end tests
 * build small images in memory with PngBuilder, put them in a temporary directory through Files
 * and run them through runCheckedJob. The outcome is checked through the JobResult, the calls
 * logged by a Recorder, the bytes produced, or by loading input and output again and comparing
 * what they display. Decisions that need no job are called directly, mostly from tables that pair
 * inputs with expected answers. Each test makes its own fixtures, so none depends on another
 * having run.
 */
#include "job/job.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "core/animation.h"
#include "encoder/encoder.h"
#include "job/stream_path.h"
#include "job/verify.h"
#include "reader/reader.h"
#include "tests/job/checked_job.h"
#include "tests/support/png_builder.h"

namespace kinetrim {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::PngBuilder;

// Every call the job and the core make on the front end, in order.
class Recorder final : public ProgressSink, public JobHooks {
public:
    // One string per call, a keyword and then the value. Calls on both interfaces land in the same
    // list, so a test can compare the order of a whole run with one vector.
    std::vector<std::string> events;
    // Starts as a text that no test expects, so a run that never calls setText cannot pass for one
    // that ended in "Done" or "Error".
    std::string text = "untouched";
    std::uint32_t position = 99;

    void setRange(std::uint32_t maximum) override { events.push_back("range " + std::to_string(maximum)); }
    void setPosition(std::uint32_t p) override {
        position = p;
        events.push_back("pos " + std::to_string(p));
    }
    void setText(std::string_view t) override {
        text = t;
        events.push_back("text " + std::string(t));
    }
    void disableOptimize() override { events.push_back("disable"); }
    void showWarning(std::string_view t) override { events.push_back("warn " + std::string(t)); }

    // Keeps the events that start with "text " and cuts those five characters off. Clearing the
    // text is logged as "text " alone and comes out here as an empty string.
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const auto& e : events)
            if (e.rfind("text ", 0) == 0) out.push_back(e.substr(5));
        return out;
    }
};

// A w x h image of `bpp` bytes per pixel whose bytes follow a simple pattern.
Bytes pattern(std::uint32_t w, std::uint32_t h, std::uint32_t bpp, std::uint8_t seed) {
    // The width is widened to size_t first, so the whole product is computed in that type and not
    // in 32 bits.
    Bytes b(std::size_t{w} * h * bpp);
    // The bytes rise by 7 along the image and by 13 more at each new row, cut to 8 bits. With w 8,
    // bpp 3 and seed 1, byte 24 opens the second row: 1 + 24 * 7 + 1 * 13 = 182.
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(seed + i * 7 + i / (w * bpp) * 13);
    return b;
}

// An 8 x 6 RGB still of 24 bytes per row. It has no acTL, so the reader takes its path for a plain
// PNG.
Bytes plainPng() {
    return PngBuilder().ihdr(8, 6, 8, 2).idat(testing::imageData(pattern(8, 6, 3, 1), 8 * 3)).iend().bytes;
}

// Three RGBA frames, the first one also the default image.
Bytes rgbaApng(std::uint8_t seed = 0) {
    // The second frame covers just 8 x 6 pixels at (4, 3), inside the 16 x 12 canvas, so the
    // fixture has a partial frame between two full ones. The seed shifts the pixels of all three
    // frames, which gives files of the same shape but different content.
    PngBuilder b;
    b.ihdr(16, 12, 8, 6).actl(3);
    b.fctl(16, 12, 0, 0).idat(testing::imageData(pattern(16, 12, 4, seed), 16 * 4));
    b.fctl(8, 6, 4, 3, 2, 10, 0, 0).fdat(testing::imageData(pattern(8, 6, 4, seed + 50), 8 * 4));
    b.fctl(16, 12, 0, 0).fdat(testing::imageData(pattern(16, 12, 4, seed + 99), 16 * 4));
    return b.iend().bytes;
}

// A temporary directory for one test. write() returns the full path, so a fixture can be created
// right where its path is needed, as in the case tables below.
struct Files {
    testing::TempDir dir;
    fs::path write(const std::string& name, const Bytes& bytes) {
        testing::writeFile(dir / name, bytes);
        return dir / name;
    }
};

// Counts the entries directly in dir without descending into subdirectories. Failure tests use it
// to show that no partial or temporary output stays behind.
std::size_t filesIn(const fs::path& dir) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++n;
    return n;
}

// The name is cut at the last dot after the last separator, of either kind, and ".opt.png" is
// appended. So "walk.png.bak" loses just ".bak", "walk." loses its bare dot, and in ".hidden" the
// whole name counts as the extension, leaving ".opt.png".
TEST(DeriveOutputPath, OnlyADotInTheLastComponentCounts) {
    const struct {
        const char* input;
        const char* want;
    } cases[] = {
        {"C:\\anim\\walk.png", "C:\\anim\\walk.opt.png"},
        {"C:\\anim\\walk", "C:\\anim\\walk.opt.png"},
        {"C:\\anim.old\\walk", "C:\\anim.old\\walk.opt.png"},
        {"walk.png.bak", "walk.png.opt.png"},
        {"/tmp/anim.old/walk", "/tmp/anim.old/walk.opt.png"},
        {"/tmp/anim.old/walk.apng", "/tmp/anim.old/walk.opt.png"},
        {"dir/.hidden", "dir/.opt.png"},
        {"walk.", "walk.opt.png"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(deriveOutputPath(std::string_view(c.input)), c.want) << c.input;
        // The same cases go through the wide overload. Copying char by char is a correct widening
        // here because the table holds nothing but ASCII.
        const std::string in(c.input), want(c.want);
        EXPECT_EQ(deriveOutputPath(std::wstring_view(std::wstring(in.begin(), in.end()))),
                  std::wstring(want.begin(), want.end()))
            << c.input;
    }
    // The path overload has to keep dots in directory names as well: "a.b" and "c.d" stay whole.
    EXPECT_EQ(deriveOutputPath(fs::path("a.b/c.d/e.png")), fs::path("a.b/c.d/e.opt.png"));
}

// The converted name goes by what the file holds, not its extension; it is
// read only where the name depends on it.
TEST(DeriveOutputPath, ConversionNamesByTheFilesContent) {
    Files f;
    // Starts with the GIF signature but ends before a complete GIF header, so the names below must
    // come from recognizing the leading bytes, not from decoding an image.
    const Bytes gif{'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0};
    const struct {
        const char* name;
        Bytes content;
        const char* want;
    } cases[] = {
        {"party.gif", gif, "party.png"},          {"party.apng", gif, "party.png"},
        {"walk.gif", rgbaApng(), "walk.opt.png"}, {"walk.apng", rgbaApng(), "walk.opt.png"},
        {"taken.gif", gif, "taken.opt.png"},     // taken.png exists
        {"missing.gif", {}, "missing.opt.png"},  // unreadable: taken for PNG, as the load will say
    };
    // Has to exist before the loop: it is what turns the answer for taken.gif from "taken.png"
    // into "taken.opt.png".
    f.write("taken.png", rgbaApng());
    for (const auto& c : cases) {
        const fs::path input = f.dir / c.name;
        // Empty content marks the case whose file must not exist, so nothing is written for it.
        if (!c.content.empty()) f.write(c.name, c.content);
        // party.gif and party.apng both expect party.png. That works because deriving a name
        // creates no file, so the first case does not take the name from the second.
        EXPECT_EQ(deriveOutputPathFor(input), f.dir / c.want) << c.name;
        // A caller that already knows the format can pass it in, and must get the same name as one
        // that leaves the lookup to the function.
        EXPECT_EQ(deriveOutputPathFor(input, sourceFormatOf(input)), f.dir / c.want) << c.name;
    }
    // A ".png" name never depends on what it holds, nor does it need the file.
    EXPECT_EQ(deriveOutputPathFor(f.dir / "absent.png"), f.dir / "absent.opt.png");
    // These names belong to no file, so the answer comes from the name alone: ".GIF" is matched
    // whatever its case, ".APNG" is kept as it is, and a name without an extension gets ".png".
    // The dot in "art.v2" does not count as one.
    EXPECT_EQ(folderOutputName("art/walk.GIF"), fs::path("art/walk.png"));
    EXPECT_EQ(folderOutputName("art/walk.APNG"), fs::path("art/walk.APNG"));
    EXPECT_EQ(folderOutputName("art.v2/walk"), fs::path("art.v2/walk.png"));
}

// Types 0, 2 and 3 go to the encoder in their own layout when it shows every canvas exactly, and
// as RGBA (type 6) otherwise. Type 4 keeps its own layout whatever the flag says, and type 6 is
// taken from the RGBA block in both cases.
TEST(ChooseEncoderInput, BlockAndColourTypeByInputColourType) {
    const struct {
        std::uint8_t colour_type;
        bool exact;
        bool native;
        std::uint8_t want_type;
    } cases[] = {
        {0, true, true, 0},   {0, false, false, 6}, {2, true, true, 2},  {2, false, false, 6}, {3, true, true, 3},
        {3, false, false, 6}, {4, true, true, 4},   {4, false, true, 4}, {6, true, false, 6},  {6, false, false, 6},
    };
    for (const auto& c : cases) {
        Animation a;
        a.colour_type = c.colour_type;
        a.native_canvas_exact = c.exact;
        // Both blocks are allocated so that their addresses differ and neither is null. The
        // comparison below looks at addresses alone, and two empty arrays could make a wrong
        // choice look right.
        ASSERT_EQ(allocateArray(a.native_canvases, 4), 0);
        ASSERT_EQ(allocateArray(a.rgba_canvases, 4), 0);
        const EncoderInput got = chooseEncoderInput(a);
        EXPECT_EQ(got.canvases, c.native ? a.native_canvases.data() : a.rgba_canvases.data())
            << "colour type " << int(c.colour_type) << " exact " << c.exact;
        EXPECT_EQ(got.colour_type, c.want_type) << "colour type " << int(c.colour_type) << " exact " << c.exact;
    }
}

// The expected calls come in three parts: the job's opening, whatever the reader reported before
// it gave up, and the closing warning with the progress set back to 0 and the text emptied.
TEST(OptimizeJob, LoadFailuresWarnResetTheProgressAndWriteNothing) {
    Files f;
    Bytes truncated = rgbaApng();
    // IEND takes 12 bytes, so cutting 20 removes it and also the last 8 bytes of the final fdAT
    // chunk.
    truncated.resize(truncated.size() - 20);
    Bytes too_few_frames = PngBuilder()
                               .ihdr(4, 4, 8, 6)
                               .actl(2)
                               .fctl(4, 4, 0, 0)
                               .idat(testing::imageData(pattern(4, 4, 4, 0), 16))
                               .iend()
                               .bytes;
    using Events = std::vector<std::string>;
    // Percentages are of the range of 48 and rounded down: position 2 is 4.17, shown as "4 %", and
    // position 1 is 2.08, shown as "2 %". Files with an acTL report position 1 as well.
    const Events opened = {"pos 2", "text 4 %"};
    const Events after_actl = {"pos 1", "text 2 %", "pos 2", "text 4 %"};
    const struct {
        const char* name;
        fs::path input;
        Events reader_progress;
        Blame blame;
        const char* error;
    } cases[] = {
        {"missing", f.dir / "missing.png", {}, Blame::CannotRead, "no such file"},
        {"not a PNG", f.write("text.png", {'h', 'e', 'l', 'l', 'o'}), opened, Blame::BadFile,
         "not a PNG, GIF or WebP file"},
        {"truncated", f.write("truncated.png", truncated), after_actl, Blame::BadFile, "file ends before IEND"},
        {"frame count below acTL", f.write("few.png", too_few_frames), after_actl, Blame::BadFile,
         "the file has 1 frame but its header announces 2"},
    };
    for (const auto& c : cases) {
        Recorder r;
        // All cases share this path, so a file left by one of them would also fail the check in
        // the next.
        const fs::path output = f.dir / "out.png";
        const JobResult result = testing::runCheckedJob(c.input, output, r, r);
        EXPECT_EQ(result.outcome, JobOutcome::LoadFailed) << c.name;
        EXPECT_EQ(result.failure.blame, c.blame) << c.name;
        EXPECT_EQ(result.failure.description(), c.error) << c.name;
        EXPECT_FALSE(fs::exists(output)) << c.name;
        Events want = {"disable", "range 48", "pos 0"};
        want.insert(want.end(), c.reader_progress.begin(), c.reader_progress.end());
        want.insert(want.end(), {"warn Error while loading Input file", "pos 0", "text "});
        EXPECT_EQ(r.events, want) << c.name;
    }
}

// Both paths, with and without both families of maximum compression, fail
// with the same blame and reason; runCheckedJob checks that each has one.
TEST(OptimizeJob, EveryPathFailsTheSameWay) {
    Files f;
    const fs::path good = f.write("in.png", rgbaApng());
    const fs::path bad = f.write("text.png", {'h', 'e', 'l', 'l', 'o'});
    // Neither "no" nor "no/such" exists and the job does not create them, so opening the output
    // fails although the input loads.
    const fs::path unwritable = f.dir / "no" / "such" / "out.png";
    const struct {
        const char* name;
        fs::path input, output;
        std::uint64_t max_pixels;
        JobOutcome outcome;
        Blame blame;
    } cases[] = {
        {"not a PNG", bad, f.dir / "out.png", 1u << 20, JobOutcome::LoadFailed, Blame::BadFile},
        {"over the pixel limit", good, f.dir / "out.png", 100, JobOutcome::LoadFailed, Blame::OverLimits},
        {"output not creatable", good, unwritable, 1u << 20, JobOutcome::WriteFailed, Blame::CannotWrite},
    };
    for (const auto& c : cases) {
        // Holds the reason given by the first of the four runs of a case. The other three, with
        // their other settings, have to give the same text.
        std::string first;
        for (const bool stream : {false, true})
            for (const bool max : {false, true}) {
                JobOptions options;
                options.stream = stream;
                options.max_compression = max;
                // The good file has 16 * 12 = 192 pixels, so a limit of 100 refuses it, while 1 <<
                // 20 leaves the other cases to fail for their own reason.
                options.limits.max_pixels = c.max_pixels;
                NullProgress quiet;
                NullHooks hooks;
                const JobResult r = testing::runCheckedJob(c.input, c.output, quiet, hooks, options);
                EXPECT_EQ(r.outcome, c.outcome) << c.name << " stream " << stream << " max " << max;
                EXPECT_EQ(r.failure.blame, c.blame) << c.name << " stream " << stream << " max " << max;
                if (first.empty()) first = r.failure.description();
                EXPECT_EQ(r.failure.description(), first) << c.name << " stream " << stream << " max " << max;
                // The two files are the fixtures in.png and text.png. A third would be an output,
                // or a temporary file, that a failed run did not remove.
                EXPECT_EQ(filesIn(f.dir.path()), 2u) << c.name;
            }
    }
}

TEST(OptimizeJob, OutputThatCannotBeCreatedShowsError) {
    Files f;
    const fs::path input = f.write("in.png", rgbaApng());
    Recorder r;
    const JobResult result = testing::runCheckedJob(input, f.dir / "no" / "such" / "out.png", r, r);
    EXPECT_EQ(result.outcome, JobOutcome::WriteFailed);
    EXPECT_EQ(result.failure.blame, Blame::CannotWrite);
    // The part after the colon is the system's message for a missing directory, so the cause is
    // passed on along with the job's own words.
    EXPECT_EQ(result.failure.description(), "cannot create the output: No such file or directory");
    EXPECT_EQ(r.text, "Error");
    EXPECT_EQ(r.events.front(), "disable");
    EXPECT_EQ(filesIn(f.dir.path()), 1u);
}

TEST(OptimizeJob, SuccessShowsDoneAndTheOutputDisplaysTheInput) {
    Files f;
    const fs::path input = f.write("in.png", rgbaApng());
    const fs::path output = f.dir / "in.opt.png";
    Recorder r;
    const JobResult result = testing::runCheckedJob(input, output, r, r);
    // Fatal, because the checks below read the output file and index into the recorded texts,
    // which need a finished job.
    ASSERT_EQ(result.outcome, JobOutcome::Done);
    EXPECT_EQ(r.text, "Done");
    EXPECT_EQ(r.texts().back(), "Done");
    // The last text is "Done", so the one before it must be the full percentage: progress reaches
    // the end before success is announced.
    EXPECT_EQ(r.texts().end()[-2], "100 %");
    EXPECT_EQ(result.output_bytes, fs::file_size(output));
    EXPECT_EQ(result.width, 16u);
    EXPECT_EQ(result.input_frames, 3u);
    // Only the job's own disable: the front end re-enables, never the job.
    EXPECT_EQ(std::count(r.events.begin(), r.events.end(), "disable"), 1);

    Animation in, out;
    NullProgress quiet;
    ASSERT_EQ(loadAnimation(input, in, quiet), 0);
    ASSERT_EQ(loadAnimation(output, out, quiet), 0);
    std::string why;
    // Compares what a viewer would see, not the stored frames, since the optimizer may store the
    // same animation in another way.
    EXPECT_TRUE(sameDisplayedAnimation(in, out, &why)) << why;
}

TEST(OptimizeJob, PlainPngProgressSequence) {
    Files f;
    const fs::path input = f.write("still.png", plainPng());
    Recorder r;
    ASSERT_EQ(testing::runCheckedJob(input, f.dir / "still.opt.png", r, r).outcome, JobOutcome::Done);
    // A still gives no position 1, as it has no acTL. The range is set a second time after
    // loading, and the position carries on from 2 instead of returning to 0. Position 47 of 48 is
    // 97.9, rounded down to "97 %".
    const std::vector<std::string> want = {"disable", "range 48", "pos 0",     "pos 2",  "text 4 %",   "range 48",
                                           "pos 2",   "pos 47",   "text 97 %", "pos 48", "text 100 %", "text Done"};
    EXPECT_EQ(r.events, want);
}

// Each fixture is encoded from the block the job picks; if it picked the
// native block of a frame that layout cannot show, the output would differ.
TEST(OptimizeJob, EveryColourTypeDisplaysTheSameAfterTheJob) {
    Files f;
    const Bytes gray = pattern(8, 8, 1, 3);
    // Entries 0, 1 and 2 are red, green and blue. The tRNS chunk in the palette case makes blue
    // half transparent, so blending it over red gives a colour that no entry holds.
    const Bytes palette_rgb = {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255};
    Bytes indices(64);
    for (std::size_t i = 0; i < indices.size(); ++i) indices[i] = static_cast<std::uint8_t>(i % 3);
    const struct {
        const char* name;
        Bytes file;
        // Whether the file's own layout can show each canvas. It is false for the gray file whose
        // first frame is disposed to nothing: the area around the second frame turns transparent,
        // which plain gray cannot store. With the frames kept, the same gray pixels stay exact.
        bool exact;
    } cases[] = {
        {"gray, disposed to nothing",
         PngBuilder()
             .ihdr(8, 8, 8, 0)
             .actl(2)
             .fctl(8, 8, 0, 0, 1, 10, 1, 0)
             .idat(testing::imageData(gray, 8))
             .fctl(4, 4, 2, 2)
             .fdat(testing::imageData(pattern(4, 4, 1, 9), 4))
             .iend()
             .bytes,
         false},
        {"gray, frames kept",
         PngBuilder()
             .ihdr(8, 8, 8, 0)
             .actl(2)
             .fctl(8, 8, 0, 0)
             .idat(testing::imageData(gray, 8))
             .fctl(4, 4, 2, 2)
             .fdat(testing::imageData(pattern(4, 4, 1, 9), 4))
             .iend()
             .bytes,
         true},
        {"palette, half-transparent entry blended over opaque",
         PngBuilder()
             .ihdr(8, 8, 8, 3)
             .plte(palette_rgb)
             .trns({255, 255, 128})
             .actl(2)
             .fctl(8, 8, 0, 0)
             .idat(testing::imageData(Bytes(64, 0), 8))
             .fctl(8, 8, 0, 0, 1, 10, 0, 1)
             .fdat(testing::imageData(indices, 8))
             .iend()
             .bytes,
         false},
        {"gray with alpha",
         PngBuilder().ihdr(8, 8, 8, 4).idat(testing::imageData(pattern(8, 8, 2, 5), 16)).iend().bytes, true},
        {"RGB", plainPng(), true},
        {"RGBA", rgbaApng(7), true},
    };
    NullProgress quiet;
    for (const auto& c : cases) {
        // Each case reuses the names in.png and out.png, so its input has to be written before
        // anything is loaded or run.
        const fs::path input = f.write("in.png", c.file);
        const fs::path output = f.dir / "out.png";
        Animation in;
        ASSERT_EQ(loadAnimation(input, in, quiet), 0) << c.name;
        EXPECT_EQ(in.native_canvas_exact, c.exact) << c.name;
        NullHooks hooks;
        ASSERT_EQ(testing::runCheckedJob(input, output, quiet, hooks).outcome, JobOutcome::Done) << c.name;
        Animation out;
        ASSERT_EQ(loadAnimation(output, out, quiet), 0) << c.name;
        std::string why;
        EXPECT_TRUE(sameDisplayedAnimation(in, out, &why)) << c.name << ": " << why;

        // The job loads only the block it hands on; its file is the one
        // written from the load of both blocks.
        Animation both;
        ASSERT_EQ(loadAnimation(input, both, quiet), 0) << c.name;
        // Repeats the job's choice by hand on an animation with both blocks loaded. Equal bytes
        // then show that loading a single block changes nothing in the result.
        const EncoderInput chosen = chooseEncoderInput(both);
        std::vector<std::uint8_t> from_both, from_job;
        EncodeInput encode_input = encodeInputOf(both, chosen.canvases, chosen.colour_type);
        ASSERT_EQ(writeOptimized(encode_input, OutputSink{"", &from_both}, quiet), 0) << c.name;
        JobOptions to_memory;
        to_memory.memory_output = &from_job;
        ASSERT_EQ(testing::runCheckedJob(input, output, quiet, hooks, to_memory).outcome, JobOutcome::Done) << c.name;
        EXPECT_EQ(from_job, from_both) << c.name;

        // Rules that forbid colour types: frames whose own layout is not
        // allowed are encoded from RGBA, and still display the same.
        const struct {
            const char* name;
            ColourTypeSet allowed;
        } rules[] = {{"RGB or RGBA", colourTypeBit(2) | colourTypeBit(6)},
                     {"no palette", kAnyColourType & ~colourTypeBit(3)},
                     {"RGBA", colourTypeBit(6)}};
        for (const auto& rule : rules) {
            JobOptions constrained;
            constrained.allowed_colour_types = rule.allowed;
            std::vector<std::uint8_t> bytes;
            constrained.memory_output = &bytes;
            const JobResult r = testing::runCheckedJob(input, output, quiet, hooks, constrained);
            ASSERT_EQ(r.outcome, JobOutcome::Done) << c.name << ", " << rule.name;
            // The job reports the type it wrote, which must be in the allowed set. This does not
            // demand a particular type, since several may be allowed.
            EXPECT_TRUE(allowsColourType(rule.allowed, r.output_colour_type))
                << c.name << ", " << rule.name << ": colour type " << int{r.output_colour_type};
            Animation shown;
            ASSERT_EQ(loadAnimationFromMemory(bytes.data(), bytes.size(), shown, quiet), 0) << c.name;
            EXPECT_TRUE(sameDisplayedAnimation(in, shown, &why)) << c.name << ", " << rule.name << ": " << why;
        }
    }
}

TEST(OptimizeJob, AHiddenDefaultImageCanBeDroppedWithoutChangingTheAnimation) {
    Files f;
    PngBuilder b;
    // No fcTL comes before the IDAT, so this image is not part of the animation. It is what a
    // viewer without APNG support shows, and the two frames follow in fdAT chunks.
    b.ihdr(8, 8, 8, 2).actl(2, 1).idat(testing::imageData(pattern(8, 8, 3, 200), 24));
    b.fctl(8, 8, 0, 0, 1, 2).fdat(testing::imageData(pattern(8, 8, 3, 1), 24));
    b.fctl(4, 4, 2, 2, 1, 2).fdat(testing::imageData(pattern(4, 4, 3, 9), 12));
    const fs::path input = f.write("hidden.png", b.iend().bytes);
    NullProgress quiet;
    NullHooks hooks;
    for (const bool drop : {false, true}) {
        JobOptions options;
        options.drop_hidden_default_image = drop;
        std::vector<std::uint8_t> bytes;
        options.memory_output = &bytes;
        const JobResult r = testing::runCheckedJob(input, f.dir / "out.png", quiet, hooks, options);
        ASSERT_EQ(r.outcome, JobOutcome::Done);
        // The count is 2 with and without the drop, because a hidden default image is not a frame.
        EXPECT_EQ(r.output_frames, 2u);
        Animation in, out;
        ASSERT_EQ(loadAnimation(input, in, quiet), 0);
        ASSERT_EQ(loadAnimationFromMemory(bytes.data(), bytes.size(), out, quiet), 0);
        // Slot 0 is used for the image in the IDAT when it is hidden. With that image dropped the
        // frames start at slot 1, which is how the reloaded file shows that it is gone.
        EXPECT_EQ(out.first_slot, drop ? 1u : 0u) << "0: a hidden default image";
        std::string why;
        EXPECT_TRUE(sameDisplayedAnimation(in, out, &why)) << why;
    }
}

// The output must depend on the input and options alone, so neither the run nor the file name may
// leave a trace in the bytes.
TEST(OptimizeJob, RepeatedJobsAndMemoryOutputGiveTheSameBytes) {
    Files f;
    const fs::path input = f.write("in.png", rgbaApng());
    NullProgress quiet;
    NullHooks hooks;
    ASSERT_EQ(testing::runCheckedJob(input, f.dir / "a.png", quiet, hooks).outcome, JobOutcome::Done);
    ASSERT_EQ(testing::runCheckedJob(input, f.dir / "b.png", quiet, hooks).outcome, JobOutcome::Done);
    const Bytes first = testing::readFile(f.dir / "a.png");
    EXPECT_EQ(testing::readFile(f.dir / "b.png"), first);

    std::vector<std::uint8_t> memory = {1, 2, 3};  // replaced, not appended to
    JobOptions options;
    options.memory_output = &memory;
    const JobResult result = testing::runCheckedJob(input, f.dir / "c.png", quiet, hooks, options);
    ASSERT_EQ(result.outcome, JobOutcome::Done);
    EXPECT_EQ(memory, first);
    EXPECT_EQ(result.output_bytes, first.size());
    // With memory_output set, the path passed along is not written to.
    EXPECT_FALSE(fs::exists(f.dir / "c.png"));
}

// Three rules are told apart here: being asked, exceeding the budget, and exceeding one file's
// share when the frames are numerous. With 20 slots a 600 MiB block has 30 MiB per slot, so a
// dozen canvases held while streaming would already take 360 MiB, and the block is kept.
TEST(PathChoice, StreamsWhenAskedOverTheBudgetOrOverTheSharePastWhatStreamingHolds) {
    // 64 bits wide because 8192 MiB is 2^33 bytes, more than 32 bits can hold.
    constexpr std::uint64_t MiB = std::uint64_t{1} << 20;
    const struct {
        const char* name;
        std::uint64_t slots, block, budget;
        // Files processed at the same time divide the memory: a fifteenth of 2048 MiB is about 136
        // MiB, so a 300 MiB block streams there, though the same block is within the share of a
        // single file under 8192 MiB.
        unsigned files;
        // hold switches off the share rule but not the budget. The last row differs from the "many
        // frames" row in hold alone and keeps its block, while the row over the budget streams
        // with hold set.
        bool asked, hold, streams;
    } cases[] = {
        {"asked", 2, 1 * MiB, 8192 * MiB, 1, true, false, true},
        {"over the budget", 10, 900 * MiB, 800 * MiB, 1, false, true, true},
        {"over 512 MiB, many frames", 3001, 600 * MiB, 8192 * MiB, 1, false, false, true},
        {"over 512 MiB, few frames", 20, 600 * MiB, 8192 * MiB, 1, false, false, false},
        {"within the share", 3001, 300 * MiB, 8192 * MiB, 1, false, false, false},
        {"over a fifteenth of 2 GiB", 3001, 300 * MiB, 2048 * MiB, 15, false, false, true},
        {"held for measuring", 3001, 600 * MiB, 8192 * MiB, 1, false, true, false},
    };
    for (const auto& c : cases) {
        JobOptions o;
        o.stream = c.asked;
        o.hold_block = c.hold;
        o.files_at_once = c.files;
        o.limits.memory_budget = c.budget;
        EXPECT_EQ(streamsFrames(c.slots, c.block, o), c.streams) << c.name;
    }
}

// A block over the budget is streamed, not refused, and gives the bytes the
// block gives when the budget takes it.
TEST(OptimizeJob, ABlockOverTheBudgetStreamsToTheSameBytes) {
    Files f;
    PngBuilder b;
    constexpr std::uint32_t kFrames = 60;
    b.ihdr(32, 32, 8, 6).actl(kFrames);
    b.fctl(32, 32, 0, 0).idat(testing::imageData(pattern(32, 32, 4, 3), 32 * 4));
    // Small patches wander over the canvas and stay inside it: x is at most 29 and y at most 59 /
    // 2 = 29, so a 2 x 2 patch ends by 31 of 32.
    for (std::uint32_t k = 1; k < kFrames; ++k)
        b.fctl(2, 2, k % 30, k / 2).fdat(testing::imageData(pattern(2, 2, 4, static_cast<std::uint8_t>(k)), 2 * 4));
    const fs::path input = f.write("in.png", b.iend().bytes);
    NullProgress quiet;
    NullHooks hooks;
    std::vector<std::uint8_t> held, streamed;
    JobOptions options;
    options.memory_output = &held;
    options.hold_block = true;
    const JobResult block = testing::runCheckedJob(input, "", quiet, hooks, options);
    ASSERT_EQ(block.outcome, JobOutcome::Done) << block.failure.description();
    EXPECT_FALSE(block.streamed);
    options.memory_output = &streamed;
    // hold_block is still set from the first run, so the budget alone forces streaming. The 61
    // canvases take 244 KiB, and the rows on top of them pass 256 KiB.
    options.limits.memory_budget = 256 * 1024;  // the block is 61 canvases of 4 KiB and their rows
    const JobResult stream = testing::runCheckedJob(input, "", quiet, hooks, options);
    ASSERT_EQ(stream.outcome, JobOutcome::Done) << stream.failure.description();
    EXPECT_TRUE(stream.streamed);
    EXPECT_EQ(streamed, held);
}

// Streaming reads palette frames in their own layout alone until one of
// them is blended (then that layout no longer shows it, and the frames are
// read again as RGBA), and what it holds counts against the budget: a file
// it cannot stream within it is refused, naming --memory.
TEST(OptimizeJob, StreamingReadsTheLayoutItNeedsAndHoldsTheBudget) {
    Files f;
    const Bytes red_block(16, 0), green(4, 1), half_blue(4, 2);
    for (const bool blended : {false, true}) {
        PngBuilder b;
        constexpr std::uint32_t kFrames = 40;
        b.ihdr(16, 16, 8, 3).actl(kFrames).plte({255, 0, 0, 0, 255, 0, 0, 0, 255}).trns({255, 255, 128});
        b.fctl(16, 16, 0, 0).idat(testing::imageData(Bytes(256, 0), 16));
        // With k up to 39, x and y are both at most 13, so the 2 x 2 patches fit in the 16 x 16
        // canvas.
        for (std::uint32_t k = 1; k < kFrames; ++k) {
            // Frame 20 sits in the middle, so the palette layout serves for the frames before it
            // and the need for RGBA shows up when streaming is under way.
            const bool over = blended && k == 20;  // half transparent blue over opaque red
            b.fctl(2, 2, k % 14, k / 3, 1, 10, 0, over ? 1 : 0).fdat(testing::imageData(over ? half_blue : green, 2));
        }
        const fs::path input = f.write(blended ? "blended.png" : "plain.png", b.iend().bytes);
        NullProgress quiet;
        NullHooks hooks;
        std::vector<std::uint8_t> held, streamed;
        JobOptions options;
        options.memory_output = &held;
        options.hold_block = true;
        ASSERT_EQ(testing::runCheckedJob(input, "", quiet, hooks, options).outcome, JobOutcome::Done);
        // The first run held the block as the reference. Both flags change here so that the second
        // takes the streaming path although this small file would fit in memory.
        options.hold_block = false;
        options.stream = true;
        options.memory_output = &streamed;
        const JobResult stream = testing::runCheckedJob(input, "", quiet, hooks, options);
        ASSERT_EQ(stream.outcome, JobOutcome::Done) << stream.failure.description();
        EXPECT_TRUE(stream.streamed);
        EXPECT_EQ(streamed, held) << (blended ? "blended" : "plain");
        options.limits.memory_budget = 4096;  // below a dozen canvases of 256 pixels
        const JobResult refused = testing::runCheckedJob(input, "", quiet, hooks, options);
        EXPECT_NE(refused.outcome, JobOutcome::Done);
        // The limit is checked as well as the text, so a refusal over pixels or another limit
        // would not pass for one over memory.
        EXPECT_EQ(refused.failure.limit, Limit::Memory);
        EXPECT_NE(refused.failure.description().find("(--memory)"), std::string::npos) << refused.failure.description();
    }
}

// Gray+alpha frames that the rules of where the file goes turn to RGBA are
// streamed as RGBA, and counted so: every canvas twice, and the one widened.
TEST(OptimizeJob, StreamingCountsGrayAlphaWidenedToRgba) {
    PngBuilder b;
    b.ihdr(64, 64, 8, 4).actl(20);
    b.fctl(64, 64, 0, 0).idat(testing::imageData(pattern(64, 64, 2, 1), 64 * 2));
    for (std::uint32_t k = 1; k < 20; ++k)
        b.fctl(2, 2, k, k).fdat(testing::imageData(pattern(2, 2, 2, static_cast<std::uint8_t>(k)), 2 * 2));
    const Bytes file = b.iend().bytes;
    CanvasBlockEstimate e;
    ASSERT_EQ(estimateCanvasBlock(file.data(), file.size(), e), 0);
    JobOptions own, widened;
    // With type 4 forbidden, gray+alpha has to be written as RGBA, going from 2 bytes per pixel to
    // 4.
    widened.allowed_colour_types = kAnyColourType & ~colourTypeBit(4);
    // A canvas is 64 * 64 * 2 = 8192 bytes in its own layout, and widening adds as much again. For
    // a dozen canvases the estimate must therefore grow by at least 98304 bytes.
    const std::uint64_t canvas = 64 * 64 * 2, own_need = streamedJobBytes(file.data(), file.size(), e, own);
    ASSERT_GT(own_need, 0u);
    // A dozen canvases at least, each twice the size.
    EXPECT_GE(streamedJobBytes(file.data(), file.size(), e, widened), own_need + 12 * canvas);
}

TEST(OptimizeJob, TwoJobsAtOnceDoNotDisturbEachOther) {
    Files f;
    const fs::path inputs[2] = {f.write("a.png", rgbaApng(1)), f.write("b.png", rgbaApng(2))};
    // Each input's bytes from a job run by itself, the reference for the concurrent rounds.
    Bytes alone[2];
    NullProgress quiet;
    NullHooks hooks;
    for (int i = 0; i < 2; ++i) {
        std::vector<std::uint8_t> bytes;
        JobOptions options;
        options.memory_output = &bytes;
        ASSERT_EQ(testing::runCheckedJob(inputs[i], "", quiet, hooks, options).outcome, JobOutcome::Done);
        alone[i] = bytes;
    }
    // If both outputs were equal, a job that picked up the other's data would go unnoticed.
    ASSERT_NE(alone[0], alone[1]);
    // Each thread writes its own element and the main thread reads them after the joins, so no
    // lock is needed.
    bool same[2] = {true, true};
    // Progress, hooks, options and output vector are created inside the worker, so anything the
    // two jobs still share lies in the job's own code.
    auto worker = [&](int i) {
        NullProgress progress;
        NullHooks h;
        // Repeated so that the two jobs overlap at many different points. One bad round is enough
        // to clear the flag, and nothing sets it again.
        for (int round = 0; round < 20; ++round) {
            std::vector<std::uint8_t> bytes;
            JobOptions options;
            options.memory_output = &bytes;
            if (testing::runCheckedJob(inputs[i], "", progress, h, options).outcome != JobOutcome::Done ||
                bytes != alone[i])
                same[i] = false;
        }
    };
    std::thread a(worker, 0), b(worker, 1);
    // Both joins come before the flags are read, and before the locals that the worker captured by
    // reference go out of scope.
    a.join();
    b.join();
    EXPECT_TRUE(same[0]);
    EXPECT_TRUE(same[1]);
}

}  // namespace
}  // namespace kinetrim
