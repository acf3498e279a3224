// Drops onto the collector window from another program land in the main window's active canvas
// at the drop grid's offsets; the collector's limits answer with their errors.

import assert from 'node:assert/strict';
import { copyFileSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { startCloudService } from '../support/cloud_service.mjs';
import { startRemoteWorld } from '../support/remote_world.mjs';
import { cloudEnv, makeHome, signInThroughCommands, startSession } from './harness.mjs';
import { startPrivateDisplay } from './input.mjs';
import { chooseFromMenu, collectorId, dragFromOtherProgram, geometry, mapped, until } from './collector_support.mjs';

const media = (name) => new URL(`../../testdata/media/${name}`, import.meta.url);

describe('dropping onto the collector', () => {
  let display;
  let service;
  let s;
  let home;
  let bubble;
  let world;
  const shell = (body) => s.run(`const h = globalThis.__plumweftShell; ${body}`);
  const collectorStatus = () => s.evalIn('collector', 'const b = document.querySelector("[data-testid=collector]"); return { classes: b.className, title: b.title };');

  before(async () => {
    display = await startPrivateDisplay();
    service = await startCloudService();
    world = await startRemoteWorld();
    const picture = readFileSync(media('picture.png'));
    for (const path of ['/one.png', '/two.png']) world.publicRoutes.set(path, { type: 'image/png', body: picture });
    const email = 'collector-drop@example.test';
    await service.createAccount(email);
    home = makeHome();
    s = await startSession({ home, env: { ...cloudEnv(service), ...world.env, DISPLAY: display.name } });
    await signInThroughCommands(s, service, email);
    await s.call('POST', '/url', { url: 'app://localhost/harness/?page=shell&lang=zh-CN' });
    await s.waitFor('return globalThis.__plumweftShell?.view().ready === true;', { timeout: 20000 });
    const selected = await shell('return await h.select("cloud");');
    assert.equal(selected.ok, true, JSON.stringify(selected));
    await s.waitFor('const v = globalThis.__plumweftShell.view(); return v.mode === "cloud" && v.ready && v.status === "saved";', { timeout: 20000 });
    const id = await until('the collector window', () => collectorId(display), 20000);
    await until('the collector to be shown', () => mapped(display, id), 20000);
    await s.waitForWindow('collector');
    const place = await geometry(display, id);
    bubble = { x: place.x + place.width - 24, y: place.y + 24 };
  });

  after(async () => {
    await s?.close();
    await service?.stop();
    await world?.close();
    await display?.stop();
  });

  it('imports dropped pictures into the active canvas on the drop grid', async () => {
    const pictures = ['picture.png', 'photo.jpg'].map((name) => {
      copyFileSync(media(name), join(home.root, name));
      return join(home.root, name);
    });
    await dragFromOtherProgram(display, ['--files', ...pictures], bubble);
    await s.waitFor('return globalThis.__plumweftShell.items().filter((item) => item.assetId).length === 2 || null;', { timeout: 30000 });
    const items = await shell('return h.items();');
    assert.deepEqual(items.map((item) => item.type), ['image', 'image']);
    assert.deepEqual([items[1].x - items[0].x, items[1].y - items[0].y], [390, 0]);
    await until('the collector to show done', async () => (await collectorStatus()).classes.includes('done'), 20000);
  });

  it('lands a dragged text as a note and a dragged link as a link', async () => {
    const before = (await shell('return h.items();')).length;
    await dragFromOtherProgram(display, ['--text', '收集器里的文字'], bubble);
    await s.waitFor('const [n] = arguments; return globalThis.__plumweftShell.items().length > n || null;', { timeout: 20000 }, before);
    await until('a quiet collector', async () => !/done|error|busy/.test((await collectorStatus()).classes), 20000);
    await dragFromOtherProgram(display, ['--link', 'https://example.com/reading'], bubble);
    await s.waitFor('const [n] = arguments; return globalThis.__plumweftShell.items().length > n + 1 || null;', { timeout: 20000 }, before);
    const added = (await shell('return h.items();')).slice(before);
    assert.deepEqual(added.map((item) => [item.type, item.type === 'link' ? item.url : item.content]), [
      ['text', '收集器里的文字'],
      ['link', 'https://example.com/reading'],
    ]);
  });

  it('takes the pictures of a page selection of pictures and links', async () => {
    await until('a quiet collector', async () => !/done|error|busy/.test((await collectorStatus()).classes), 20000);
    const before = (await shell('return h.items();')).length;
    const [one, two] = [world.at('pics.test', '/one.png'), world.at('pics.test', '/two.png')];
    const html = `<p><a href="${world.at('pics.test', '/page')}">a page</a><img src="${one}" alt="One"><img src="${two}"></p>`;
    await dragFromOtherProgram(display, ['--html', html], bubble);
    await s.waitFor('const [n] = arguments; return globalThis.__plumweftShell.items().length >= n + 2 || null;', { timeout: 30000 }, before);
    const added = (await shell('return h.items();')).slice(before);
    assert.deepEqual(added.map((item) => [item.type, item.url]), [['image', one], ['image', two]]);
    assert.deepEqual([added[1].x - added[0].x, added[1].y - added[0].y], [390, 0]);
  });

  it('answers 51 files and a text file with the limits\' errors', async () => {
    await until('the last status to clear', async () => !/done|error|busy/.test((await collectorStatus()).classes), 20000);
    const many = Array.from({ length: 51 }, (_, i) => {
      const path = join(home.root, `many-${i}.png`);
      copyFileSync(media('picture.png'), path);
      return path;
    });
    await dragFromOtherProgram(display, ['--files', ...many], bubble);
    const tooMany = await until('the 50-item error', async () => {
      const status = await collectorStatus();
      return status.classes.includes('error') && status;
    }, 20000);
    assert.equal(tooMany.title, '一次最多收集 50 项，剩余内容请分批拖入。');
    await until('the error to clear', async () => !(await collectorStatus()).classes.includes('error'), 20000);
    const notes = join(home.root, 'notes.txt');
    writeFileSync(notes, 'plain text');
    await dragFromOtherProgram(display, ['--files', notes], bubble);
    const unsupported = await until('the media-types error', async () => {
      const status = await collectorStatus();
      return status.classes.includes('error') && status;
    }, 20000);
    assert.equal(unsupported.title, '支持图片、视频、音频文件，以及网页链接和文字。');
  });

  it('hides from its menu and clears the preference', async () => {
    const id = await collectorId(display);
    await until('no status', async () => !/done|error|busy/.test((await collectorStatus()).classes), 20000);
    await chooseFromMenu(s, display, bubble, ['Down', 'Down', 'Down', 'Return']);
    await until('the collector to hide', async () => !(await mapped(display, id)), 10000);
    const wanted = await until('the preference to clear', async () => {
      const stored = await s.run('return localStorage.getItem("brolt-preferences-v1");');
      return stored && JSON.parse(stored).floatingCollector === false && 'cleared';
    }, 10000);
    assert.equal(wanted, 'cleared');
  });
});
