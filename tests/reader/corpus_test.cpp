// The reader over the shared corpus: every file loads or fails cleanly, the
// loaded ones agree with the manifest, and decoded pixels agree with an
// independent decoder (Pillow).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "core/chunk_stream.h"
#include "tests/reader/fixtures.h"

#ifndef KINETRIM_READER_TEST_DIR
#error "KINETRIM_READER_TEST_DIR must name this folder"
#endif

namespace kinetrim {
namespace {

using namespace kinetrim::testing;

// One row of the manifest. The numbers stay text, because the loaded values are turned into text
// to compare with them; only the size is also parsed into width and height.
struct Entry {
    std::string file;
    bool actl = false;
    std::string frames, num_frames, default_image, size, colour_type, bit_depth, invalid, structure;
    std::uint32_t width = 0, height = 0;

    // Bytes of both canvas blocks, roughly, to keep the slow builds away
    // from the very large files.
    std::uint64_t decodedBytes() const {
        // strtoull gives 0 for an empty num_frames, so a still image counts as one slot. The 5 is
        // four RGBA bytes plus one native byte: 100 x 50 with 3 frames gives 4 * 5000 * 5 =
        // 100000. The 64-bit slots keeps the whole product in 64 bits.
        const std::uint64_t slots = std::strtoull(num_frames.c_str(), nullptr, 10) + 1;
        return slots * width * height * 5;
    }
};

// Looks cells up by the names in the header row, so columns may change places but not names.
// Without a corpus the list is empty.
std::vector<Entry> manifest() {
    std::vector<Entry> entries;
    const auto dir = corpusDir();
    if (dir.empty()) return entries;
    std::ifstream in(dir / "MANIFEST.tsv");
    std::string line;
    std::getline(in, line);
    std::vector<std::string> names;
    {
        std::stringstream header(line);
        std::string name;
        while (std::getline(header, name, '\t')) names.push_back(name);
    }
    while (std::getline(in, line)) {
        std::map<std::string, std::string> f;
        std::stringstream row(line);
        std::string value;
        // The check on i follows the read and guards names[i], so cells beyond the header are
        // dropped. A column that a short row lacks reads below as an empty string.
        for (std::size_t i = 0; std::getline(row, value, '\t') && i < names.size(); ++i) f[names[i]] = value;
        Entry e;
        e.file = f["file"];
        e.actl = f["acTL"] == "yes";
        e.frames = f["frames"];
        e.num_frames = f["num_frames"];
        e.default_image = f["default_image"];
        e.size = f["WxH"];
        e.colour_type = f["colour_type"];
        e.bit_depth = f["bit_depth"];
        e.invalid = f["invalid"];
        e.structure = f["structure"];
        const auto x = e.size.find('x');
        // For "640x480", x is 3: the first strtoul stops at the letter and gives 640, the second
        // starts after it and gives 480. Without an x both stay 0, and decodedBytes() is 0 too.
        if (x != std::string::npos) {
            e.width = static_cast<std::uint32_t>(std::strtoul(e.size.c_str(), nullptr, 10));
            e.height = static_cast<std::uint32_t>(std::strtoul(e.size.c_str() + x + 1, nullptr, 10));
        }
        entries.push_back(e);
    }
    return entries;
}

// Files without a fault their source names that the reader still refuses,
// by the rules it follows.
const std::map<std::string, std::string> kExpectedFailures = {
    {"apng-suite/pillow-fctl_actl.png", "a frame control chunk (fcTL) comes before any animation control chunk (acTL)"},
    {"real/bcrist-vscode-ustab--demo.apng", "the file has 370 frames but its header announces 406"},
};

// True when the manifest names no fault, either in its invalid column or among these marks in its
// structure column. It decides which refusals are acceptable and which files go to Pillow.
bool structurallySound(const Entry& e) {
    return e.invalid.empty() && e.structure.find("truncated") == std::string::npos &&
           e.structure.find("noIEND") == std::string::npos && e.structure.find("nosig") == std::string::npos;
}

void checkFolder(const std::string& folder) {
    const auto dir = corpusDir();
    // GTEST_SKIP and the ASSERT macros leave only this function, so an ASSERT that fails below
    // also ends the walk through the rest of the folder.
    if (dir.empty()) GTEST_SKIP() << "no corpus";
    std::size_t seen = 0;
    for (const Entry& e : manifest()) {
        // rfind from position 0 can match only at the start, which makes this a prefix test. The
        // added slash keeps a folder from matching a longer name that begins with it.
        if (e.file.rfind(folder + "/", 0) != 0) continue;
        // Under the sanitizers the one recording of several gigabytes takes
        // too long; the malformed giants still run, since they fail early.
        if (sanitizedBuild() && e.invalid.empty() && e.decodedBytes() > (std::uint64_t{2} << 30)) continue;
        ++seen;
        SCOPED_TRACE(e.file);
        Loaded l;
        l.status = loadAnimation(dir / e.file, l.animation, l.progress);
        const Animation& a = l.animation;
        // Checked before the status is looked at: a refused file must end its progress with the
        // same event as a loaded one.
        ASSERT_FALSE(l.progress.events.empty());
        EXPECT_EQ(l.progress.events.back(), "text 4 %");
        if (l.status != 0) {
            EXPECT_TRUE(a.failure.failed());
            // A corpus file may be refused, but the reason must not be one that blames the reader
            // itself.
            EXPECT_NE(a.failure.blame, Blame::Internal) << l.error();
            // A listed file must fail with exactly the listed words. Any other refusal is accepted
            // only if the manifest marks the file as faulty.
            const auto expected = kExpectedFailures.find(e.file);
            if (expected != kExpectedFailures.end())
                EXPECT_STREQ(l.error(), expected->second.c_str());
            else
                EXPECT_FALSE(structurallySound(e)) << "refused: " << l.error();
            continue;
        }
        // A listed file that starts to load is reported too, so the list can't go stale unnoticed.
        EXPECT_EQ(kExpectedFailures.count(e.file), 0u) << "loaded";
        EXPECT_FALSE(a.failure.failed());
        EXPECT_EQ(std::to_string(a.width) + "x" + std::to_string(a.height), e.size);
        EXPECT_EQ(std::to_string(a.colour_type), e.colour_type);
        EXPECT_EQ(std::to_string(a.bit_depth), e.bit_depth);
        if (e.actl) {
            EXPECT_EQ(std::to_string(a.num_frames), e.num_frames);
            // Both the frames and the num_frames columns are held against the same loaded count,
            // so a file whose columns differ can't pass here.
            EXPECT_EQ(std::to_string(a.num_frames), e.frames);
            if (e.default_image == "frame0" || e.default_image == "hidden") {
                // When the default image is the first frame the slots begin at 1; when it is
                // hidden it takes slot 0. Other manifest values are not checked.
                EXPECT_EQ(a.first_slot, e.default_image == "frame0" ? 1u : 0u);
            }
        } else {
            EXPECT_EQ(a.num_frames, 0u);
            EXPECT_EQ(a.first_slot, 0u);
        }
        // Pixels over all slots, slot 0 included: 10 x 10 with 3 frames gives 400, so 1600 RGBA
        // bytes. Widening the width first keeps the product from wrapping at 32 bits.
        const std::uint64_t canvas = std::uint64_t{a.width} * a.height * (a.num_frames + 1);
        // RGBA input (type 6) has no native block and gray with alpha (type 4) has no RGBA block;
        // other colour types have both.
        EXPECT_EQ(a.native_canvases.count, a.colour_type == 6 ? 0 : canvas * nativeBytesPerPixel(a.colour_type));
        EXPECT_EQ(a.rgba_canvases.count, a.colour_type == 4 ? 0 : canvas * 4);
        EXPECT_EQ(a.delays.count, a.num_frames + 1u);
    }
    // Catches a wrong folder name or an empty manifest, with which the loop would pass without
    // testing anything.
    EXPECT_GT(seen, 0u);
}

TEST(Corpus, ApngSuiteLoadsOrFailsCleanly) {
    checkFolder("apng-suite");
}
TEST(Corpus, PngSuiteLoadsOrFailsCleanly) {
    checkFolder("pngsuite");
}
TEST(Corpus, MiscPngsLoadOrFailCleanly) {
    checkFolder("png-misc");
}
TEST(Corpus, RealRecordingsLoadOrFailCleanly) {
    checkFolder("real");
}

// ---- Damaged copies of small corpus files -----------------------------------

Bytes corpusFile(const std::string& name) {
    // Callers take an empty result as a missing corpus and skip.
    const auto dir = corpusDir();
    if (dir.empty()) return {};
    return readFile(dir / name);
}

// A load of damaged bytes either fails with a reason or succeeds; the
// sanitizer build catches any access outside a buffer.
void expectCleanOutcome(const Bytes& bytes, const std::string& what) {
    // Small limits, as a service would set: a changed width or height is
    // refused before its canvases are allocated.
    LoadOptions options;
    options.limits.max_pixels = 1 << 20;
    options.limits.memory_budget = std::uint64_t{256} << 20;
    Loaded l;
    l.status = loadAnimationFromMemory(bytes.data(), bytes.size(), l.animation, l.progress, options);
    if (l.status != 0) {
        // Damage is the file's fault (or asks for more than the limits or
        // the memory allow), never a reason that blames the reader.
        const Blame blame = l.animation.failure.blame;
        // A failed ASSERT returns from this helper only, so the caller's loop goes on to its next
        // change.
        ASSERT_TRUE(blame == Blame::BadFile || blame == Blame::OverLimits || blame == Blame::OutOfMemory)
            << what << ": " << l.error();
    } else {
        ASSERT_FALSE(l.animation.failure.failed()) << what;
        ASSERT_FALSE(l.animation.delays.empty()) << what;
    }
}

TEST(Damage, EveryTruncationFailsOrLoads) {
    const char* files[] = {"apng-suite/image-rgba16.png", "apng-suite/pillow-mode_palette_alpha.png",
                           "apng-suite/image-wpt-dispose-previous-blend-source.png", "apng-suite/pillow-split_fdat.png",
                           "apng-suite/pillow-mode_grayscale.png"};
    for (const char* name : files) {
        const Bytes whole = corpusFile(name);
        if (whole.empty()) GTEST_SKIP() << "no corpus";
        // The whole file has to load first, or the refusals of its cut copies would prove nothing
        // about the cuts.
        ASSERT_EQ(loadBytes(whole).status, 0) << name;
        // For a file of 100 bytes, the cuts to 0 through 95 bytes must fail. Cuts to 96 through 99
        // lose only part of the last four bytes and may go either way.
        for (std::size_t n = 0; n < whole.size(); ++n) {
            // A fresh copy of n bytes, not a shorter length over the whole file, so that a read
            // past the cut leaves the buffer and the sanitizer can see it.
            const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
            Loaded l = loadBytes(cut);
            // Only IEND's CRC may be missing from a file that loads.
            if (n + 4 < whole.size()) {
                ASSERT_EQ(l.status, 1) << name << " cut to " << n;
                // A cut file says it was cut, whatever its header promised.
                ASSERT_EQ(l.animation.failure.description(),
                          n < 8 ? "not a PNG, GIF or WebP file" : "file ends before IEND")
                    << name << " cut to " << n;
            }
        }
    }
}

TEST(Damage, EverySingleByteChangeFailsOrLoads) {
    // Under the sanitizers a spread of values per position keeps the time
    // modest; the release build tries all 255.
    const int step = sanitizedBuild() ? 17 : 1;
    for (const char* name :
         {"apng-suite/pillow-mode_palette_alpha.png", "apng-suite/image-wpt-dispose-previous-blend-source.png"}) {
        const Bytes whole = corpusFile(name);
        if (whole.empty()) GTEST_SKIP() << "no corpus";
        Bytes bytes = whole;
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            // Starting at 1 makes sure the byte changes. A step of 17 gives the fifteen values 1,
            // 18, ... 239.
            for (int delta = 1; delta < 256; delta += step) {
                // The cast wraps modulo 256: 250 + 10 becomes 4. No delta from 1 to 255 can lead
                // back to the original value.
                bytes[i] = static_cast<std::uint8_t>(whole[i] + delta);
                expectCleanOutcome(bytes,
                                   std::string(name) + " byte " + std::to_string(i) + " +" + std::to_string(delta));
            }
            // Restored before moving on, so a tested copy differs from the file in exactly one
            // byte.
            bytes[i] = whole[i];
        }
    }
}

// ---- Pillow as an independent single-image decoder ----------------------------

bool pillowAvailable() {
    // The command exits with 0 only if the interpreter runs and the import succeeds; its output is
    // thrown away.
    return std::system("/usr/bin/python3 -c 'import PIL' >/dev/null 2>&1") == 0;
}

// Pillow's result for one file: four bytes per pixel in rgba, one in known. A zero in known means
// that the pixel's alpha is not to be compared. While ok is false the other fields must not be
// relied on.
struct Decoded {
    bool ok = false;
    std::uint32_t width = 0, height = 0;
    Bytes rgba, known;
};

// Decodes every file with Pillow in one run of the oracle script.
std::vector<Decoded> decodeWithPillow(const std::vector<std::filesystem::path>& files, const TempDir& dir) {
    {
        // The block closes the stream before the script starts; otherwise the last lines could
        // still sit in its buffer.
        std::ofstream list(dir / "list.txt");
        for (const auto& f : files) list << f.string() << "\n";
    }
    const std::string command = std::string("/usr/bin/python3 '") + KINETRIM_READER_TEST_DIR + "/pillow_rgba.py' '" +
                                (dir / "list.txt").string() + "' '" + dir.path().string() + "' > '" +
                                (dir / "result.txt").string() + "'";
    // Sized before the script runs, with ok false throughout, so callers may index by file even if
    // it fails. Their minimum counts then turn that into a test failure.
    std::vector<Decoded> out(files.size());
    if (std::system(command.c_str()) != 0) return out;
    std::ifstream result(dir / "result.txt");
    std::string line;
    while (std::getline(result, line)) {
        std::istringstream words(line);
        std::size_t n = 0;
        std::string status;
        // A line such as "3 ok 32 16" fills out[3], which then needs 2048 bytes in 3.rgba and 512
        // in 3.known. The index ties a result to its file, so missing lines shift nothing.
        words >> n >> status;
        if (status != "ok" || n >= out.size()) continue;
        Decoded& d = out[n];
        words >> d.width >> d.height;
        d.rgba = readFile(dir / (std::to_string(n) + ".rgba"));
        d.known = readFile(dir / (std::to_string(n) + ".known"));
        // mismatches() indexes both arrays without further checks and relies on these sizes.
        d.ok =
            d.rgba.size() == std::size_t{d.width} * d.height * 4 && d.known.size() == std::size_t{d.width} * d.height;
    }
    return out;
}

// The slot's pixels as RGBA bytes; gray+alpha input keeps only its native
// block, which is expanded here.
Rgba shownPixel(const Loaded& l, std::uint32_t slot, std::uint32_t x, std::uint32_t y) {
    if (l.animation.colour_type == 4) {
        const Bytes ga = l.native(slot, x, y);
        return {ga[0], ga[0], ga[0], ga[1]};
    }
    return l.rgba(slot, x, y);
}

// How many pixels of a w x h image at (x0, y0) of `slot` differ from the
// decoded image; `opaque_only` compares only where the decoded alpha is 255.
std::size_t mismatches(const Loaded& l, std::uint32_t slot, std::uint32_t x0, std::uint32_t y0, const Decoded& d,
                       bool opaque_only, std::string& first) {
    std::size_t count = 0;
    for (std::uint32_t y = 0; y < d.height; ++y) {
        for (std::uint32_t x = 0; x < d.width; ++x) {
            // The pixel's index in known; its colour starts at four times that. With width 10, the
            // pixel at 3,2 has k = 23 and its colour begins at byte 92.
            const std::size_t k = std::size_t{y} * d.width + x;
            const std::uint8_t* want = &d.rgba[4 * k];
            // Drawn OVER, a pixel that is not opaque mixes with what lies under it, so the slot
            // need not hold the frame's own colour there.
            if (opaque_only && want[3] != 255) continue;
            const Rgba got = shownPixel(l, slot, x0 + x, y0 + y);
            const bool alpha_known = d.known[k] != 0;
            // Colour must agree everywhere it is compared, alpha only where the script marked it
            // as known.
            const bool same =
                got[0] == want[0] && got[1] == want[1] && got[2] == want[2] && (!alpha_known || got[3] == want[3]);
            // The count rises on each difference, but the text is written for the first one only.
            if (!same && count++ == 0) {
                std::ostringstream s;
                // The unary plus turns the bytes into int; without it the stream would print them
                // as characters.
                s << "at " << x << "," << y << " got " << +got[0] << " " << +got[1] << " " << +got[2] << " " << +got[3]
                  << " want " << +want[0] << " " << +want[1] << " " << +want[2] << " " << +want[3];
                first = s.str();
            }
        }
    }
    return count;
}

TEST(PillowOracle, StillImagesDecodeAlike) {
    if (corpusDir().empty()) GTEST_SKIP() << "no corpus";
    if (!pillowAvailable()) GTEST_SKIP() << "no Pillow for /usr/bin/python3";
    std::vector<Entry> stills;
    for (const Entry& e : manifest())
        if (!e.actl && structurallySound(e) &&
            e.decodedBytes() < ((sanitizedBuild() ? std::uint64_t{16} : std::uint64_t{256}) << 20))
            stills.push_back(e);
    // Built in the order of stills, so one index i serves stills, paths and decoded.
    std::vector<std::filesystem::path> paths;
    for (const Entry& e : stills) paths.push_back(corpusDir() / e.file);
    TempDir dir;
    const std::vector<Decoded> decoded = decodeWithPillow(paths, dir);
    std::size_t compared = 0;
    for (std::size_t i = 0; i < stills.size(); ++i) {
        if (!decoded[i].ok) continue;  // Pillow refused it
        SCOPED_TRACE(stills[i].file);
        Loaded l;
        l.status = loadAnimation(paths[i], l.animation, l.progress);
        ASSERT_EQ(l.status, 0) << l.error();
        // The sizes are asserted before the pixels because mismatches() walks the decoded size and
        // would leave a smaller canvas.
        ASSERT_EQ(l.animation.width, decoded[i].width);
        ASSERT_EQ(l.animation.height, decoded[i].height);
        std::string first;
        EXPECT_EQ(mismatches(l, 0, 0, 0, decoded[i], false, first), 0u) << first;
        ++compared;
    }
    // Files that Pillow refuses are passed over, so this floor is what notices a script that
    // decodes little or nothing.
    EXPECT_GT(compared, 150u);
}

// One frame of an APNG as the chunks carry it.
struct StoredFrame {
    // Stays 0 for a hidden default image; animation frames are numbered from 1, as in the reader's
    // slots.
    std::uint32_t slot = 0;
    std::uint32_t width = 0, height = 0, x = 0, y = 0;
    std::uint8_t blend = 0;
    Bytes data;  // the zlib stream, sequence numbers removed
};

struct StoredApng {
    Bytes ihdr, plte, trns;
    // Kept apart from the bytes so that a tRNS chunk without data is still written to the
    // standalone file.
    bool has_trns = false;
    std::vector<StoredFrame> frames;
};

// Walks the chunks without the reader's code, so the frames given to Pillow don't depend on what
// is being tested. It checks no CRC or sequence number.
StoredApng splitFrames(const Bytes& file) {
    StoredApng apng;
    std::size_t pos = 8;
    bool any_fctl = false;
    // Where image data goes: the newest frame, or hidden while no fcTL has been seen.
    StoredFrame* current = nullptr;
    StoredFrame hidden;
    while (pos + 8 <= file.size()) {
        const std::uint32_t length = peekBE32(&file[pos]);
        const std::string type(file.begin() + static_cast<std::ptrdiff_t>(pos + 4),
                               file.begin() + static_cast<std::ptrdiff_t>(pos + 8));
        // Written as a subtraction, which the loop condition keeps from going below zero; adding a
        // huge length could wrap on a narrow size type.
        if (length > file.size() - pos - 8) break;
        const std::uint8_t* d = &file[pos + 8];
        if (type == "IHDR") apng.ihdr.assign(d, d + length);
        if (type == "PLTE") apng.plte.assign(d, d + length);
        if (type == "tRNS") apng.trns.assign(d, d + length), apng.has_trns = true;
        if (type == "fcTL" && length == 26) {
            StoredFrame f;
            // The hidden image is inserted only after the loop, so the size here counts animation
            // frames alone and the first one gets slot 1.
            f.slot = static_cast<std::uint32_t>(apng.frames.size()) + 1;
            f.width = peekBE32(d + 4);
            f.height = peekBE32(d + 8);
            f.x = peekBE32(d + 12);
            f.y = peekBE32(d + 16);
            f.blend = any_fctl ? d[25] : 0;  // the first frame is drawn with SOURCE
            any_fctl = true;
            apng.frames.push_back(f);
            // Taken again after each push_back, since growth may move the frames and leave the old
            // pointer dangling.
            current = &apng.frames.back();
        }
        if (type == "IDAT" || type == "fdAT") {
            // fdAT data opens with a four-byte sequence number that is not part of the zlib
            // stream.
            const std::size_t skip = type == "fdAT" ? 4 : 0;
            // Image data ahead of any fcTL is a default image outside the animation. It covers the
            // whole canvas, so its size comes from IHDR, which must already have been read.
            if (current == nullptr) {
                hidden.width = peekBE32(&apng.ihdr[0]);
                hidden.height = peekBE32(&apng.ihdr[4]);
                current = &hidden;
            }
            if (length >= skip) current->data.insert(current->data.end(), d + skip, d + length);
        }
        if (type == "IEND") break;
        // The 12 bytes are length, type and CRC. After the signature at 8, an IHDR of 13 bytes
        // leads to position 33.
        pos += 12 + std::size_t{length};
    }
    // Inserting at the front moves the frames that current may point to, so it has to wait until
    // the loop is done.
    if (!hidden.data.empty()) apng.frames.insert(apng.frames.begin(), hidden);
    return apng;
}

// The frame's own size replaces that of the canvas, while bytes 8, 9 and 12 of IHDR carry over bit
// depth, colour type and interlacing. Palette and transparency come from the animation, so its
// zlib stream decodes unchanged.
Bytes standalonePng(const StoredApng& apng, const StoredFrame& f) {
    PngBuilder b;
    b.ihdr(f.width, f.height, apng.ihdr[8], apng.ihdr[9], apng.ihdr[12]);
    if (!apng.plte.empty()) b.plte(apng.plte);
    if (apng.has_trns) b.trns(apng.trns);
    return b.idat(f.data).iend().bytes;
}

// Every frame's own pixels, wrapped as a still PNG and decoded by Pillow,
// appear in the frame's slot: all of them for a frame drawn with SOURCE,
// the opaque ones for a frame drawn OVER.
TEST(PillowOracle, EveryApngFrameDecodesAlike) {
    if (corpusDir().empty()) GTEST_SKIP() << "no corpus";
    if (!pillowAvailable()) GTEST_SKIP() << "no Pillow for /usr/bin/python3";
    TempDir dir;
    struct Job {
        Entry entry;
        StoredApng apng;
    };
    std::vector<Job> jobs;
    std::vector<std::filesystem::path> paths;
    for (const Entry& e : manifest()) {
        if (!e.actl || !structurallySound(e) || kExpectedFailures.count(e.file) != 0) continue;
        if (e.decodedBytes() > ((sanitizedBuild() ? std::uint64_t{16} : std::uint64_t{600}) << 20)) continue;
        Job job{e, splitFrames(corpusFile(e.file))};
        for (std::size_t k = 0; k < job.apng.frames.size(); ++k) {
            // The job is pushed after this loop, so jobs.size() is already its future index and
            // the names don't collide.
            const auto path = dir / (std::to_string(jobs.size()) + "-" + std::to_string(k) + ".png");
            writeFile(path, standalonePng(job.apng, job.apng.frames[k]));
            paths.push_back(path);
        }
        jobs.push_back(std::move(job));
    }
    const std::vector<Decoded> decoded = decodeWithPillow(paths, dir);
    // next runs through decoded across all jobs, in the order in which the paths were added.
    std::size_t next = 0, compared = 0;
    for (const Job& job : jobs) {
        SCOPED_TRACE(job.entry.file);
        Loaded l;
        l.status = loadAnimation(corpusDir() / job.entry.file, l.animation, l.progress);
        if (l.status != 0) {
            // Not an ASSERT, so the other files are still compared. The failed file's frames have
            // to be stepped over, or later files would be held against the wrong pictures.
            ADD_FAILURE() << l.error();
            next += job.apng.frames.size();
            continue;
        }
        // Colour types 0, 2 and 3 without tRNS have only opaque pixels. OVER then equals SOURCE,
        // and all pixels can be compared.
        const bool opaque_types = l.animation.colour_type <= 3 && l.animation.trns_length == 0;
        for (const StoredFrame& f : job.apng.frames) {
            // Advances before the ok test, so a frame Pillow refused still uses up its place.
            const Decoded& d = decoded[next++];
            if (!d.ok) continue;
            std::string first;
            const bool over = f.blend != 0 && !opaque_types;
            EXPECT_EQ(mismatches(l, f.slot, f.x, f.y, d, over, first), 0u) << "slot " << f.slot << " " << first;
            ++compared;
        }
    }
    EXPECT_GT(compared, 100u);
}

}  // namespace
}  // namespace kinetrim
