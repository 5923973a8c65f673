#!/usr/bin/env node
// Headless Chromium as an independent decoder for Kinetrim.
//
// For every file in cases.tsv, and a few made by lib/fixtures.mjs:
//   chromium   Chromium decodes it (WebCodecs ImageDecoder); its frame count,
//              sizes, durations and repetition count must agree with the
//              file's own chunks.
//   reader     tools/dump_frames writes the frames our reader composes; they
//              must show what Chromium shows.
//   optimizer  tools/encode_file writes what the encoder makes of the file;
//              Chromium must display the same frames over time for the input
//              and that output, and the output must display exactly the
//              frames our reader composed. kinetrim-cli must write the same
//              bytes, or the input's own when they are not smaller. For a
//              file with colour chunks the input and the output must also
//              show the same frames colour managed (decoded to sRGB and drawn
//              on an sRGB canvas, as a page shows them).
// A part whose program is not built yet is reported as skipped.
//
// Pixels: alpha 0 and 255 match exactly. Chromium rounds the blend of a
// partly transparent pixel where our reader truncates, so a sample may
// differ by up to 2 where alpha is partial or where the colour came from
// such a blend (lib/mask.mjs); nothing else may differ. The colour of a
// fully transparent pixel is not shown and not compared.
//
// usage: node oracle.mjs [--build DIR] [--corpus DIR] [--cases FILE]
//                        [--only TEXT] [--jobs N] [--keep DIR]
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { findChromium, openDecoder } from './lib/chromium.mjs';
import { alignTimeline, chromiumDurationUs, compareFrame, mergeRuns, readDump, repetitionCount } from './lib/frames.mjs';
import { fixtures, makeApng } from './lib/fixtures.mjs';
import { blendMasks } from './lib/mask.mjs';
import { isAnimated, parsePng } from './lib/png.mjs';

const run = promisify(execFile);
const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../..');

function parseArgs(argv) {
  const options = {
    build: path.join(root, 'build'),
    corpus: process.env.KINETRIM_CORPUS || path.resolve(root, '../shared/corpus'),
    cases: path.join(here, 'cases.tsv'),
    only: null,
    jobs: Math.max(1, Math.min(4, os.cpus().length)),
    keep: null,
  };
  for (let i = 0; i < argv.length; i++) {
    const key = argv[i].replace(/^--/, '');
    if (!(key in options) || i + 1 >= argv.length) {
      console.error(`usage: node oracle.mjs [--build DIR] [--corpus DIR] [--cases FILE] [--only TEXT] [--jobs N] [--keep DIR]`);
      process.exit(2);
    }
    options[key] = key === 'jobs' ? Math.max(1, Number(argv[++i]) || 1) : argv[++i];
  }
  return options;
}

// A corpus file whose iCCP chunk (an RGB profile) the colour fixtures use.
const ICC_SOURCE = 'png-misc/image-png-bugfix-issue430.png';

// The data of the first iCCP chunk of a file, or null.
function iccpFrom(file) {
  if (!fs.existsSync(file)) return null;
  const bytes = fs.readFileSync(file);
  for (let pos = 8; pos + 8 <= bytes.length;) {
    const length = bytes.readUInt32BE(pos);
    if (bytes.toString('latin1', pos + 4, pos + 8) === 'iCCP') return Buffer.from(bytes.subarray(pos + 8, pos + 8 + length));
    pos += 12 + length;
  }
  return null;
}

function readCases(file) {
  return fs.readFileSync(file, 'utf8').split('\n')
    .filter((line) => line.trim() && !line.startsWith('#'))
    .map((line) => {
      const [name, covers = '', expectation = ''] = line.split('\t');
      const flags = expectation.trim().split(/\s+/);
      return { name: name.trim(), covers: covers.trim(), refused: flags.includes('refused'), max: flags.includes('max') };
    });
}

function executable(file) {
  try {
    fs.accessSync(file, fs.constants.X_OK);
    return true;
  } catch {
    return false;
  }
}

// Runs a tool; resolves to { code, stderr } instead of throwing on a
// non-zero exit status. A run that takes longer than two minutes is stopped.
async function tool(file, args) {
  try {
    const { stdout, stderr } = await run(file, args, { maxBuffer: 1 << 20, timeout: 120000 });
    return { code: 0, stdout, stderr };
  } catch (e) {
    if (e.killed) return { code: -1, stderr: `${path.basename(file)} was stopped after two minutes` };
    if (typeof e.code !== 'number') throw e;
    return { code: e.code, stderr: e.stderr || '' };
  }
}

function describeStats(all) {
  const sum = (key) => all.reduce((n, s) => n + s[key], 0);
  const tolerated = sum('tolerated'), recoloured = sum('invisibleColourDiffers');
  const maxDiff = Math.max(0, ...all.map((s) => s.maxDiff));
  let text = tolerated === 0 ? 'exact' : `match, ${tolerated} px within ±${maxDiff}`;
  if (recoloured > 0) text += ` (${recoloured} transparent px of another colour)`;
  return text;
}

function describeMismatch(s, width) {
  const { pixel, expected, actual } = s.first;
  return `${s.mismatched} px differ, first at (${pixel % width}, ${Math.floor(pixel / width)}): ` +
    `expected ${expected.join(',')} got ${actual.join(',')}`;
}

function firstMismatch(all, label, width) {
  const index = all.findIndex((s) => s.mismatched > 0);
  return index < 0 ? null : `${label} frame ${index + 1}: ${describeMismatch(all[index], width)}`;
}

// Chromium's frames against what the file's chunks say.
function checkChromium(info, decoded, failures) {
  if (decoded.error) {
    failures.push(`chromium: ${decoded.error}`);
    return;
  }
  const animated = isAnimated(info);
  const expected = animated ? info.frames.length : 1;
  if (decoded.frameCount !== expected) failures.push(`chromium: ${decoded.frameCount} frames, the file has ${expected}`);
  decoded.frames.forEach((f, k) => {
    if (f.width !== info.width || f.height !== info.height) failures.push(`chromium: frame ${k + 1} is ${f.width}x${f.height}`);
  });
  // Chromium shows an animation of one frame as a still image: no
  // repetition count, no duration.
  if (animated && decoded.frameCount > 1) {
    if (decoded.repetitionCount !== repetitionCount(info.actl.numPlays)) {
      failures.push(`chromium: repetition count ${decoded.repetitionCount} for num_plays ${info.actl.numPlays}`);
    }
    decoded.frames.forEach((f, k) => {
      const fc = info.frames[k];
      if (fc && f.duration !== chromiumDurationUs(fc.delayNum, fc.delayDen)) {
        failures.push(`chromium: frame ${k + 1} lasts ${f.duration} us for delay ${fc.delayNum}/${fc.delayDen}`);
      }
    });
  }
}

async function checkReader(ctx, info, input, chrome, masks, failures) {
  const dumpFile = path.join(ctx.temp, `${ctx.id}.frames`);
  const { code, stderr } = await tool(ctx.dumpFrames, [input, dumpFile]);
  if (code !== 0) {
    failures.push(`reader: ${stderr.trim() || `dump_frames exited with ${code}`}`);
    return null;
  }
  const dump = readDump(dumpFile);
  fs.rmSync(dumpFile, { force: true });
  if (dump.width !== info.width || dump.height !== info.height) {
    failures.push(`reader: canvas ${dump.width}x${dump.height}`);
    return null;
  }
  if (dump.frames.length !== chrome.frames.length) {
    failures.push(`reader: ${dump.frames.length} frames, Chromium shows ${chrome.frames.length}`);
    return null;
  }
  if (chrome.frames.length > 1) {
    if (repetitionCount(dump.numPlays) !== chrome.repetitionCount) failures.push(`reader: num_plays ${dump.numPlays}`);
    dump.frames.forEach((f, k) => {
      if (f.durationUs !== chrome.frames[k].duration) {
        failures.push(`reader: frame ${k + 1} delay ${f.delayNum}/${f.delayDen}, Chromium shows ${chrome.frames[k].duration} us`);
      }
    });
  }
  const stats = dump.frames.map((f, k) =>
    compareFrame(f.rgba, chrome.frames[k].rgba, { blended: masks?.[k] ?? null }));
  const mismatch = firstMismatch(stats, 'reader:', info.width);
  if (mismatch) failures.push(mismatch);
  return { dump, summary: `reader ${describeStats(stats)}` };
}

// With `max`, the optimizer runs with --max; when it writes the input's own
// frame structure, Chromium must show exactly what it shows for the input,
// frame by frame (partial alpha blended over partial alpha included).
async function checkOptimizer(ctx, info, input, chrome, masks, dump, failures, max = false) {
  const output = path.join(ctx.temp, `${ctx.id}${max ? '.max' : ''}.opt.png`);
  const { code, stdout, stderr } =
    await tool(ctx.cli, max ? ['--max', '--json', '-o', output, input] : ['--json', '-o', output, input]);
  const label = max ? 'optimizer --max' : 'optimizer';
  if (code !== 0 || !fs.existsSync(output)) {
    failures.push(`${label}: kinetrim-cli exited with ${code}: ${stderr.trim()}`);
    return null;
  }
  let record = {};
  try { record = JSON.parse(stdout.trim().split('\n').pop()); } catch { /* checked below by the bytes */ }
  let own = max && record.max_family === 'input_structure';
  const written = fs.readFileSync(output);
  if (ctx.keep) fs.copyFileSync(output, path.join(ctx.keep, ctx.name.replaceAll('/', '__') + (max ? '.max' : '') + '.opt.png'));
  fs.rmSync(output, { force: true });
  // The command line writes what the encoder made, or the input itself
  // when that is not smaller; the checks below are of the encoder's bytes.
  let bytes = written, copied = false;
  if (ctx.encodeFile) {
    const encodedFile = path.join(ctx.temp, `${ctx.id}${max ? '.max' : ''}.encoded.png`);
    const encoded = await tool(ctx.encodeFile, max ? ['--max', input, encodedFile] : [input, encodedFile]);
    if (encoded.code !== 0 || !fs.existsSync(encodedFile)) {
      failures.push(`${label}: encode_file exited with ${encoded.code}: ${encoded.stderr.trim()}`);
      return null;
    }
    own = max && encoded.stdout.includes("the input's own frames");
    bytes = fs.readFileSync(encodedFile);
    fs.rmSync(encodedFile, { force: true });
    const original = fs.readFileSync(input);
    // A damaged input is not copied: its clean re-encoding is written.
    copied = bytes.length >= original.length && !record.damage;
    if (record.copied !== copied) failures.push(`${label}: --json says copied is ${record.copied}`);
    if (!written.equals(copied ? original : bytes)) {
      failures.push(copied ? `${label}: the result is not smaller, but kinetrim-cli did not copy the input`
                           : `${label}: kinetrim-cli wrote other bytes than the encoder made`);
    }
  }
  const sizes = `${fs.statSync(input).size} -> ${bytes.length} bytes${copied ? ' (not smaller: the input copied)' : ''}`;
  const optimized = await ctx.decoder.decode(bytes);
  if (optimized.error) {
    failures.push(`optimizer: Chromium cannot show the output: ${optimized.error}`);
    return null;
  }
  if (optimized.frames.some((f) => f.width !== info.width || f.height !== info.height)) {
    failures.push('optimizer: the output has another canvas size');
    return null;
  }
  // An animation whose frames all look the same may become a still image.
  const animated = chrome.frameCount > 1 && optimized.frameCount > 1;
  if (animated && optimized.repetitionCount !== chrome.repetitionCount) {
    failures.push(`optimizer: repetition count ${optimized.repetitionCount}, the input has ${chrome.repetitionCount}`);
  }
  const shown = optimized.frames.map((f) => ({ rgba: f.rgba, durationUs: f.duration }));
  if (own) {
    if (shown.length !== chrome.frames.length) {
      failures.push(`${label}: the input's own frames, but ${shown.length} frames where the input shows ${chrome.frames.length}`);
      return null;
    }
    const exact = chrome.frames.map((f, k) => compareFrame(f.rgba, shown[k].rgba, { tolerance: 0 }));
    const mismatch = firstMismatch(exact, `${label}: the input's own frames against the input,`, info.width);
    if (mismatch) failures.push(mismatch);
    chrome.frames.forEach((f, k) => {
      if (animated && f.duration !== shown[k].durationUs) failures.push(`${label}: frame ${k + 1} lasts ${shown[k].durationUs} us, the input's ${f.duration} us`);
    });
    return `${label} ${sizes}, the input's own frames, ${describeStats(exact)}`;
  }

  // Chromium's view of the input against its view of the output, frame by
  // frame over time.
  const cache = new Map();
  const stats = (i, j) => {
    const key = `${i},${j}`;
    if (!cache.has(key)) {
      cache.set(key, compareFrame(chrome.frames[i].rgba, shown[j].rgba, { blended: masks?.[i] ?? null }));
    }
    return cache.get(key);
  };
  const inputFrames = chrome.frames.map((f) => ({ durationUs: f.duration }));
  const aligned = alignTimeline(inputFrames, shown, (i, j) => stats(i, j).mismatched === 0, { timed: animated });
  if (aligned.error) {
    failures.push(`optimizer: against the input in Chromium: ${aligned.error}`);
    if (aligned.input !== undefined) {
      const s = stats(aligned.input, aligned.output);
      if (s.mismatched > 0) failures.push(`    input frame ${aligned.input + 1} against output frame ${aligned.output + 1}: ${describeMismatch(s, info.width)}`);
    }
  }

  // The output is written from the reader's frames, with no blending of
  // partial alpha left, so Chromium must show them exactly, runs of equal
  // frames merged into one.
  if (dump) {
    const expected = mergeRuns(dump.frames);
    if (expected.length !== shown.length) {
      failures.push(`optimizer: the reader composes ${expected.length} distinct frames, the output shows ${shown.length}`);
    } else {
      const exact = expected.map((e, i) => compareFrame(e.rgba, shown[i].rgba, { tolerance: 0 }));
      const mismatch = firstMismatch(exact, 'optimizer: output against the reader\'s frames,', info.width);
      if (mismatch) failures.push(mismatch);
      if (animated) {
        expected.forEach((e, i) => {
          if (Math.abs(e.durationUs - shown[i].durationUs) > 1000 * e.parts) {
            failures.push(`optimizer: the reader's frame ${e.first + 1} shows for ${e.durationUs} us, output frame ${i + 1} for ${shown[i].durationUs} us`);
          }
        });
      }
    }
  }
  const used = aligned.runs ? aligned.runs.flatMap((run) => Array.from({ length: run.parts }, (_, k) => stats(run.first + k, run.output))) : [];
  const frames = `${optimized.frameCount} frame${optimized.frameCount === 1 ? '' : 's'}`;
  const managed = await checkColourManaged(ctx, info, input, bytes, masks, animated, label, failures);
  const writtenType = parsePng(bytes).colourType;
  if (ctx.family === 'colour' && ![2, 3, 6].includes(writtenType)) {
    failures.push(`${label}: colour type ${writtenType} leaves the colour family its ICC profile describes`);
  }
  return `${label}${max ? ' (re-encoded)' : ''} ${sizes}, ${frames}, ` +
    (aligned.runs ? describeStats(used) : 'differs') + managed;
}

// A file with colour chunks, and its output, as a colour-managed page shows
// them: the same frames over time.
async function checkColourManaged(ctx, info, input, bytes, masks, animated, label, failures) {
  if (info.colourChunks.length === 0) return '';
  const before = await ctx.decoder.decode(fs.readFileSync(input), true);
  const after = await ctx.decoder.decode(bytes, true);
  if (before.error || after.error) {
    failures.push(`${label}: colour managed: ${before.error || after.error}`);
    return '';
  }
  const cache = new Map();
  const stats = (i, j) => {
    const key = `${i},${j}`;
    if (!cache.has(key)) cache.set(key, compareFrame(before.frames[i].rgba, after.frames[j].rgba, { blended: masks?.[i] ?? null }));
    return cache.get(key);
  };
  const shown = after.frames.map((f) => ({ rgba: f.rgba, durationUs: f.duration }));
  const aligned = alignTimeline(before.frames.map((f) => ({ durationUs: f.duration })), shown,
    (i, j) => stats(i, j).mismatched === 0, { timed: animated });
  if (aligned.error) {
    failures.push(`${label}: colour managed (${info.colourChunks.join(' ')}), against the input: ${aligned.error}`);
    if (aligned.input !== undefined) {
      const s = stats(aligned.input, aligned.output);
      if (s.mismatched > 0) failures.push(`    input frame ${aligned.input + 1} against output frame ${aligned.output + 1}: ${describeMismatch(s, info.width)}`);
    }
    return '';
  }
  const used = aligned.runs.flatMap((run) => Array.from({ length: run.parts }, (_, k) => stats(run.first + k, run.output)));
  return `; colour managed (${info.colourChunks.join(' ')}) ${describeStats(used)}`;
}

// A file our loader refuses by design: both programs must fail cleanly.
async function checkRefused(ctx, input, failures, notes) {
  if (ctx.reader === 'ready') {
    const dumpFile = path.join(ctx.temp, `${ctx.id}.frames`);
    const { code, stderr } = await tool(ctx.dumpFrames, [input, dumpFile]);
    if (code !== 1) failures.push(`reader: expected the load to fail, dump_frames exited with ${code}`);
    else notes.push(`reader refuses it (${stderr.trim().replace(/^.*load failed: /, '')})`);
  }
  if (ctx.cli) {
    const output = path.join(ctx.temp, `${ctx.id}.opt.png`);
    const { code } = await tool(ctx.cli, ['-q', '-o', output, input]);
    if (code !== 1) failures.push(`optimizer: expected kinetrim-cli to fail, it exited with ${code}`);
    else if (fs.existsSync(output)) failures.push('optimizer: kinetrim-cli failed but left an output file');
    else notes.push('optimizer refuses it');
  }
}

// GIF and animated WebP: the file's first bytes, as the readers choose.
function animFormat(bytes) {
  if (bytes.toString('latin1', 0, 4) === 'GIF8') return 'gif';
  if (bytes.toString('latin1', 0, 4) === 'RIFF' && bytes.toString('latin1', 8, 12) === 'WEBP') return 'webp';
  return null;
}

// Browsers show a delay of 10 ms or less as 100 ms; ImageDecoder reports
// the stored one.
const shownUs = (us) => (us <= 10000 ? 100000 : us);

// A GIF or WebP input: our reader's frames, delays and plays must be what
// Chromium shows for it, and Chromium must show the converted APNG the same
// over time, and exactly as our reader composed it.
async function checkAnimCase(ctx, input, bytes, failures, notes) {
  const chrome = await ctx.decoder.decode(bytes);
  if (chrome.error) {
    failures.push(`chromium: ${chrome.error}`);
    return;
  }
  notes.push(`chromium ${chrome.frameCount} frame${chrome.frameCount === 1 ? '' : 's'}`);
  const animated = chrome.frameCount > 1;
  const width = chrome.frames[0].width, height = chrome.frames[0].height;
  const inputFrames = chrome.frames.map((f) => ({ rgba: f.rgba, durationUs: shownUs(f.duration) }));
  // Lossy WebP frames are decoded by two builds of libwebp.
  const tolerance = animFormat(bytes) === 'webp' ? 2 : 0;
  let dump = null;
  if (ctx.reader === 'ready') {
    const dumpFile = path.join(ctx.temp, `${ctx.id}.frames`);
    const { code, stderr } = await tool(ctx.dumpFrames, [input, dumpFile]);
    if (code !== 0) {
      failures.push(`reader: ${stderr.trim() || `dump_frames exited with ${code}`}`);
      return;
    }
    dump = readDump(dumpFile);
    fs.rmSync(dumpFile, { force: true });
    if (dump.frames.length !== chrome.frameCount || dump.width !== width || dump.height !== height) {
      failures.push(`reader: ${dump.frames.length} frames of ${dump.width}x${dump.height}, Chromium shows ` +
        `${chrome.frameCount} of ${width}x${height}`);
      return;
    }
    if (animated) {
      if (repetitionCount(dump.numPlays) !== chrome.repetitionCount) {
        failures.push(`reader: num_plays ${dump.numPlays}, Chromium repeats ${chrome.repetitionCount} times`);
      }
      dump.frames.forEach((f, k) => {
        if (f.durationUs !== inputFrames[k].durationUs) {
          failures.push(`reader: frame ${k + 1} lasts ${f.durationUs} us, Chromium shows ${inputFrames[k].durationUs} us`);
        }
      });
    }
    const stats = dump.frames.map((f, k) => compareFrame(f.rgba, chrome.frames[k].rgba, { tolerance }));
    const mismatch = firstMismatch(stats, 'reader:', width);
    if (mismatch) failures.push(mismatch);
    notes.push(`reader ${describeStats(stats)}`);
  }
  if (!ctx.cli) return;
  const output = path.join(ctx.temp, `${ctx.id}.converted.png`);
  const { code, stderr } = await tool(ctx.cli, ['-q', '-o', output, input]);
  if (code !== 0 || !fs.existsSync(output)) {
    failures.push(`optimizer: kinetrim-cli exited with ${code}: ${stderr.trim()}`);
    return;
  }
  const written = fs.readFileSync(output);
  if (ctx.keep) fs.copyFileSync(output, path.join(ctx.keep, ctx.name.replaceAll('/', '__') + '.png'));
  fs.rmSync(output, { force: true });
  const optimized = await ctx.decoder.decode(written);
  if (optimized.error) {
    failures.push(`optimizer: Chromium cannot show the output: ${optimized.error}`);
    return;
  }
  const shown = optimized.frames.map((f) => ({ rgba: f.rgba, durationUs: f.duration }));
  if (animated && optimized.frameCount > 1 && optimized.repetitionCount !== chrome.repetitionCount) {
    failures.push(`optimizer: repetition count ${optimized.repetitionCount}, the input has ${chrome.repetitionCount}`);
  }
  const stats = (i, j) => compareFrame(chrome.frames[i].rgba, shown[j].rgba, { tolerance });
  const aligned = alignTimeline(inputFrames, shown, (i, j) => stats(i, j).mismatched === 0,
    { timed: animated && optimized.frameCount > 1 });
  if (aligned.error) failures.push(`optimizer: against the input in Chromium: ${aligned.error}`);
  if (dump) {
    const expected = mergeRuns(dump.frames);
    const exact = expected.length === shown.length
      ? expected.map((e, i) => compareFrame(e.rgba, shown[i].rgba, { tolerance: 0 })) : null;
    if (!exact) failures.push(`optimizer: the reader composes ${expected.length} distinct frames, the output shows ${shown.length}`);
    const mismatch = exact && firstMismatch(exact, "optimizer: output against the reader's frames,", width);
    if (mismatch) failures.push(mismatch);
  }
  notes.push(`optimizer ${bytes.length} -> ${written.length} bytes, ${optimized.frameCount} frame${optimized.frameCount === 1 ? '' : 's'}`);
}

async function checkCase(ctx, testCase) {
  const input = testCase.file;
  const failures = [];
  const notes = [];
  const bytes = fs.readFileSync(input);
  if (animFormat(bytes)) {
    await checkAnimCase(ctx, input, bytes, failures, notes);
    return { failures, notes };
  }
  const info = parsePng(bytes);
  const chrome = await ctx.decoder.decode(bytes);
  checkChromium(info, chrome, failures);
  if (chrome.error) return { failures, notes };
  notes.push(`chromium ${chrome.frameCount} frame${chrome.frameCount === 1 ? '' : 's'}`);

  const masks = await blendMasks(info, async (png) => {
    const still = await ctx.decoder.decode(png);
    if (still.error) throw new Error(`a frame's own image: ${still.error}`);
    return still.frames[0].rgba;
  });

  if (testCase.refused) {
    await checkRefused(ctx, input, failures, notes);
    return { failures, notes };
  }
  let dump = null;
  if (ctx.reader === 'ready') {
    const result = await checkReader(ctx, info, input, chrome, masks, failures);
    if (result?.summary) notes.push(result.summary);
    dump = result?.dump ?? null;
  }
  if (ctx.cli) {
    const summary = await checkOptimizer(ctx, info, input, chrome, masks, dump, failures);
    if (summary) notes.push(summary);
    if (testCase.max) {
      const strong = await checkOptimizer(ctx, info, input, chrome, masks, dump, failures, true);
      if (strong) notes.push(strong);
    }
  }
  return { failures, notes };
}

async function main() {
  const options = parseArgs(process.argv.slice(2));
  const executablePath = findChromium();
  if (!executablePath) {
    console.error('oracle: no Chromium (set KINETRIM_CHROMIUM or put chromium on PATH)');
    process.exit(1);
  }
  const temp = fs.mkdtempSync(path.join(os.tmpdir(), 'kinetrim-oracle-'));
  let cases = readCases(options.cases).map((c) => ({ ...c, file: path.join(options.corpus, c.name) }));
  // A checkout without the corpus beside it still checks the files made here;
  // a corpus that is there but lacks a listed file is an error.
  if (!fs.existsSync(options.corpus)) {
    console.log(`oracle: no corpus at ${options.corpus}; its ${cases.length} files skipped`);
    cases = [];
  }
  const missing = cases.filter((c) => !fs.existsSync(c.file));
  if (missing.length > 0) {
    console.error(`oracle: not in ${options.corpus}: ${missing.map((c) => c.name).join(', ')}`);
    process.exit(1);
  }
  // Files made here, for what the corpus lacks.
  fs.mkdirSync(path.join(temp, 'made'));
  for (const [name, covers, spec] of fixtures({ iccp: iccpFrom(path.join(options.corpus, ICC_SOURCE)) })) {
    const file = path.join(temp, 'made', `${name}.png`);
    fs.writeFileSync(file, makeApng(spec));
    cases.push({ name: `made/${name}.png`, covers, refused: false, max: spec.max ?? false, file, family: spec.family });
  }
  // GIF and WebP cases made by Pillow, one per rule the readers follow.
  const python = fs.existsSync('/usr/bin/python3') ? '/usr/bin/python3' : 'python3';
  const animDir = path.join(temp, 'made-anim');
  try {
    const { stdout } = await run(python, [path.join(here, 'lib', 'make_anim_cases.py'), animDir]);
    for (const line of stdout.trim().split('\n')) {
      const [name, covers] = line.split('\t');
      cases.push({ name: `made/${name}`, covers, refused: false, max: false, file: path.join(animDir, name) });
    }
  } catch (e) {
    console.error(`oracle: the GIF and WebP cases cannot be made (python3 with Pillow): ${e.message}`);
    process.exit(1);
  }
  if (options.only) cases = cases.filter((c) => c.name.includes(options.only));

  const ctx = {
    temp,
    keep: options.keep,
    dumpFrames: path.join(options.build, 'tools', 'dump_frames'),
    cli: path.join(options.build, 'cli', 'kinetrim-cli'),
    encodeFile: path.join(options.build, 'tools', 'encode_file'),
    reader: 'ready',
  };
  if (ctx.keep) fs.mkdirSync(ctx.keep, { recursive: true });
  if (!executable(ctx.dumpFrames)) {
    ctx.reader = `no ${ctx.dumpFrames}`;
  } else if (cases.length > 0) {
    // The reader's placeholder fails every load with this reason.
    const probe = await tool(ctx.dumpFrames, [cases[0].file, path.join(ctx.temp, 'probe')]);
    if (probe.code !== 0 && probe.stderr.includes('not implemented')) ctx.reader = 'the reader is not implemented yet';
  }
  if (!executable(ctx.cli)) ctx.cli = null;
  if (!executable(ctx.encodeFile)) ctx.encodeFile = null;
  console.log(`oracle: ${path.basename(executablePath)} at ${executablePath}, ${cases.length} files, ${options.jobs} at a time`);
  if (ctx.reader !== 'ready') console.log(`oracle: reader comparison skipped: ${ctx.reader}`);
  if (!ctx.cli) console.log(`oracle: optimizer comparison skipped: no ${path.join(options.build, 'cli', 'kinetrim-cli')}`);

  ctx.decoder = await openDecoder(executablePath, options.jobs);
  let passed = 0, failed = 0, next = 0;
  const started = Date.now();
  try {
    await Promise.all(Array.from({ length: options.jobs }, async () => {
      while (next < cases.length) {
        const testCase = cases[next];
        const id = String(next++);
        let result;
        try {
          result = await checkCase({ ...ctx, id, name: testCase.name, family: testCase.family }, testCase);
        } catch (e) {
          result = { failures: [`harness: ${e.stack || e}`], notes: [] };
        }
        const ok = result.failures.length === 0;
        ok ? passed++ : failed++;
        console.log(`${ok ? 'PASS' : 'FAIL'} ${testCase.name} (${testCase.covers}): ${result.notes.join('; ')}`);
        for (const f of result.failures) console.log(`    ${f}`);
      }
    }));
  } finally {
    await ctx.decoder.close();
    fs.rmSync(ctx.temp, { recursive: true, force: true });
  }
  console.log(`oracle: ${cases.length} files in ${((Date.now() - started) / 1000).toFixed(1)} s`);
  console.log(`oracle: ${passed} passed, ${failed} failed`);
  process.exit(failed === 0 ? 0 : 1);
}

await main();
