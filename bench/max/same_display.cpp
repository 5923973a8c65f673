// Whether two files display the same animation, by the reader and the
// verification of the optimizer: `same_display INPUT CANDIDATE` prints
// "same" and exits 0, or prints why not and exits 1 (2 when a file cannot
// be loaded).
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
    if (!kinetrim::sameDisplayedAnimation(a, b, &why)) {
        std::printf("differs: %s\n", why.c_str());
        return 1;
    }
    std::printf("same\n");
    return 0;
}
