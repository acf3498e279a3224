// The system clipboard on the desktop, in local mode: the intake test page copies through the
// core onto the X clipboard of the suite's display, where xclip reads each form; what xclip
// offers comes back through the core's own-copy read, as files, or as plain text.

import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { budget } from '../support/deadline.mjs';
import { startRemoteWorld } from '../support/remote_world.mjs';
import { makeHome, startSession } from './harness.mjs';
import { xclipOut, xclipOwner } from './xclip.mjs';

const root = new URL('../..', import.meta.url).pathname;
const { chromium } = await import(join(root, 'ui/node_modules/playwright-core/index.mjs'));
const photo = readFileSync(new URL('../../testdata/media/photo.jpg', import.meta.url));

// The JPEG with an EXIF block saying "turn a quarter to the right" right after its start.
function quarterTurned(jpeg) {
  const tiff = Buffer.from([0x49, 0x49, 0x2a, 0, 8, 0, 0, 0, 1, 0, 0x12, 1, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0]);
  const payload = Buffer.concat([Buffer.from('Exif\0\0', 'binary'), tiff]);
  const length = payload.length + 2;
  const segment = Buffer.concat([Buffer.from([0xff, 0xe1, length >> 8, length & 0xff]), payload]);
  return Buffer.concat([jpeg.subarray(0, 2), segment, jpeg.subarray(2)]);
}

function jpegSize(jpeg) {
  for (let at = 2; at + 9 < jpeg.length; ) {
    const marker = jpeg[at + 1];
    if (marker >= 0xc0 && marker <= 0xc2) return { width: jpeg.readUInt16BE(at + 7), height: jpeg.readUInt16BE(at + 5) };
    at += 2 + jpeg.readUInt16BE(at + 2);
  }
  throw new Error('no frame header');
}

describe('the system clipboard on the desktop', () => {
  let s;
  let home;
  let assets;
  let owner;
  let world;

  before(async () => {
    world = await startRemoteWorld();
    home = makeHome();
    owner = xclipOwner(home.root);
    assets = join(home.appData, 'assets');
    s = await startSession({ home, env: world.env });
    await s.call('POST', '/url', { url: 'app://localhost/harness/?page=intake&lang=zh-CN' });
    await s.waitFor('return document.body?.dataset.intakeReady ?? null;');
  });

  after(async () => {
    owner?.release();
    await s?.close();
    await world?.close();
  });

  const offerWithXclip = (type, bytes) => owner.offer(type, bytes);

  const items = () => s.run('return globalThis.__plumweftIntake.items();');
  const messages = () => s.run('return globalThis.__plumweftIntake.messages();');
  const paste = () => s.run('await globalThis.__plumweftIntake.paste();');
  const copy = (ids) => s.run('const [ids] = arguments; await globalThis.__plumweftIntake.copy(ids);', ids);

  it('copies two notes as text and HTML and pastes them back as fresh notes, twice', async () => {
    await offerWithXclip('UTF8_STRING', '第一条');
    await paste();
    await offerWithXclip('UTF8_STRING', 'second note');
    await paste();
    const notes = await items();
    assert.deepEqual(notes.map((item) => item.content), ['第一条', 'second note']);
    owner.release();

    await copy(notes.map((item) => item.id));
    assert.match((await messages()).at(-1), /已复制到剪贴板/);
    const text = String(await xclipOut('UTF8_STRING'));
    assert.ok(text.includes('第一条') && text.includes('second note'), text);
    const html = String(await xclipOut('text/html'));
    assert.ok(html.startsWith('<meta charset="utf-8">') && html.includes('second note'), html);

    await paste();
    await paste();
    const after = await items();
    assert.equal(after.length, 6);
    assert.deepEqual(after.slice(2).map((item) => item.content), ['第一条', 'second note', '第一条', 'second note']);
    assert.equal(new Set(after.map((item) => item.id)).size, 6);

    // Text another program copies afterwards is pasted as text.
    await offerWithXclip('UTF8_STRING', 'from another program');
    await paste();
    assert.equal((await items()).at(-1).content, 'from another program');
  });

  it('imports files another program copies, skipping what cannot be imported', async () => {
    const folder = join(home.root, 'copied');
    mkdirSync(folder, { recursive: true });
    writeFileSync(join(folder, 'turned.jpg'), quarterTurned(photo));
    writeFileSync(join(folder, 'clip.mp4'), Buffer.alloc(64, 7));
    mkdirSync(join(folder, 'folder.png'), { recursive: true });
    const list = ['copy', ...['turned.jpg', 'folder.png', 'clip.mp4'].map((name) => `file://${join(folder, name)}`)].join('\n');
    const before = (await items()).length;
    await offerWithXclip('x-special/gnome-copied-files', list);
    await paste();
    const added = (await items()).slice(before);
    assert.deepEqual(added.map((item) => item.type), ['image', 'video']);
    assert.match((await messages()).at(-1), /已收集 2 个素材，跳过 1 个无法导入的文件。/);
    owner.release();

    // A stored JPEG reaches the clipboard upright, as a PNG.
    await copy([added[0].id]);
    const png = await xclipOut('image/png');
    assert.equal(png.subarray(1, 4).toString(), 'PNG');
    const stored = jpegSize(photo);
    assert.deepEqual({ width: png.readUInt32BE(16), height: png.readUInt32BE(20) }, { width: stored.height, height: stored.width });

    // A picture with a video goes out as a file manager's copy of the media files.
    await copy(added.map((item) => item.id));
    const copied = String(await xclipOut('x-special/gnome-copied-files'));
    assert.equal(copied, ['copy', ...added.map((item) => `file://${join(assets, item.assetId)}`)].join('\n'));
    const uris = String(await xclipOut('text/uri-list'));
    assert.equal(uris, added.map((item) => `file://${join(assets, item.assetId)}\r\n`).join(''));
    const count = (await items()).length;
    await paste();
    assert.deepEqual((await items()).slice(count).map((item) => item.assetId), added.map((item) => item.assetId));
  });

  it('pastes into a browser on the same display: our HTML keeps bold and lists, our picture is a picture', async () => {
    const rich = {
      id: 'rich-note', type: 'text', title: '', createdAt: '2026-03-14T09:26:53.589Z', x: 0, y: 0, width: 240, height: 180,
      content: '粗体 plain\n1. one\n2. two',
      textRuns: [{ text: '粗体', bold: true }, { text: ' plain\n1. one\n2. two' }],
    };
    await s.run('const [items] = arguments; globalThis.__plumweftIntake.addItems(items);', [rich]);
    await copy([rich.id]);
    assert.match(String(await xclipOut('text/html')), /<li>/);

    const browser = await chromium.launch({
      executablePath: '/usr/bin/chromium',
      headless: false,
      args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--password-store=basic'],
      env: { ...process.env },
      timeout: budget(120000),
    });
    try {
      const page = await browser.newPage();
      await page.setContent('<div id="e" contenteditable="true" style="width:600px;height:400px"></div>');
      const pasted = async () => {
        await page.click('#e');
        await page.evaluate(() => (document.getElementById('e').innerHTML = ''));
        await page.keyboard.press('Control+V');
      };
      await pasted();
      await page.waitForFunction(() => /<(b|strong)\b/.test(document.getElementById('e').innerHTML) && /<li\b/.test(document.getElementById('e').innerHTML), null, { timeout: budget(20000) });
      const html = await page.evaluate(() => document.getElementById('e').innerHTML);
      assert.match(html, /粗体/);

      const picture = (await items()).find((item) => item.type === 'image');
      await copy([picture.id]);
      await pasted();
      await page.waitForFunction(() => document.querySelector('#e img') !== null, null, { timeout: budget(20000) });
    } finally {
      await browser.close();
    }
  });
});
