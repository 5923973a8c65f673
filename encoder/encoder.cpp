#include "encoder/encoder.h"

namespace kinetrim {

int writeOptimized(const std::filesystem::path&, std::uint8_t*, FrameDelay*, std::uint32_t, std::uint32_t,
                   std::uint32_t, std::uint32_t, std::uint32_t, std::uint8_t, const Animation&, ProgressSink&,
                   const EncodeOptions&) {
    return 1;
}

}  // namespace kinetrim
