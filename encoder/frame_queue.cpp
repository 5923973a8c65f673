/*
 * Images leave in the order they were chosen, although background work finishes the bytes of some
 * of them later. A choose call fills the one pending image; completePending supplies the rest of
 * its header and sends it straight to the writer, into the backlog behind the whole images, or to
 * its entry in the ring of strong images. Each image must be completed before the next is chosen,
 * because both use the same pending fields. A run uses the backlog or maximum compression, not
 * both, and a backlog that has ended does not start again. finishFrameQueue comes last and writes
 * what still waits.
 */
#include "encoder/frame_queue.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "encoder/apng_writer.h"

namespace kinetrim {

namespace {

void writeFrameControl(ChunkWriter& writer, const FrameHeader& h) noexcept {
    writeFrameControl(writer, h.rect.x0, h.rect.y0, h.rect.width(), h.rect.height(), h.delay, toByte(h.dispose_op),
                      toByte(h.blend_op));
}

void writeImage(const FrameQueue& q, ChunkWriter& writer, const FrameHeader& h, std::uint8_t* data,
                std::size_t size) noexcept {
    // The fcTL has to precede the image data it describes.
    if (h.has_control) writeFrameControl(writer, h);
    writeImageData(writer, h.as_fdat, data, size, q.raw_size);
}

// Writes strong images in order as long as the oldest is complete and its
// streams are made, waiting for the first `at_least` of them.
void writeStrong(FrameQueue& q, ChunkWriter& writer, std::size_t at_least) noexcept {
    for (std::size_t written = 0; q.ring_size > 0; ++written) {
        const std::size_t index = q.ring_head;
        const QueuedImage& image = q.ring[index];
        // An incomplete header ends the loop even below `at_least`, as waiting here could not
        // complete it. Past `at_least` an unready stream ends it too: with 0 nothing is waited
        // for, with 1 only the oldest image is.
        if (!image.complete || (written >= at_least && !strongImageReady(q.max, index))) break;
        const std::size_t default_size = q.max.images[index].default_size;
        std::uint8_t* data = nullptr;
        std::size_t size = 0;
        finishStrongImage(q.max, index, data, size);
        // Modulo 2^64: a packed image may come out larger than its default
        // stream, the whole file hardly.
        q.max_saving += imageDataBytes(default_size, image.header.as_fdat) - imageDataBytes(size, image.header.as_fdat);
        writeImage(q, writer, image.header, data, size);
        // The entry is given up only after the write, since `image` still refers to it until then.
        q.ring_head = (index + 1) % q.max.image_count;
        --q.ring_size;
    }
}

// In maximum compression, the pending image (its rectangle of `source`)
// joins the ring, and its stronger compressions begin.
void beginStrong(FrameQueue& q, ChunkWriter& writer, const std::uint8_t* source) noexcept {
    if (!q.max_compression) return;
    // A full ring has no free entry, so the oldest image is waited for and written. This relies on
    // its header being complete; otherwise nothing would be written and the new image would take
    // an entry still in use.
    if (q.ring_size == q.max.image_count) writeStrong(q, writer, 1);
    // The first free entry after the newest, wrapping around: with 3 entries, head 2 and size 2 it
    // is (2 + 2) % 3 = 1. The same index serves the ring and the strong images.
    const std::size_t index = (q.ring_head + q.ring_size) % q.max.image_count;
    // Clears `complete` from the entry's previous use, which would otherwise let the image be
    // written with an old header.
    q.ring[index] = QueuedImage{};
    ++q.ring_size;
    beginStrongImage(q.max, index, source, q.stride, q.pending_rect, q.pending.data(), q.pending_size);
}

// Writes the whole images and the images that waited for them, and ends
// the backlog.
void flushBacklog(FrameQueue& q, ChunkWriter& writer) noexcept {
    if (!q.backlog_active) return;
    waitForWholeImages(*q.work);
    // From here on holdBack writes directly, so later images follow the backlog's entries in the
    // file.
    q.backlog_active = false;
    for (std::size_t i = 0; i < q.backlog_count; ++i) {
        const BacklogEntry& e = q.backlog[i];
        if (e.whole_image >= 0) {
            CandidateStream& s = wholeImageStream(*q.work, e.whole_image);
            writeImage(q, writer, e.header, s.output.data(), s.size);
        } else {
            writeImage(q, writer, e.header, q.backlog_bytes.data() + e.offset, e.size);
        }
    }
    q.backlog_count = 0;
}

// Holds an image back behind the whole images; when the backlog is full, it
// ends first and the image is written at once.
void holdBack(FrameQueue& q, ChunkWriter& writer, const BacklogEntry& entry, std::uint8_t* bytes) noexcept {
    // Flushing leaves the pending bytes alone, so `bytes` can still be written afterwards. A whole
    // image has size 0 here and needs only a free entry.
    if (q.backlog_count == q.backlog.count || q.backlog_bytes.count - q.backlog_used < entry.size)
        flushBacklog(q, writer);
    // Also reached when the backlog ended between choosing a whole image and completing it;
    // flushBacklog has waited for the whole images by then, so the stream can be read.
    if (!q.backlog_active) {
        CandidateStream* s = entry.whole_image >= 0 ? &wholeImageStream(*q.work, entry.whole_image) : nullptr;
        writeImage(q, writer, entry.header, s != nullptr ? s->output.data() : bytes,
                   s != nullptr ? s->size : entry.size);
        return;
    }
    BacklogEntry& e = q.backlog[q.backlog_count++];
    e = entry;
    if (entry.whole_image < 0) {
        // Entries keep an offset into the shared block, where the copies lie one after another.
        e.offset = q.backlog_used;
        std::memcpy(q.backlog_bytes.data() + e.offset, bytes, entry.size);
        q.backlog_used += entry.size;
    }
}

void copyPending(FrameQueue& q, const CandidateStream& s, const PixelRect& rect, BlendOp blend_op) noexcept {
    std::memcpy(q.pending.data(), s.output.data(), s.size);
    q.pending_size = s.size;
    q.pending_whole = -1;
    q.pending_rect = rect;
    q.pending_blend = blend_op;
}

}  // namespace

int startFrameQueue(FrameQueue& queue, CandidateWork& work, ThreadPool& pool, const FrameQueueSetup& setup) noexcept {
    queue.work = &work;
    queue.raw_size = setup.raw_size;
    queue.stride = setup.stride;
    if (allocateArray(queue.pending, setup.stream_capacity) != 0) return 1;
    queue.max_compression = setup.max_compression;
    if (setup.max_compression) {
        const std::size_t images =
            strongImageCount(pool, setup.raw_size, setup.stream_capacity,
                             setup.strong_cache != nullptr ? setup.strong_cache->images_budget : 0);
        if (startMaxCompression(queue.max, pool, images, setup.raw_size, setup.stream_capacity, setup.stride,
                                setup.bytes_per_pixel, setup.bit_depth, setup.strong_cache, setup.colour_type) != 0)
            return 1;
        // One header entry for each strong image, under the same index.
        queue.ring.reset(new (std::nothrow) QueuedImage[images]);
        if (queue.ring == nullptr) return 1;
    }
    // Without the memory the backlog is simply not used.
    queue.backlog_active =
        setup.hold_back && !setup.max_compression && allocateArray(queue.backlog, setup.images) == 0 &&
        allocateArray(queue.backlog_bytes, std::max<std::size_t>(4 * setup.stream_capacity, 16 << 20)) == 0;
    return 0;
}

void chooseWholeImage(FrameQueue& queue, ChunkWriter& writer, int image, const std::uint8_t* source,
                      const PixelRect& rect) noexcept {
    // Only the image's number is noted, as its stream may still be in the making; its size is read
    // when it is written.
    if (queue.backlog_active) {
        queue.pending_whole = image;
        queue.pending_size = 0;
        queue.pending_rect = rect;
        queue.pending_blend = BlendOp::Source;
        return;
    }
    waitForWholeImages(*queue.work);
    copyPending(queue, wholeImageStream(*queue.work, image), rect, BlendOp::Source);
    beginStrong(queue, writer, source);
}

void chooseImage(FrameQueue& queue, ChunkWriter& writer, const CandidateStream& stream, const std::uint8_t* source,
                 const PixelRect& rect, BlendOp blend_op) noexcept {
    copyPending(queue, stream, rect, blend_op);
    beginStrong(queue, writer, source);
}

void completePending(FrameQueue& queue, ChunkWriter& writer, bool has_control, const FrameDelay& delay,
                     DisposeOp dispose_op, bool as_fdat) noexcept {
    if (has_control) ++queue.frames_written;
    const FrameHeader header{has_control, queue.pending_rect, delay, dispose_op, queue.pending_blend, as_fdat};
    // A whole image takes this way even after the backlog has ended, because its bytes were never
    // copied to `pending`.
    if (queue.pending_whole >= 0 || queue.backlog_active) {
        BacklogEntry e;
        e.header = header;
        e.whole_image = queue.pending_whole;
        e.size = queue.pending_whole >= 0 ? 0 : queue.pending_size;
        queue.pending_whole = -1;
        holdBack(queue, writer, e, queue.pending.data());
        return;
    }
    if (!queue.max_compression) {
        writeImage(queue, writer, header, queue.pending.data(), queue.pending_size);
        return;
    }
    // The newest entry, which beginStrong added for this image: with 3 entries, head 2 and size 3
    // it is (2 + 3 - 1) % 3 = 1.
    QueuedImage& image = queue.ring[(queue.ring_head + queue.ring_size - 1) % queue.max.image_count];
    image.complete = true;
    image.header = header;
    // Writes whatever is ready without waiting, which frees ring entries early.
    writeStrong(queue, writer, 0);
}

void writeReady(FrameQueue& queue, ChunkWriter& writer) noexcept {
    // Asking first keeps the wait inside flushBacklog from holding up the run.
    if (queue.backlog_active && wholeImagesDone(*queue.work)) flushBacklog(queue, writer);
}

void finishFrameQueue(FrameQueue& queue, ChunkWriter& writer) noexcept {
    // The ring size is passed by value, so the bound stays at the full count while the loop
    // shrinks the ring, and every stream is waited for. The last image must have been completed,
    // or it would stay in the ring unwritten.
    if (queue.max_compression) writeStrong(queue, writer, queue.ring_size);
    flushBacklog(queue, writer);
}

}  // namespace kinetrim
