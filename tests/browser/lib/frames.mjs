// Frame sequences and their comparison.
//
// A sequence is { width, height, numPlays, frames: [{ rgba, durationUs }] },
// frames as displayed, one full canvas each, RGBA bytes.
import fs from 'node:fs';

// Reads what tools/dump_frames writes (layout documented there).
export function readDump(file) {
  const buf = fs.readFileSync(file);
  if (buf.length < 40 || buf.toString('latin1', 0, 8) !== 'KTFRAMES') throw new Error(`${file}: not a frame dump`);
  const [width, height, count, numPlays, colourType, bitDepth, firstSlot, nativeExact] =
    Array.from({ length: 8 }, (_, i) => buf.readUInt32LE(8 + 4 * i));
  const size = width * height * 4;
  if (buf.length !== 40 + count * (4 + size)) throw new Error(`${file}: size does not match its header`);
  const frames = [];
  for (let k = 0, pos = 40; k < count; k++, pos += 4 + size) {
    const delayNum = buf.readUInt16LE(pos), delayDen = buf.readUInt16LE(pos + 2);
    frames.push({ rgba: buf.subarray(pos + 4, pos + 4 + size), delayNum, delayDen, durationUs: chromiumDurationUs(delayNum, delayDen) });
  }
  return { width, height, numPlays, colourType, bitDepth, firstSlot, nativeExact: nativeExact !== 0, frames };
}

// A frame's duration as Chromium reports it: delay_num / delay_den seconds
// (a denominator of 0 means 100), in whole milliseconds.
export function chromiumDurationUs(delayNum, delayDen) {
  const den = delayDen === 0 ? 100 : delayDen;
  return Math.floor((delayNum * 1000) / den) * 1000;
}

// acTL num_plays as ImageDecoder's repetitionCount: 0 plays forever.
export function repetitionCount(numPlays) {
  return numPlays === 0 ? Infinity : numPlays - 1;
}

// Pixels equal as displayed: a fully transparent pixel shows nothing,
// whatever its colour.
export function sameDisplayed(a, b) {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i += 4) {
    if (a[i + 3] !== b[i + 3]) return false;
    if (a[i + 3] !== 0 && (a[i] !== b[i] || a[i + 1] !== b[i + 1] || a[i + 2] !== b[i + 2])) return false;
  }
  return true;
}

// Runs of consecutive frames that display the same pixels become one frame
// showing for their summed time; `parts` counts the frames merged.
export function mergeRuns(frames) {
  const out = [];
  frames.forEach((frame, index) => {
    const last = out[out.length - 1];
    if (last && sameDisplayed(last.rgba, frame.rgba)) {
      last.durationUs += frame.durationUs;
      last.parts += 1;
    } else {
      out.push({ rgba: frame.rgba, durationUs: frame.durationUs, parts: 1, first: index, blended: frame.blended });
    }
  });
  return out;
}

// Compares one frame of `expected` with one of `actual`, pixel by pixel.
//   tolerance: the difference allowed in a sample where it may come from
//     another rounding: every sample of a pixel whose alpha is partial on
//     either side, and the colour of a pixel marked in `blended`.
// Alpha 0 and 255 must match exactly: no tolerance turns one into the other.
// The colour of a pixel that is transparent on both sides is not shown; it
// is only counted (Chromium may clear it where a frame is drawn OVER it, and
// the optimizer clears it).
export function compareFrame(expected, actual, { blended = null, tolerance = 2 } = {}) {
  const stats = { exact: 0, tolerated: 0, mismatched: 0, invisibleColourDiffers: 0, maxDiff: 0, first: null };
  for (let i = 0, p = 0; i < expected.length; i += 4, p++) {
    const ea = expected[i + 3], aa = actual[i + 3];
    let worst = 0;
    for (let c = 0; c < 4; c++) worst = Math.max(worst, Math.abs(expected[i + c] - actual[i + c]));
    if (worst === 0) { stats.exact++; continue; }
    if (ea === 0 && aa === 0) {
      stats.invisibleColourDiffers++;
      continue;
    }
    const partial = (ea > 0 && ea < 255) || (aa > 0 && aa < 255);
    // A rounding may turn 254 into 255, never anything into 0.
    const alphaOk = ea === aa || (ea !== 0 && aa !== 0 && Math.abs(ea - aa) <= tolerance);
    let colourDiff = 0;
    for (let c = 0; c < 3; c++) colourDiff = Math.max(colourDiff, Math.abs(expected[i + c] - actual[i + c]));
    const colourOk = colourDiff === 0 || ((partial || (blended && blended[p])) && colourDiff <= tolerance);
    if (alphaOk && colourOk) {
      stats.tolerated++;
      stats.maxDiff = Math.max(stats.maxDiff, worst);
      continue;
    }
    stats.mismatched++;
    if (!stats.first) stats.first = { pixel: p, expected: Array.from(expected.subarray(i, i + 4)), actual: Array.from(actual.subarray(i, i + 4)) };
  }
  return stats;
}

// Lines up the frames of an input with those of its optimized output.
// The optimizer merges runs of frames it composes identically; another
// decoder may show such a run with small rounding differences, so runs are
// not found by merging the input on its own. Instead consecutive input frames
// are taken into the current output frame while they match it
// (`matches(i, j)`), and move on to the next output frame when the run has
// filled the output frame's time and the input frame matches the next one.
// Returns { runs: [{ output, first, parts, durationUs }] }, or { error } with
// the input and output frame that failed to match when there is one.
export function alignTimeline(inputFrames, outputFrames, matches, { timed = true } = {}) {
  const runs = [];
  const slack = (run) => 1000 * run.parts;  // each frame's time is rounded to 1 ms
  const filled = (run) => Math.abs(run.durationUs - outputFrames[run.output].durationUs) <= slack(run);
  for (let i = 0; i < inputFrames.length; i++) {
    const run = runs[runs.length - 1];
    if (run) {
      const next = run.output + 1;
      const stay = matches(i, run.output);
      const move = next < outputFrames.length && (!timed || filled(run)) && matches(i, next);
      if (stay && !move) {
        run.parts++;
        run.durationUs += inputFrames[i].durationUs;
        continue;
      }
      if (!move) {
        return { error: `input frame ${i + 1} matches neither output frame ${run.output + 1} nor the one after it`,
                 input: i, output: Math.min(next, outputFrames.length - 1) };
      }
    } else if (!matches(i, 0)) {
      return { error: 'input frame 1 does not match output frame 1', input: 0, output: 0 };
    }
    runs.push({ output: run ? run.output + 1 : 0, first: i, parts: 1, durationUs: inputFrames[i].durationUs });
  }
  const last = runs[runs.length - 1];
  if (!last || last.output !== outputFrames.length - 1) {
    return { error: `the output has ${outputFrames.length} frames, the input covers ${last ? last.output + 1 : 0}` };
  }
  if (timed) {
    const late = runs.find((run) => !filled(run));
    if (late) {
      return { error: `input frames ${late.first + 1}..${late.first + late.parts} show for ${late.durationUs} us, ` +
        `output frame ${late.output + 1} for ${outputFrames[late.output].durationUs} us` };
    }
  }
  return { runs };
}
