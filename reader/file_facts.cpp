/*
 * Walks a PNG's chunks once and gathers its size, colour type, animation counts, play time and
 * pixel totals. The loop adds up what the fcTL chunks state; the totals are settled only after
 * IEND, when it is known whether the file is animated and whether its default image stands outside
 * the animation. A header-only walk returns from inside the loop and leaves those totals as reset.
 */
#include "reader/file_facts.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace kinetrim {

int readFileFacts(ByteSource& source, FileFacts& facts, FactsReach reach) noexcept {
    // The caller's byte count survives the reset; the other facts start from their defaults, also
    // when the call then fails.
    const std::uint64_t bytes = facts.bytes;
    facts = FileFacts{};
    facts.bytes = bytes;
    // Signature, IHDR length and type, then its 13 data bytes: width at offset 16, height at 20,
    // bit depth at 24, colour type at 25.
    std::uint8_t head[8 + 8 + 13];
    if (readBytes(source, head, sizeof head) != sizeof head || std::memcmp(head, kPngSignature, 8) != 0 ||
        peekBE32(head + 8) != 13 || std::memcmp(head + 12, "IHDR", 4) != 0 || skipBytes(source, 4) != 0)
        return 1;
    facts.width = peekBE32(head + 16);
    facts.height = peekBE32(head + 20);
    facts.colour_type = head[25];
    facts.bit_depth = head[24];
    const bool whole = reach == FactsReach::Whole;
    bool seen_fctl = false;
    std::uint32_t fctl_count = 0;
    std::uint64_t fctl_pixels = 0, largest = 0;  // of the images with an fcTL; the sum saturates
    double seconds = 0;
    for (;;) {
        std::uint32_t length = 0;
        char type[4];
        if (readBE32(source, length) != 0 || readBytes(source, type, 4) != 4) return 1;
        auto is = [&](const char* name) { return std::memcmp(type, name, 4) == 0; };
        // What is read of the chunk's body.
        std::uint8_t body[26];
        // Stays 0 for an acTL or fcTL of unexpected length, which is then skipped like an unknown
        // chunk.
        std::uint32_t read = 0;
        if (is("IEND")) {
            if (!whole) return 0;
            if (skipBytes(source, std::uint64_t{length} + 4) != 0) return 1;
            break;
        }
        if (is("IDAT")) {
            if (!whole) return 0;
            // Also set for a still PNG, and cleared again after the walk.
            if (!seen_fctl) facts.hidden_default_image = true;
        } else if (is("acTL") && length == 8) {
            read = 8;
            if (readBytes(source, body, 8) != 8) return 1;
            facts.animated = true;
            facts.announced_frames = peekBE32(body);
            facts.num_plays = peekBE32(body + 4);
            if (!whole) return 0;
        } else if (is("fcTL") && length == 26 && whole) {
            read = 26;
            if (readBytes(source, body, 26) != 26) return 1;
            seen_fctl = true;
            ++fctl_count;
            const std::uint64_t pixels = std::uint64_t{peekBE32(body + 4)} * peekBE32(body + 8);
            fctl_pixels = pixels > UINT64_MAX - fctl_pixels ? UINT64_MAX : fctl_pixels + pixels;
            largest = std::max(largest, pixels);
            const std::uint32_t num = peekBE16(body + 20), den = peekBE16(body + 22);
            // APNG reads a zero denominator as hundredths of a second, so 5/0 adds 0.05.
            seconds += static_cast<double>(num) / (den == 0 ? 100.0 : den);
        }
        // Widened first, as a length near the 32-bit limit would wrap; the 4 is the CRC.
        if (skipBytes(source, std::uint64_t{length} - read + 4) != 0) return 1;
    }
    const std::uint64_t canvas = std::uint64_t{facts.width} * facts.height;
    if (facts.animated) {
        facts.frames = fctl_count;
        facts.loop_seconds = seconds;
        // A hidden default image is stored besides the frames: a 100×100 canvas with two 50×50
        // frames gives 5000 + 10000 = 15000.
        facts.stored_pixels = facts.hidden_default_image && canvas <= UINT64_MAX - fctl_pixels ? fctl_pixels + canvas
                              : facts.hidden_default_image                                     ? UINT64_MAX
                                                                                               : fctl_pixels;
        facts.largest_image_pixels = std::max(largest, facts.hidden_default_image ? canvas : 0);
    } else {
        // Without an acTL the file counts as still, whatever fcTL chunks it holds.
        facts.hidden_default_image = false;
        facts.stored_pixels = facts.largest_image_pixels = canvas;
    }
    return 0;
}

int readFileFacts(const std::uint8_t* data, std::size_t size, FileFacts& facts) noexcept {
    ByteSource source = memorySource(data, size);
    facts.bytes = size;
    return readFileFacts(source, facts, FactsReach::Whole);
}

}  // namespace kinetrim
