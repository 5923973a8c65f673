#include "encoder/max_compress.h"

#include <cstdlib>
#include <cstring>

#include "encoder/twin_compress.h"

#if KINETRIM_WITH_MAX
#include <libdeflate.h>
#include <zopfli/zopfli.h>
#endif

namespace kinetrim {

namespace {

constexpr int kLevel12 = 0;  // outputs 0 and 1: libdeflate level 12, variant 0 and 1
constexpr int kZopfli = 2;

// zopfli takes about a second per 100 KiB and pass on this kind of data;
// fewer passes for larger images keep the mode usable on screen recordings,
// and the largest images keep their level 12 streams.
int zopfliIterations(std::size_t bytes) noexcept {
    if (bytes <= (std::size_t{64} << 10)) return 15;
    if (bytes <= (std::size_t{512} << 10)) return 5;
    if (bytes <= (std::size_t{2} << 20)) return 1;
    return 0;
}

}  // namespace

#if KINETRIM_WITH_MAX

struct StrongEncoders {
    libdeflate_compressor* level12[2][2] = {};  // per image and variant, each used by one task at a time

    ~StrongEncoders() {
        for (auto& image : level12)
            for (libdeflate_compressor* c : image)
                if (c != nullptr) libdeflate_free_compressor(c);
    }
};

bool maxCompressionAvailable() noexcept { return true; }

namespace {

void zopfliTask(void* context, std::uint32_t arg) noexcept {
    MaxCompression& max = *static_cast<MaxCompression*>(context);
    StrongImage& image = max.images[arg / 4];
    const std::uint32_t variant = arg % 4;
    ZopfliOptions options;
    ZopfliInitOptions(&options);
    options.numiterations = zopfliIterations(image.row_bytes);
    unsigned char* out = nullptr;
    std::size_t out_size = 0;
    ZopfliCompress(&options, ZOPFLI_FORMAT_ZLIB, image.rows[variant].data(), image.row_bytes, &out, &out_size);
    if (out != nullptr && out_size <= image.output[kZopfli].count) {
        std::memcpy(image.output[kZopfli].data(), out, out_size);
        image.output_size[kZopfli] = out_size;
    }
    std::free(out);
}

void level12Task(void* context, std::uint32_t arg) noexcept {
    MaxCompression& max = *static_cast<MaxCompression*>(context);
    const std::uint32_t index = arg / 4, variant = arg % 4;
    StrongImage& image = max.images[index];
    ByteBlock& out = image.output[kLevel12 + variant];
    image.output_size[kLevel12 + variant] = libdeflate_zlib_compress(
        max.encoders->level12[index][variant], image.rows[variant].data(), image.row_bytes, out.data(), out.count);
    // The second to finish sends the better variant on to zopfli.
    if (image.unfinished_level12.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    if (zopfliIterations(image.row_bytes) == 0) return;
    const std::size_t size0 = image.output_size[kLevel12], size1 = image.output_size[kLevel12 + 1];
    const std::uint32_t better = size1 != 0 && (size0 == 0 || size1 < size0) ? 1 : 0;
    max.pool->submit(image.group, zopfliTask, &max, 4 * index + better, TaskPriority::Background);
}

}  // namespace

#else

struct StrongEncoders {};

bool maxCompressionAvailable() noexcept { return false; }

#endif

MaxCompression::MaxCompression() = default;
MaxCompression::~MaxCompression() = default;

int startMaxCompression(MaxCompression& max, ThreadPool& pool, std::uint64_t raw_size, std::size_t stream_capacity,
                        std::size_t stride, std::uint32_t bytes_per_pixel) noexcept {
    max.pool = &pool;
    max.stream_capacity = stream_capacity;
    max.stride = stride;
    max.bytes_per_pixel = bytes_per_pixel;
    if (!maxCompressionAvailable()) return 0;
    max.encoders.reset(new (std::nothrow) StrongEncoders);
    if (max.encoders == nullptr) return 1;
    max.row_capacity = stride + 1;
    std::uint64_t bytes;
    if (checkedMul(max.row_capacity, 5, bytes) != 0 || allocateArray(max.filter_rows, bytes) != 0) return 1;
    for (std::size_t t = 0; t < 5; ++t) max.filter_rows[t * max.row_capacity] = static_cast<std::uint8_t>(t);
    for (StrongImage& image : max.images) {
        for (ByteBlock& rows : image.rows)
            if (allocateArray(rows, raw_size) != 0) return 1;
        for (ByteBlock& out : image.output)
            if (allocateArray(out, stream_capacity) != 0) return 1;
    }
#if KINETRIM_WITH_MAX
    for (auto& image : max.encoders->level12)
        for (libdeflate_compressor*& c : image)
            if ((c = libdeflate_alloc_compressor(12)) == nullptr) return 1;
#endif
    return 0;
}

void beginStrongImage(MaxCompression& max, int index, const std::uint8_t* source, const Rect& rect) noexcept {
    if (!maxCompressionAvailable()) return;
    StrongImage& image = max.images[index];
    image.busy = true;
    for (std::size_t& size : image.output_size) size = 0;

    const std::uint32_t bpp = max.bytes_per_pixel;
    const std::size_t row_bytes = static_cast<std::size_t>(rect.width) * bpp;
    std::uint8_t* rows[5];
    for (std::size_t t = 0; t < 5; ++t) rows[t] = max.filter_rows.data() + t * max.row_capacity + 1;
    const std::uint8_t* row =
        source + static_cast<std::size_t>(rect.y_offset) * max.stride + static_cast<std::size_t>(rect.x_offset) * bpp;
    std::uint8_t* plain = image.rows[0].data();
    std::uint8_t* filtered = image.rows[1].data();
    for (std::uint32_t r = 0; r < rect.height; ++r, row += max.stride) {
        const int type = chooseFilter(row, r == 0 ? nullptr : row - max.stride, row_bytes, bpp, rows);
        *plain++ = 0;
        std::memcpy(plain, row, row_bytes);
        plain += row_bytes;
        std::memcpy(filtered, rows[type] - 1, row_bytes + 1);
        filtered += row_bytes + 1;
    }
    image.row_bytes = (row_bytes + 1) * rect.height;

#if KINETRIM_WITH_MAX
    image.unfinished_level12.store(2, std::memory_order_relaxed);
    for (std::uint32_t variant = 0; variant < 2; ++variant)
        max.pool->submit(image.group, level12Task, &max, 4 * static_cast<std::uint32_t>(index) + variant,
                         TaskPriority::Background);
#endif
}

void finishStrongImage(MaxCompression& max, int index, std::uint8_t*& data, std::size_t& size) noexcept {
    StrongImage& image = max.images[index];
    if (!image.busy) return;
    max.pool->wait(image.group);
    image.busy = false;
    for (int i = 0; i < 3; ++i) {
        if (image.output_size[i] != 0 && image.output_size[i] < size) {
            data = image.output[i].data();
            size = image.output_size[i];
        }
    }
}

}  // namespace kinetrim
