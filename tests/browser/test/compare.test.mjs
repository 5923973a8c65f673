// The comparison rules decide what the oracle lets through, so their edges
// are pinned here: a lenient rule would hide a wrong reader or encoder.
import assert from 'node:assert/strict';
import test from 'node:test';
import { alignTimeline, chromiumDurationUs, compareFrame, mergeRuns, repetitionCount } from '../lib/frames.mjs';
import { blendMasks } from '../lib/mask.mjs';

const px = (...values) => Uint8Array.from(values);

test('pixel rules', async (t) => {
  const cases = [
    // [what, expected pixel, actual pixel, blended, passes]
    ['identical', [10, 20, 30, 255], [10, 20, 30, 255], false, true],
    ['opaque colour off by one', [10, 20, 30, 255], [11, 20, 30, 255], false, false],
    ['opaque colour off by two after a blend', [10, 20, 30, 255], [12, 20, 30, 255], true, true],
    ['opaque colour off by three after a blend', [10, 20, 30, 255], [13, 20, 30, 255], true, false],
    ['partial alpha, samples off by two', [10, 20, 30, 128], [12, 18, 30, 130], false, true],
    ['partial alpha, colour off by three', [10, 20, 30, 128], [13, 20, 30, 128], false, false],
    ['blend rounding turns 254 into 255', [10, 20, 30, 254], [10, 20, 31, 255], false, true],
    ['transparent against barely visible', [0, 0, 0, 0], [0, 0, 0, 1], false, false],
    ['barely visible against transparent', [5, 5, 5, 2], [5, 5, 5, 0], true, false],
    ['transparent in another colour', [1, 2, 3, 0], [0, 0, 0, 0], false, true],
  ];
  for (const [what, expected, actual, blended, passes] of cases) {
    await t.test(what, () => {
      const stats = compareFrame(px(...expected), px(...actual), { blended: blended ? px(1) : null });
      assert.equal(stats.mismatched === 0, passes);
      if (!passes) assert.deepEqual(stats.first, { pixel: 0, expected, actual });
    });
  }
});

test('durations and play counts as Chromium reports them', () => {
  assert.equal(chromiumDurationUs(1, 10), 100000);
  assert.equal(chromiumDurationUs(50, 0), 500000);       // denominator 0 means 100
  assert.equal(chromiumDurationUs(1, 3), 333000);        // whole milliseconds
  assert.equal(chromiumDurationUs(65535, 65535), 1000000);
  assert.equal(repetitionCount(0), Infinity);
  assert.equal(repetitionCount(3), 2);
});

test('runs of frames that look the same merge, invisible colour aside', () => {
  const a = px(9, 9, 9, 255, 1, 2, 3, 0), a2 = px(9, 9, 9, 255, 7, 7, 7, 0), b = px(8, 9, 9, 255, 0, 0, 0, 0);
  const merged = mergeRuns([a, a2, b, a].map((rgba) => ({ rgba, durationUs: 100 })));
  assert.deepEqual(merged.map((f) => [f.first, f.parts, f.durationUs]), [[0, 2, 200], [2, 1, 100], [3, 1, 100]]);
});

test('blend marks follow the dispose ops', async () => {
  // A 3x1 canvas. Frame 1 covers it; frame 2 blends alphas 128, 255, 0 over
  // it (only pixel 0 blends) and is disposed to PREVIOUS; frame 3 blends a
  // partial pixel at x 2 and is cleared by BACKGROUND; frame 4 draws opaque
  // at x 1.
  const frame = (x, width, dispose, blend) => ({ x, y: 0, width, height: 1, dispose, blend, data: [Buffer.alloc(0)] });
  const info = {
    width: 3, height: 1, bitDepth: 8, colourType: 6, interlace: 0, plte: null, trns: null,
    actl: { numFrames: 4, numPlays: 0 },
    frames: [frame(0, 3, 0, 0), frame(0, 3, 2, 1), frame(2, 1, 1, 1), frame(1, 1, 0, 1)],
  };
  const alphas = [[128, 255, 0], [64], [255]];
  const decodeStill = async () => Uint8Array.from(alphas.shift().flatMap((a) => [0, 0, 0, a]));
  const masks = await blendMasks(info, decodeStill);
  assert.deepEqual(masks.map((m) => Array.from(m)), [[0, 0, 0], [1, 0, 0], [0, 0, 1], [0, 0, 0]]);
});

test('input frames line up with the output over time', async (t) => {
  // Frames are named; "A~" matches "A" within tolerance, as a rounded blend does.
  const looksLike = (a, b) => a.replace('~', '') === b;
  const align = (input, output) => alignTimeline(
    input.map(([, durationUs]) => ({ durationUs })), output.map(([, durationUs]) => ({ durationUs })),
    (i, j) => looksLike(input[i][0], output[j][0]));
  const cases = [
    // [what, input frames, output frames, error or the output frame of each run]
    ['one to one', [['A', 1000], ['B', 2000]], [['A', 1000], ['B', 2000]], [0, 1]],
    ['a run merged, one frame rounded', [['A', 1000], ['A~', 1000], ['B', 1000]], [['A', 2000], ['B', 1000]], [0, 1]],
    ['a repeated look after another', [['A', 1000], ['B', 1000], ['A', 1000]], [['A', 1000], ['B', 1000], ['A', 1000]], [0, 1, 2]],
    ['equal neighbours kept apart by their times', [['A', 1000], ['A', 1000]], [['A', 1000], ['A', 1000]], [0, 1]],
    ['a frame that looks different', [['A', 1000], ['C', 1000]], [['A', 1000], ['B', 1000]], 'matches neither'],
    ['a merged time that is wrong', [['A', 1000], ['A', 1000]], [['A', 5000]], 'show for 2000 us'],
    ['an output frame left over', [['A', 1000]], [['A', 1000], ['B', 1000]], 'the output has 2 frames'],
  ];
  for (const [what, input, output, want] of cases) {
    await t.test(what, () => {
      const result = align(input, output);
      if (typeof want === 'string') assert.match(result.error ?? '', new RegExp(want));
      else assert.deepEqual(result.runs?.map((run) => run.output), want, result.error);
    });
  }
});
