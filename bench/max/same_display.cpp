// Whether two files display the same animation, by the reader and the
// verification of the optimizer: `same_display INPUT CANDIDATE` prints
// "same" and exits 0, or prints why not and exits 1 (2 when the input cannot
// be loaded). Exit 3: the same pixels over time, but colour chunks that a
// colour-managed viewer reads differently. An sRGB chunk added to an input
// without colour chunks counts as the same: viewers show untagged images as
// sRGB.
#include <cstdio>
#include <string>

#include "core/animation.h"
#include "core/progress.h"
#include "job/verify.h"
#include "reader/reader.h"

namespace {

class Quiet final : public kinetrim::ProgressSink {
public:
    void setRange(std::uint32_t) override {}
    void setPosition(std::uint32_t) override {}
    void setText(std::string_view) override {}
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: same_display INPUT CANDIDATE\n");
        return 2;
    }
    Quiet quiet;
    kinetrim::Animation a, b;
    if (kinetrim::loadAnimation(argv[1], a, quiet) != 0) {
        std::printf("the input does not load: %s\n", a.failure.text);
        return 2;
    }
    if (kinetrim::loadAnimation(argv[2], b, quiet) != 0) {
        std::printf("does not load: %s\n", b.failure.text);
        return 1;
    }
    std::string why;
    if (kinetrim::sameDisplayedAnimation(a, b, &why)) {
        std::printf("same\n");
        return 0;
    }
    // Whether only the colour chunks differ: the pixels compared without them.
    kinetrim::LoadOptions bare;
    bare.keep = 0;
    kinetrim::Animation pa, pb;
    std::string pixel_why;
    if (kinetrim::loadAnimation(argv[1], pa, quiet, bare) != 0 ||
        kinetrim::loadAnimation(argv[2], pb, quiet, bare) != 0 ||
        !kinetrim::sameDisplayedAnimation(pa, pb, &pixel_why)) {
        std::printf("differs: %s\n", pixel_why.empty() ? why.c_str() : pixel_why.c_str());
        return 1;
    }
    constexpr kinetrim::ChunkTypeSet srgb = 1u << 3;
    if (a.kept.types == 0 && b.kept.types == srgb) {
        std::printf("same (sRGB added to an untagged input)\n");
        return 0;
    }
    std::printf("same pixels, but %s\n", why.c_str());
    return 3;
}
