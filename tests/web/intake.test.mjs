// Bringing content in, in Chromium on the web edition served by plumweft-cloud with its own
// policy: drops built in the page reach the real board, the editor's media commands and the
// intake operations, and media land in the browser store. Pictures come from local HTTPS
// servers of this test (the service's own certificate, which this browser trusts), one
// allowing cross-origin reads and one not.

import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { createServer } from 'node:https';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { deflateSync } from 'node:zlib';
import { start_web_edition } from './browser.mjs';

const harness = process.env.PLUMWEFT_WEB_HARNESS_DIST;

// A small real PNG (3 by 2, RGBA), so that a decoder and the store see a whole file.
function crc32(bytes) {
  let crc = ~0;
  for (const byte of bytes) {
    crc ^= byte;
    for (let bit = 0; bit < 8; bit += 1) crc = (crc >>> 1) ^ (0xedb88320 & -(crc & 1));
  }
  return ~crc >>> 0;
}

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'ascii');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

function png(width, height) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 6, 0, 0, 0], 8);
  const rows = Buffer.alloc((width * 4 + 1) * height);
  for (let y = 0; y < height; y += 1) {
    for (let x = 0; x < width; x += 1) rows.set([40 * x, 90 * y, 200, 255], y * (width * 4 + 1) + 1 + x * 4);
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(rows)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

const PICTURE = png(3, 2);

const PAGE_HEAD = '<meta property="og:title" content="Preview title"><meta name="description" content="About it">'
  + '<meta property="og:image" content="/thumb.png">';
const PAGES = {
  '/page.html': { type: 'text/html; charset=utf-8', body: `<head>${PAGE_HEAD}</head>` },
  '/page.xhtml': { type: 'application/xhtml+xml', body: `<html xmlns="http://www.w3.org/1999/xhtml"><head>${PAGE_HEAD}</head></html>` },
};

// An HTTPS picture server on 127.0.0.1; with `cors` it allows any origin to read.
function pictureServer(service, { cors }) {
  const tls = join(service.dataDir, 'tls');
  const server = createServer(
    { cert: readFileSync(join(tls, 'server.pem')), key: readFileSync(join(tls, 'server-key.pem')) },
    (request, response) => {
      const headers = { 'content-type': 'image/png', 'cache-control': 'no-store' };
      if (cors) headers['access-control-allow-origin'] = '*';
      const page = PAGES[new URL(request.url, 'https://x').pathname];
      if (page) {
        response.writeHead(200, { ...headers, 'content-type': page.type }).end(page.body);
        return;
      }
      if (!request.url.endsWith('.png')) {
        response.writeHead(404, headers).end();
        return;
      }
      response.writeHead(200, headers).end(PICTURE);
    },
  );
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => resolve({ server, origin: `https://127.0.0.1:${server.address().port}` }));
  });
}

let web;
let open;
let closed;

before(async () => {
  assert.ok(harness && existsSync(join(harness, 'harness/index.html')), 'PLUMWEFT_WEB_HARNESS_DIST must name the built test pages');
  web = await start_web_edition({ uiDir: harness });
  open = await pictureServer(web.service, { cors: true });
  closed = await pictureServer(web.service, { cors: false });
});

after(async () => {
  open?.server.close();
  closed?.server.close();
  await web?.close();
});

async function withPage(body) {
  const context = await web.browser.newContext({ locale: 'zh-CN', viewport: { width: 1000, height: 700 } });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(String(error)));
  try {
    const response = await page.goto(`${web.origin}/harness/index.html?page=intake&lang=zh-CN`);
    await page.waitForSelector('body[data-intake-ready="true"]');
    await body(page, response);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
}

// A drop event built in the page on the board: `data` by type, `files` as { name, type, bytes }.
async function drop(page, { data = {}, files = [] }) {
  await page.evaluate(
    async ({ data, files }) => {
      const transfer = new DataTransfer();
      for (const [type, value] of Object.entries(data)) transfer.setData(type, value);
      for (const file of files) transfer.items.add(new File([new Uint8Array(file.bytes)], file.name, { type: file.type }));
      const board = document.querySelector('[role="application"]');
      const rect = board.getBoundingClientRect();
      const at = { bubbles: true, cancelable: true, dataTransfer: transfer, clientX: rect.left + 200, clientY: rect.top + 150 };
      board.dispatchEvent(new DragEvent('dragenter', at));
      board.dispatchEvent(new DragEvent('dragover', at));
      board.dispatchEvent(new DragEvent('drop', at));
      await new Promise((resolve) => setTimeout(resolve, 0));
      await globalThis.__plumweftIntake.settled();
    },
    { data, files: files.map((file) => ({ ...file, bytes: [...file.bytes] })) },
  );
  return page.evaluate(() => ({ items: globalThis.__plumweftIntake.items(), messages: globalThis.__plumweftIntake.messages() }));
}

const stored = (page, id) => page.evaluate((assetId) => globalThis.__plumweftIntake.storedBytes(assetId), id);

describe('drops on the web edition', () => {
  it('stores dropped media files in the browser store and refuses the others', async () => {
    await withPage(async (page) => {
      const { items, messages } = await drop(page, {
        files: [
          { name: '图.png', type: 'image/png', bytes: PICTURE },
          { name: 'board.pweft', type: '', bytes: Buffer.from('PK') },
        ],
      });
      assert.equal(items.length, 1);
      assert.equal(items[0].type, 'image');
      assert.match(items[0].assetId, /^[0-9a-f-]{36}\.png$/);
      assert.deepEqual(await stored(page, items[0].assetId), [...PICTURE]);
      assert.match(messages.join('\n'), /不支持这个文件格式：board\.pweft/);
    });
  });

  it('turns dropped HTML with two pictures into two pictures belonging to their pages', async () => {
    await withPage(async (page) => {
      const html = [
        'Version:0.9',
        `SourceURL:${open.origin}/articles/today.html`,
        '<html><body><!--StartFragment-->',
        '<a href="/gallery/first"><img src="first.png" alt="First"></a>',
        `<img src="${open.origin}/media/second.png" title="Second">`,
        '<!--EndFragment--></body></html>',
      ].join('\r\n');
      const { items, messages } = await drop(page, { data: { 'text/html': html, 'text/plain': 'First Second' } });
      assert.deepEqual(messages, []);
      assert.deepEqual(
        items.map((item) => [item.type, item.title, item.url]),
        [
          ['image', 'First', `${open.origin}/gallery/first`],
          ['image', 'Second', `${open.origin}/articles/today.html`],
        ],
      );
      for (const item of items) assert.deepEqual(await stored(page, item.assetId), [...PICTURE]);
    });
  });

  it('turns a uri-list with a comment into its links, and plain text into a note', async () => {
    await withPage(async (page) => {
      const listed = await drop(page, {
        data: { 'text/uri-list': '# dragged links\r\nhttps://a.example/page\r\nhttps://b.example/other\r\n', 'text/plain': 'https://a.example/page' },
      });
      assert.deepEqual(
        listed.items.map((item) => [item.type, item.url]),
        [
          ['link', 'https://a.example/page'],
          ['link', 'https://b.example/other'],
        ],
      );
      const { items } = await drop(page, { data: { 'text/plain': '  hello world  ' } });
      assert.deepEqual(items.slice(2).map((item) => [item.type, item.content]), [['text', 'hello world']]);
    });
  });
});

describe("the web edition's picture fetch under the service's policy", () => {
  it('lets the page connect to HTTPS servers, and to nothing more for scripts', async () => {
    await withPage(async (_page, response) => {
      const policy = response.headers()['content-security-policy'];
      assert.match(policy, /connect-src 'self' ipc: https:;/);
      assert.match(policy, /script-src 'self';/);
    });
  });

  it('imports a picture from a server allowing cross-origin reads, and keeps a link for one that does not', async () => {
    await withPage(async (page) => {
      const fetched = await page.evaluate((url) => globalThis.__plumweftIntake.importRemoteImage(url), `${open.origin}/a.png`);
      assert.equal(fetched.ok, true, fetched.error);
      assert.equal(fetched.name, '网页图片.png');
      assert.deepEqual(await stored(page, fetched.id), [...PICTURE]);

      const refused = await page.evaluate((url) => globalThis.__plumweftIntake.importRemoteImage(url), `${closed.origin}/a.png`);
      assert.equal(refused.ok, false);

      const { items, messages } = await drop(page, { data: { 'text/uri-list': `${closed.origin}/b.png` } });
      assert.deepEqual(items.map((item) => [item.type, item.url]), [['link', `${closed.origin}/b.png`]]);
      assert.deepEqual(messages, ['图片未能下载，已保留链接。']);
    });
  });
});

describe("the link preview's page read in Chromium", () => {
  it("reads every page of the table as Chromium's parse of the whole page does, and decodes GBK as its decoder", async () => {
    const context = await web.browser.newContext();
    try {
      const page = await context.newPage();
      await page.goto(`${web.origin}/harness/index.html?page=page-preview`);
      await page.waitForSelector('body[data-page-preview-ready="true"]');
      const differing = await page.evaluate(() => {
        const { pages, readPageMetadata, readDocumentMetadata } = globalThis.__plumweftPagePreview;
        const address = 'https://pages.test/a/b.html';
        return pages
          .map(([name, html]) => ({
            name,
            read: readPageMetadata(html, address),
            whole: readDocumentMetadata(new DOMParser().parseFromString(html, 'text/html'), address),
          }))
          .filter(({ read, whole }) => JSON.stringify(read) !== JSON.stringify(whole));
      });
      assert.deepEqual(differing, []);
      const decodedAlike = await page.evaluate(() => {
        // Hanzi, ASCII markup and a pair the fast path does not hold (0x81 0x30 starts a
        // four-byte sequence), over several of its slices.
        const bytes = [];
        for (let i = 0; i < 30000; i += 1) bytes.push(...(i % 50 === 0 ? [0x3c, 0x70, 0x3e] : [0xb0 + (i % 39), 0xa1 + (i % 94)]));
        const page = Uint8Array.from(bytes);
        const mixed = Uint8Array.from([...bytes, 0x81, 0x30, 0x81, 0x30]);
        const { decodePage } = globalThis.__plumweftPagePreview;
        return [page, mixed].map((input) => decodePage(input, 'gbk') === new TextDecoder('gbk').decode(input));
      });
      assert.deepEqual(decodedAlike, [true, true]);
    } finally {
      await context.close();
    }
  });
});

describe('originals saved from the web edition', () => {
  it('previews a page from a server allowing cross-origin reads only, and refuses xhtml', async () => {
    await withPage(async (page) => {
      const preview = (url) => page.evaluate((address) => globalThis.__plumweftIntake.fetchLinkPreview(address), url);
      const read = await preview(`${open.origin}/page.html`);
      assert.equal(read.ok, true, read.error);
      assert.equal(read.preview.title, 'Preview title');
      assert.equal(read.preview.description, 'About it');
      assert.equal(read.preview.image, `${open.origin}/thumb.png`);
      assert.deepEqual(await stored(page, read.preview.assetId), [...PICTURE]);

      assert.equal((await preview(`${closed.origin}/page.html`)).ok, false);
      assert.deepEqual(await preview(`${open.origin}/page.xhtml`), { ok: false, error: 'Preview unavailable' });
    });
  });

  it('downloads an original with its readable name and the stored bytes', async () => {
    await withPage(async (page) => {
      const { items } = await drop(page, { files: [{ name: '图.png', type: 'image/png', bytes: PICTURE }] });
      const [download, started] = await Promise.all([
        page.waitForEvent('download'),
        page.evaluate((id) => globalThis.__plumweftIntake.exportOriginal(id), items[0].id),
      ]);
      assert.equal(started, true);
      assert.equal(download.suggestedFilename(), '图.png');
      assert.equal(await download.failure(), null);
      const saved = readFileSync(await download.path());
      assert.deepEqual([...saved], await stored(page, items[0].assetId));
      assert.deepEqual(saved, PICTURE);
    });
  });
});
