// Headless Chromium as a decoder: a loopback-only HTTP server hands it the
// files and takes back the decoded frames; Playwright drives the pages.
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));

// KINETRIM_CHROMIUM, else chromium (or chromium-browser) on PATH.
export function findChromium() {
  const configured = process.env.KINETRIM_CHROMIUM;
  if (configured) return fs.existsSync(configured) ? configured : null;
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const candidate = path.join(dir, name);
      try {
        fs.accessSync(candidate, fs.constants.X_OK);
        return candidate;
      } catch {}
    }
  }
  return null;
}

function startServer() {
  const files = new Map();    // id -> Buffer to serve
  const uploads = new Map();  // id -> Buffer[] of frames
  const page = `<!doctype html><meta charset="utf-8"><title>decoder</title>
<script>${fs.readFileSync(path.join(here, 'decoder-page.js'), 'utf8')}</script>`;
  const server = http.createServer((req, res) => {
    const parts = req.url.split('/');
    if (req.method === 'GET' && req.url === '/') {
      res.writeHead(200, { 'content-type': 'text/html' });
      res.end(page);
    } else if (req.method === 'GET' && parts[1] === 'file' && files.has(parts[2])) {
      res.writeHead(200, { 'content-type': 'application/octet-stream' });
      res.end(files.get(parts[2]));
    } else if (req.method === 'POST' && parts[1] === 'upload' && files.has(parts[2])) {
      const chunks = [];
      req.on('data', (c) => chunks.push(c));
      req.on('end', () => {
        const list = uploads.get(parts[2]) ?? [];
        list[Number(parts[3])] = Buffer.concat(chunks);
        uploads.set(parts[2], list);
        res.writeHead(204);
        res.end();
      });
    } else {
      res.writeHead(404);
      res.end();
    }
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => resolve({ server, files, uploads, origin: `http://127.0.0.1:${server.address().port}` }));
  });
}

// Starts Chromium with `pages` pages. decode(bytes, managed) resolves to
// { frameCount, repetitionCount, frames: [{ width, height, duration, rgba }] }
// or { error }; with `managed`, colour-managed sRGB pixels as a page shows
// them (un-premultiplied from the canvas), else the file's own samples.
export async function openDecoder(executablePath, pages = 2) {
  const userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'kinetrim-chromium-'));
  const web = await startServer();
  const context = await chromium.launchPersistentContext(userDataDir, {
    executablePath,
    headless: true,
    args: ['--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update',
           '--disable-sync', '--disable-quic',
           // Nothing but the loopback server can be reached: every host name
           // resolves to nothing.
           '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1'],
  });
  const idle = [];
  for (let i = 0; i < pages; i++) {
    const page = i === 0 && context.pages().length > 0 ? context.pages()[0] : await context.newPage();
    await page.goto(web.origin + '/');
    idle.push(page);
  }
  const waiting = [];
  let counter = 0;

  async function decode(bytes, managed = false) {
    while (idle.length === 0) await new Promise((resolve) => waiting.push(resolve));
    const page = idle.pop();
    const id = String(++counter);
    web.files.set(id, bytes);
    try {
      let timer;
      const timeout = new Promise((_, reject) => {
        timer = setTimeout(() => reject(new Error('Chromium took longer than three minutes to decode')), 180000);
      });
      const result = await Promise.race([page.evaluate(([id, managed]) => (managed ? window.kinetrimDecodeManaged(id) : window.kinetrimDecode(id)), [id, managed]), timeout])
        .finally(() => clearTimeout(timer));
      if (!result.error) {
        const frames = web.uploads.get(id) ?? [];
        result.frames.forEach((f, i) => {
          f.rgba = frames[i];
          if (!f.rgba || f.rgba.length !== f.width * f.height * 4) throw new Error(`frame ${i} lost in upload`);
        });
      }
      return result;
    } finally {
      web.files.delete(id);
      web.uploads.delete(id);
      idle.push(page);
      waiting.shift()?.();
    }
  }

  async function close() {
    await context.close();
    web.server.close();
    fs.rmSync(userDataDir, { recursive: true, force: true });
  }

  return { decode, close, version: context.browser()?.version() };
}
