// The decoded animation that travels from the reader to the encoder.
//
// Canvas blocks hold num_frames + 1 full canvases ("slots"), slot k at
// k * canvas size bytes. Every sample is 8 bits. Slot k (1..num_frames) is
// frame k as displayed; slot 0 is the default image when first_slot is 0 and
// blank (all zero) when first_slot is 1. See core/canvas_layout.h for sizes.
#pragma once

#include <cstdint>
#include <memory>

#include "core/block.h"
#include "core/failure.h"
#include "core/rect.h"

namespace kinetrim {

struct FrameDelay {
    std::uint16_t delay_num = 0;
    std::uint16_t delay_den = 0;
};

// Ancillary chunks carried from the input into the output with their data
// unchanged. The colour chunks tell a viewer how to read the samples: the
// first of each type before the image data is kept unless stripped. The
// metadata chunks, whose meaning does not depend on the pixel layout, are
// kept only when asked for, every one of them.
inline constexpr char kKeptChunkTypes[13][5] = {"cHRM", "gAMA", "iCCP", "sRGB", "cICP", "mDCV", "cLLI",
                                                "tEXt", "zTXt", "iTXt", "pHYs", "tIME", "eXIf"};
using ChunkTypeSet = std::uint32_t;  // bit i: kKeptChunkTypes[i]
inline constexpr ChunkTypeSet kColourChunks = 0x7F;
inline constexpr ChunkTypeSet kMetadataChunks = 0x3F << 7;
inline constexpr ChunkTypeSet kIccpChunk = 1u << 2;
inline constexpr ChunkTypeSet kCicpChunk = 1u << 4;

// Index into kKeptChunkTypes, or -1 for any other type.
inline int keptChunkIndex(const char type[4]) noexcept {
    for (int i = 0; i < 13; ++i)
        if (type[0] == kKeptChunkTypes[i][0] && type[1] == kKeptChunkTypes[i][1] && type[2] == kKeptChunkTypes[i][2] &&
            type[3] == kKeptChunkTypes[i][3])
            return i;
    return -1;
}

struct KeptChunk {
    std::uint8_t kind = 0;     // index into kKeptChunkTypes
    std::uint64_t offset = 0;  // of its data in KeptChunks::bytes
    std::uint32_t length = 0;
};

// The kept chunks in file order, their data back to back in one block.
// Nothing is allocated when there are none.
struct KeptChunks {
    Array<KeptChunk> list;  // the first `count` entries are used
    std::uint32_t count = 0;
    ByteBlock bytes;  // the first `used` bytes are used
    std::uint64_t used = 0;
    ChunkTypeSet types = 0;  // the kinds among them

    const std::uint8_t* data(const KeptChunk& chunk) const noexcept { return bytes.data() + chunk.offset; }
    void release() noexcept {
        list.release();
        bytes.release();
        count = 0;
        used = 0;
        types = 0;
    }
};

// Faults a load passed over: the file loaded, but it is not intact, so it
// must not be replaced as if it were.
struct InputDamage {
    std::uint32_t crc_mismatches = 0;  // chunks whose CRC is wrong (or missing, for IEND)
    // Image streams with a zlib error, a wrong Adler-32 or no end after the
    // rows the frame used.
    std::uint32_t broken_streams = 0;
    bool data_after_iend = false;

    bool any() const noexcept { return crc_mismatches != 0 || broken_streams != 0 || data_after_iend; }
};

// One image as the file stores it, the default image or a frame: its
// rectangle, delay and ops as the reader applies them, and its pixels as
// RGBA bytes before any blending (16-bit samples by their high byte, low
// bit depths scaled, palette and tRNS applied).
struct StoredImage {
    bool has_control = false;  // false: the default image, stored without fcTL
    std::uint32_t x_offset = 0, y_offset = 0, width = 0, height = 0;
    FrameDelay delay;
    std::uint8_t dispose_op = 0, blend_op = 0;
    ByteBlock rgba;  // width * height * 4 bytes, rows packed
};

// The format the animation was read from: the file's first bytes decide;
// Frames for PNG files taken as the frames of one animation.
enum class SourceFormat : std::uint8_t { Png, Gif, WebP, Frames };

// Every image as the file stores it, kept beside its Animation by a load
// that asks for them (LoadOptions::stored): what maximum compression's
// second family, the input's own frame structure, is made from.
struct StoredImages {
    // images[k] is what the file stored for slot k, slots first_slot ..
    // num_frames; null unless every image could be kept.
    std::unique_ptr<StoredImage[]> images;
    std::uint32_t count = 0;  // num_frames + 1 when kept, else 0
    // Some frame blends a partly transparent pixel OVER a partly transparent
    // one: the composite has no exact 8-bit value, so only the stored images
    // show the animation as its own decoder would.
    bool blends_partial_over_partial = false;

    bool kept() const noexcept { return images != nullptr; }
    void release() noexcept {
        images.reset();
        count = 0;
    }
};

struct Animation {
    SourceFormat source_format = SourceFormat::Png;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint8_t colour_type = 0;  // of the input: 0, 2, 3, 4 or 6
    std::uint8_t bit_depth = 0;    // of the input, as read from IHDR
    std::uint32_t first_slot = 0;  // 0 or 1
    std::uint32_t num_frames = 0;  // acTL num_frames; also the last slot index
    std::uint32_t num_plays = 0;

    // Native layout: 1 byte gray/index, 3 RGB, 2 gray+alpha. Not allocated for
    // RGBA input. The RGBA block (R, G, B, A bytes) is not allocated for
    // gray+alpha input. An unallocated block is empty. A load for the
    // encoder (CanvasBlocks::EncoderInput) fills only the block that
    // chooseEncoderInput picks and leaves the other one empty: for gray, RGB
    // and palette input the native block when native_canvas_exact is true,
    // else the RGBA block.
    ByteBlock native_canvases;
    ByteBlock rgba_canvases;
    Array<FrameDelay> delays;  // num_frames + 1 entries; entry 0 unused
    // num_frames + 1 entries when the load could keep them: slot k (from 2)
    // differs from slot k-1 only within changed[k]; slots 0 and 1 are whole.
    Array<PixelRect> changed;

    std::uint8_t palette[256][3] = {};
    std::uint32_t palette_count = 0;  // 0..256
    std::uint8_t trns[256] = {};      // 255 where the file gave nothing
    std::uint32_t trns_length = 0;    // 0: no usable transparency

    KeptChunks kept;

    // True while every native canvas shows its composed frame exactly; the
    // job falls back to the RGBA block for gray, RGB and palette input when
    // it is false.
    bool native_canvas_exact = true;

    // What the load found damaged but could read past.
    InputDamage damage;

    // Frames whose stored delay of 10 ms or less was read as 100 ms, the
    // delay browsers show for it (GIF and WebP input).
    std::uint32_t short_delays = 0;

    // Why the load failed, with its blame; blame None when it succeeded.
    Failure failure;

    void releaseCanvases() noexcept {
        native_canvases.release();
        rgba_canvases.release();
        delays.release();
        changed.release();
    }
};

// Bytes per pixel of the native layout of a colour type: 3 for RGB, 2 for
// gray+alpha, 4 for RGBA, 1 for every other value.
inline std::uint32_t nativeBytesPerPixel(std::uint8_t colour_type) noexcept {
    switch (colour_type) {
        case 2:
            return 3;
        case 4:
            return 2;
        case 6:
            return 4;
        default:
            return 1;
    }
}

}  // namespace kinetrim
