// The canvas board in Chromium driven with real mouse, wheel and keyboard input: drawing,
// selection and moves, the wheel and the view, texts, and the other pointer input.

import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { box, project } from '../support/board_fixtures.mjs';
import { budget, waitUntil } from '../support/deadline.mjs';
import { HEIGHT, WIDTH, boardPageForFile, calls, drag, frames, itemOf, load, shell, withPage } from './board_page.mjs';

boardPageForFile();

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

  it('a selection cleared under a move (an Escape in the shell) leaves the move going, and the drop lands what it moved', async () => {
    await withPage({}, async ({ page }) => {
      await load(page, { project: project([box('a', 100, 100), box('b', 300, 100), box('c', 500, 300)]), selectedIds: ['a', 'b'] });
      await page.mouse.move(150, 150);
      await page.mouse.down();
      await page.mouse.move(200, 180, { steps: 5 });
      await page.evaluate(() => globalThis.__plumweftBoard.set({ selectedIds: [] }));
      await frames(page);
      const at = async (id) => {
        const shown = await page.locator(`[data-item-id="${id}"]`).boundingBox();
        return [shown.x, shown.y];
      };
      assert.deepEqual([await at('a'), await at('b'), await at('c')], [[150, 130], [350, 130], [500, 300]]);
      assert.equal(await page.locator('.selection-frame').count(), 0);
      await page.mouse.move(250, 200, { steps: 5 });
      await page.mouse.up();
      await frames(page);
      assert.deepEqual((await calls(page, 'itemsChange')).map((call) => call.commit), [true]);
      const state = await shell(page);
      assert.deepEqual(state.project.items.map((item) => [item.id, item.x, item.y]), [['a', 200, 150], ['b', 400, 150], ['c', 500, 300]]);
      assert.deepEqual([await at('a'), await at('b'), await at('c')], [[200, 150], [400, 150], [500, 300]]);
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
