// Which pixels of each displayed frame hold a colour computed by blending a
// partly transparent source pixel over a visible one. Two decoders may round
// such a blend differently, so these colours are compared with a tolerance;
// every other opaque pixel must match exactly.
//
// The mask follows the file's dispose and blend rules: a blended colour
// stays marked while later frames keep it (dispose NONE, or PREVIOUS
// restoring it) and loses the mark when it is overwritten or cleared.
import { framePng, hasPartialAlpha, isAnimated } from './png.mjs';

// decodeStill(bytes) resolves to the RGBA pixels of a still image.
// Returns one Uint8Array (1 = blended) per displayed frame, or null when
// nothing in the file can blend.
export async function blendMasks(info, decodeStill) {
  if (!isAnimated(info) || !hasPartialAlpha(info)) return null;
  const width = info.width;
  const clear = (mask, f) => {
    for (let y = f.y; y < f.y + f.height; y++) mask.fill(0, y * width + f.x, y * width + f.x + f.width);
  };
  // The first frame's PREVIOUS acts as BACKGROUND; it draws on a cleared
  // canvas, so it never blends.
  const disposeOf = (k) => (k === 0 && info.frames[0].dispose === 2 ? 1 : info.frames[k].dispose);

  let mask = new Uint8Array(info.width * info.height);
  let saved = null;
  const masks = [];
  for (let k = 0; k < info.frames.length; k++) {
    const frame = info.frames[k];
    if (k > 0) {
      const previous = disposeOf(k - 1);
      if (previous === 1) clear(mask, info.frames[k - 1]);
      else if (previous === 2 && saved) mask = saved;
    }
    if (disposeOf(k) === 2) saved = mask.slice();
    if (k === 0 || frame.blend === 0) {
      clear(mask, frame);
    } else {
      const source = await decodeStill(framePng(info, k));
      for (let y = 0; y < frame.height; y++) {
        for (let x = 0; x < frame.width; x++) {
          const alpha = source[(y * frame.width + x) * 4 + 3];
          const p = (frame.y + y) * width + frame.x + x;
          if (alpha === 255) mask[p] = 0;
          else if (alpha !== 0) mask[p] = 1;
        }
      }
    }
    masks.push(mask.slice());
  }
  return masks;
}
