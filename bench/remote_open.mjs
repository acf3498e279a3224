// Opening on a second device of the web edition a canvas of 20,000 items, 50 of them pictures
// of 2 MiB: a fresh browser profile of the account starts the main view, which lists the
// canvas, downloads its manifest and media, adopts it and paints the board; against the same
// page fetching the same manifest and the same 50 media with plain requests. Goal: ours /
// plain <= 1.5, both from the manifest's request (the time from the navigation, with the
// app's start, is printed beside it). Medians of alternating rounds. A figure, not a test.
//
// The first device is the harness's sync page (the real web outbox), which makes and sends
// the canvas once.
//
// Usage: node bench/remote_open.mjs <build dir> [rounds]

import { cpSync, mkdtempSync, rmSync } from 'node:fs';
import { randomBytes } from 'node:crypto';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { deflateSync } from 'node:zlib';

const build = resolve(process.argv[2] ?? 'build/release');
const ROUNDS = Number(process.argv[3] ?? 3);
// 20,000 items, the most one canvas may hold: the pictures and notes beside them.
const ITEMS = 20000;
const PICTURES = 50;
const NOTES = ITEMS - PICTURES;
const PICTURE_BYTES = 2 << 20;
const GOAL = 1.5;
const PASSWORD = 'bench remote open';
process.env.PLUMWEFT_BUILD_DIR = build;

const { open_page, page_api, sign_in_on_page, start_web_edition } = await import('../tests/web/browser.mjs');

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const CRC = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'latin1');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

// A PNG of noise, stored uncompressed, of about `bytes`: pictures no codec can shrink.
function noisePicture(bytes) {
  const width = 1024;
  const height = Math.ceil(bytes / (width * 3));
  const raw = Buffer.alloc((width * 3 + 1) * height);
  const noise = randomBytes(raw.length);
  for (let y = 0; y < height; y += 1) {
    raw[y * (width * 3 + 1)] = 0;
    noise.copy(raw, y * (width * 3 + 1) + 1, y * width * 3, (y + 1) * width * 3);
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr.set([8, 2, 0, 0, 0], 8);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(raw, { level: 0 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

// With PLUMWEFT_BENCH_PROFILE=1 each open also prints when the shell showed, when the
// canvas's row was listed and when the canvas's manifest and media were answered (the
// service's media routes only: the page's own scripts are under /assets/ too).
const PROFILE = process.env.PLUMWEFT_BENCH_PROFILE === '1';
function watchMarks(page, started) {
  const marks = {};
  page.on('response', (res) => {
    const path = new URL(res.url()).pathname;
    const key = path.endsWith('/manifest') ? 'manifest' : path.startsWith('/api/cloud/v1/assets/') ? 'lastMedia' : path.endsWith('/canvases') ? 'list' : null;
    if (key && (key === 'lastMedia' || !(key in marks))) marks[key] = Date.now() - started;
  });
  const shell = page.waitForSelector('[data-testid="editor-shell"]', { timeout: 600000 }).then(() => (marks.shell = Date.now() - started));
  return async () => {
    await shell;
    return marks;
  };
}

const sync = (page, body, ...args) =>
  page.evaluate(`(async (p, e, args) => { ${body} })(globalThis.__plumweftSync, globalThis.__plumweftEditor, ${JSON.stringify(args)})`);
const must = (outcome) => {
  if (!outcome?.ok) throw new Error(JSON.stringify(outcome));
  return outcome.value;
};

// A fresh profile signed in with the account's password (the service limits how often one
// address asks for codes), on a page of the origin that runs no script of its own.
async function freshDevice(web, email) {
  const opened = await open_page(web.browser, { locale: 'zh-CN' });
  await opened.page.goto(`${web.origin}/api/cloud/v1/me`);
  const answer = await page_api(opened.page, 'POST', '/auth/password/login', { email, password: PASSWORD });
  if (answer.status !== 200) throw new Error(`password sign-in: ${answer.status} ${JSON.stringify(answer.body)}`);
  return opened;
}

// The first device makes the canvas and sends it with its media.
async function makeCanvas(web, email) {
  const { context, page } = await open_page(web.browser, { locale: 'zh-CN' });
  await page.goto(`${web.origin}/harness/index.html`);
  const me = await sign_in_on_page(page, web.service, email);
  await page.goto(`${web.origin}/harness/index.html?page=sync&lang=zh-CN`);
  await page.waitForFunction(() => !!globalThis.__plumweftSync && globalThis.__plumweftEditor?.state().ready);
  await sync(page, 'p.signIn(args[0], args[1]);', me.accountId, me.expiresAt);
  must(await sync(page, 'return await p.enterCloud();'));
  for (let i = 0; i < PICTURES; i += 5) {
    const files = Array.from({ length: 5 }, (_, k) => ({ name: `p${i + k}.png`, mime: 'image/png', base64: noisePicture(PICTURE_BYTES).toString('base64') }));
    must(await sync(page, 'return await p.addMedia(args[0]);', files));
  }
  // Notes shaped as the editor makes them: copies of one it added.
  await sync(page, `
    e.addText('note');
    const base = e.document();
    const active = base.projects.find((x) => x.id === base.activeProjectId);
    const model = active.items[active.items.length - 1];
    const notes = [];
    for (let i = 1; i < args[0]; i++) {
      notes.push({ ...model, id: model.id + '-' + i, x: (i % 200) * 130 + 2000, y: Math.floor(i / 200) * 70, content: 'note ' + i });
    }
    e.replace({ ...base, projects: base.projects.map((x) => x === active ? { ...x, items: [...x.items, ...notes] } : x) });
    return true;`, NOTES);
  must(await sync(page, 'return await e.flush();'));
  const sent = must(await sync(page, 'return await p.uploadProject();'));
  await context.close();
  return sent.canvasId;
}

// A fresh profile starts the main view, which opens the account's one canvas: until its
// row is active with all its items and the board has painted them. Answers the time from the
// navigation and from the manifest's request, where the opening of the canvas begins (the
// plain side starts there too, on a page already loaded).
async function openOnSecondDevice(web, email, items) {
  const { context, page } = await freshDevice(web, email);
  const started = Date.now();
  let manifestAsked = null;
  page.on('request', (request) => {
    if (manifestAsked === null && new URL(request.url()).pathname.endsWith('/manifest')) manifestAsked = Date.now();
  });
  const marks = PROFILE ? watchMarks(page, started) : null;
  await page.goto(`${web.origin}/?lang=zh-CN`);
  await page.waitForFunction(
    (count) => document.querySelector('.canvas-row.active .canvas-row-count')?.textContent === String(count) &&
      document.querySelectorAll('[data-item-id]').length > 0,
    items,
    { timeout: 600000, polling: 50 },
  );
  await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
  const ended = Date.now();
  const ms = ended - started;
  if (marks) console.log(`  profile: ${JSON.stringify(await marks())} total ${ms} ms`);
  await context.close();
  if (manifestAsked === null) throw new Error('the page asked for no manifest');
  return { fromNavigation: ms, fromManifest: ended - manifestAsked };
}

// The same manifest and media by plain requests from a page of the same origin: each file's
// bytes in the ranges of at most 8 MiB the download route serves (it answers a request
// without a range with 416, whose few bytes would stand in for the file's).
async function plainFetch(web, email, canvasId) {
  const { context, page } = await freshDevice(web, email);
  const ms = await page.evaluate(async (canvasId) => {
    const PART = 8 << 20;
    const started = performance.now();
    const manifest = await (await fetch(`/api/cloud/v1/canvases/${canvasId}/manifest`, { credentials: 'same-origin' })).json();
    let expected = 0;
    let bytes = 0;
    for (const { assetId, bytes: size } of manifest.assets) {
      expected += size;
      for (let start = 0; start < size; start += PART) {
        const end = Math.min(size, start + PART) - 1;
        const answer = await fetch(`/api/cloud/v1/assets/${assetId}/download`, { credentials: 'same-origin', headers: { Range: `bytes=${start}-${end}` } });
        if (answer.status !== 206) throw new Error(`plain download: ${answer.status}`);
        bytes += (await answer.arrayBuffer()).byteLength;
      }
    }
    if (manifest.assets.length === 0 || bytes !== expected) throw new Error(`plain download: ${bytes} of ${expected} bytes`);
    return performance.now() - started;
  }, canvasId);
  await context.close();
  return ms;
}

const pages = mkdtempSync(join(tmpdir(), 'pw-remote-open-'));
cpSync(join(build, 'ui-dist'), pages, { recursive: true });
cpSync(join(build, 'ui-harness/harness'), join(pages, 'harness'), { recursive: true });
const web = await start_web_edition({ uiDir: pages });
try {
  const email = 'bench-remote-open@example.test';
  await web.service.createAccount(email, PASSWORD);
  const canvasId = await makeCanvas(web, email);
  const { context, page } = await freshDevice(web, email);
  const listed = (await page_api(page, 'GET', '/canvases?limit=100')).body.canvases;
  await context.close();
  if (listed.length !== 1) throw new Error(`the account holds ${listed.length} canvases`);
  const items = ITEMS;
  const ours = [];
  const plain = [];
  for (let round = 0; round < ROUNDS; round += 1) {
    plain.push(await plainFetch(web, email, canvasId));
    ours.push(await openOnSecondDevice(web, email, items));
  }
  const open = median(ours.map((round) => round.fromManifest));
  const withStart = median(ours.map((round) => round.fromNavigation));
  const ratio = open / median(plain);
  console.log(
    `remote open: ${ITEMS} items, ${PICTURES} of them pictures of 2 MiB: open (manifest request to first paint) ${open.toFixed(0)} ms, ` +
      `plain fetch ${median(plain).toFixed(0)} ms (medians of ${ROUNDS}); ratio ${ratio.toFixed(2)} ${ratio <= GOAL ? 'meets' : 'MISSES'} goal <= ${GOAL}; ` +
      `from the navigation, with the page's start, session and list, ${withStart.toFixed(0)} ms (${(withStart / median(plain)).toFixed(2)}x)`,
  );
} finally {
  await web.close();
  rmSync(pages, { recursive: true, force: true });
}
