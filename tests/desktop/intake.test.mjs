// Bringing content in on the desktop, in local mode: drops built in the intake test page reach
// the real board, the editor's media commands and the intake operations, whose files land in
// the media folder; a paste reads the suite's X clipboard (a PNG put there by xclip, or text).

import assert from 'node:assert/strict';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { startCloudService } from '../support/cloud_service.mjs';
import { startRemoteWorld } from '../support/remote_world.mjs';
import { cloudEnv, makeHome, signInThroughCommands, startSession } from './harness.mjs';
import { xclipOwner } from './xclip.mjs';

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

  const ownClipboard = (type, bytes) => owner.offer(type, bytes);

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

  // A drop of text/uri-list addresses on the board, as a browser makes one.
  async function dropAddresses(...addresses) {
    await s.run(
      `const transfer = new DataTransfer();
       transfer.setData('text/uri-list', arguments[0]);
       const board = document.querySelector('[role="application"]');
       board.dispatchEvent(new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: transfer }));
       await new Promise((resolve) => setTimeout(resolve, 0));
       await globalThis.__plumweftIntake.settled();`,
      `# dropped\r\n${addresses.join('\r\n')}`,
    );
    return state();
  }

  it('downloads and stores a dropped web picture', async () => {
    world.publicRoutes.set('/photos/cat.png', { type: 'application/octet-stream', body: picture });
    const { items } = await dropAddresses(world.at('pics.test', '/photos/cat.png'));
    const dropped = items.at(-1);
    assert.equal(dropped.type, 'image');
    assert.deepEqual(readFileSync(join(assets, dropped.assetId)), picture);
    assert.equal(world.publicLog.at(-1).url, '/photos/cat.png');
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
  // Starts the previews and waits until the link with this address has one, or the deadline.
  async function previewOf(address) {
    await s.run('globalThis.__plumweftIntake.schedulePreviews();');
    return s.waitFor(
      `const item = globalThis.__plumweftIntake.items().find((i) => i.type === 'link' && i.url === arguments[0]);
       return item?.linkPreviewUrl === arguments[0] ? item : null;`,
      { timeout: 30000 },
      address,
    );
  }

  it('gives a dropped link the title, description and picture of its page', async () => {
    world.publicRoutes.set('/article', {
      type: 'text/html; charset=GBK',
      body: Buffer.concat([
        Buffer.from('<head><meta property="og:title" content="'),
        Buffer.from([0xd6, 0xd0, 0xce, 0xc4]),
        Buffer.from('"><meta name="description" content="A page"><meta property="og:image" content="/thumb.png"></head>'),
      ]),
    });
    world.publicRoutes.set('/thumb.png', { type: 'image/png', body: picture });
    const address = world.at('pics.test', '/article');
    await dropAddresses(address);
    const link = await previewOf(address);
    assert.equal(link.linkTitle, '中文');
    assert.equal(link.title, '中文');
    assert.equal(link.linkDescription, 'A page');
    assert.deepEqual(readFileSync(join(assets, link.assetId)), picture);
  });

  it('gives no picture for an og:image on a private address', async () => {
    world.publicRoutes.set('/inward', {
      type: 'text/html',
      body: `<title>Inward</title><meta property="og:image" content="${world.at('private.test', '/secret.png')}">`,
    });
    world.privateRoutes.set('/secret.png', { type: 'image/png', body: picture });
    const address = world.at('pics.test', '/inward');
    await dropAddresses(address);
    const link = await previewOf(address);
    assert.equal(link.linkTitle, 'Inward');
    assert.equal(link.assetId, undefined);
    assert.deepEqual(world.privateLog, []);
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
