// Dragging from another program onto the board, with real X drags: a small GTK drag source
// (as a file manager or a browser offers its data) is dragged by xdotool under openbox onto
// the signed-in shell. Local files are taken by the window and imported at the drop point into
// the account's media folder; a text and a link still go through the page's own drop reader.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { startCloudService } from '../support/cloud_service.mjs';
import { cloudEnv, makeHome, signInThroughCommands, startSession } from './harness.mjs';
import { dragFromOtherProgram, geometry } from './drag_from_program.mjs';
import { startPrivateDisplay, windowInput } from './input.mjs';

const media = (name) => new URL(`../../testdata/media/${name}`, import.meta.url);

describe('dragging from another program onto the board', () => {
  let display;
  let service;
  let s;
  let home;
  let accountId;
  let programWindow;
  const shell = (body) => s.run(`const h = globalThis.__plumweftShell; ${body}`);

  before(async () => {
    display = await startPrivateDisplay();
    service = await startCloudService();
    const email = 'file-drop@example.test';
    accountId = await service.createAccount(email);
    home = makeHome();
    s = await startSession({ home, env: { ...cloudEnv(service), DISPLAY: display.name } });
    await signInThroughCommands(s, service, email);
    await s.call('POST', '/url', { url: 'app://localhost/harness/?page=shell&lang=zh-CN' });
    await s.waitFor('return globalThis.__plumweftShell?.view().ready === true;', { timeout: 20000 });
    const selected = await shell('return await h.select("cloud");');
    assert.equal(selected.ok, true, JSON.stringify(selected));
    await s.waitFor('const v = globalThis.__plumweftShell.view(); return v.mode === "cloud" && v.ready && v.status === "saved";', { timeout: 20000 });
    programWindow = (await windowInput(s, display)).window;
  });

  after(async () => {
    await s?.close();
    await service?.stop();
    await display?.stop();
  });

  // A point on the board, right of the drag source's window: its page point, its screen point
  // and the world point it shows.
  async function dropPoint(fraction) {
    const page = await s.run(
      `const [fraction] = arguments;
       const board = document.querySelector('[role="application"]').getBoundingClientRect();
       const doc = globalThis.__plumweftShell.document();
       const { viewport } = doc.projects.find((p) => p.id === doc.activeProjectId);
       const x = Math.round(board.left + board.width * fraction), y = Math.round(board.top + board.height * 0.55);
       return { x, y, world: { x: (x - board.left - viewport.x) / viewport.zoom, y: (y - board.top - viewport.y) / viewport.zoom }, scale: devicePixelRatio };`,
      fraction,
    );
    const origin = await geometry(display, programWindow);
    return { ...page, screen: { x: origin.x + page.x * page.scale, y: origin.y + page.y * page.scale } };
  }

  it("imports two pictures and a video at the drop point into the account's media folder", async () => {
    const folder = home.root;
    const pictures = ['picture.png', 'photo.jpg'].map((name) => {
      copyFileSync(media(name), join(folder, name));
      return join(folder, name);
    });
    const video = join(folder, 'clip 1.webm');
    execFileSync('gst-launch-1.0', ['-q', 'videotestsrc', 'num-buffers=15', '!', 'video/x-raw,width=160,height=120,framerate=30/1', '!',
      'vp8enc', 'deadline=1', '!', 'webmmux', '!', 'filesink', `location=${video}`], { stdio: 'inherit' });
    const at = await dropPoint(0.5);

    await dragFromOtherProgram(display, ['--files', ...pictures, video], at.screen);

    await s.waitFor('return globalThis.__plumweftShell.items().filter((item) => item.assetId).length === 3 || null;', { timeout: 30000 });
    const items = await shell('return h.items();');
    assert.deepEqual(items.map((item) => item.type), ['image', 'image', 'video']);
    assert.deepEqual({ x: items[0].x, y: items[0].y }, at.world);
    const accountAssets = join(home.appData, 'cloud-v1', 'production', accountId, 'assets');
    [...pictures, video].forEach((path, i) => assert.deepEqual(readFileSync(join(accountAssets, items[i].assetId)), readFileSync(path)));
    assert.equal(await s.waitFor('return document.body.innerText.includes("已收集 3 个素材") || null;'), true);
  });

  it("a text and a link dragged the same way go through the page's drop reader", async () => {
    const before = (await shell('return h.items();')).length;
    await dragFromOtherProgram(display, ['--text', '另一个程序里的文字'], (await dropPoint(0.35)).screen);
    await s.waitFor('const [n] = arguments; return globalThis.__plumweftShell.items().length > n || null;', { timeout: 20000 }, before);
    await dragFromOtherProgram(display, ['--link', 'https://example.com/reading'], (await dropPoint(0.7)).screen);
    await s.waitFor('const [n] = arguments; return globalThis.__plumweftShell.items().length > n + 1 || null;', { timeout: 20000 }, before);
    const added = (await shell('return h.items();')).slice(before);
    assert.deepEqual(added.map((item) => [item.type, item.type === 'link' ? item.url : item.content]), [
      ['text', '另一个程序里的文字'],
      ['link', 'https://example.com/reading'],
    ]);
  });
});
