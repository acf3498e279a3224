// The canvas board in the desktop window, on its test page: pointer, keys and the plain
// wheel through WebDriver actions; the wheel with Ctrl or Shift and the middle button
// through real X input (WebKitWebDriver sends those without the held key, and loses the
// middle button's release). Pictures come through the asset scheme, video through the
// media server, from the session's media folder.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { startHarnessWindow } from './input.mjs';
import { box, project } from '../support/board_fixtures.mjs';

const KEYS = { shift: '\uE008', ctrl: '\uE009', alt: '\uE00A', escape: '\uE00C', enter: '\uE007', right: '\uE014', down: '\uE015' };

describe('the canvas board in the desktop window', () => {
  let display;
  let s;
  let input;
  let folder;

  before(async () => {
    const prepare = (session) => {
      folder = join(session.home.appData, 'assets');
      const gst = (...pipeline) => execFileSync('gst-launch-1.0', ['-q', ...pipeline], { stdio: 'inherit' });
      gst('videotestsrc', 'num-buffers=1', '!', 'video/x-raw,width=64,height=48', '!', 'pngenc', '!', 'filesink', `location=${join(folder, 'picture.png')}`);
      gst('videotestsrc', 'num-buffers=90', '!', 'video/x-raw,width=160,height=120,framerate=30/1', '!',
        'vp8enc', 'deadline=1', '!', 'webmmux', '!', 'filesink', `location=${join(folder, 'clip.webm')}`);
    };
    ({ display, s, input } = await startHarnessWindow({
      page: 'page=board&lang=zh-CN',
      ready: 'return document.body?.dataset.boardReady === "true";',
      prepare,
    }));
  });

  after(async () => {
    await s?.close();
    await display?.stop();
  });

  const frames = () => s.run('await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return true;');
  const load = async (state) => {
    await s.run('globalThis.__plumweftBoard.load({ ...arguments[0], mediaFolder: arguments[1] }); return true;', state, folder);
    await frames();
  };
  const shell = () => s.run('return globalThis.__plumweftBoard.state();');
  const calls = (name) => s.run('return globalThis.__plumweftBoard.calls().filter((call) => call.name === arguments[0]);', name);
  const itemOf = async (id) => (await shell()).project.items.find((item) => item.id === id);

  // One W3C actions call: the pointer steps, with keys held for all of them.
  async function act(steps, { keys = [] } = {}) {
    const pointer = [];
    for (const step of steps) {
      if (step.move) pointer.push({ type: 'pointerMove', x: step.move.x, y: step.move.y, origin: 'viewport', duration: step.duration ?? 0 });
      if (step.down !== undefined) pointer.push({ type: 'pointerDown', button: step.down });
      if (step.up !== undefined) pointer.push({ type: 'pointerUp', button: step.up });
    }
    const keyDowns = keys.map((key) => ({ type: 'keyDown', value: KEYS[key] }));
    const keyUps = keys.map((key) => ({ type: 'keyUp', value: KEYS[key] }));
    const pauses = (n) => Array.from({ length: n }, () => ({ type: 'pause', duration: 0 }));
    const actions = [
      { type: 'key', id: 'keyboard', actions: [...keyDowns, ...pauses(pointer.length), ...keyUps] },
      { type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [...pauses(keys.length), ...pointer, ...pauses(keys.length)] },
    ];
    await s.call('POST', '/actions', { actions });
    await s.call('DELETE', '/actions');
    await frames();
  }

  const click = (point, options) => act([{ move: point }, { down: 0 }, { up: 0 }], options);
  const drag = (from, to, options) =>
    act([{ move: from }, { down: 0 }, { move: { x: (from.x + to.x) / 2, y: (from.y + to.y) / 2 }, duration: 50 }, { move: to, duration: 50 }, { up: 0 }], options);

  async function keys(...values) {
    const actions = values.flatMap((value) => [{ type: 'keyDown', value }, { type: 'keyUp', value }]);
    await s.call('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
    await s.call('DELETE', '/actions');
    await frames();
  }

  it('makes a 160 x 120 rectangle on a click, selected, with the select tool back', async () => {
    await load({ project: project([]), tool: 'rectangle' });
    await click({ x: 300, y: 200 });
    const state = await shell();
    const [made] = state.project.items;
    assert.deepEqual([made.shape, made.x, made.y, made.width, made.height], ['rectangle', 300, 200, 160, 120]);
    assert.deepEqual([state.selectedIds, state.tool], [[made.id], 'select']);
  });

  it('makes a circle from a Shift-drag up and left with the ellipse tool', async () => {
    await load({ project: project([]), tool: 'ellipse' });
    await drag({ x: 400, y: 400 }, { x: 300, y: 340 }, { keys: ['shift'] });
    const [made] = (await shell()).project.items;
    assert.deepEqual([made.shape, made.x, made.y, made.width, made.height], ['ellipse', 300, 300, 100, 100]);
  });

  it('ignores a 2-pixel jitter and moves on 3 pixels', async () => {
    await load({ project: project([box('a', 100, 100)]) });
    await drag({ x: 150, y: 150 }, { x: 152, y: 150 });
    assert.equal((await itemOf('a')).x, 100);
    await drag({ x: 150, y: 150 }, { x: 153, y: 150 });
    assert.equal((await itemOf('a')).x, 103);
  });

  it('removes the whole group from the selection on a Shift-click of one member', async () => {
    const items = [box('a', 100, 100, 80, 80, { groupId: 'g' }), box('b', 300, 100, 80, 80, { groupId: 'g' }), box('c', 500, 100)];
    await load({ project: project(items), selectedIds: ['a', 'b', 'c'] });
    await click({ x: 140, y: 140 }, { keys: ['shift'] });
    assert.deepEqual((await shell()).selectedIds, ['c']);
  });

  it('snaps to a centre line 5 pixels away and not with Alt held', async () => {
    const items = [box('a', 100, 100, 100, 50), box('b', 400, 200, 40, 40)];
    await load({ project: project(items), snapping: true });
    await drag({ x: 420, y: 220 }, { x: 175, y: 220 });
    assert.equal((await itemOf('b')).x, 150);
    await load({ project: project(items), snapping: true });
    await drag({ x: 420, y: 220 }, { x: 175, y: 220 }, { keys: ['alt'] });
    assert.equal((await itemOf('b')).x, 155);
  });

  it('leaves an empty text showing "文字" after Escape in the inline editor', async () => {
    await load({ project: project([]), tool: 'text' });
    await click({ x: 200, y: 200 });
    await s.waitFor('return document.activeElement?.className === "board-inline-editor";');
    await keys('a', 'b', KEYS.escape);
    const [text] = (await shell()).project.items;
    assert.equal(text.content, '');
    assert.equal(await s.run('return document.querySelector(`[data-item-id="${arguments[0]}"] .placeholder`)?.textContent;', text.id), '文字');
  });

  it('resizes with the arrow keys on a focused handle', async () => {
    await load({ project: project([box('a', 100, 100, 100, 50)]), selectedIds: ['a'] });
    await s.run('document.querySelector(".selection-handle.se").focus(); return true;');
    await keys(KEYS.right);
    const a = await itemOf('a');
    assert.deepEqual([a.width, a.height], [101, 50]);
  });

  // The page records each wheel event, so the expected effect follows what the engine sent.
  const recordWheel = () =>
    s.run(`window.__wheels = [];
      if (!window.__wheelRecorder) {
        window.__wheelRecorder = (e) => window.__wheels.push({ deltaX: e.deltaX, deltaY: e.deltaY, deltaMode: e.deltaMode, ctrlKey: e.ctrlKey, shiftKey: e.shiftKey });
        window.addEventListener('wheel', window.__wheelRecorder, { capture: true });
      }
      return true;`);
  const viewportChanged = () => s.waitFor('const v = globalThis.__plumweftBoard.state().project.viewport; return (v.x !== 0 || v.y !== 0 || v.zoom !== 1) && v;');

  it('zooms or pans on a plain wheel as the device guess says', async () => {
    await load({ project: project([box('a', 100, 100)]) });
    await recordWheel();
    await s.call('POST', '/actions', {
      actions: [{ type: 'wheel', id: 'wheel', actions: [{ type: 'scroll', x: 500, y: 350, deltaX: 0, deltaY: 100, origin: 'viewport' }] }],
    });
    const viewport = await viewportChanged();
    const [wheel] = await s.run('return window.__wheels;');
    const unit = [1, 16, 800][wheel.deltaMode];
    const mouse = wheel.deltaMode !== 0 || (wheel.deltaX === 0 && Number.isInteger(wheel.deltaY) && Math.abs(wheel.deltaY) >= 50);
    if (mouse) assert.ok(Math.abs(viewport.zoom - Math.exp(-wheel.deltaY * unit * 0.0016)) < 1e-9, JSON.stringify({ wheel, viewport }));
    else assert.deepEqual(viewport, { x: -wheel.deltaX, y: -wheel.deltaY, zoom: 1 }, JSON.stringify(wheel));
  });

  it('zooms about the pointer on Ctrl + wheel', async () => {
    await load({ project: project([box('a', 400, 300, 200, 150)]) });
    await recordWheel();
    await input.pointAt('[data-item-id="a"]');
    await input.wheel({ dy: 1, modifiers: ['ctrl'] });
    const viewport = await viewportChanged();
    const [wheel] = await s.run('return window.__wheels;');
    assert.equal(wheel.ctrlKey, true);
    assert.ok(viewport.zoom < 1, JSON.stringify({ wheel, viewport }));
    // The item's centre stays under the pointer.
    const centre = { x: 500, y: 375 };
    assert.ok(Math.abs(viewport.x + centre.x * viewport.zoom - centre.x) < 1.5, JSON.stringify(viewport));
  });

  it('pans sideways on Shift + wheel', async () => {
    await load({ project: project([box('a', 400, 300, 200, 150)]) });
    await recordWheel();
    await input.pointAt('[data-item-id="a"]');
    await input.wheel({ dy: 1, modifiers: ['shift'] });
    const viewport = await viewportChanged();
    const [wheel] = await s.run('return window.__wheels;');
    assert.equal(viewport.zoom, 1);
    assert.equal(viewport.y, 0);
    assert.ok(viewport.x < 0, JSON.stringify({ wheel, viewport }));
  });

  it('pans with the middle button held and lets it go', async () => {
    await load({ project: project([box('a', 400, 300, 200, 150)]) });
    const start = await input.pointAt('[data-item-id="a"]');
    await input.buttonDown(2);
    await display.xdotool('mousemove', '--sync', String(start.x + 40), String(start.y + 30));
    await display.xdotool('mousemove', '--sync', String(start.x + 60), String(start.y + 30));
    await input.buttonUp(2);
    // The shell hears the view once a frame: a loaded window may report a frame of the drag first.
    const viewport = await s.waitFor(
      'const v = globalThis.__plumweftBoard.state().project.viewport; return !document.querySelector(".board").classList.contains("panning") && v.x === 60 && v;');
    assert.deepEqual(viewport, { x: 60, y: 30, zoom: 1 });
    assert.equal((await itemOf('a')).x, 400, 'the press did not move the item');
    assert.equal(await s.run('return document.querySelector(".board").classList.contains("panning");'), false);
  });

  it('shows a picture through the asset scheme', async () => {
    const image = { ...box('i', 100, 100, 200, 150), type: 'image', shape: undefined, assetId: 'picture.png', title: '照片' };
    await load({ project: project([image]) });
    const picture = await s.waitFor(`const img = document.querySelector('[data-item-id="i"] img');
      return img && img.naturalWidth > 0 && { src: img.src, width: img.naturalWidth };`);
    assert.match(picture.src, /^asset:\/\/localhost\//);
    assert.equal(picture.width, 64);
  });

  it('plays a video on a tap and seeks it through the media server', async () => {
    const video = { ...box('v', 100, 100, 320, 269), type: 'video', shape: undefined, assetId: 'clip.webm', title: 'clip' };
    await load({ project: project([video]) });
    const src = await s.waitFor(`const v = document.querySelector('[data-item-id="v"] video'); return v && v.readyState >= 1 && v.currentSrc;`);
    assert.ok(src.startsWith(await s.run('return window.__PLUMWEFT_HOST__.mediaBase;')), src);
    await click({ x: 260, y: 200 });
    await s.waitFor(`return document.querySelector('[data-item-id="v"] video').paused === false;`);
    assert.deepEqual((await shell()).selectedIds, ['v']);
    await s.run('document.querySelector(\'[data-item-id="v"] .seek\').focus(); return true;');
    await keys('\uE010'); // End: the slider's maximum, the clip's duration
    const at = await s.waitFor(`const v = document.querySelector('[data-item-id="v"] video'); return !v.seeking && v.currentTime > 2 && v.currentTime;`);
    assert.ok(at <= 3.05, String(at));
  });
});
