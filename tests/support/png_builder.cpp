/*
 * Assembles PNG and APNG byte streams in memory and offers file helpers for tests. Packed rows go
 * through imageData, or through filterRows or filterInterlaced and then zlibCompress, and the
 * resulting stream is handed to idat or fdat. The typed PngBuilder methods lay out a payload and
 * pass it to chunk, which works out length and CRC before rawChunk appends to the shared byte
 * vector. Chunks land in call order and nothing checks that order, so a caller writes IHDR first
 * and IEND last itself. TempDir keeps the folders of concurrent tests apart and has a separate
 * path for links under wine.
 */
#include "tests/support/png_builder.h"

#ifdef _WIN32
#include <windows.h>
#endif

#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "core/chunk_stream.h"
#include "tests/support/scenes.h"

namespace kinetrim::testing {

// compressBound gives the worst-case length, so the buffer cannot be too small. compress2 reads
// `size` as the capacity and overwrites it with the real length, hence the resize afterwards.
Bytes zlibCompress(const Bytes& raw, int level) {
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    Bytes out(size);
    if (compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()), level) != Z_OK)
        throw std::runtime_error("compress2 failed");
    out.resize(size);
    return out;
}

Bytes imageData(const Bytes& packed_rows, std::size_t row_bytes, int filter, int level) {
    Bytes raw;
    // Integer division drops an incomplete last row: 10 bytes with row_bytes 4 give two rows, and
    // the last two bytes are ignored.
    const std::size_t rows = row_bytes == 0 ? 0 : packed_rows.size() / row_bytes;
    for (std::size_t r = 0; r < rows; ++r) {
        raw.push_back(static_cast<std::uint8_t>(filter));
        raw.insert(raw.end(), packed_rows.begin() + static_cast<std::ptrdiff_t>(r * row_bytes),
                   packed_rows.begin() + static_cast<std::ptrdiff_t>((r + 1) * row_bytes));
    }
    // With row_bytes 0 the size of packed_rows stands for the number of rows and its contents are
    // ignored: three bytes in give three filter bytes out.
    if (row_bytes == 0)  // rows of zero bytes still carry their filter byte
        for (std::size_t r = 0; r < packed_rows.size(); ++r) raw.push_back(static_cast<std::uint8_t>(filter));
    return zlibCompress(raw, level);
}

Bytes filterRows(const Bytes& packed_rows, std::size_t row_bytes, std::size_t pixel_bytes, int filter) {
    Bytes out;
    const std::size_t rows = row_bytes == 0 ? 0 : packed_rows.size() / row_bytes;
    for (std::size_t r = 0; r < rows; ++r) {
        // Predictions read the unfiltered input rows, not `out`, because a PNG decoder predicts
        // from bytes it has already restored.
        const std::uint8_t* x = packed_rows.data() + r * row_bytes;
        // The first row has nothing above it, so b and c count as zero there, just as a and c do
        // for the first pixel of a row.
        const std::uint8_t* p = r == 0 ? nullptr : x - row_bytes;
        out.push_back(static_cast<std::uint8_t>(filter));
        for (std::size_t i = 0; i < row_bytes; ++i) {
            const int a = i >= pixel_bytes ? x[i - pixel_bytes] : 0;
            const int b = p != nullptr ? p[i] : 0;
            const int c = p != nullptr && i >= pixel_bytes ? p[i - pixel_bytes] : 0;
            int predicted = 0;
            switch (filter) {
                case 1:
                    predicted = a;
                    break;
                case 2:
                    predicted = b;
                    break;
                case 3:
                    // The sum is taken in int, so it does not wrap at 8 bits: 200 and 100 average
                    // to 150.
                    predicted = (a + b) / 2;
                    break;
                case 4: {
                    // Paeth: with the estimate a + b - c, these are its distances to a, b and c.
                    // For a=10, b=20, c=12 the estimate is 18 and the distances are 8, 2 and 6, so
                    // b is chosen. Ties go to a, then b, and a decoder needs that same order.
                    const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
                    predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
                    break;
                }
                default:
                    break;
            }
            // The difference is kept modulo 256: a byte of 5 predicted as 250 is stored as 11, and
            // adding 250 back gives 5.
            out.push_back(static_cast<std::uint8_t>(x[i] - predicted));
        }
    }
    return out;
}

Bytes filterInterlaced(const Bytes& packed_rows, std::uint32_t width, std::uint32_t height, std::uint32_t pixel_bits,
                       int filter) {
    // Each row holds first x, first y, x step and y step of one Adam7 pass.
    static const std::uint32_t passes[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                               {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    const std::size_t stride = (static_cast<std::size_t>(width) * pixel_bits + 7) / 8;
    // Reads a pixel bit by bit from the most significant end, so one routine serves depths below a
    // byte as well as pixels of up to 64 bits.
    auto getBits = [&](const std::uint8_t* row, std::uint32_t x) {
        std::uint64_t v = 0;
        for (std::uint32_t b = 0; b < pixel_bits; ++b) {
            const std::size_t bit = static_cast<std::size_t>(x) * pixel_bits + b;
            v = (v << 1) | ((row[bit / 8] >> (7 - bit % 8)) & 1);
        }
        return v;
    };
    // Sets one bits but clears none, so the target row has to start zeroed, as `rows` does below.
    auto putBits = [&](std::uint8_t* row, std::uint32_t x, std::uint64_t v) {
        for (std::uint32_t b = 0; b < pixel_bits; ++b) {
            const std::size_t bit = static_cast<std::size_t>(x) * pixel_bits + b;
            if ((v >> (pixel_bits - 1 - b)) & 1) row[bit / 8] |= static_cast<std::uint8_t>(0x80 >> (bit % 8));
        }
    };
    Bytes out;
    for (const auto& pass : passes) {
        // Pixels of the pass per row, rounded up: in the second pass (start 4, step 8) width 5
        // gives (5 - 4 + 7) / 8 = 1. The comparison comes first because the unsigned subtraction
        // would wrap for width 4 or less.
        const std::uint32_t pw = width > pass[0] ? (width - pass[0] + pass[2] - 1) / pass[2] : 0;
        const std::uint32_t ph = height > pass[1] ? (height - pass[1] + pass[3] - 1) / pass[3] : 0;
        if (pw == 0 || ph == 0) continue;
        const std::size_t pass_stride = (static_cast<std::size_t>(pw) * pixel_bits + 7) / 8;
        Bytes rows(pass_stride * ph, 0);
        for (std::uint32_t j = 0; j < ph; ++j)
            for (std::uint32_t i = 0; i < pw; ++i)
                putBits(rows.data() + j * pass_stride, i,
                        getBits(packed_rows.data() + (pass[1] + j * pass[3]) * stride, pass[0] + i * pass[2]));
        // Filtering each pass by its own call makes its first row start without a row above. The
        // pixel distance is rounded up to one byte for depths below 8 bits.
        const Bytes filtered = filterRows(rows, pass_stride, (pixel_bits + 7) / 8, filter);
        out.insert(out.end(), filtered.begin(), filtered.end());
    }
    return out;
}

std::uint32_t crcOf(const char* type, const Bytes& data) {
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(type), 4);
    // A PNG CRC covers type and data but not the length. Empty data is skipped because its pointer
    // may be null, and crc32 answers a null buffer with the initial value, losing the type already
    // summed.
    if (!data.empty()) crc = crc32(crc, data.data(), static_cast<uInt>(data.size()));
    return static_cast<std::uint32_t>(crc);
}

namespace {
void putBE32(Bytes& b, std::uint32_t v) {
    b.push_back(static_cast<std::uint8_t>(v >> 24));
    b.push_back(static_cast<std::uint8_t>(v >> 16));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
    b.push_back(static_cast<std::uint8_t>(v));
}
void putBE16(Bytes& b, std::uint32_t v) {
    b.push_back(static_cast<std::uint8_t>(v >> 8));
    b.push_back(static_cast<std::uint8_t>(v));
}
}  // namespace

PngBuilder::PngBuilder() {
    bytes.assign(std::begin(kPngSignature), std::end(kPngSignature));
}

// The constructor has already added the signature, so it is cleared again; the sequence numbers
// still start at 0.
PngBuilder PngBuilder::withoutSignature() {
    PngBuilder b;
    b.bytes.clear();
    return b;
}

// Writes length and CRC exactly as given, without comparing them with `data`, so a test can build
// a damaged chunk. `type` must have four readable bytes.
PngBuilder& PngBuilder::rawChunk(const char* type, const Bytes& data, std::uint32_t crc, std::uint32_t length) {
    putBE32(bytes, length);
    bytes.insert(bytes.end(), type, type + 4);
    bytes.insert(bytes.end(), data.begin(), data.end());
    putBE32(bytes, crc);
    return *this;
}

PngBuilder& PngBuilder::chunk(const char* type, const Bytes& data) {
    return rawChunk(type, data, crcOf(type, data), static_cast<std::uint32_t>(data.size()));
}

PngBuilder& PngBuilder::ihdr(std::uint32_t width, std::uint32_t height, std::uint8_t bit_depth,
                             std::uint8_t colour_type, std::uint8_t interlace) {
    Bytes d;
    putBE32(d, width);
    putBE32(d, height);
    d.push_back(bit_depth);
    d.push_back(colour_type);
    // Compression method and filter method; PNG defines only 0 for both.
    d.push_back(0);
    d.push_back(0);
    d.push_back(interlace);
    return chunk("IHDR", d);
}

PngBuilder& PngBuilder::actl(std::uint32_t num_frames, std::uint32_t num_plays) {
    Bytes d;
    putBE32(d, num_frames);
    putBE32(d, num_plays);
    return chunk("acTL", d);
}

PngBuilder& PngBuilder::fctl(std::uint32_t width, std::uint32_t height, std::uint32_t x, std::uint32_t y,
                             std::uint16_t delay_num, std::uint16_t delay_den, std::uint8_t dispose,
                             std::uint8_t blend) {
    Bytes d;
    // The sequence number comes first in the payload and is taken from the counter that fdat
    // shares, so fctl and fdat must be called in file order.
    putBE32(d, nextSequence++);
    putBE32(d, width);
    putBE32(d, height);
    putBE32(d, x);
    putBE32(d, y);
    putBE16(d, delay_num);
    putBE16(d, delay_den);
    d.push_back(dispose);
    d.push_back(blend);
    return chunk("fcTL", d);
}

PngBuilder& PngBuilder::plte(const Bytes& rgb) {
    return chunk("PLTE", rgb);
}
PngBuilder& PngBuilder::trns(const Bytes& data) {
    return chunk("tRNS", data);
}
PngBuilder& PngBuilder::idat(const Bytes& zdata) {
    return chunk("IDAT", zdata);
}

// An fdAT payload is a sequence number followed by what an IDAT would hold; idat itself uses up no
// number.
PngBuilder& PngBuilder::fdat(const Bytes& zdata) {
    Bytes d;
    putBE32(d, nextSequence++);
    d.insert(d.end(), zdata.begin(), zdata.end());
    return chunk("fdAT", d);
}

PngBuilder& PngBuilder::iend() {
    return chunk("IEND", {});
}

Bytes readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    // Stream buffer iterators copy the raw bytes; formatted extraction would skip whitespace.
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

namespace {
// Atomic, so threads making folders at the same time get different numbers.
std::atomic<unsigned> dirCounter{0};

// Tells this test process's folders from those of the processes ctest runs
// beside it (an unseeded rand() gives every process the same names).
std::uint64_t processStamp() {
    static const std::uint64_t stamp =
        static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()) ^
        (static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&dirCounter)) << 16);
    return stamp;
}
}  // namespace

TempDir::TempDir() {
    const auto base = std::filesystem::temp_directory_path();
    for (;;) {
        auto candidate =
            base / ("kinetrim-test-" + std::to_string(processStamp()) + "-" + std::to_string(dirCounter.fetch_add(1)));
        // create_directory returns false for a folder that already exists, and the loop then tries
        // the next number, so a leftover folder is not reused. Other errors throw.
        if (std::filesystem::create_directory(candidate)) {
            path_ = candidate;
            return;
        }
    }
}

#ifdef _WIN32
namespace {

// Under wine: the host's name of `path`, or empty.
std::string hostName(const std::filesystem::path& path) {
    using UnixName = char* (*)(const wchar_t*);
    // The lookup gives null when kernel32 lacks this export, as on Windows itself, and hostName
    // then returns an empty string.
    const auto unix_name = reinterpret_cast<UnixName>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32"), "wine_get_unix_file_name")));
    if (unix_name == nullptr) return {};
    char* name = unix_name(path.c_str());
    if (name == nullptr) return {};
    std::string text(name);
    HeapFree(GetProcessHeap(), 0, name);
    return text;
}

// Runs a program of the host (wine starts those too) and waits up to ten
// seconds for `done` to hold. Wine gives no usable handle of a host process
// (neither its end nor its status): the effect itself is what is waited for.
template <typename Done>
bool runOnHost(std::wstring command, Done done) {
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    // CreateProcessW may write into its command line, which is why `command` is taken by value.
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return false;
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    for (int i = 0; i < 1000; ++i) {
        if (done()) return true;
        Sleep(10);
    }
    return false;
}

bool listed(const std::filesystem::path& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::wstring wide(const std::string& ascii) {
    return std::wstring(ascii.begin(), ascii.end());
}

}  // namespace

bool TempDir::makeSymbolicLink(const std::string& target, const std::filesystem::path& link) {
    const std::string folder = hostName(link.parent_path());
    // Set before the attempt, so that the destructor asks the host even if ln was started but its
    // link was not seen in time. Outside wine the host name is empty and the destructor falls back
    // to the library.
    host_links_ = true;
    const std::string host = folder + "/" + link.filename().string();
    return !folder.empty() &&
           runOnHost(L"Z:\\bin\\ln -s \"" + wide(target) + L"\" \"" + wide(host) + L"\"", [&] { return listed(link); });
}

TempDir::~TempDir() {
    // The library takes a host link to a folder for the folder, and would
    // remove what it leads to (or go round a loop): the host removes it.
    const std::string host = host_links_ ? hostName(path_) : std::string();
    if (!host.empty()) {
        runOnHost(L"Z:\\bin\\rm -rf \"" + wide(host) + L"\"", [&] { return !listed(path_); });
        return;
    }
    // The error_code overload reports failure without throwing, as a destructor must; a folder
    // that cannot be removed is left behind.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}
#else
bool TempDir::makeSymbolicLink(const std::string& target, const std::filesystem::path& link) {
    // Throws on failure; the false result belongs to the Windows version.
    std::filesystem::create_symlink(target, link);
    return true;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}
#endif

Bytes noisyApng(std::uint32_t w, std::uint32_t h, std::uint32_t frames, std::uint16_t delay_num,
                std::uint16_t delay_den, std::uint32_t bits, std::uint32_t block) {
    PngBuilder b;
    b.ihdr(w, h, 8, 6).actl(frames, 0);
    for (std::uint32_t k = 1; k <= frames; ++k) {
        Bytes rgba(std::size_t{w} * h * 4);
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x) {
                // Pixels of one block share an index and so a colour. The factor 4096 keeps blocks
                // apart while a row has at most 4096 of them; `block` must not be 0.
                const std::uint32_t n = noise(k, y / block * 4096 + x / block);
                std::uint8_t* p = &rgba[(std::size_t{y} * w + x) * 4];
                // Each sample takes its own group of `bits` bits from n. With bits = 2 the values
                // 0 to 3 are scaled by 128 >> 2 = 32, giving 60, 92, 124 or 156.
                for (std::uint32_t c = 0; c < 3; ++c)
                    p[c] = static_cast<std::uint8_t>(60 + (n >> (c * bits) & ((1u << bits) - 1)) * (128 >> bits));
                p[3] = 255;
            }
        b.fctl(w, h, 0, 0, delay_num, delay_den);
        const Bytes z = imageData(rgba, std::size_t{w} * 4);
        // The fcTL before IDAT makes the default image the first frame; later frames use fdAT.
        // Sequence numbers run 0 for the first fcTL, then 1 and 2 for the second frame's fcTL and
        // fdAT.
        k == 1 ? b.idat(z) : b.fdat(z);
    }
    return b.iend().bytes;
}

std::filesystem::path corpusDir() {
    const char* env = std::getenv("KINETRIM_CORPUS");
    if (env == nullptr || *env == '\0') return {};
    std::filesystem::path p(env);
    std::error_code ec;
    // The error_code form makes a path that cannot be examined count as missing instead of
    // throwing.
    if (!std::filesystem::is_directory(p, ec)) return {};
    return p;
}

bool sanitizedBuild() {
    const char* v = std::getenv("KINETRIM_SANITIZED");
    // Only the first character is looked at, so any value that is not empty and does not start
    // with 0 turns this on.
    return v != nullptr && *v != '\0' && *v != '0';
}

}  // namespace kinetrim::testing
