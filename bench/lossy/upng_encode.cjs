// Encodes raw RGBA frames as an APNG with upng-js at a palette size, for
// the lossy benchmark: node upng_encode.cjs RAW WIDTH HEIGHT DELAYS CNUM OUT
// (RAW: the frames one after another; DELAYS: milliseconds, comma-separated).
const fs = require("fs");
const UPNG = require("upng-js");

const [raw, width, height, delays, cnum, out] = process.argv.slice(2);
const w = Number(width), h = Number(height);
const data = fs.readFileSync(raw);
const size = w * h * 4;
const frames = [];
for (let at = 0; at + size <= data.length; at += size) {
  frames.push(data.buffer.slice(data.byteOffset + at, data.byteOffset + at + size));
}
const ms = delays.split(",").map(Number);
fs.writeFileSync(out, Buffer.from(UPNG.encode(frames, w, h, Number(cnum), ms)));
