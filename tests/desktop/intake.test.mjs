// Bringing content in on the desktop, in local mode: drops built in the intake test page reach
// the real board, the editor's media commands and the intake operations, whose files land in
// the media folder; a paste reads the suite's X clipboard (a PNG put there by xclip, or text).

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { startCloudService } from '../support/cloud_service.mjs';
import { cloudEnv, makeHome, signInThroughCommands, startSession } from './harness.mjs';

const picture = readFileSync(new URL('../../testdata/media/picture.png', import.meta.url));

// A file drop built in the page on the board: `bytes`, or `size` zero bytes when not null.
async function dropOnBoard(s, name, bytes, size = null) {
  await s.run(
    `const [name, bytes, size] = arguments;
     const transfer = new DataTransfer();
     const body = size === null ? new Uint8Array(bytes) : new Uint8Array(size);
     transfer.items.add(new File([body], name, { type: 'image/png' }));
     const board = document.querySelector('[role="application"]');
     const rect = board.getBoundingClientRect();
     const at = { bubbles: true, cancelable: true, dataTransfer: transfer, clientX: rect.left + 200, clientY: rect.top + 150 };
     board.dispatchEvent(new DragEvent('dragenter', at));
     board.dispatchEvent(new DragEvent('drop', at));
     await new Promise((resolve) => setTimeout(resolve, 0));`,
    name,
    Array.from(bytes),
    size,
  );
}

describe('intake on the desktop', () => {
  let s;
  let home;
  let assets;
  let owner = null;

  before(async () => {
    home = makeHome();
    assets = join(home.appData, 'assets');
    s = await startSession({ home });
    await s.call('POST', '/url', { url: 'app://localhost/harness/?page=intake&lang=zh-CN' });
    await s.waitFor('return document.body?.dataset.intakeReady ?? null;');
  });

  after(async () => {
    owner?.kill();
    await s?.close();
  });

  // xclip keeps the clipboard until it is ended; `-quiet` keeps it in the foreground, so that
  // this test can end the one it started.
  async function ownClipboard(type, bytes) {
    owner?.kill();
    const file = join(home.root, `clipboard-${Date.now()}`);
    writeFileSync(file, bytes);
    owner = spawn('xclip', ['-quiet', '-selection', 'clipboard', '-t', type, '-i', file], { stdio: 'ignore' });
    // The clipboard holds it once xclip answers a request for it.
    for (let attempt = 0; attempt < 200; attempt += 1) {
      const targets = await new Promise((resolve) => {
        const probe = spawn('xclip', ['-o', '-selection', 'clipboard', '-t', 'TARGETS'], { stdio: ['ignore', 'pipe', 'ignore'] });
        let out = '';
        probe.stdout.on('data', (data) => (out += data));
        probe.on('close', () => resolve(out));
      });
      if (targets.includes(type)) return;
    }
    assert.fail(`xclip never offered ${type}`);
  }

  const state = () => s.run('return { items: globalThis.__plumweftIntake.items(), messages: globalThis.__plumweftIntake.messages() };');

  async function dropFile(name, bytes, size) {
    await dropOnBoard(s, name, bytes, size);
    await s.run('await globalThis.__plumweftIntake.settled();');
    return state();
  }

  it('stores a dropped file in the media folder', async () => {
    const { items, messages } = await dropFile('图.png', picture, null);
    assert.deepEqual(messages, ['已收集 1 个素材']);
    assert.equal(items.length, 1);
    assert.equal(items[0].type, 'image');
    assert.deepEqual(readFileSync(join(assets, items[0].assetId)), picture);
  });

  it('refuses a dropped file over 128 MiB with the chooser text and stores nothing', async () => {
    const stored = readdirSync(assets).length;
    const { items, messages } = await dropFile('big.png', [], 134_217_729);
    assert.equal(items.length, 1);
    assert.equal(messages.at(-1), '这个文件较大，请用顶部「导入素材」直接选择原文件。');
    assert.equal(readdirSync(assets).length, stored);
  });

  it('keeps a link for a dropped web picture while the core cannot download pictures', async () => {
    await s.run(
      `const transfer = new DataTransfer();
       transfer.setData('text/uri-list', '# a picture\\r\\nhttps://pics.example/photo.png');
       const board = document.querySelector('[role="application"]');
       board.dispatchEvent(new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: transfer }));
       await new Promise((resolve) => setTimeout(resolve, 0));
       await globalThis.__plumweftIntake.settled();`,
    );
    const { items, messages } = await state();
    assert.deepEqual(items.slice(1).map((item) => [item.type, item.url]), [['link', 'https://pics.example/photo.png']]);
    assert.equal(messages.at(-1), '图片未能下载，已保留链接。');
  });

  it('pastes a PNG on the clipboard as a picture, and text alone as a note', async () => {
    await ownClipboard('image/png', picture);
    await s.run('await globalThis.__plumweftIntake.paste();');
    let { items } = await state();
    assert.equal(items.length, 3);
    assert.equal(items[2].type, 'image');
    const pasted = await s.loadImage(`asset://localhost/${encodeURIComponent(join(assets, items[2].assetId))}`);
    assert.deepEqual(pasted, { width: 7, height: 5 });

    await ownClipboard('UTF8_STRING', Buffer.from('剪贴板里的文字'));
    await s.run('await globalThis.__plumweftIntake.paste();');
    ({ items } = await state());
    assert.deepEqual(items.slice(3).map((item) => [item.type, item.content]), [['text', '剪贴板里的文字']]);
  });
});

describe('intake on the desktop in the cloud workspace', () => {
  let service;
  let s;
  let home;
  let accountId;
  const shell = (body) => s.run(`const h = globalThis.__plumweftShell; ${body}`);

  before(async () => {
    service = await startCloudService();
    const email = 'intake-cloud@example.test';
    accountId = await service.createAccount(email);
    home = makeHome();
    s = await startSession({ home, env: cloudEnv(service) });
    await signInThroughCommands(s, service, email);
    await s.call('POST', '/url', { url: 'app://localhost/harness/?page=shell&lang=zh-CN' });
    await s.waitFor('return globalThis.__plumweftShell?.view().ready === true;', { timeout: 20000 });
    const selected = await shell('return await h.select("cloud");');
    assert.equal(selected.ok, true, JSON.stringify(selected));
    await s.waitFor('const v = globalThis.__plumweftShell.view(); return v.mode === "cloud" && v.ready && v.status === "saved";', { timeout: 20000 });
  });

  after(async () => {
    await s?.close();
    await service?.stop();
  });

  it("stores a file dropped on the shell's board in the account's media folder", async () => {
    assert.deepEqual(await shell('return h.items();'), []);
    await dropOnBoard(s, '图.png', picture);
    await s.waitFor('return globalThis.__plumweftShell.items().some((item) => item.assetId) || null;', { timeout: 20000 });
    const [item, ...others] = await shell('return h.items();');
    assert.deepEqual(others, []);
    assert.equal(item.type, 'image');
    const accountAssets = join(home.appData, 'cloud-v1', 'production', accountId, 'assets');
    assert.deepEqual(readFileSync(join(accountAssets, item.assetId)), picture);
    assert.equal(existsSync(join(home.appData, 'assets', item.assetId)), false, 'nothing lands in the local media folder');
  });
});
