// Building PNG/APNG fixtures in code, and small file helpers for tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kinetrim::testing {

using Bytes = std::vector<std::uint8_t>;

// zlib stream of `raw` at the given level (compress2).
Bytes zlibCompress(const Bytes& raw, int level = 6);

// Rows of `row_bytes` bytes each, every row prefixed with filter byte
// `filter` (0 = None, bytes left as they are), as a zlib stream.
Bytes imageData(const Bytes& packed_rows, std::size_t row_bytes, int filter = 0, int level = 6);

// The inflated form of an image: every row filtered with PNG filter type
// `filter` (0..4; other values are written as the byte with the row left as
// it is), `pixel_bytes` being the distance to the pixel on the left, and
// prefixed with its filter byte.
Bytes filterRows(const Bytes& packed_rows, std::size_t row_bytes, std::size_t pixel_bytes, int filter);

// The same for an Adam7-interlaced image: the rows (packed, `pixel_bits` per
// pixel, each row padded to whole bytes) are split into the seven passes and
// each pass is filtered as an image of its own. Empty passes give no bytes.
Bytes filterInterlaced(const Bytes& packed_rows, std::uint32_t width, std::uint32_t height, std::uint32_t pixel_bits,
                       int filter);

// Chunk-by-chunk assembly of a file. Every chunk gets a correct CRC unless
// written with rawChunk.
class PngBuilder {
public:
    PngBuilder();  // starts with the signature
    static PngBuilder withoutSignature();

    PngBuilder& chunk(const char* type, const Bytes& data);
    PngBuilder& rawChunk(const char* type, const Bytes& data, std::uint32_t crc, std::uint32_t length);
    PngBuilder& ihdr(std::uint32_t width, std::uint32_t height, std::uint8_t bit_depth, std::uint8_t colour_type,
                     std::uint8_t interlace = 0);
    PngBuilder& actl(std::uint32_t num_frames, std::uint32_t num_plays = 0);
    PngBuilder& fctl(std::uint32_t width, std::uint32_t height, std::uint32_t x, std::uint32_t y,
                     std::uint16_t delay_num = 1, std::uint16_t delay_den = 10, std::uint8_t dispose = 0,
                     std::uint8_t blend = 0);
    PngBuilder& plte(const Bytes& rgb);
    PngBuilder& trns(const Bytes& data);
    PngBuilder& idat(const Bytes& zdata);
    PngBuilder& fdat(const Bytes& zdata);
    PngBuilder& iend();

    std::uint32_t nextSequence = 0;  // used and advanced by fctl and fdat
    Bytes bytes;
};

std::uint32_t crcOf(const char* type, const Bytes& data);

Bytes readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const Bytes& bytes);

// A fresh empty folder under the system's temp folder, removed on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
    // Makes `link` (in this folder) a symbolic link to `target` (relative to
    // the link's folder). Windows gives no program that right by default,
    // and wine makes no link at all: there the host's ln makes it, and wine
    // shows it as a link to a folder (a link to a file looks like the file).
    // Returns false when no link can be made (Windows outside wine).
    bool makeSymbolicLink(const std::string& target, const std::filesystem::path& link);

private:
    std::filesystem::path path_;
    bool host_links_ = false;  // removed by the host, which knows them
};

// `frames` RGBA frames of w x h, each with its own noise of `bits` bits a
// sample in blocks of `block` pixels, `delay_num`/`delay_den` s each, forever:
// an animation whose bytes grow with its frames and pixels.
Bytes noisyApng(std::uint32_t w, std::uint32_t h, std::uint32_t frames, std::uint16_t delay_num,
                std::uint16_t delay_den, std::uint32_t bits, std::uint32_t block);

// The corpus folder (KINETRIM_CORPUS), or empty when it does not exist.
std::filesystem::path corpusDir();

// Whether the tests run in a sanitizer build (KINETRIM_SANITIZED set, not
// "0"), where the large cases are cut down.
bool sanitizedBuild();

}  // namespace kinetrim::testing
