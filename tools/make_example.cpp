// Writes examples/spinner.png: a 96x96 loading spinner of 24 RGBA frames,
// stored the plain way an exporter might - every frame whole, rows
// unfiltered, deflate at its fastest level - so that there is much for the
// optimizer to take out.
//
//   make_example OUTPUT
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "core/chunk_stream.h"
#include "core/output_file.h"

namespace {

using kinetrim::ChunkWriter;

constexpr std::uint32_t kSize = 96;
constexpr std::uint32_t kFrames = 24;
constexpr int kDots = 12;
constexpr double kPi = 3.14159265358979323846;

// One frame: twelve dots on a ring, the one under the turning head fully
// lit and those behind it fading, on a transparent background.
std::vector<std::uint8_t> drawFrame(std::uint32_t frame) {
    std::vector<std::uint8_t> rgba(std::size_t{kSize} * kSize * 4, 0);
    const double centre = kSize / 2.0, ring = 34.0, dot = 6.5;
    const double head = 2 * kPi * frame / kFrames;
    for (int i = 0; i < kDots; ++i) {
        const double angle = 2 * kPi * i / kDots;
        const double behind = std::fmod(head - angle + 4 * kPi, 2 * kPi);  // how far the head has passed
        const double light = 0.18 + 0.82 * std::fmax(0.0, 1.0 - behind / (1.4 * kPi));
        const double cx = centre + ring * std::sin(angle), cy = centre - ring * std::cos(angle);
        for (std::uint32_t y = 0; y < kSize; ++y) {
            for (std::uint32_t x = 0; x < kSize; ++x) {
                int covered = 0;  // of 4 x 4 samples, for smooth edges
                for (int sy = 0; sy < 4; ++sy)
                    for (int sx = 0; sx < 4; ++sx) {
                        const double dx = x + (sx + 0.5) / 4 - cx, dy = y + (sy + 0.5) / 4 - cy;
                        if (dx * dx + dy * dy <= dot * dot) ++covered;
                    }
                if (covered == 0) continue;
                std::uint8_t* p = &rgba[(std::size_t{y} * kSize + x) * 4];
                p[0] = 41;
                p[1] = static_cast<std::uint8_t>(121 + 60 * (1.0 - light));
                p[2] = 255;
                p[3] = static_cast<std::uint8_t>(std::lround(255.0 * light * covered / 16));
            }
        }
    }
    return rgba;
}

// The frame's rows, each after filter byte 0, deflated at level 1.
std::vector<std::uint8_t> compressFrame(const std::vector<std::uint8_t>& rgba, std::uint64_t& raw_size) {
    std::vector<std::uint8_t> raw;
    for (std::uint32_t y = 0; y < kSize; ++y) {
        raw.push_back(0);
        raw.insert(raw.end(), rgba.begin() + y * kSize * 4, rgba.begin() + (y + 1) * kSize * 4);
    }
    raw_size = raw.size();
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::vector<std::uint8_t> out(size);
    if (compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 1) != Z_OK) out.clear();
    out.resize(size);
    return out;
}

void put32(std::uint8_t*& p, std::uint32_t v) {
    kinetrim::storeBE32(p, v);
    p += 4;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_example OUTPUT\n");
        return 2;
    }
    kinetrim::OutputFile output;
    if (kinetrim::openOutputFile(output, argv[1]) != 0) {
        std::fprintf(stderr, "make_example: cannot create %s\n", argv[1]);
        return 1;
    }
    ChunkWriter writer;
    writer.file = output.file;
    kinetrim::writeSignature(writer);

    std::uint8_t ihdr[13] = {};
    std::uint8_t* p = ihdr;
    put32(p, kSize);
    put32(p, kSize);
    ihdr[8] = 8;  // bit depth
    ihdr[9] = 6;  // RGBA
    kinetrim::writeChunk(writer, "IHDR", ihdr, sizeof ihdr);

    std::uint8_t actl[8] = {};
    p = actl;
    put32(p, kFrames);
    put32(p, 0);  // loop for ever
    kinetrim::writeChunk(writer, "acTL", actl, sizeof actl);

    for (std::uint32_t frame = 0; frame < kFrames; ++frame) {
        std::uint8_t fctl[26] = {};
        p = fctl;
        put32(p, kinetrim::takeSequenceNumber(writer));
        put32(p, kSize);
        put32(p, kSize);
        put32(p, 0);
        put32(p, 0);
        kinetrim::storeBE16(fctl + 20, 1);  // 1/24 s: one turn a second
        kinetrim::storeBE16(fctl + 22, 24);
        fctl[24] = 0;  // dispose NONE
        fctl[25] = 0;  // blend SOURCE: every frame replaces the whole canvas
        kinetrim::writeChunk(writer, "fcTL", fctl, sizeof fctl);

        std::uint64_t raw_size = 0;
        std::vector<std::uint8_t> data = compressFrame(drawFrame(frame), raw_size);
        if (data.empty()) {
            std::fprintf(stderr, "make_example: compression failed\n");
            return 1;
        }
        kinetrim::writeImageData(writer, frame != 0, data.data(), data.size(), raw_size);
    }
    kinetrim::writeChunk(writer, "IEND", nullptr, 0);

    if (kinetrim::commitOutputFile(output, !writer.failed) != 0) {
        std::fprintf(stderr, "make_example: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
