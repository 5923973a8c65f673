// Writing an animation in the input's own frame structure, for the
// maximum-compression mode.
//
// Every stored image (StoredImages, beside the Animation) keeps its rectangle, delay,
// dispose_op and blend_op and its place (the default image without fcTL, a
// frame with one); only the layout of its pixels and its compression
// change. The pixels of all images together are reduced to the smallest
// colour type that shows each of them exactly (the rules of
// reduceColourType, every fully transparent pixel counted alike: under
// either blend op its colour is never shown), so blending them gives what
// blending the input's images gives, in any decoder. Each image's rows are
// then compressed as the strong pass compresses a chosen image, the
// smallest stream written. A single image that is also frame 1 is written
// as a still PNG, as the re-encoding writes it. A frame that leaves the
// canvas as the frame before it showed it is not written: that one takes
// its delay (where the sum is exact) and a dispose op that leaves what it
// left, down to `min_frames` frames.
//
// Returns 0 with the whole file appended to `out`, or 1 (`out` as it was,
// `failure` saying why when set) when the stored images are missing or
// incomplete (Internal), or memory cannot be had (OutOfMemory). stats->default_bytes is the size the same structure
// would have with the default streams. The bytes do not depend on `threads`.
//
// The strong pass costs as much as the re-encoding's: with `worth_below`
// set, the default streams are made first, and when the file they make is
// larger than worth_below the strong pass is not run and 2 is returned
// (`out` as it was). `strong_cache` (see encoder/max_compress.h) lends
// the strong results of images compressed before, e.g. by the re-encoding.
// Thread safety: independent runs may proceed at once.
#pragma once

#include <cstdint>
#include <vector>

#include "core/animation.h"
#include "core/failure.h"
#include "encoder/encoder.h"

namespace kinetrim {

int writeInputStructure(const Animation& animation, const StoredImages& stored, unsigned threads,
                        std::vector<std::uint8_t>& out, EncodeStats* stats = nullptr,
                        std::uint64_t worth_below = UINT64_MAX, StrongCache* strong_cache = nullptr,
                        Failure* failure = nullptr, std::uint32_t min_frames = 0) noexcept;

}  // namespace kinetrim
