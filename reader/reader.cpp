#include "reader/reader.h"

namespace kinetrim {

int loadAnimation(const std::filesystem::path&, Animation& animation, ProgressSink&) {
    animation.load_error = "not implemented";
    return 1;
}

int loadAnimationFromMemory(const std::uint8_t*, std::size_t, Animation& animation, ProgressSink&) {
    animation.load_error = "not implemented";
    return 1;
}

}  // namespace kinetrim
