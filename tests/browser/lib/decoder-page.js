// Runs in the page. Decodes one image with WebCodecs ImageDecoder and uploads
// every frame as tightly packed, un-premultiplied RGBA.
//
// copyTo in the frame's own format keeps the decoder's un-premultiplied
// samples; asking copyTo for 'RGBA' instead goes through a premultiplied
// conversion that loses colour where alpha is low.
const SWIZZLE = { RGBA: [0, 1, 2, 3], RGBX: [0, 1, 2, -1], BGRA: [2, 1, 0, 3], BGRX: [2, 1, 0, -1] };

// The image type by the file's first bytes: GIF and WebP inputs beside PNG.
function typeOf(data) {
  const b = new Uint8Array(data, 0, Math.min(12, data.byteLength));
  const text = (from, to) => String.fromCharCode(...b.subarray(from, to));
  if (text(0, 4) === 'GIF8') return 'image/gif';
  if (text(0, 4) === 'RIFF' && text(8, 12) === 'WEBP') return 'image/webp';
  return 'image/png';
}

window.kinetrimDecode = async function (id) {
  const response = await fetch(`/file/${id}`);
  const data = await response.arrayBuffer();
  let decoder;
  try {
    decoder = new ImageDecoder({ data, type: typeOf(data), premultiplyAlpha: 'none', colorSpaceConversion: 'none' });
    await decoder.tracks.ready;
    await decoder.completed;
  } catch (e) {
    return { error: `ImageDecoder: ${e}` };
  }
  const track = decoder.tracks.selectedTrack;
  const result = { frameCount: track.frameCount, animated: track.animated, repetitionCount: track.repetitionCount, frames: [] };
  try {
    for (let i = 0; i < track.frameCount; i++) {
      const { image } = await decoder.decode({ frameIndex: i, completeFramesOnly: true });
      const order = SWIZZLE[image.format];
      if (!order) throw new Error(`unexpected frame format ${image.format}`);
      const width = image.visibleRect.width, height = image.visibleRect.height;
      const raw = new Uint8Array(image.allocationSize());
      const [plane] = await image.copyTo(raw);
      const rgba = new Uint8Array(width * height * 4);
      for (let y = 0; y < height; y++) {
        let s = plane.offset + y * plane.stride, d = y * width * 4;
        for (let x = 0; x < width; x++, s += 4, d += 4) {
          rgba[d] = raw[s + order[0]];
          rgba[d + 1] = raw[s + order[1]];
          rgba[d + 2] = raw[s + order[2]];
          rgba[d + 3] = order[3] < 0 ? 255 : raw[s + order[3]];
        }
      }
      result.frames.push({ width, height, duration: image.duration, format: image.format });
      image.close();
      const upload = await fetch(`/upload/${id}/${i}`, { method: 'POST', body: rgba });
      if (!upload.ok) throw new Error(`upload of frame ${i} failed`);
    }
  } catch (e) {
    return { error: `decode: ${e}` };
  } finally {
    decoder.close();
  }
  return result;
};

// The same with colour management on, as a page shows the image: the
// decoder converts to sRGB by the file's colour chunks and each frame is
// drawn on an sRGB 2D canvas and read back from it.
window.kinetrimDecodeManaged = async function (id) {
  const response = await fetch(`/file/${id}`);
  const data = await response.arrayBuffer();
  let decoder;
  try {
    decoder = new ImageDecoder({ data, type: typeOf(data), colorSpaceConversion: 'default' });
    await decoder.tracks.ready;
    await decoder.completed;
  } catch (e) {
    return { error: `ImageDecoder: ${e}` };
  }
  const track = decoder.tracks.selectedTrack;
  const result = { frameCount: track.frameCount, animated: track.animated, repetitionCount: track.repetitionCount, frames: [] };
  try {
    for (let i = 0; i < track.frameCount; i++) {
      const { image } = await decoder.decode({ frameIndex: i, completeFramesOnly: true });
      const width = image.displayWidth, height = image.displayHeight;
      const context = new OffscreenCanvas(width, height).getContext('2d', { colorSpace: 'srgb' });
      context.drawImage(image, 0, 0);
      const rgba = new Uint8Array(context.getImageData(0, 0, width, height).data.buffer);
      result.frames.push({ width, height, duration: image.duration, format: image.format });
      image.close();
      const upload = await fetch(`/upload/${id}/${i}`, { method: 'POST', body: rgba });
      if (!upload.ok) throw new Error(`upload of frame ${i} failed`);
    }
  } catch (e) {
    return { error: `decode: ${e}` };
  } finally {
    decoder.close();
  }
  return result;
};
