// Reading a file's facts (core/file_facts.h) from its chunks alone: one walk
// over the chunk headers, nothing decoded or allocated, CRCs and image data
// not checked (the load does).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/chunk_stream.h"
#include "core/file_facts.h"

namespace kinetrim {

enum class FactsReach {
    Header,  // IHDR and the acTL before the image data: stops at the first acTL, IDAT or IEND
    Whole,   // every chunk to IEND
};

// Reads the facts from `source` (facts.bytes is left to the caller). Returns
// 0, or 1 when the source is no PNG whose signature and IHDR can be read
// or, for Whole, whose chunks cannot be walked to IEND.
int readFileFacts(ByteSource& source, FileFacts& facts, FactsReach reach) noexcept;

// The facts of a whole PNG or APNG file image.
int readFileFacts(const std::uint8_t* data, std::size_t size, FileFacts& facts) noexcept;

}  // namespace kinetrim
