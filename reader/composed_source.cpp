/*
 * Tells a file's format from its leading bytes, hands GIF and WebP images to their own openers,
 * and turns delays in milliseconds into fractions of a second with 16-bit parts. A PNG is
 * recognised here but has no source of this kind, so asking for one is reported as an internal
 * error.
 */
#include "reader/composed_source.h"

#include <cstring>

#include "core/chunk_stream.h"

namespace kinetrim {

FileFormat sniffFileFormat(const std::uint8_t* data, std::size_t size) noexcept {
    if (size >= 8 && std::memcmp(data, kPngSignature, 8) == 0) return FileFormat::Png;
    if (size >= 6 && (std::memcmp(data, "GIF87a", 6) == 0 || std::memcmp(data, "GIF89a", 6) == 0))
        return FileFormat::Gif;
    // Bytes 4 to 7 of a RIFF file hold its size, so the form type is compared at offset 8.
    if (size >= 12 && std::memcmp(data, "RIFF", 4) == 0 && std::memcmp(data + 8, "WEBP", 4) == 0)
        return FileFormat::WebP;
    return FileFormat::Unknown;
}

std::unique_ptr<ComposedSource> openComposedSource(FileFormat format, const std::uint8_t* data, std::size_t size,
                                                   const Limits& limits, ComposedInfo& info,
                                                   Failure& failure) noexcept {
    info = ComposedInfo{};
#if KINETRIM_WITH_ANIMATION_LIBS
    if (format == FileFormat::Gif) return openGifSource(data, size, limits, info, failure);
    if (format == FileFormat::WebP) return openWebpSource(data, size, limits, info, failure);
#else
    (void)data, (void)size, (void)limits;
    if (format == FileFormat::Gif || format == FileFormat::WebP) {
        setFailure(failure, Blame::BadFile, "%s input is not supported by this build",
                   format == FileFormat::Gif ? "GIF" : "WebP");
        return nullptr;
    }
#endif
    setFailure(failure, Blame::Internal, "internal error: no frame source for this format");
    return nullptr;
}

FrameDelay displayedDelayMs(std::uint32_t ms, bool& short_delay) noexcept {
    short_delay = ms <= 10;
    // A stored 0 takes this branch too; 11 ms is the first delay kept exact, as 11/1000.
    if (short_delay) return {100, 1000};
    if (ms <= 0xFFFF) return {static_cast<std::uint16_t>(ms), 1000};
    // Coarser units for long delays: centiseconds, tenths, seconds.
    for (std::uint32_t unit : {10u, 100u, 1000u})
        if (ms % unit == 0 && ms / unit <= 0xFFFF)
            return {static_cast<std::uint16_t>(ms / unit), static_cast<std::uint16_t>(1000 / unit)};
    // Left are delays above 65535 ms that no unit expresses exactly in 16 bits: 70010 ms became
    // 7001/100 above, but 70001 ms is rounded here to 70/1.
    const std::uint32_t seconds = (ms + 500) / 1000;
    return {static_cast<std::uint16_t>(seconds > 0xFFFF ? 0xFFFF : seconds), 1};
}

}  // namespace kinetrim
