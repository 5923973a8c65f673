// Whether two files display the same animation, by the verification of the
// optimizer (both decoded side by side, a frame at a time, so long
// recordings need memory for a few canvases): `same_display INPUT
// CANDIDATE` prints "same" and exits 0, or prints why not and exits 1 (2
// when the input cannot be loaded). Exit 3: the same pixels over time, but
// colour chunks that a colour-managed viewer reads differently. An sRGB
// chunk added to an input without colour chunks counts as the same: viewers
// show untagged images as sRGB.
#include <cstdio>
#include <cstring>
#include <string>

#include "core/animation.h"
#include "core/block.h"
#include "core/output_file.h"
#include "job/verify.h"

namespace {

// The colour chunk types before the image data.
kinetrim::ChunkTypeSet colourChunkTypes(const kinetrim::ByteBlock& file) {
    kinetrim::ChunkTypeSet types = 0;
    for (std::size_t pos = 8; file.count >= 12 && pos <= file.count - 12;) {
        const std::uint8_t* p = file.data() + pos;
        const std::uint64_t length = (std::uint64_t{p[0]} << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
        const char* type = reinterpret_cast<const char*>(p + 4);
        if (std::memcmp(type, "IDAT", 4) == 0 || length > file.count - pos - 12) break;
        const int kind = kinetrim::keptChunkIndex(type);
        if (kind >= 0 && ((1u << kind) & kinetrim::kColourChunks) != 0) types |= 1u << kind;
        pos += static_cast<std::size_t>(length) + 12;
    }
    return types;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: same_display INPUT CANDIDATE\n");
        return 2;
    }
    kinetrim::ByteBlock a, b;
    kinetrim::Failure failure;
    if (kinetrim::readInputFile(argv[1], a, failure) != 0) {
        std::printf("the input cannot be read: %s\n", failure.text);
        return 2;
    }
    if (kinetrim::readInputFile(argv[2], b, failure) != 0) {
        std::printf("cannot be read: %s\n", failure.text);
        return 1;
    }
    using kinetrim::DisplayCheck;
    std::string why;
    const DisplayCheck check = kinetrim::compareDisplayedFiles(a.data(), a.count, b.data(), b.count, &why);
    if (check == DisplayCheck::Same) {
        std::printf("same\n");
        return 0;
    }
    if (check == DisplayCheck::FirstUnloadable) {
        std::printf("the input does not load: %s\n", why.c_str());
        return 2;
    }
    if (check == DisplayCheck::SecondUnloadable) {
        std::printf("does not load: %s\n", why.c_str());
        return 1;
    }
    // Whether only the colour chunks differ: the pixels compared without them.
    std::string pixel_why;
    if (kinetrim::compareDisplayedFiles(a.data(), a.count, b.data(), b.count, &pixel_why, {}, 0) !=
        DisplayCheck::Same) {
        std::printf("differs: %s\n", pixel_why.c_str());
        return 1;
    }
    constexpr kinetrim::ChunkTypeSet srgb = 1u << 3;
    if (colourChunkTypes(a) == 0 && colourChunkTypes(b) == srgb) {
        std::printf("same (sRGB added to an untagged input)\n");
        return 0;
    }
    std::printf("same pixels, but %s\n", why.c_str());
    return 3;
}
