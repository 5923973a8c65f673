// Small APNGs made here for what the corpus lacks: animations in 16-bit
// samples, with gray or RGB transparency keys, palette partial alpha blended
// over visible pixels, background disposal without any transparency, low
// bit depths and interlaced frames. Pixels come from a fixed pseudo-random
// sequence, so every run makes the same files.
import zlib from 'node:zlib';
import { chunk } from './png.mjs';

const SIGNATURE = Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]);
const CHANNELS = { 0: 1, 2: 3, 3: 1, 4: 2, 6: 4 };
const ADAM7 = [[0, 0, 8, 8], [4, 0, 8, 8], [0, 4, 4, 8], [2, 0, 4, 4], [0, 2, 2, 4], [1, 0, 2, 2], [0, 1, 1, 2]];

function random(seed) {
  let state = seed >>> 0;
  return (n) => {
    state = (Math.imul(state, 1103515245) + 12345) >>> 0;
    return (state >>> 8) % n;
  };
}

// Rows of `width` pixels (arrays of samples) packed at the bit depth, each
// row with filter byte 0.
function packRows(pixels, width, height, bitDepth) {
  const bits = bitDepth * pixels[0].length;
  const rowBytes = Math.ceil((bits * width) / 8);
  const out = Buffer.alloc((rowBytes + 1) * height);
  for (let y = 0; y < height; y++) {
    const row = out.subarray(y * (rowBytes + 1) + 1);
    for (let x = 0; x < width; x++) {
      pixels[y * width + x].forEach((sample, c) => {
        if (bitDepth === 16) row.writeUInt16BE(sample, 2 * (x * pixels[0].length + c));
        else if (bitDepth === 8) row[x * pixels[0].length + c] = sample;
        else {
          const bit = (x * pixels[0].length + c) * bitDepth;
          row[bit >> 3] |= sample << (8 - bitDepth - (bit & 7));
        }
      });
    }
  }
  return out;
}

// The filtered image data of a frame, Adam7 passes one after another when
// interlaced (an empty pass has no bytes).
function imageData(pixels, width, height, bitDepth, interlace) {
  if (!interlace) return zlib.deflateSync(packRows(pixels, width, height, bitDepth));
  const passes = ADAM7.map(([x0, y0, dx, dy]) => {
    const w = Math.max(0, Math.ceil((width - x0) / dx)), h = Math.max(0, Math.ceil((height - y0) / dy));
    if (w === 0 || h === 0) return Buffer.alloc(0);
    const sub = [];
    for (let y = y0; y < height; y += dy) for (let x = x0; x < width; x += dx) sub.push(pixels[y * width + x]);
    return packRows(sub, w, h, bitDepth);
  });
  return zlib.deflateSync(Buffer.concat(passes));
}

// spec: { width, height, bitDepth, colourType, interlace, extra (chunks
//         [type, Buffer] right after IHDR), plte, trns,
//         numPlays, hiddenDefault (pixels(x, y) of a default image),
//         frames: [{ x, y, width, height, delay: [num, den], dispose, blend, pixel(x, y) }] }
export function makeApng(spec) {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(spec.width, 0);
  ihdr.writeUInt32BE(spec.height, 4);
  ihdr[8] = spec.bitDepth;
  ihdr[9] = spec.colourType;
  ihdr[12] = spec.interlace ? 1 : 0;
  const actl = Buffer.alloc(8);
  actl.writeUInt32BE(spec.frames.length, 0);
  actl.writeUInt32BE(spec.numPlays ?? 0, 4);
  const parts = [SIGNATURE, chunk('IHDR', ihdr), ...(spec.extra ?? []).map(([type, data]) => chunk(type, data)),
    chunk('acTL', actl)];
  if (spec.plte) parts.push(chunk('PLTE', Buffer.from(spec.plte.flat())));
  if (spec.trns) parts.push(chunk('tRNS', Buffer.from(spec.trns)));
  const data = (w, h, pixel) => {
    const pixels = [];
    for (let y = 0; y < h; y++) for (let x = 0; x < w; x++) pixels.push(pixel(x, y));
    return imageData(pixels, w, h, spec.bitDepth, spec.interlace);
  };
  let sequence = 0;
  if (spec.hiddenDefault) parts.push(chunk('IDAT', data(spec.width, spec.height, spec.hiddenDefault)));
  spec.frames.forEach((f, k) => {
    const fctl = Buffer.alloc(26);
    fctl.writeUInt32BE(sequence++, 0);
    fctl.writeUInt32BE(f.width, 4);
    fctl.writeUInt32BE(f.height, 8);
    fctl.writeUInt32BE(f.x, 12);
    fctl.writeUInt32BE(f.y, 16);
    fctl.writeUInt16BE(f.delay[0], 20);
    fctl.writeUInt16BE(f.delay[1], 22);
    fctl[24] = f.dispose;
    fctl[25] = f.blend;
    parts.push(chunk('fcTL', fctl));
    const z = data(f.width, f.height, f.pixel);
    if (k === 0 && !spec.hiddenDefault) {
      parts.push(chunk('IDAT', z));
    } else {
      const seq = Buffer.alloc(4);
      seq.writeUInt32BE(sequence++, 0);
      parts.push(chunk('fdAT', Buffer.concat([seq, z])));
    }
  });
  parts.push(chunk('IEND', Buffer.alloc(0)));
  return Buffer.concat(parts);
}

const frame = (x, y, width, height, dispose, blend, pixel, delay = [1, 10]) => ({ x, y, width, height, dispose, blend, pixel, delay });

const be32 = (...values) => {
  const out = Buffer.alloc(4 * values.length);
  values.forEach((v, i) => out.writeUInt32BE(v, 4 * i));
  return out;
};

// Colour chunks that move what a colour-managed viewer shows, one fixture
// each, on the same RGBA animation; `iccp` is the data of a real iCCP chunk
// with an RGB profile (none: no iCCP fixtures). The last one is all gray
// with an RGB profile: the output must stay in the colour family.
function colourFixtures(iccp) {
  const list = [];
  const r = random(9);
  // Partial alpha only where nothing is blended: the rounding of a blend
  // grows in the colour conversion beyond what the masks allow for.
  const rgba = () => [r(256), r(256), r(256), [0, 255, 255, r(256)][r(4)]];
  const binary = () => [r(256), r(256), r(256), [0, 255][r(2)]];
  const frames = [frame(0, 0, 16, 12, 0, 0, rgba), frame(2, 2, 10, 8, 1, 1, binary), frame(0, 0, 16, 12, 0, 0, rgba)];
  const pq = Buffer.from([9, 16, 0, 1]);  // BT.2020 primaries, PQ transfer, full range
  const cases = [
    ['gama', 'gAMA 1.0', [['gAMA', be32(100000)]]],
    ['chrm', 'cHRM of wide primaries with gAMA', [['gAMA', be32(45455)],
      ['cHRM', be32(31270, 32900, 70800, 29200, 17000, 79700, 13100, 4600)]]],
    ['srgb', 'sRGB with gAMA and cHRM', [['sRGB', Buffer.from([0])], ['gAMA', be32(45455)]]],
    ['cicp', 'cICP BT.2020 PQ', [['cICP', pq]]],
    ['mdcv-clli', 'cICP PQ with mDCV and cLLI', [['cICP', pq],
      ['mDCV', Buffer.concat([be32(0x8a483345, 0x1d4c0bb8, 0x1f40, 0x3a98), be32(10000000, 1)])],
      ['cLLI', be32(10000000, 1000000)]]],
  ];
  if (iccp) cases.push(['iccp', 'iCCP with an RGB profile', [['iCCP', iccp]]]);
  for (const [name, covers, extra] of cases) {
    list.push([`colour-${name}`, `type 6/8, ${covers}, colour managed`, {
      width: 16, height: 12, bitDepth: 8, colourType: 6, extra, frames,
    }]);
  }
  if (iccp) {
    const g = () => {
      const v = r(256);
      return [v, v, v, 255];
    };
    list.push(['colour-iccp-gray', 'type 6/8, all gray, iCCP with an RGB profile: stays in the colour family', {
      width: 16, height: 12, bitDepth: 8, colourType: 6, extra: [['iCCP', iccp]], family: 'colour',
      frames: [frame(0, 0, 16, 12, 0, 0, g), frame(0, 0, 16, 12, 0, 0, g)],
    }]);
  }
  return list;
}

// Each fixture: [name, what it covers, spec]. `iccp`: see colourFixtures.
export function fixtures({ iccp = null } = {}) {
  const list = [];
  {
    // Gray with a key: keyed pixels under OVER leave what is below, under
    // SOURCE they are transparent; BACKGROUND clears to the key.
    const r = random(1);
    const g = () => [[0, 255, 96, r(256)][r(4)]];
    list.push(['gray8-key', 'type 0/8, tRNS key, OVER and SOURCE, dispose 0/1/2', {
      width: 24, height: 16, bitDepth: 8, colourType: 0, trns: [0, 96],
      frames: [
        frame(0, 0, 24, 16, 1, 0, g),
        frame(4, 2, 12, 10, 2, 1, g),
        frame(2, 4, 20, 12, 0, 1, g),
        frame(0, 0, 10, 6, 0, 0, g),
      ],
    }]);
  }
  {
    // RGB without tRNS cleared by BACKGROUND: the native layout cannot show
    // the transparent rectangle.
    const r = random(2);
    const c = () => [r(256), r(256), r(256)];
    list.push(['rgb8-background', 'type 2/8, no tRNS, dispose 1 leaves transparency', {
      width: 20, height: 12, bitDepth: 8, colourType: 2,
      frames: [frame(0, 0, 20, 12, 1, 0, c), frame(3, 2, 8, 6, 1, 1, c), frame(10, 4, 9, 7, 0, 0, c)],
    }]);
  }
  {
    // 16-bit RGB with a key; some pixels share the key's high bytes only.
    const r = random(3);
    const key = [0x1234, 0xabcd, 0x00ff];
    const c = () => {
      const n = r(6);
      if (n === 0) return key;
      if (n === 1) return [0x12ff, 0xab00, 0x0000];
      return [r(65536), r(65536), r(65536)];
    };
    list.push(['rgb16-key', 'type 2/16, tRNS key, high bytes alike, hidden default image', {
      width: 16, height: 10, bitDepth: 16, colourType: 2, trns: [0x12, 0x34, 0xab, 0xcd, 0x00, 0xff],
      hiddenDefault: c,
      frames: [frame(0, 0, 16, 10, 0, 0, c), frame(2, 1, 10, 8, 2, 1, c), frame(5, 3, 11, 7, 1, 1, c)],
    }]);
  }
  {
    // Palette with partial alpha blended over visible pixels.
    const r = random(4);
    const plte = Array.from({ length: 256 }, (_, i) => [i, (i * 7) & 255, (i * 13) & 255]);
    const trns = Array.from({ length: 200 }, (_, i) => (i < 10 ? 0 : i < 60 ? 255 : (i * 37) % 256));
    const p = () => [r(256)];
    list.push(['palette8-alpha', 'type 3/8, partial alpha in tRNS, OVER over visible pixels, dispose 0/1/2', {
      width: 24, height: 18, bitDepth: 8, colourType: 3, plte, trns,
      frames: [frame(0, 0, 24, 18, 0, 0, p), frame(1, 1, 20, 15, 2, 1, p), frame(4, 3, 18, 14, 1, 1, p), frame(0, 0, 24, 18, 0, 1, p)],
    }]);
  }
  {
    // 4-bit palette, dispose PREVIOUS over a hidden default image.
    const r = random(5);
    const plte = Array.from({ length: 16 }, (_, i) => [i * 17, 255 - i * 17, (i * 50) & 255]);
    const p = () => [r(16)];
    list.push(['palette4-previous', 'type 3/4, no tRNS, dispose 2, hidden default image', {
      width: 19, height: 11, bitDepth: 4, colourType: 3, plte, hiddenDefault: p, max: true,
      frames: [frame(0, 0, 19, 11, 0, 0, p), frame(3, 3, 9, 5, 2, 0, p), frame(1, 0, 17, 9, 0, 1, p)],
    }]);
  }
  {
    // Two colours and a transparent entry in whole frames that change in a
    // small block: --max re-encodes them with smaller rectangles, OVER and
    // BACKGROUND, and writes the indices at 2 bits.
    const plte = [[0, 0, 0], [250, 200, 10], [20, 90, 240]];
    const at = (k) => (x, y) => {
      const inBlock = x >= 4 + 5 * k && x < 12 + 5 * k && y >= 3 + k && y < 11 + k;
      return [inBlock ? (k % 2 ? 0 : 2) : ((x >> 2) + (y >> 1)) % 3];
    };
    list.push(['palette2-whole-frames', 'type 3/8, 3 entries, tRNS, whole frames with a moving block', {
      width: 40, height: 24, bitDepth: 8, colourType: 3, plte, trns: [0], max: true,
      frames: [0, 1, 2, 3, 4].map((k) => frame(0, 0, 40, 24, 0, 0, at(k))),
    }]);
  }
  {
    // 2-bit gray with a key.
    const r = random(6);
    const g = () => [r(4)];
    list.push(['gray2-key', 'type 0/2, tRNS key, OVER', {
      width: 13, height: 9, bitDepth: 2, colourType: 0, trns: [0, 2],
      frames: [frame(0, 0, 13, 9, 0, 0, g), frame(1, 2, 11, 6, 0, 1, g), frame(0, 0, 7, 9, 1, 1, g)],
    }]);
  }
  {
    // 16-bit gray+alpha, partial alpha blended.
    const r = random(7);
    const ga = () => [r(65536), [0, 65535, r(65536)][r(3)]];
    list.push(['grayalpha16-over', 'type 4/16, partial alpha OVER, dispose 0/1/2', {
      width: 17, height: 13, bitDepth: 16, colourType: 4,
      frames: [frame(0, 0, 17, 13, 0, 0, ga), frame(2, 2, 12, 9, 2, 1, ga), frame(0, 3, 15, 10, 1, 1, ga), frame(1, 1, 16, 12, 0, 1, ga)],
    }]);
  }
  {
    // Interlaced frames of odd sizes, down to a single pixel.
    const r = random(8);
    const rgba = () => [r(256), r(256), r(256), [0, 255, r(256)][r(3)]];
    list.push(['rgba8-interlaced', 'type 6/8, interlaced frames of odd sizes, OVER, dispose 0/1/2', {
      width: 21, height: 14, bitDepth: 8, colourType: 6, interlace: true,
      frames: [frame(0, 0, 21, 14, 0, 0, rgba), frame(3, 1, 1, 1, 0, 1, rgba), frame(2, 2, 11, 3, 2, 1, rgba),
               frame(5, 4, 16, 10, 1, 1, rgba), frame(0, 0, 21, 14, 0, 1, rgba)],
    }]);
  }
  list.push(...colourFixtures(iccp));
  return list;
}
