// Comparing what two loaded animations display, and checking an output
// against its input.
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

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/animation.h"
#include "core/fit_step.h"
#include "core/frame_files.h"
#include "core/limits.h"
#include "job/targets.h"

namespace kinetrim {

// True when `a` and `b` display the same animation. When they do not and
// `why` is set, it receives a short description of the first difference.
// Allocation failure counts as a difference.
bool sameDisplayedAnimation(const Animation& a, const Animation& b, std::string* why = nullptr) noexcept;

// True when `a` and `b` kept the same chunks: the same colour chunks in the
// same order with the same bytes, and likewise the metadata chunks (the two
// groups are compared apart, as the encoder writes all colour chunks first).
bool sameKeptChunks(const Animation& a, const Animation& b, std::string* why = nullptr) noexcept;
// The same comparison of two files' bytes, decoded side by side a frame at a
// time: memory for a few canvases, whatever the number of frames. The first
// difference found in time order is described (a difference in the number of
// displayed frames once one file ends before the other). With `a_frames` the
// first animation is those frame files, and `a` is not read.
enum class DisplayCheck { Same, Differ, FirstUnloadable, SecondUnloadable };
DisplayCheck compareDisplayedFiles(const std::uint8_t* a, std::size_t a_size, const std::uint8_t* b, std::size_t b_size,
                                   std::string* why = nullptr, const Limits& limits = {},
                                   ChunkTypeSet keep = kColourChunks, const FrameFiles* a_frames = nullptr) noexcept;

// The same side by side for a lossy output, whose pixels differ: the two
// must have the same canvas size, play count and total duration, and the
// output may hold one frame over several of the input's but never change
// where the input does not; at every moment the output's frame must have a
// quality of at least `floor` (0..100, transform/quality.h) against the
// input's. With a difference `why` names it, the worst frame's quality for
// one below the floor.
DisplayCheck compareLossyFiles(const std::uint8_t* a, std::size_t a_size, const std::uint8_t* b, std::size_t b_size,
                               double floor, std::string* why = nullptr, const Limits& limits = {},
                               ChunkTypeSet keep = kColourChunks, const FrameFiles* a_frames = nullptr) noexcept;

// Checks an optimized output: the `size` bytes at `produced` must load and
// display the same animation as a fresh read of `input`, compared side by
// side (compareDisplayedFiles). Both loads keep to `limits` (those the
// output was made under), and both keep the same chunks when read keeping
// `keep` (as the job did). When `input_digest` is given, the input read
// again must have it (see inputDigest): else it changed since it was
// optimized. Returns 0, or 1 with `why` set to the reason.
int verifyOutput(const std::filesystem::path& input, const std::uint8_t* produced, std::size_t size, std::string& why,
                 const Limits& limits = {}, ChunkTypeSet keep = kColourChunks,
                 const std::uint64_t* input_digest = nullptr) noexcept;
// The same for an output made from frame files (JobOptions::frames): they
// are read again; no chunks are kept from them.
int verifyOutput(const FrameFiles& frames, const std::uint8_t* produced, std::size_t size, std::string& why,
                 const Limits& limits = {}) noexcept;
// The same for an input held in memory (`input_size` bytes at `input`).
int verifyOutput(const std::uint8_t* input, std::size_t input_size, const std::uint8_t* produced, std::size_t size,
                 std::string& why, const Limits& limits = {}, ChunkTypeSet keep = kColourChunks,
                 const std::uint64_t* input_digest = nullptr) noexcept;

// The check of an output the job made (the `size` bytes at `produced`),
// chosen by how it was made: a lossy one (not same_display) shows other
// pixels, so it must show the input's frames at their moments, each of
// `quality_floor` or more (compareLossyFiles), or, fitted too, only load
// whole; one made with --fit must show the input fitted again
// (verifyFittedOutput, with fit_target, fit_steps and fit_bounds);
// any other must display what the input does (verifyOutput). The input is
// `input_bytes` when given, else read again from `input`. Returns 0, or 1
// with `why` set.
int verifyMadeOutput(const std::filesystem::path& input, const std::vector<std::uint8_t>* input_bytes,
                     const std::uint8_t* produced, std::size_t size, std::string& why, const Limits& limits,
                     ChunkTypeSet keep, const std::uint64_t* input_digest, const Target* fit_target, FitSteps fit_steps,
                     bool same_display, FitBounds fit_bounds = {}, std::uint32_t quality_floor = 0) noexcept;

// The lossy check of verifyMadeOutput, for an output made from frame files.
int verifyLossyOutput(const FrameFiles& frames, const std::uint8_t* produced, std::size_t size,
                      std::uint32_t quality_floor, std::string& why, const Limits& limits = {}) noexcept;

}  // namespace kinetrim
