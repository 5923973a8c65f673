// --max against the lossless peers on the real APNGs of the corpus: bytes
// and wall time of every tool on every file, each peer's output checked
// with our reader (same frames, delays and play count) before it counts.
//
//   node run.mjs [--build DIR] [--corpus DIR] [--variants DIR] [--only TEXT] [--out FILE.md]
//
// --variants: also the APNGs of DIR (bench/max/variants makes them from the
// real files: cropped, scaled by one half, at half the frame rate, on
// another background), in a table of their own.
//
// Our two modes run through kinetrim-cli on all cores (--max with --verify).
// The peers: oxipng through @napi-rs/image (all filters, all reductions),
// oxipng through @jsquash/oxipng at level 6, upng-js lossless (cnum 0),
// ffmpeg's apng encoder (-pred mixed -compression_level 9), advdef -z -4.
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../..');
const require = createRequire(path.join(here, 'peers', 'package.json'));

const options = { build: path.join(root, 'build'), corpus: process.env.KINETRIM_CORPUS || path.resolve(root, '../shared/corpus'), variants: null, only: null, out: null };
for (let i = 2; i < process.argv.length; i += 2) options[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];

const cli = path.join(options.build, 'cli', 'kinetrim-cli');
const sameDisplay = path.join(options.build, 'bench', 'max', 'same_display');
const temp = fs.mkdtempSync(path.join(os.tmpdir(), 'kinetrim-max-bench-'));

function seconds(start) {
  return Number(process.hrtime.bigint() - start) / 1e9;
}

function numPlays(bytes) {
  for (let p = 8; p + 8 <= bytes.length;) {
    const length = bytes.readUInt32BE(p), type = bytes.toString('latin1', p + 4, p + 8);
    if (type === 'acTL') return bytes.readUInt32BE(p + 12);
    if (type === 'IDAT') break;
    p += 12 + length;
  }
  return 0;
}

// Each peer: a name and a function from (input path, input bytes, output
// path) to a promise of nothing; the output is then checked.
const { losslessCompressPng } = require('@napi-rs/image');
const UPNG = require('upng-js');
let jsquash = null;
async function jsquashOptimise(bytes) {
  if (!jsquash) {
    const dir = path.dirname(require.resolve('@jsquash/oxipng/package.json'));
    const codec = await import(path.join(dir, 'codec', 'pkg', 'squoosh_oxipng.js'));
    await codec.default(fs.readFileSync(path.join(dir, 'codec', 'pkg', 'squoosh_oxipng_bg.wasm')));
    jsquash = codec;
  }
  return jsquash.optimise(new Uint8Array(bytes), 6, false, false);
}

function hasCommand(name) {
  return spawnSync('sh', ['-c', `command -v ${name}`]).status === 0;
}

const peers = [
  ['oxipng (napi-rs)', async (input, bytes, output) => {
    fs.writeFileSync(output, await losslessCompressPng(bytes, { filter: [0, 1, 2, 3, 4], force: true }));
  }],
  ['oxipng 6 (jsquash)', async (input, bytes, output) => {
    fs.writeFileSync(output, await jsquashOptimise(bytes));
  }],
  ['upng-js', async (input, bytes, output) => {
    const img = UPNG.decode(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.length));
    const frames = UPNG.toRGBA8(img);
    const delays = img.frames.length > 0 ? img.frames.map((f) => f.delay) : [0];
    fs.writeFileSync(output, Buffer.from(UPNG.encode(frames, img.width, img.height, 0, delays)));
  }],
];
if (hasCommand('ffmpeg')) {
  peers.push(['ffmpeg', async (input, bytes, output) => {
    execFileSync('ffmpeg', ['-v', 'error', '-y', '-i', input, '-plays', String(numPlays(bytes)), '-f', 'apng', '-pred', 'mixed',
      '-compression_level', '9', output], { stdio: 'pipe' });
  }]);
}
if (hasCommand('advdef')) {
  peers.push(['advdef -z -4', async (input, bytes, output) => {
    fs.copyFileSync(input, output);
    execFileSync('advdef', ['-q', '-z', '-4', output], { stdio: 'pipe' });
  }]);
}

// null when the output displays the input; else why not, and whether only
// colour chunks differ (pixels and timing the same).
function verify(input, output) {
  const r = spawnSync(sameDisplay, [input, output], { encoding: 'utf8' });
  if (r.status === 0) return null;
  return { why: r.stdout.trim() || r.stderr.trim() || `same_display exited with ${r.status}`, pixelsSame: r.status === 3 };
}

function ours(input, output, args) {
  const start = process.hrtime.bigint();
  const r = spawnSync(cli, [...args, '-o', output, input], { encoding: 'utf8' });
  const time = seconds(start);
  if (r.status !== 0) return { error: (r.stdout + r.stderr).trim() };
  const family = /the input's own frames/.test(r.stdout) ? 'own' : /frames re-encoded/.test(r.stdout) ? 're-enc' : '';
  return { bytes: fs.statSync(output).size, time, family, line: r.stdout.trim() };
}

async function measureAll(dir) {
  const files = fs.readdirSync(dir).filter((f) => f.endsWith('.apng')).sort()
    .filter((f) => !options.only || f.includes(options.only));
  const rows = [];
  for (const name of files) {
    const input = path.join(dir, name);
    const bytes = fs.readFileSync(input);
    const base = path.join(temp, name.replace(/\.apng$/, ''));
    const plain = ours(input, `${base}.default.png`, []);
    if (plain.error) {
      console.error(`${name}: skipped, kinetrim-cli fails on it: ${plain.error.split('\n')[0]}`);
      continue;
    }
    const max = ours(input, `${base}.max.png`, ['--max', '--verify', '-v']);
    const row = { name, input: bytes.length, plain, max, peers: [] };
    for (const [peer, run] of peers) {
      const output = `${base}.${peers.findIndex((p) => p[0] === peer)}.png`;
      const start = process.hrtime.bigint();
      let result;
      try {
        await run(input, bytes, output);
        const time = seconds(start);
        const check = verify(input, output);
        result = check ? { error: check.why, pixelsSame: check.pixelsSame, bytes: fs.statSync(output).size, time }
          : { bytes: fs.statSync(output).size, time };
      } catch (e) {
        result = { error: `failed: ${String(e.message || e).split('\n')[0]}`, time: seconds(start) };
      }
      row.peers.push(result);
      fs.rmSync(output, { force: true });
    }
    rows.push(row);
    const best = Math.min(...row.peers.filter((p) => !p.error).map((p) => p.bytes));
    console.error(`${name}: --max ${max.bytes ?? max.error} (${max.family}), best verified peer ${best}`);
  }
  return rows;
}

// The table of one set of files.
function tableOf(rows, title) {
  const lines = [`### ${title}`, ''];
  const head = ['file', 'input', 'default', '--max', 'family', ...peers.map((p) => p[0]), 'best peer', '--max / best'];
  lines.push(`| ${head.join(' | ')} |`, `|${head.map(() => '---').join('|')}|`);
  const cell = (r) => (r.error ? `${r.pixelsSame ? '≈' : '✗'} ${r.bytes ?? ''}` : `${r.bytes}`) + ` (${r.time.toFixed(1)} s)`;
  // The second sum also counts outputs whose pixels match but whose colour
  // chunks differ (a colour-managed viewer shows them differently).
  let totalBestPixels = 0, totalMaxPixels = 0;
  let totalMax = 0, totalBest = 0, totalPlain = 0, timePlain = 0, timeMax = 0, worstRatio = 0, losses = [];
  const peerTotals = peers.map(() => ({ bytes: 0, files: 0 }));
  for (const r of rows) {
    const verified = r.peers.filter((p) => !p.error);
    const best = verified.length ? Math.min(...verified.map((p) => p.bytes)) : null;
    const maxBytes = r.max.error ? null : r.max.bytes;
    const samePixels = r.peers.filter((p) => !p.error || p.pixelsSame);
    if (samePixels.length && maxBytes !== null) {
      totalMaxPixels += maxBytes;
      totalBestPixels += Math.min(...samePixels.map((p) => p.bytes));
    }
    if (best !== null && maxBytes !== null) {
      totalMax += maxBytes;
      totalBest += best;
      if (maxBytes > best) losses.push(`${r.name} (+${maxBytes - best} B)`);
    }
    totalPlain += r.plain.bytes;
    timePlain += r.plain.time;
    if (!r.max.error) timeMax += r.max.time;
    worstRatio = Math.max(worstRatio, r.max.time / r.plain.time);
    r.peers.forEach((p, i) => { if (!p.error) { peerTotals[i].bytes += p.bytes; peerTotals[i].files++; } });
    lines.push(`| ${[r.name, r.input, cell(r.plain), r.max.error ? `✗ ${r.max.error}` : cell(r.max), r.max.family,
      ...r.peers.map(cell), best ?? '–', best && maxBytes ? (maxBytes / best).toFixed(3) : '–'].join(' | ')} |`);
  }
  lines.push('');
  lines.push(`✗: the output does not display the input (or the tool failed); not counted.`);
  lines.push(`≈: the same pixels over time, but colour chunks a colour-managed viewer reads differently; not counted.`);
  lines.push(`Totals over ${rows.length} files: default ${totalPlain} B in ${timePlain.toFixed(1)} s; --max ${totalMax} B in ${timeMax.toFixed(1)} s ` +
  `(${(timeMax / timePlain).toFixed(1)} × the default's time, worst file ${worstRatio.toFixed(1)} ×).`);
  lines.push(`Best verified peer per file, summed: ${totalBest} B; --max / that = ${(totalMax / totalBest).toFixed(3)}.`);
  lines.push(`Counting ≈ outputs too: best peer per file ${totalBestPixels} B; --max / that = ${(totalMaxPixels / totalBestPixels).toFixed(3)}.`);
  peers.forEach((p, i) => lines.push(`${p[0]}: verified on ${peerTotals[i].files} of ${rows.length} files, ${peerTotals[i].bytes} B on those.`));
  lines.push('', 'Why outputs were not counted:');
  for (const r of rows) r.peers.forEach((p, i) => { if (p.error) lines.push(`- ${r.name}, ${peers[i][0]}: ${p.error}`); });
  if (r_maxErrors(rows)) lines.push(r_maxErrors(rows));
  lines.push('');
  lines.push(losses.length ? `--max larger than the best peer on: ${losses.join(', ')}.` : '--max is no larger than every verified peer on every file.');
  return lines.join('\n');
}
function r_maxErrors(all) {
  return all.filter((r) => r.max.error).map((r) => `- ${r.name}, --max: ${r.max.error}`).join('\n');
}

const tables = [tableOf(await measureAll(path.join(options.corpus, 'real')), 'The corpus\'s real APNGs')];
if (options.variants) tables.push(tableOf(await measureAll(options.variants), `Variants of them (${options.variants})`));
fs.rmSync(temp, { recursive: true, force: true });
const table = tables.join('\n\n');
console.log(table);
if (options.out) fs.writeFileSync(options.out, table + '\n');
