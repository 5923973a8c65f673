/*
 * Builds small GIF and WebP files in memory from plain specs, so that tests can name the exact
 * frames, timing and colour tables they want. The GIF path writes block by block through giflib,
 * whose output callback appends to the byte vector that is later returned. The WebP paths hand
 * whole RGBA images to libwebp and copy out the buffer it allocates. A library call that reports
 * failure becomes a std::runtime_error naming the step.
 */
#include "tests/support/anim_builder.h"

#include <gif_lib.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <stdexcept>

namespace kinetrim::testing {

namespace {

// giflib calls this for each piece of output. UserData is the vector given to EGifOpen, and
// returning the full length reports a complete write.
int appendOutput(GifFileType* gif, const GifByteType* data, int length) {
    auto* out = static_cast<Bytes*>(gif->UserData);
    out->insert(out->end(), data, data + length);
    return length;
}

ColorMapObject* makeMap(const std::vector<Rgb>& colours) {
    if (colours.empty()) return nullptr;
    // giflib accepts only power-of-two table sizes, so the size doubles until the colours fit and
    // black fills the rest: 5 colours give 8 entries, the last three black.
    int size = 2;
    while (size < static_cast<int>(colours.size())) size *= 2;
    ColorMapObject* map = GifMakeMapObject(size, nullptr);
    for (int i = 0; i < size; ++i) {
        const Rgb c = i < static_cast<int>(colours.size()) ? colours[i] : Rgb{0, 0, 0};
        map->Colors[i] = GifColorType{c[0], c[1], c[2]};
    }
    return map;
}

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(what);
}

}  // namespace

Bytes buildGif(const GifSpec& spec) {
    Bytes out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, appendOutput, &error);
    check(gif != nullptr, "EGifOpen");
    // The version must be set before the screen descriptor, because the file signature is written
    // with it.
    EGifSetGifVersion(gif, !spec.gif87a);
    ColorMapObject* global = makeMap(spec.global);
    check(EGifPutScreenDesc(gif, static_cast<int>(spec.width), static_cast<int>(spec.height), 8, 0, global) == GIF_OK,
          "screen");
    // giflib keeps its own copy of the table, so ours is freed here; a null table is accepted too.
    GifFreeMapObject(global);
    if (spec.loops >= 0) {
        const GifByteType name[] = "NETSCAPE2.0";
        // The sub-block is an id of 1, then the loop count low byte first: 300 is sent as 0x2C,
        // 0x01. A count of 0 means loop forever, and a negative one omits the block.
        const GifByteType count[3] = {1, static_cast<GifByteType>(spec.loops & 0xFF),
                                      static_cast<GifByteType>(spec.loops >> 8)};
        check(EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) == GIF_OK &&
                  EGifPutExtensionBlock(gif, 11, name) == GIF_OK && EGifPutExtensionBlock(gif, 3, count) == GIF_OK &&
                  EGifPutExtensionTrailer(gif) == GIF_OK,
              "loop extension");
    }
    for (const GifFrameSpec& f : spec.frames) {
        if (f.control && !spec.gif87a) {
            GraphicsControlBlock gcb;
            gcb.DisposalMode = f.disposal;
            gcb.UserInputFlag = false;
            gcb.DelayTime = f.delay_cs;
            gcb.TransparentColor = f.transparent;
            GifByteType ext[4];
            const size_t n = EGifGCBToExtension(&gcb, ext);
            check(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(n), ext) == GIF_OK, "control");
        }
        ColorMapObject* local = makeMap(f.local);
        // giflib drops the last frame's local colour table unfreed when
        // this frame has none.
        if (local == nullptr && gif->Image.ColorMap != nullptr) {
            GifFreeMapObject(gif->Image.ColorMap);
            gif->Image.ColorMap = nullptr;
        }
        check(EGifPutImageDesc(gif, static_cast<int>(f.x), static_cast<int>(f.y), static_cast<int>(f.width),
                               static_cast<int>(f.height), f.interlaced, local) == GIF_OK,
              "image descriptor");
        GifFreeMapObject(local);
        // Interlaced rows go in pass order: 0, 8, ...; 4, 12, ...; 2, 6, ...; 1, 3, ...
        std::vector<std::uint32_t> order;
        if (f.interlaced) {
            const std::uint32_t start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
            // With a height of 10 the passes give 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9.
            for (int p = 0; p < 4; ++p)
                for (std::uint32_t y = start[p]; y < f.height; y += step[p]) order.push_back(y);
        } else {
            for (std::uint32_t y = 0; y < f.height; ++y) order.push_back(y);
        }
        for (std::uint32_t y : order) {
            // Indices are stored top to bottom whatever the interlacing, so they must hold width *
            // height entries. The row is copied because EGifPutLine takes a non-const pointer.
            std::vector<GifPixelType> row(f.indices.begin() + y * f.width, f.indices.begin() + (y + 1) * f.width);
            check(EGifPutLine(gif, row.data(), static_cast<int>(f.width)) == GIF_OK, "line");
        }
    }
    // Closing writes the trailer through appendOutput, so the vector is complete only after this
    // call.
    check(EGifCloseFile(gif, &error) == GIF_OK, "close");
    return out;
}

Bytes buildAnimatedWebp(const WebpSpec& spec) {
    WebPAnimEncoderOptions options;
    check(WebPAnimEncoderOptionsInit(&options) != 0, "options");
    options.anim_params.loop_count = spec.loop_count;
    options.allow_mixed = 0;
    WebPAnimEncoder* encoder =
        WebPAnimEncoderNew(static_cast<int>(spec.width), static_cast<int>(spec.height), &options);
    check(encoder != nullptr, "encoder");
    WebPConfig config;
    check(WebPConfigInit(&config) != 0, "config");
    config.lossless = spec.lossless ? 1 : 0;
    config.quality = spec.lossless ? 50 : 90;
    int timestamp = 0;
    for (const WebpFrameSpec& f : spec.frames) {
        WebPPicture picture;
        check(WebPPictureInit(&picture) != 0, "picture");
        picture.width = static_cast<int>(spec.width);
        picture.height = static_cast<int>(spec.height);
        // Makes the import keep ARGB pixels instead of converting them to YUV.
        picture.use_argb = 1;
        check(WebPPictureImportRGBA(&picture, f.rgba.data(), static_cast<int>(spec.width) * 4) != 0, "import");
        // The timestamp is the frame's start: durations of 100 and 50 ms put the frames at 0 and
        // 100.
        check(WebPAnimEncoderAdd(encoder, &picture, timestamp, &config) != 0, "add");
        WebPPictureFree(&picture);
        timestamp += f.duration_ms;
    }
    // A null picture marks the end time, 150 in that case, from which the last frame gets its
    // duration.
    check(WebPAnimEncoderAdd(encoder, nullptr, timestamp, nullptr) != 0, "end");
    WebPData data;
    WebPDataInit(&data);
    check(WebPAnimEncoderAssemble(encoder, &data) != 0, "assemble");
    // The bytes must be copied before WebPDataClear frees them.
    Bytes out(data.bytes, data.bytes + data.size);
    WebPDataClear(&data);
    WebPAnimEncoderDelete(encoder);
    return out;
}

Bytes buildStillWebp(std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t>& rgba) {
    std::uint8_t* output = nullptr;
    const std::size_t size = WebPEncodeLosslessRGBA(rgba.data(), static_cast<int>(width), static_cast<int>(height),
                                                    static_cast<int>(width) * 4, &output);
    check(size != 0, "still");
    Bytes out(output, output + size);
    WebPFree(output);
    return out;
}

}  // namespace kinetrim::testing
