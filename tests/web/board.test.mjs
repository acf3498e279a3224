// The canvas board in Chromium on its test page, driven with real mouse, wheel and
// keyboard input. The page's recording shell applies what the board reports and keeps
// every call; media come from routes of this test.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { screenshot, start_web_edition } from './browser.mjs';
import { box, project } from '../support/board_fixtures.mjs';
import { budget, waitUntil } from '../support/deadline.mjs';

const harness = process.env.PLUMWEFT_WEB_HARNESS_DIST;
const WIDTH = 1000;
const HEIGHT = 700;

let web;
let media;

function gst(...pipeline) {
  execFileSync('gst-launch-1.0', ['-q', ...pipeline], { stdio: 'inherit' });
}

before(async () => {
  assert.ok(harness && existsSync(join(harness, 'harness/index.html')), 'PLUMWEFT_WEB_HARNESS_DIST must name the built test pages');
  media = mkdtempSync(join(tmpdir(), 'pw-board-media-'));
  gst('videotestsrc', 'num-buffers=1', '!', 'video/x-raw,width=64,height=48', '!', 'pngenc', '!', 'filesink', `location=${join(media, 'picture.png')}`);
  gst('videotestsrc', 'num-buffers=60', '!', 'video/x-raw,width=160,height=120,framerate=30/1', '!',
    'vp8enc', 'deadline=1', '!', 'webmmux', '!', 'filesink', `location=${join(media, 'clip.webm')}`);
  web = await start_web_edition({ uiDir: harness });
});

after(async () => {
  await web?.close();
  if (media) rmSync(media, { recursive: true, force: true });
});

// Media answers: by default every asset id ending in .png is the test picture and .webm the
// clip; `failing` names ids answered with 404. Every request is counted by id.
async function open({ failing = new Set() } = {}) {
  const context = await web.browser.newContext({ locale: 'zh-CN', viewport: { width: WIDTH, height: HEIGHT } });
  const page = await context.newPage();
  const errors = [];
  const requests = new Map();
  page.on('pageerror', (error) => errors.push(String(error)));
  await page.route('**/harness-media/**', async (route) => {
    const id = decodeURIComponent(new URL(route.request().url()).pathname.split('/').pop());
    requests.set(id, (requests.get(id) ?? 0) + 1);
    if (failing.has(id)) return route.fulfill({ status: 404, body: 'gone' });
    if (id.endsWith('.png')) return route.fulfill({ status: 200, contentType: 'image/png', body: readFileSync(join(media, 'picture.png')) });
    if (id.endsWith('.webm')) return route.fulfill({ status: 200, contentType: 'video/webm', body: readFileSync(join(media, 'clip.webm')) });
    return route.fulfill({ status: 404, body: 'unknown' });
  });
  await page.goto(`${web.origin}/harness/index.html?page=board&lang=zh-CN`);
  await page.waitForSelector('body[data-board-ready="true"]');
  return { page, context, errors, requests };
}

async function withPage(options, body) {
  const opened = await open(options);
  try {
    await body(opened);
    assert.deepEqual(opened.errors, []);
  } catch (error) {
    await screenshot(opened.page, `board-failure-${Date.now()}`);
    throw error;
  } finally {
    await opened.context.close();
  }
}

async function frames(page, count = 2) {
  await page.evaluate(
    (n) =>
      new Promise((resolve) => {
        const step = (left) => (left === 0 ? resolve() : requestAnimationFrame(() => step(left - 1)));
        step(n);
      }),
    count,
  );
}

async function load(page, state) {
  await page.evaluate((s) => globalThis.__plumweftBoard.load(s), state);
  await frames(page);
}

const shell = (page) => page.evaluate(() => globalThis.__plumweftBoard.state());
const calls = (page, name) => page.evaluate((n) => globalThis.__plumweftBoard.calls().filter((call) => !n || call.name === n), name);
const itemOf = async (page, id) => (await shell(page)).project.items.find((item) => item.id === id);

async function drag(page, from, to, { steps = 8 } = {}) {
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  await page.mouse.move(to.x, to.y, { steps });
  await page.mouse.up();
  await frames(page);
}

describe('drawing', () => {
  it('a click with the rectangle tool makes a 160 x 120 rectangle there, selected, and the tool returns to select', async () => {
    await withPage({}, async ({ page }) => {
      await load(page, { project: project([]), tool: 'rectangle' });
      await page.mouse.click(300, 200);
      await frames(page);
      const state = await shell(page);
      assert.equal(state.project.items.length, 1);
      const [made] = state.project.items;
      assert.deepEqual([made.shape, made.x, made.y, made.width, made.height], ['rectangle', 300, 200, 160, 120]);
      assert.deepEqual(state.selectedIds, [made.id]);
      assert.equal(state.tool, 'select');
    });
  });

  it('Shift-drag with the ellipse tool up and to the left makes a circle whose bottom-right corner is the start', async () => {
    await withPage({}, async ({ page }) => {
      await load(page, { project: project([]), tool: 'ellipse' });
      await page.mouse.move(400, 400);
      await page.mouse.down();
      await page.keyboard.down('Shift');
      await page.mouse.move(300, 340, { steps: 6 });
      assert.equal(await page.locator('.draw-preview').count(), 1);
      await page.mouse.up();
      await page.keyboard.up('Shift');
      await frames(page);
      const [made] = (await shell(page)).project.items;
      assert.deepEqual([made.shape, made.x, made.y, made.width, made.height], ['ellipse', 300, 300, 100, 100]);
      assert.equal(await page.locator('.draw-preview').count(), 0);
    });
  });

  it('a pen stroke becomes one path item that is not selected, and the pen stays', async () => {
    await withPage({}, async ({ page }) => {
      await load(page, { project: project([box('a', 600, 500)]), selectedIds: ['a'], tool: 'pen' });
      await drag(page, { x: 100, y: 100 }, { x: 200, y: 150 }, { steps: 10 });
      const state = await shell(page);
      const path = state.project.items.find((item) => item.shape === 'path');
      assert.ok(path, 'a path was made');
      assert.deepEqual(state.selectedIds, ['a']);
      assert.equal(state.tool, 'pen');
      assert.ok(Math.abs(path.x - (100 - 2.5)) < 1e-9 && Math.abs(path.width - (100 + 5)) < 1e-9, JSON.stringify(path));
    });
  });
});

describe('selection and moves', () => {
  it('a 2-pixel jitter does not move an item and a 3-pixel move does', async () => {
    await withPage({}, async ({ page }) => {
      await load(page, { project: project([box('a', 100, 100)]) });
      await drag(page, { x: 150, y: 150 }, { x: 152, y: 150 }, { steps: 2 });
      assert.deepEqual((await shell(page)).selectedIds, ['a']);
      assert.equal((await itemOf(page, 'a')).x, 100);
      assert.deepEqual(await calls(page, 'itemsChange'), []);
      await drag(page, { x: 150, y: 150 }, { x: 153, y: 150 }, { steps: 3 });
      assert.equal((await itemOf(page, 'a')).x, 103);
      const changes = await calls(page, 'itemsChange');
      assert.equal(changes.at(-1).commit, true, 'the gesture ends with one finished change');
      assert.ok(changes.slice(0, -1).every((call) => call.commit === false), 'steps before it are intermediate');
    });
  });

  it('Shift-click on one member of a group removes the whole group from the selection', async () => {
    await withPage({}, async ({ page }) => {
      const items = [box('a', 100, 100, 80, 80, { groupId: 'g' }), box('b', 300, 100, 80, 80, { groupId: 'g' }), box('c', 500, 100)];
      await load(page, { project: project(items), selectedIds: ['a', 'b', 'c'] });
      await page.keyboard.down('Shift');
      await page.mouse.click(140, 140);
      await page.keyboard.up('Shift');
      await frames(page);
      assert.deepEqual((await shell(page)).selectedIds, ['c']);
      // A plain click on a member selects the whole group again.
      await page.mouse.click(340, 140);
      await frames(page);
      assert.deepEqual((await shell(page)).selectedIds, ['a', 'b']);
    });
  });

  it('a marquee selects what it touches, with whole groups, and a plain press on empty canvas clears', async () => {
    await withPage({}, async ({ page }) => {
      const items = [box('a', 100, 100, 80, 80, { groupId: 'g' }), box('b', 600, 400, 80, 80, { groupId: 'g' }), box('c', 300, 100)];
      await load(page, { project: project(items) });
      await drag(page, { x: 50, y: 50 }, { x: 150, y: 150 });
      assert.deepEqual((await shell(page)).selectedIds, ['a', 'b']);
      assert.equal(await page.locator('.board-marquee').count(), 0);
      await page.mouse.click(900, 80);
      await frames(page);
      assert.deepEqual((await shell(page)).selectedIds, []);
    });
  });

  it('snaps a left edge 5 pixels from a centre line with a guide overhanging both by 10 pixels, and Alt turns it off', async () => {
    await withPage({}, async ({ page }) => {
      // a's centre line is x = 150; b starts at x = 400, with no line of it near a's across.
      const items = [box('a', 100, 100, 100, 50), box('b', 400, 200, 40, 40)];
      await load(page, { project: project(items), snapping: true });
      await page.mouse.move(420, 220);
      await page.mouse.down();
      await page.mouse.move(175, 220, { steps: 8 }); // left edge at 155
      const guide = await page.locator('.snap-guide').boundingBox();
      assert.ok(guide, 'a guide shows while snapped');
      assert.equal(guide.x, 150);
      assert.equal(guide.y, 90); // min(top of a, top of b) - 10
      assert.equal(guide.y + guide.height, 250); // max(bottom of b, bottom of a) + 10
      await page.mouse.up();
      await frames(page);
      assert.equal((await itemOf(page, 'b')).x, 150);
      assert.equal(await page.locator('.snap-guide').count(), 0);

      await load(page, { project: project(items), snapping: true });
      await page.keyboard.down('Alt');
      await drag(page, { x: 420, y: 220 }, { x: 175, y: 220 });
      await page.keyboard.up('Alt');
      assert.equal((await itemOf(page, 'b')).x, 155);
    });
  });

  it('a locked item in the selection keeps everything still and shows no handles', async () => {
    await withPage({}, async ({ page }) => {
      await load(page, { project: project([box('a', 100, 100), box('b', 300, 100, 100, 80, { locked: true })]), selectedIds: ['a', 'b'] });
      assert.equal(await page.locator('.selection-handle').count(), 0);
      await drag(page, { x: 150, y: 150 }, { x: 250, y: 250 });
      assert.equal((await itemOf(page, 'a')).x, 100);
    });
  });
});

describe('wheel and view', () => {
  it('a 100 px mouse notch zooms by exp(-0.16) about the pointer; a trackpad pinch of -10 by exp(0.1)', async () => {
    await withPage({}, async ({ page }) => {
      await load(page, { project: project([box('a', 100, 100)]) });
      await page.mouse.move(500, 350);
      await page.mouse.wheel(0, 100);
      await page.waitForFunction(() => globalThis.__plumweftBoard.state().project.viewport.zoom !== 1);
      let viewport = (await shell(page)).project.viewport;
      assert.ok(Math.abs(viewport.zoom - Math.exp(-0.16)) < 1e-9, JSON.stringify(viewport));
      assert.ok(Math.abs(viewport.x - (500 - 500 * viewport.zoom)) < 1e-9, 'the world point under the pointer stays');
      await page.waitForTimeout(350); // the device guess is forgotten
      const before = viewport.zoom;
      await page.keyboard.down('Control');
      await page.mouse.wheel(0, -10);
      await page.keyboard.up('Control');
      await page.waitForFunction((z) => globalThis.__plumweftBoard.state().project.viewport.zoom !== z, before);
      viewport = (await shell(page)).project.viewport;
      assert.ok(Math.abs(viewport.zoom / before - Math.exp(0.1)) < 1e-9, JSON.stringify(viewport));
    });
  });

  it('Shift + mouse wheel pans sideways by the raw delta', async () => {
    await withPage({}, async ({ page }) => {
      await load(page, { project: project([box('a', 100, 100)]) });
      await page.mouse.move(500, 350);
      await page.keyboard.down('Shift');
      await page.mouse.wheel(0, 100);
      await page.keyboard.up('Shift');
      await page.waitForFunction(() => globalThis.__plumweftBoard.state().project.viewport.x !== 0);
      assert.deepEqual((await shell(page)).project.viewport, { x: -100, y: 0, zoom: 1 });
    });
  });

  it('a hand-tool drag pans, and neither a pan nor a wheel zoom renders a mounted item again', async () => {
    await withPage({}, async ({ page }) => {
      const items = Array.from({ length: 200 }, (_, i) => box(`i${i}`, 200 + (i % 20) * 30, 200 + Math.floor(i / 20) * 30, 20, 20));
      await load(page, { project: project(items), tool: 'hand' });
      const before = await page.evaluate(() => globalThis.__plumweftBoard.renders());
      await drag(page, { x: 100, y: 100 }, { x: 140, y: 120 });
      assert.deepEqual((await shell(page)).project.viewport, { x: 40, y: 20, zoom: 1 });
      await page.mouse.move(500, 350);
      await page.mouse.wheel(0, 100);
      await page.waitForFunction(() => globalThis.__plumweftBoard.state().project.viewport.zoom !== 1);
      await frames(page);
      assert.equal(await page.evaluate(() => globalThis.__plumweftBoard.renders()), before);
    });
  });

  it('renders every item that is visible on seeded canvases', async () => {
    await withPage({}, async ({ page }) => {
      let seed = 7;
      const random = () => {
        seed = (seed * 1103515245 + 12345) % 2147483648;
        return seed / 2147483648;
      };
      for (let round = 0; round < 5; round += 1) {
        const items = Array.from({ length: 400 }, (_, i) => box(`r${i}`, (random() - 0.5) * 8000, (random() - 0.5) * 8000, 10 + random() * 400, 10 + random() * 400));
        const viewport = { x: (random() - 0.5) * 2000, y: (random() - 0.5) * 2000, zoom: 0.1 + random() * 2 };
        await load(page, { project: project(items, viewport) });
        // The names of drawn items follow once the view rests: wait for that, not for a time.
        const expected = items
          .filter((item) => {
            const z = viewport.zoom;
            const left = (-viewport.x - 250) / z;
            const top = (-viewport.y - 250) / z;
            return item.x <= left + (WIDTH + 500) / z && left <= item.x + item.width && item.y <= top + (HEIGHT + 500) / z && top <= item.y + item.height;
          })
          .map((item) => item.id);
        // Either form: item elements, or the proxies of drawn items.
        const missing = async () => {
          const mounted = new Set(
            await page.locator('.board-world [data-item-id], .far-proxies [data-proxy-id]').evaluateAll((nodes) => nodes.map((node) => node.dataset.itemId ?? node.dataset.proxyId)),
          );
          return expected.filter((id) => !mounted.has(id));
        };
        await waitUntil('every item in the view to have its element or proxy', async () => (await missing()).length === 0, { timeout: 5000 }).catch(() => {});
        assert.deepEqual(await missing(), []);
      }
    });
  });
});

describe('texts', () => {
  it('Escape in the inline editor of a fresh text leaves an empty text showing "文字"', async () => {
    await withPage({}, async ({ page }) => {
      await load(page, { project: project([]), tool: 'text' });
      await page.mouse.click(200, 200);
      await page.waitForSelector('.board-inline-editor');
      assert.equal(await page.evaluate(() => document.activeElement?.className), 'board-inline-editor');
      await page.keyboard.type('abc');
      await page.keyboard.press('Escape');
      await frames(page);
      const [text] = (await shell(page)).project.items;
      assert.deepEqual([text.textStyle, text.content, text.width, text.height], ['plain', '', 240, 64]);
      assert.equal(await page.locator('.board-inline-editor').count(), 0);
      assert.equal(await page.locator(`[data-item-id="${text.id}"] .placeholder`).textContent(), '文字');
    });
  });

  it('Enter commits the text; the title is the trimmed text cut to 60 units without splitting a character', async () => {
    await withPage({}, async ({ page }) => {
      await load(page, { project: project([]), tool: 'text' });
      await page.mouse.click(200, 200);
      await page.waitForSelector('.board-inline-editor');
      const typed = `  ${'a'.repeat(59)}😀tail`;
      await page.keyboard.insertText(typed);
      await page.keyboard.press('Enter');
      await frames(page);
      const [text] = (await shell(page)).project.items;
      assert.equal(text.content, typed);
      assert.equal(text.title, 'a'.repeat(59));
      assert.equal((await calls(page, 'itemsChange')).at(-1).commit, true);
    });
  });

  it('a check box of a text toggles its line with the select tool and is inert with the hand tool', async () => {
    await withPage({}, async ({ page }) => {
      const note = { ...box('t', 100, 100, 300, 120), type: 'text', shape: undefined, textStyle: 'plain', content: '☐ milk\n☐ bread', fontSize: 24 };
      await load(page, { project: project([note]) });
      const control = page.getByRole('checkbox', { name: 'bread' });
      await control.click();
      await frames(page);
      assert.equal((await itemOf(page, 't')).content, '☐ milk\n☑ bread');
      assert.equal(await page.getByRole('checkbox', { name: 'bread' }).getAttribute('aria-checked'), 'true');
      await page.evaluate(() => globalThis.__plumweftBoard.set({ tool: 'hand' }));
      await frames(page);
      await page.getByRole('checkbox', { name: 'milk' }).click({ force: true });
      await frames(page);
      assert.equal((await itemOf(page, 't')).content, '☐ milk\n☑ bread');
    });
  });
});

describe('other pointer input', () => {
  it('double-click adds text on empty canvas and edits an item; the context menu names the item', async () => {
    await withPage({}, async ({ page }) => {
      await load(page, { project: project([box('a', 100, 100)], { x: 10, y: 20, zoom: 2 }) });
      await page.mouse.dblclick(810, 420);
      await page.mouse.dblclick(250, 250);
      await page.mouse.click(250, 250, { button: 'right' });
      await frames(page);
      assert.deepEqual((await calls(page, 'addText'))[0].point, { x: 400, y: 200 });
      assert.deepEqual((await calls(page, 'editItem')).map((call) => call.id), ['a']);
      const [context] = await calls(page, 'context');
      assert.deepEqual([context.id, context.windowPoint, context.worldPoint], ['a', { x: 250, y: 250 }, { x: 120, y: 115 }]);
    });
  });

  it('dropped files are handed over with the world point, and a read-only canvas ignores them', async () => {
    await withPage({}, async ({ page }) => {
      const send = (type) =>
        page.evaluate((kind) => {
          const data = (globalThis.__dropData ??= new DataTransfer());
          if (data.items.length === 0) data.items.add(new File(['x'], 'photo.png', { type: 'image/png' }));
          const at = { clientX: 300, clientY: 200, bubbles: true, cancelable: true, dataTransfer: data };
          document.querySelector('.board').dispatchEvent(new DragEvent(kind, at));
        }, type);
      const drop = async () => {
        await send('dragenter');
        await send('dragover');
        await frames(page);
        const overlay = await page.locator('.board-drop').textContent({ timeout: budget(1000) }).catch(() => null);
        await send('drop');
        return overlay;
      };
      await load(page, { project: project([], { x: 100, y: 0, zoom: 1 }), readOnly: true });
      await drop();
      await frames(page);
      assert.deepEqual(await calls(page, 'importFiles'), []);
      assert.equal(await page.locator('.board-drop').count(), 0);
      await load(page, { project: project([], { x: 100, y: 0, zoom: 1 }) });
      assert.equal(await drop(), '松开以添加素材');
      await frames(page);
      const [imported] = await calls(page, 'importFiles');
      assert.deepEqual([imported.names, imported.point], [['photo.png'], { x: 200, y: 200 }]);
    });
  });

  it('the handles are sliders that resize with arrow keys', async () => {
    await withPage({}, async ({ page }) => {
      await load(page, { project: project([box('a', 100, 100, 100, 50)]), selectedIds: ['a'] });
      const names = await page.getByRole('slider').evaluateAll((nodes) => nodes.map((node) => node.getAttribute('aria-label')));
      assert.deepEqual(names, ['从左上角调整大小', '从右上角调整大小', '从左下角调整大小', '从右下角调整大小']);
      const se = page.getByRole('slider', { name: '从右下角调整大小' });
      assert.deepEqual(
        [await se.getAttribute('aria-valuemin'), await se.getAttribute('aria-valuemax'), await se.getAttribute('aria-valuenow')],
        ['24', '1000000', '100'],
      );
      await se.focus();
      await page.keyboard.press('ArrowRight');
      await page.keyboard.press('Alt+ArrowDown');
      await frames(page);
      let a = await itemOf(page, 'a');
      assert.deepEqual([a.x, a.y, a.width, a.height], [100, 100, 101, 60]);
      assert.equal(await se.getAttribute('aria-valuenow'), '101');
      await page.getByRole('slider', { name: '从左上角调整大小' }).focus();
      await page.keyboard.press('ArrowLeft');
      a = await itemOf(page, 'a');
      assert.deepEqual([a.x, a.width], [99, 102]);
      assert.ok((await calls(page, 'itemsChange')).every((call) => call.commit === true));
    });
  });

  it('a drag on a corner handle resizes the selection', async () => {
    await withPage({}, async ({ page }) => {
      await load(page, { project: project([box('a', 100, 100, 100, 50)]), selectedIds: ['a'] });
      await drag(page, { x: 200, y: 150 }, { x: 260, y: 190 });
      const a = await itemOf(page, 'a');
      assert.deepEqual([a.x, a.y, a.width, a.height], [100, 100, 160, 90]);
    });
  });
});

describe('modes, keys and the toolbar', () => {
  it('a read-only canvas pans on every drag, shows no frame and no drawing tools, and says it is empty', async () => {
    await withPage({}, async ({ page }) => {
      await load(page, { project: project([]), readOnly: true });
      assert.equal(await page.locator('.board-empty').textContent(), '画布暂时没有内容');
      await load(page, { project: project([box('a', 100, 100)]), selectedIds: ['a'], readOnly: true });
      assert.equal(await page.locator('.selection-frame').count(), 0);
      assert.equal(await page.getByRole('button', { name: '添加矩形' }).count(), 0);
      assert.equal(await page.getByRole('button', { name: '选择工具' }).count(), 1);
      await drag(page, { x: 150, y: 150 }, { x: 190, y: 170 });
      assert.equal((await itemOf(page, 'a')).x, 100);
      assert.deepEqual((await shell(page)).project.viewport, { x: 40, y: 20, zoom: 1 });
      await page.mouse.dblclick(500, 500);
      assert.deepEqual(await calls(page, 'addText'), []);
    });
  });

  it('immersive mode leaves presses to the window drag and shows no toolbar', async () => {
    await withPage({}, async ({ page }) => {
      await load(page, { project: project([box('a', 100, 100)]), immersive: true });
      assert.equal(await page.getByRole('toolbar').count(), 0);
      await page.mouse.click(150, 150);
      await frames(page);
      assert.equal((await calls(page, 'windowDrag')).length, 1);
      assert.deepEqual((await shell(page)).selectedIds, []);
    });
  });

  it('V and H choose tools on the focused board, Space held pans, and the same drawing tool twice returns to select', async () => {
    await withPage({}, async ({ page }) => {
      await load(page, { project: project([box('a', 100, 100)]) });
      await page.locator('.board').focus();
      await page.keyboard.press('h');
      await frames(page);
      assert.equal((await shell(page)).tool, 'hand');
      await page.keyboard.press('v');
      await frames(page);
      assert.equal((await shell(page)).tool, 'select');
      await page.keyboard.down('Space');
      await drag(page, { x: 150, y: 150 }, { x: 180, y: 160 });
      await page.keyboard.up('Space');
      assert.equal((await itemOf(page, 'a')).x, 100, 'a press with Space held pans instead of moving');
      assert.deepEqual((await shell(page)).project.viewport, { x: 30, y: 10, zoom: 1 });
      const ellipse = page.getByRole('menuitemradio', { name: '绘制圆形' });
      await page.getByRole('button', { name: '更多图形' }).click();
      await ellipse.click();
      await frames(page);
      assert.equal((await shell(page)).tool, 'ellipse');
      await page.getByRole('button', { name: '更多图形' }).click();
      await ellipse.click();
      await frames(page);
      assert.equal((await shell(page)).tool, 'select');
    });
  });

  it('zooms by the toolbar about the centre, resets on the label and fits the selection', async () => {
    await withPage({}, async ({ page }) => {
      await load(page, { project: project([box('a', 0, 0, 2000, 10), box('b', 0, 100, 10, 10)]), selectedIds: ['a'] });
      await page.getByRole('button', { name: '放大' }).click();
      await page.waitForFunction(() => globalThis.__plumweftBoard.state().project.viewport.zoom !== 1);
      let viewport = (await shell(page)).project.viewport;
      assert.ok(Math.abs(viewport.zoom - 1.2) < 1e-9 && Math.abs(viewport.x - (500 - 500 * 1.2)) < 1e-9, JSON.stringify(viewport));
      assert.equal(await page.getByRole('button', { name: '重置缩放为百分之百' }).textContent(), '120%');
      await page.getByRole('button', { name: '重置缩放为百分之百' }).click();
      await page.waitForFunction(() => globalThis.__plumweftBoard.state().project.viewport.zoom === 1);
      await page.getByRole('button', { name: '适应选中素材' }).click();
      await page.waitForFunction(() => globalThis.__plumweftBoard.state().project.viewport.zoom !== 1);
      viewport = (await shell(page)).project.viewport;
      assert.ok(Math.abs(viewport.zoom - (1000 - 160) / 2000) < 1e-9, JSON.stringify(viewport));
    });
  });

  it('a canvas shown during a gesture discards it: nothing is written into the new canvas', async () => {
    await withPage({}, async ({ page }) => {
      await load(page, { project: project([box('a', 100, 100)]) });
      await page.mouse.move(150, 150);
      await page.mouse.down();
      await page.mouse.move(200, 200, { steps: 4 });
      await page.evaluate(() => globalThis.__plumweftBoard.set({ project: { ...globalThis.__plumweftBoard.state().project, id: 'canvas-2', items: [{ id: 'a', type: 'shape', shape: 'rectangle', title: 'a', createdAt: '', x: 100, y: 100, width: 100, height: 80 }] } }));
      await frames(page);
      await page.evaluate(() => globalThis.__plumweftBoard.clearCalls());
      await page.mouse.move(260, 260, { steps: 4 });
      await page.mouse.up();
      await frames(page);
      assert.deepEqual(await calls(page, 'itemsChange'), []);
      assert.equal((await itemOf(page, 'a')).x, 100);
    });
  });

  it('a link card opens its address through the shell and shows its domain', async () => {
    await withPage({}, async ({ page }) => {
      const link = { ...box('l', 100, 100, 320, 300), type: 'link', shape: undefined, url: 'https://www.example.com/page', title: '例子' };
      await load(page, { project: project([link]) });
      assert.equal(await page.locator('[data-item-id="l"] .domain').textContent(), 'example.com');
      await page.getByRole('button', { name: '打开' }).click();
      assert.deepEqual((await calls(page, 'openLink')).map((call) => call.id), ['l']);
    });
  });
});

describe('live canvases', () => {
  it('preview a move without reporting it and commit once at the end', async () => {
    await withPage({}, async ({ page }) => {
      await load(page, { project: project([box('a', 100, 100)]), live: true });
      await page.mouse.move(150, 150);
      await page.mouse.down();
      await page.mouse.move(250, 190, { steps: 5 });
      await frames(page);
      assert.deepEqual(await calls(page, 'itemsChange'), []);
      const shown = await page.locator('[data-item-id="a"]').boundingBox();
      assert.deepEqual([shown.x, shown.y], [200, 140]);
      await page.mouse.up();
      await frames(page);
      assert.deepEqual((await calls(page, 'itemsChange')).map((call) => call.commit), [true]);
      assert.deepEqual([(await itemOf(page, 'a')).x, (await itemOf(page, 'a')).y], [200, 140]);
    });
  });

  it('report a conflict and write nothing when the item moved elsewhere meanwhile', async () => {
    await withPage({}, async ({ page }) => {
      await load(page, { project: project([box('a', 100, 100)]), live: true });
      await page.mouse.move(150, 150);
      await page.mouse.down();
      await page.mouse.move(250, 190, { steps: 5 });
      await page.evaluate(() => {
        const board = globalThis.__plumweftBoard;
        const state = board.state();
        board.set({ project: { ...state.project, items: state.project.items.map((item) => ({ ...item, y: 300 })) } });
      });
      await frames(page);
      await page.mouse.up();
      await frames(page);
      assert.equal((await calls(page, 'gestureConflict')).length, 1);
      assert.deepEqual(await calls(page, 'itemsChange'), []);
      assert.equal((await itemOf(page, 'a')).x, 100);
    });
  });
});

describe('media', () => {
  it('a video tap plays it and selects it', async () => {
    await withPage({}, async ({ page }) => {
      const video = { ...box('v', 100, 100, 320, 269), type: 'video', shape: undefined, assetId: 'clip.webm', title: 'clip' };
      await load(page, { project: project([video]) });
      await page.waitForFunction(() => (document.querySelector('[data-item-id="v"] video')?.readyState ?? 0) >= 1);
      await page.mouse.click(260, 200);
      await page.waitForFunction(() => document.querySelector('[data-item-id="v"] video')?.paused === false);
      assert.deepEqual((await shell(page)).selectedIds, ['v']);
      // The button follows the element's play event, a render after `paused` turns false.
      await page.waitForFunction(() => document.querySelector('[data-item-id="v"] .play')?.getAttribute('aria-label') === '暂停视频');
      await page.mouse.click(260, 200);
      await page.waitForFunction(() => document.querySelector('[data-item-id="v"] video')?.paused === true);
      const seek = page.getByRole('slider', { name: '播放进度' });
      assert.match(await seek.getAttribute('aria-valuetext'), /^0:0\d \/ 0:02$/);
    });
  });

  it('a failing picture is retried twice, then shows its error with "重试", which starts over', async () => {
    const failing = new Set(['broken.png']);
    await withPage({ failing }, async ({ page, requests }) => {
      const image = { ...box('i', 100, 100, 200, 150), type: 'image', shape: undefined, assetId: 'broken.png', title: 'broken' };
      await load(page, { project: project([image]) });
      await page.getByText('无法显示这张图片').waitFor({ timeout: budget(10000) });
      assert.equal(requests.get('broken.png'), 3);
      assert.ok(await page.getByText('请检查素材文件是否仍然存在').isVisible());
      failing.delete('broken.png');
      await page.getByRole('button', { name: '重试' }).click();
      await page.waitForFunction(() => (document.querySelector('[data-item-id="i"] img')?.naturalWidth ?? 0) > 0);
      assert.equal(await page.getByText('无法显示这张图片').count(), 0);
    });
  });

  it('a media item without an address waits, then shows the error state', async () => {
    await withPage({}, async ({ page }) => {
      const audio = { ...box('s', 100, 100, 300, 104), type: 'audio', shape: undefined, assetId: 'late.ogg', title: 'late' };
      await load(page, { project: project([audio]), missingAssets: ['late.ogg'] });
      assert.equal(await page.locator('[data-item-id="s"] .board-media.pending').count(), 1);
      await page.getByText('这个音频暂时无法播放').waitFor({ timeout: budget(8000) });
      assert.ok(await page.getByText('可能是当前系统不支持此编码').isVisible());
    });
  });

  it('the image preview takes the focus on its close button, keeps it there, and gives it back', async () => {
    await withPage({}, async ({ page }) => {
      const image = { ...box('i', 100, 100, 200, 150), type: 'image', shape: undefined, assetId: 'picture.png', title: '照片' };
      await load(page, { project: project([image]) });
      await page.mouse.dblclick(200, 170);
      const dialog = page.getByRole('dialog', { name: '图片预览' });
      await dialog.waitFor();
      const focused = () => page.evaluate(() => document.activeElement?.getAttribute('aria-label') ?? document.activeElement?.className);
      assert.equal(await focused(), '关闭图片预览');
      await page.keyboard.press('Tab');
      assert.equal(await focused(), '关闭图片预览');
      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'detached' });
      assert.equal(await focused(), '测试画布的自由画布'); // the board had the focus and its name
      await page.mouse.dblclick(200, 170);
      await dialog.waitFor();
      await page.mouse.click(20, 20); // anywhere but the picture
      await dialog.waitFor({ state: 'detached' });
      await screenshot(page, 'board-image');
    });
  });
});

describe('far rendering', () => {
  const seeded = (seed) => () => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed / 2147483648;
  };

  // Shapes of every kind, texts, notes and pen paths, packed so that they overlap.
  function seededCanvas(random, count) {
    const kinds = ['rectangle', 'ellipse', 'triangle', 'path', 'path', 'note', 'plain'];
    return Array.from({ length: count }, (_, i) => {
      const kind = kinds[Math.floor(random() * kinds.length)];
      const item = box(`s${i}`, random() * 1600, random() * 1000, 40 + random() * 300, 40 + random() * 240);
      if (kind === 'path') {
        const points = Array.from({ length: 12 }, () => Math.round(random() * 100000) / 100000);
        return { ...item, shape: 'path', points, fill: 'none', strokeWidth: 1 + Math.floor(random() * 6) };
      }
      if (kind === 'note') return { ...item, type: 'text', shape: undefined, content: `note ${i}`, color: 'yellow' };
      if (kind === 'plain') return { ...item, type: 'text', shape: undefined, textStyle: 'plain', content: `text ${i}`, fontSize: 24 };
      return { ...item, shape: kind };
    });
  }

  it('hit tests agree with elementFromPoint of the DOM form on seeded canvases', async () => {
    await withPage({}, async ({ page }) => {
      const random = seeded(11);
      for (let round = 0; round < 3; round += 1) {
        const items = seededCanvas(random, 60);
        const viewport = { x: -random() * 100, y: -random() * 100, zoom: 0.5 + random() * 0.5 };
        // The engine rounds edges to parts of a pixel its own way: points within a pixel of
        // an item's edge could go either way and are left out.
        const nearEdge = ({ x, y }) =>
          items.some((item) => {
            const left = viewport.x + item.x * viewport.zoom;
            const top = viewport.y + item.y * viewport.zoom;
            const right = left + item.width * viewport.zoom;
            const bottom = top + item.height * viewport.zoom;
            const across = y > top - 1 && y < bottom + 1;
            const down = x > left - 1 && x < right + 1;
            return (across && (Math.abs(x - left) < 1 || Math.abs(x - right) < 1)) || (down && (Math.abs(y - top) < 1 || Math.abs(y - bottom) < 1));
          });
        const points = Array.from({ length: 60 }, () => ({ x: Math.floor(20 + random() * 940), y: Math.floor(20 + random() * 560) })).filter(
          (point) => !nearEdge(point),
        );
        await page.evaluate(() => globalThis.__plumweftBoard.rendering('dom'));
        await load(page, { project: project(items, viewport) });
        const domHits = await page.evaluate(
          (list) => list.map(({ x, y }) => document.elementFromPoint(x, y)?.closest('[data-item-id]')?.getAttribute('data-item-id') ?? null),
          points,
        );
        // The far form reaches the same view by a pan, so its layers hold what they drew beyond the view before.
        await page.evaluate(() => globalThis.__plumweftBoard.rendering('far'));
        await load(page, { project: project(items, { ...viewport, x: viewport.x + 240, y: viewport.y + 150 }), tool: 'hand' });
        await frames(page);
        const draws = await page.evaluate(() => globalThis.__plumweftBoard.draws());
        await drag(page, { x: 700, y: 450 }, { x: 460, y: 300 });
        const panned = (await shell(page)).project.viewport;
        assert.ok(Math.abs(panned.x - viewport.x) < 1e-9 && Math.abs(panned.y - viewport.y) < 1e-9, `the pan reached ${JSON.stringify(panned)}`);
        assert.equal(await page.evaluate(() => globalThis.__plumweftBoard.draws()), draws, 'the pan only moved the drawn layers');
        await page.evaluate(() => globalThis.__plumweftBoard.set({ tool: 'select' }));
        await frames(page);
        assert.equal(await page.locator('.board-world [data-item-id]').count(), 0, 'no item is a DOM element');
        for (const point of points) await page.mouse.click(point.x, point.y, { button: 'right' });
        const farHits = (await calls(page, 'context')).map((call) => call.id ?? null);
        const differing = points.flatMap((point, i) => (farHits[i] === domHits[i] ? [] : [{ point, dom: domHits[i], far: farHits[i] }]));
        const describe = (id) => items.find((item) => item.id === id);
        assert.deepEqual(differing, [], `round ${round}: ${JSON.stringify(differing.map((d) => ({ ...d, domItem: describe(d.dom), farItem: describe(d.far) })))} at ${JSON.stringify(viewport)}`);
        assert.ok(domHits.some((id) => id !== null) && domHits.some((id) => id === null), 'the points hit items and miss them');
      }
      await page.evaluate(() => globalThis.__plumweftBoard.rendering(undefined));
    });
  });

  it('zoomed far out, items are drawn: press, drag, double-click, context menu and names still work', async () => {
    await withPage({}, async ({ page }) => {
      const items = [box('a', 0, 0, 1000, 800), box('b', 2000, 0, 1000, 800, { title: '第二个' })];
      await load(page, { project: project(items, { x: 100, y: 100, zoom: 0.2 }) });
      assert.equal(await page.locator('.board.far').count(), 1);
      assert.equal(await page.locator('.far-layer').count(), 1);
      assert.equal(await page.locator('.board-world [data-item-id]').count(), 0);
      await page.getByRole('group', { name: '图形 第二个' }).waitFor({ state: 'attached', timeout: budget(2000) }); // each drawn item keeps its accessible name
      await page.mouse.click(600, 150); // world (2500, 250): item b
      await frames(page);
      assert.deepEqual((await shell(page)).selectedIds, ['b']);
      assert.equal(await page.getByRole('slider').count(), 4, 'the selection frame and its handles stay');
      await drag(page, { x: 600, y: 150 }, { x: 640, y: 170 });
      const b = await itemOf(page, 'b');
      assert.deepEqual([b.x, b.y], [2200, 100]);
      await page.mouse.dblclick(200, 150);
      await page.mouse.click(200, 150, { button: 'right' });
      await page.mouse.click(200, 400, { button: 'right' });
      await frames(page);
      assert.deepEqual((await calls(page, 'editItem')).map((call) => call.id), ['a']);
      assert.deepEqual((await calls(page, 'context')).map((call) => call.id ?? null), ['a', null]);
      await page.mouse.move(200, 150);
      assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector('.board')).cursor), 'move');
      await page.mouse.move(200, 400);
      assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector('.board')).cursor), 'default');
      await screenshot(page, 'board-far');
    });
  });

  it('keeps videos as elements between canvas layers, and a pan moves the layers without drawing them again', async () => {
    await withPage({}, async ({ page }) => {
      const video = { ...box('v', 1000, 0, 1000, 800), type: 'video', shape: undefined, assetId: 'clip.webm' };
      const items = [box('a', 0, 0, 1000, 800), video, box('c', 1500, 400, 1000, 800)];
      await load(page, { project: project(items, { x: 100, y: 100, zoom: 0.2 }) });
      const order = await page.locator('.board-world > *').evaluateAll((nodes) => nodes.map((node) => node.dataset.itemId ?? node.className));
      assert.deepEqual(order.slice(0, 3), ['far-layer', 'v', 'far-layer']);
      // The video lies under c: a press where both are drawn takes c, as painting order says.
      await page.mouse.click(100 + 1700 * 0.2, 100 + 500 * 0.2);
      await frames(page);
      assert.deepEqual((await shell(page)).selectedIds, ['c']);
      const draws = await page.evaluate(() => globalThis.__plumweftBoard.draws());
      await page.evaluate(() => globalThis.__plumweftBoard.set({ tool: 'hand' }));
      await drag(page, { x: 800, y: 500 }, { x: 830, y: 520 });
      assert.deepEqual((await shell(page)).project.viewport, { x: 130, y: 120, zoom: 0.2 });
      assert.equal(await page.evaluate(() => globalThis.__plumweftBoard.draws()), draws);
      await page.mouse.move(500, 350);
      await page.mouse.wheel(0, 100);
      await page.waitForFunction(() => globalThis.__plumweftBoard.state().project.viewport.zoom !== 0.2);
      // Drawn sharp again once the zoom rests.
      await page.waitForFunction((before) => globalThis.__plumweftBoard.draws() > before, draws, { timeout: budget(2000) });
    });
  });

  it('draws a margin beyond the view: an item there is in view after a pan with no drawing, and drawing starts again past it', async () => {
    await withPage({}, async ({ page }) => {
      // At zoom 0.2 the 1000 x 700 board shows world 0 to 5000 across; d lies beyond, within one view of it.
      const items = [box('a', 0, 0, 1000, 800), box('d', 6000, 500, 1000, 800, { title: '边外' })];
      await load(page, { project: project(items, { x: 0, y: 0, zoom: 0.2 }), tool: 'hand' });
      await frames(page);
      const draws = await page.evaluate(() => globalThis.__plumweftBoard.draws());
      // The colour drawn under a board point, read from the far layer's own pixels.
      const drawnAt = (x, y) =>
        page.evaluate(
          ([px, py]) => {
            const canvas = document.querySelector('.far-layer');
            const box = canvas.getBoundingClientRect();
            const pixel = canvas.getContext('2d').getImageData(Math.floor(((px - box.left) / box.width) * canvas.width), Math.floor(((py - box.top) / box.height) * canvas.height), 1, 1).data;
            return pixel[3];
          },
          [x, y],
        );
      await drag(page, { x: 800, y: 400 }, { x: 400, y: 400 });
      assert.deepEqual((await shell(page)).project.viewport, { x: -400, y: 0, zoom: 0.2 });
      assert.equal(await page.evaluate(() => globalThis.__plumweftBoard.draws()), draws, 'a pan within the margin draws nothing');
      // d is now at board (800, 100) to (1000, 260).
      assert.ok((await drawnAt(900, 200)) > 0, 'd was drawn in the margin and shows after the pan');
      assert.equal(await drawnAt(900, 400), 0);
      await page.evaluate(() => globalThis.__plumweftBoard.set({ tool: 'select' }));
      await page.mouse.click(900, 200, { button: 'right' });
      await frames(page);
      assert.deepEqual((await calls(page, 'context')).map((call) => call.id), ['d']);
      await page.getByRole('group', { name: '图形 边外' }).waitFor({ state: 'attached', timeout: budget(2000) });
      await page.evaluate(() => globalThis.__plumweftBoard.set({ tool: 'hand' }));
      for (let i = 0; i < 3; i += 1) await drag(page, { x: 900, y: 400 }, { x: 500, y: 400 });
      assert.ok((await page.evaluate(() => globalThis.__plumweftBoard.draws())) > draws, 'a view past the margin is drawn again');
    });
  });

  it('a continuous zoom over many items is drawn far until it rests; the zoom-dependent sizes wait for the rest', async () => {
    await withPage({}, async ({ page }) => {
      // 400 items in view at zoom 1: above the browser's zoom budget, below the far rendering's own count.
      const items = Array.from({ length: 400 }, (_, i) => box(`z${i}`, 20 + (i % 25) * 38, 20 + Math.floor(i / 25) * 38, 30, 30));
      await load(page, { project: project(items), selectedIds: ['z0'] });
      const invZoom = () => page.evaluate(() => Number(document.querySelector('.board-world').style.getPropertyValue('--inv-zoom')));
      const zoomNow = async () => (await shell(page)).project.viewport.zoom;
      assert.equal(await page.locator('.board.far').count(), 0);
      await page.mouse.move(500, 350);
      await page.keyboard.down('Control');
      // One step alone keeps the DOM form and sets the sizes at once.
      await page.mouse.wheel(0, -10);
      await page.waitForFunction(() => globalThis.__plumweftBoard.state().project.viewport.zoom !== 1);
      await frames(page);
      assert.equal(await page.locator('.board.far').count(), 0);
      assert.ok(Math.abs((await invZoom()) - 1 / (await zoomNow())) < 1e-9);
      await page.waitForTimeout(400);
      for (let i = 0; i < 4; i += 1) {
        await page.mouse.wheel(0, -10);
        await frames(page, 1);
      }
      await page.keyboard.up('Control');
      await frames(page);
      assert.equal(await page.locator('.board.far').count(), 1, 'drawn far while the zoom goes on');
      assert.ok(Math.abs((await invZoom()) - 1 / (await zoomNow())) > 1e-3, 'the sizes wait');
      await page.locator('.board:not(.far) [data-item-id="z0"]').waitFor({ timeout: budget(2000) });
      assert.ok(Math.abs((await invZoom()) - 1 / (await zoomNow())) < 1e-9, 'the sizes follow once it rests');
      assert.equal(await page.getByRole('slider').count(), 4, 'the selection frame and its handles stay');
    });
  });
  it('paints the canvas grid in the world layer over the whole view through a long pan, and on the board itself zoomed out', async () => {
    await withPage({}, async ({ page }) => {
      await load(page, { project: project([box('a', 100, 100, 200, 150)]) });
      const placement = () =>
        page.evaluate(() => {
          const board = document.querySelector('.board');
          const outer = board.getBoundingClientRect();
          const grid = document.querySelector('.board-grid')?.getBoundingClientRect();
          const covers = grid !== undefined && grid.left <= outer.left && grid.top <= outer.top && grid.right >= outer.right && grid.bottom >= outer.bottom;
          return { covers, boardImage: getComputedStyle(board).backgroundImage, boardColor: getComputedStyle(board).backgroundColor };
        });
      assert.deepEqual(await placement(), { covers: true, boardImage: 'none', boardColor: 'rgba(0, 0, 0, 0)' });
      // Two and a half views to the right and down, past the grid's margin.
      await page.mouse.move(500, 350);
      for (let i = 0; i < 25; i += 1) {
        await page.mouse.wheel(100, 70);
        await frames(page, 1);
      }
      await frames(page);
      const { viewport } = (await shell(page)).project;
      assert.ok(viewport.x <= -2400 && viewport.y <= -1700, `panned to ${JSON.stringify(viewport)}`);
      assert.deepEqual(await placement(), { covers: true, boardImage: 'none', boardColor: 'rgba(0, 0, 0, 0)' });
      await load(page, { project: project([box('a', 100, 100, 200, 150)], { x: 0, y: 0, zoom: 0.2 }) });
      await frames(page);
      const zoomedOut = await placement();
      assert.equal(zoomedOut.covers, false, 'no grid element in the world');
      assert.match(zoomedOut.boardImage, /radial-gradient/);
    });
  });
});
