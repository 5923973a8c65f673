// The chunk structure of a PNG or APNG file, as far as the oracle needs it:
// header, palette and transparency chunks, acTL, and every frame's fcTL with
// its image data. Also builds a standalone PNG of one frame's own pixels, so
// that a decoder shows what that frame draws before any blending.

const SIGNATURE = Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]);

const CRC_TABLE = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

export function crc32(bytes, crc = 0) {
  let c = ~crc >>> 0;
  for (let i = 0; i < bytes.length; i++) c = CRC_TABLE[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
  return ~c >>> 0;
}

export function chunk(type, data) {
  const out = Buffer.alloc(12 + data.length);
  out.writeUInt32BE(data.length, 0);
  out.write(type, 4, 'latin1');
  data.copy(out, 8);
  out.writeUInt32BE(crc32(out.subarray(4, 8 + data.length)), 8 + data.length);
  return out;
}

// Throws on anything the oracle cannot make sense of; the cases it is given
// are well-formed files.
export function parsePng(file) {
  if (file.length < 8 || !file.subarray(0, 8).equals(SIGNATURE)) throw new Error('no PNG signature');
  const info = {
    width: 0, height: 0, bitDepth: 0, colourType: 0, interlace: 0,
    plte: null, trns: null, actl: null,
    colourChunks: [],       // the first cHRM, gAMA, iCCP, sRGB, cICP, mDCV, cLLI before the image data
    defaultImage: 'none',   // 'hidden': IDAT before the first fcTL; 'frame0': after it
    defaultData: [],        // IDAT payloads
    frames: [],             // { width, height, x, y, delayNum, delayDen, dispose, blend, data: [Buffer] }
  };
  let pos = 8;
  let sawIdat = false;
  while (pos + 8 <= file.length) {
    const length = file.readUInt32BE(pos);
    const type = file.toString('latin1', pos + 4, pos + 8);
    const data = file.subarray(pos + 8, pos + 8 + length);
    if (data.length !== length) throw new Error(`${type} runs past the end of the file`);
    pos += 12 + length;
    const colour = ['cHRM', 'gAMA', 'iCCP', 'sRGB', 'cICP', 'mDCV', 'cLLI'];
    if (colour.includes(type) && !sawIdat && info.frames.every((f) => f.data.length === 0) &&
        !info.colourChunks.includes(type)) {
      info.colourChunks.push(type);
    }
    switch (type) {
      case 'IHDR':
        info.width = data.readUInt32BE(0);
        info.height = data.readUInt32BE(4);
        info.bitDepth = data[8];
        info.colourType = data[9];
        info.interlace = data[12];
        break;
      case 'PLTE': info.plte = Buffer.from(data); break;
      case 'tRNS': info.trns = Buffer.from(data); break;
      case 'acTL': info.actl = { numFrames: data.readUInt32BE(0), numPlays: data.readUInt32BE(4) }; break;
      case 'fcTL':
        info.frames.push({
          width: data.readUInt32BE(4), height: data.readUInt32BE(8),
          x: data.readUInt32BE(12), y: data.readUInt32BE(16),
          delayNum: data.readUInt16BE(20), delayDen: data.readUInt16BE(22),
          dispose: data[24], blend: data[25], data: [],
        });
        break;
      case 'IDAT':
        if (!sawIdat) info.defaultImage = info.frames.length === 0 ? 'hidden' : 'frame0';
        sawIdat = true;
        info.defaultData.push(data);
        if (info.frames.length > 0) info.frames[info.frames.length - 1].data.push(data);
        break;
      case 'fdAT':
        if (info.frames.length > 0) info.frames[info.frames.length - 1].data.push(data.subarray(4));
        break;
      case 'IEND':
        return info;
    }
  }
  throw new Error('no IEND');
}

// Whether the file is shown as an animation (acTL before the image data).
export function isAnimated(info) {
  return info.actl !== null && info.frames.length > 0;
}

// A standalone PNG holding only frame k's rectangle and pixels.
export function framePng(info, k) {
  const frame = info.frames[k];
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(frame.width, 0);
  ihdr.writeUInt32BE(frame.height, 4);
  ihdr[8] = info.bitDepth;
  ihdr[9] = info.colourType;
  ihdr[12] = info.interlace;
  const parts = [SIGNATURE, chunk('IHDR', ihdr)];
  if (info.plte) parts.push(chunk('PLTE', info.plte));
  if (info.trns) parts.push(chunk('tRNS', info.trns));
  parts.push(chunk('IDAT', Buffer.concat(frame.data)), chunk('IEND', Buffer.alloc(0)));
  return Buffer.concat(parts);
}

// Whether any pixel of the image can be partly transparent.
export function hasPartialAlpha(info) {
  if (info.colourType === 4 || info.colourType === 6) return true;
  if (info.colourType === 3 && info.trns) return info.trns.some((a) => a !== 0 && a !== 255);
  return false;
}
