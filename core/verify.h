// Comparing what two loaded animations display.
//
// Two animations display the same when they have the same canvas size and
// play count, and the same sequence of frames over time: runs of identical
// consecutive frames are merged (their delays summed) before comparing, every
// frame is compared in RGBA, pixel-exact, with all fully transparent pixels
// counted equal, and delays are compared as durations (a zero denominator
// means 100). A hidden default image is not displayed and not compared.
// Their kept chunks (animation.kept) must match too, see sameKeptChunks.
// Either animation may come from a load of both canvas blocks or from a
// load that kept one (CanvasBlocks::EncoderInput).
#pragma once

#include <string>

#include "core/animation.h"

namespace kinetrim {

// True when `a` and `b` display the same animation. When they do not and
// `why` is set, it receives a short description of the first difference.
// Allocation failure counts as a difference.
bool sameDisplayedAnimation(const Animation& a, const Animation& b, std::string* why = nullptr) noexcept;

// True when `a` and `b` kept the same chunks: the same colour chunks in the
// same order with the same bytes, and likewise the metadata chunks (the two
// groups are compared apart, as the encoder writes all colour chunks first).
bool sameKeptChunks(const Animation& a, const Animation& b, std::string* why = nullptr) noexcept;

}  // namespace kinetrim
