/*
 * Lays out the fixed-size chunks of an APNG as big-endian bytes and hands them to a ChunkWriter,
 * and computes stream and chunk sizes by arithmetic alone.
 */
#include "encoder/apng_writer.h"

#include "encoder/encoder.h"

namespace kinetrim {

void writeApngHeader(ChunkWriter& writer, std::uint32_t width, std::uint32_t height, std::uint8_t bit_depth,
                     const ColourReduction& reduction, const KeptChunks* kept, bool animated, std::uint32_t num_frames,
                     std::uint32_t num_plays) noexcept {
    writeSignature(writer);
    // The last three bytes, the compression, filter and interlace methods, stay 0.
    std::uint8_t ihdr[13] = {};
    storeBE32(ihdr + 0, width);
    storeBE32(ihdr + 4, height);
    ihdr[8] = bit_depth;
    ihdr[9] = reduction.colour_type;
    writeChunk(writer, "IHDR", ihdr, sizeof ihdr);
    // PNG wants colour chunks such as gAMA and iCCP ahead of PLTE, so these go out before the
    // palette.
    writeKeptChunks(writer, kept);
    if (animated) {
        std::uint8_t actl[8];
        storeBE32(actl + 0, num_frames);
        storeBE32(actl + 4, num_plays);
        writeChunk(writer, "acTL", actl, sizeof actl);
    }
    if (reduction.palette_count > 0) writeChunk(writer, "PLTE", &reduction.palette[0][0], reduction.palette_count * 3);
    // The stored key is on the 8-bit scale: at depth 4 the divisor is 255 / 15 = 17, so 85 becomes
    // 5.
    if (reduction.colour_type == 0 && bit_depth < 8 && reduction.trns_length == 2) {
        // The key is a sample at the written depth.
        const std::uint8_t key[2] = {0, static_cast<std::uint8_t>(reduction.trns[1] / (255 / ((1 << bit_depth) - 1)))};
        writeChunk(writer, "tRNS", key, 2);
    } else if (reduction.trns_length > 0) {
        writeChunk(writer, "tRNS", reduction.trns, reduction.trns_length);
    }
}

void writeFrameControl(ChunkWriter& writer, std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height,
                       FrameDelay delay, std::uint8_t dispose_op, std::uint8_t blend_op) noexcept {
    std::uint8_t fctl[26];
    // APNG numbers fcTL and fdAT chunks in one sequence, so calls must follow file order.
    storeBE32(fctl + 0, takeSequenceNumber(writer));
    // Size precedes position in the chunk, the reverse of the parameters.
    storeBE32(fctl + 4, width);
    storeBE32(fctl + 8, height);
    storeBE32(fctl + 12, x);
    storeBE32(fctl + 16, y);
    storeBE16(fctl + 20, delay.delay_num);
    storeBE16(fctl + 22, delay.delay_den);
    fctl[24] = dispose_op;
    fctl[25] = blend_op;
    writeChunk(writer, "fcTL", fctl, sizeof fctl);
}

std::uint64_t streamCapacity(std::uint64_t raw) noexcept {
    return (raw + 7) / 8 + raw + (raw + 63) / 64 + 11;
}

std::uint64_t imageDataBytes(std::uint64_t length, bool as_fdat) noexcept {
    // Rounds up to pieces of 32768 bytes: 40000 bytes take 2 chunks, 40024 bytes as IDAT or 40032
    // as fdAT.
    const std::uint64_t chunks = (length + 32767) / 32768;
    return length + chunks * (as_fdat ? 16 : 12);
}

}  // namespace kinetrim
