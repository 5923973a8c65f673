// The input decoded again, slot after slot, as RGBA, for the passes of
// the streaming path that change the frames (lossy output, fitting).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/animation.h"
#include "core/block.h"
#include "encoder/encoder.h"
#include "encoder/frame_stream.h"
#include "job/encode_plan.h"
#include "job/stream_path.h"
#include "reader/reader.h"

namespace kinetrim {

// The input decoded once more, slot after slot, as RGBA: the slots shown
// (from the first written one), each with where it may differ from the
// slot before and its delay.
class SlotWalk {
public:
    SlotWalk(const std::uint8_t* data, std::size_t size, const LoadOptions& load, bool drop_hidden_default_image)
        : data_(data), size_(size), load_(load), drop_(drop_hidden_default_image) {}

    Animation a;  // as far as the walk has read
    std::uint32_t first = 0;
    std::uint32_t slot = 0;
    const std::uint8_t* rgba = nullptr;
    SlotChange changed;
    FrameDelay delay;

    int open(Failure& failure) noexcept {
        if (openSlotDecoder(decoder_, data_, size_, a, quiet_, SlotLayouts{false, true}, load_) != 0) {
            failure = a.failure;
            return 1;
        }
        return 0;
    }

    // Ready with the next slot shown, End after the last, or Failed (with
    // `failure` set).
    SlotStatus next(Failure& failure) noexcept {
        for (;;) {
            DecodedSlot s;
            const SlotStatus status = decodeNextSlot(decoder_, s);
            if (status != SlotStatus::Ready) {
                if (status == SlotStatus::Failed) failure = a.failure;
                return status;
            }
            if (!begun_) {
                begun_ = true;
                first = firstWrittenSlot(a.num_frames, a.first_slot, drop_);
            }
            rgba = a.colour_type == 4 ? widenedGrayAlpha(wide_, a, s) : s.rgba;
            if (rgba == nullptr) {
                setFailure(failure, Blame::OutOfMemory, "not enough memory for reading the file");
                return SlotStatus::Failed;
            }
            if (s.slot < first) continue;
            slot = s.slot;
            changed = {s.x0, s.y0, s.x1, s.y1};
            delay = s.slot < a.delays.count ? a.delays[s.slot] : FrameDelay{};
            return SlotStatus::Ready;
        }
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    const LoadOptions& load_;
    bool drop_;
    NullProgress quiet_;  // the decoder reports to it while it reads
    SlotDecoder decoder_;
    ByteBlock wide_;
    bool begun_ = false;
};

// Feeds the encoder the frames of a walk as it asks for them, each
// prepared and reduced as gathered. A walk gives next(failure) and, for
// the slot it is at, slot(), frame() (RGBA) and change().
template <class Walk>
class GatheredFeed final : public FrameFeed {
public:
    GatheredFeed(Walk& walk, const FrameGathering& g, FrameMapping& mapping, Failure& failure)
        : walk_(walk), g_(g), mapping_(mapping), failure_(failure) {}

    int fill(std::uint32_t slot, std::uint8_t* canvas) noexcept override {
        for (;;) {
            if (walk_.next(failure_) != SlotStatus::Ready || walk_.slot() > g_.num_frames) return 1;
            const bool starts = g_.starts[walk_.slot()] != 0;
            mapFrame(mapping_, walk_.frame(), walk_.change(), starts);
            if (starts) break;
        }
        // After the last frame the input must end as it ended before.
        if (slot == g_.frames) {
            SlotStatus status;
            while ((status = walk_.next(failure_)) == SlotStatus::Ready)
                if (walk_.slot() > g_.num_frames || g_.starts[walk_.slot()] != 0) return 1;
            if (status != SlotStatus::End) return 1;
        }
        std::memcpy(canvas, mapping_.mapped.data(), mapping_.mapped.count);
        return 0;
    }
    int ready(std::uint32_t) noexcept override { return 0; }
    void finish() noexcept override {}

private:
    Walk& walk_;
    const FrameGathering& g_;
    FrameMapping& mapping_;
    Failure& failure_;
};

}  // namespace kinetrim
