// The canvas board in Chromium: its modes, keys and toolbar, live canvases, media, and the
// far rendering of large or zoomed-out canvases.

import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { screenshot } from './browser.mjs';
import { box, project } from '../support/board_fixtures.mjs';
import { budget } from '../support/deadline.mjs';
import { boardPageForFile, calls, drag, frames, itemOf, load, shell, withPage } from './board_page.mjs';

boardPageForFile();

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

  it('a stored photograph is shown through the version made for its size, upright by its EXIF orientation, never through its file', async () => {
    await withPage({}, async ({ page }) => {
      // A 4400 x 2200 JPEG, red on its left half, marked "turn a quarter clockwise": upright it is 2200 x 4400, red on top.
      // Larger than the largest version by more than the decoder's first scaled try covers.
      const file = await page.evaluate(async () => {
        const canvas = new OffscreenCanvas(4400, 2200);
        const context = canvas.getContext('2d');
        context.fillStyle = '#f00';
        context.fillRect(0, 0, 2200, 2200);
        context.fillStyle = '#00f';
        context.fillRect(2200, 0, 2200, 2200);
        const plain = new Uint8Array(await (await canvas.convertToBlob({ type: 'image/jpeg' })).arrayBuffer());
        const exif = [0x45, 0x78, 0x69, 0x66, 0, 0, 0x4d, 0x4d, 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, 6, 0, 0, 0, 0, 0, 0];
        const app1 = [0xff, 0xe1, 0, exif.length + 2, ...exif];
        const address = globalThis.__plumweftBoard.objectAddress(new Blob([new Uint8Array([0xff, 0xd8, ...app1, ...plain.slice(2)])], { type: 'image/jpeg' }));
        globalThis.__shownSources = [];
        new MutationObserver(() => {
          for (const image of document.querySelectorAll('img')) if (!globalThis.__shownSources.includes(image.src)) globalThis.__shownSources.push(image.src);
        }).observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['src'] });
        return address;
      });
      const image = { ...box('i', 100, 100, 200, 400), type: 'image', shape: undefined, assetId: 'turned.jpg', title: 'turned' };
      await load(page, { project: project([image]), mediaAddresses: { 'turned.jpg': file } });
      // Until its versions are made the item waits, busy, instead of timing out or decoding the file.
      assert.equal(await page.locator('[data-item-id="i"] [aria-busy="true"]').count(), 1);
      await page.waitForFunction(() => (document.querySelector('[data-item-id="i"] img')?.naturalWidth ?? 0) > 0, null, { timeout: budget(30000) });
      const shown = await page.evaluate(() => {
        const img = document.querySelector('[data-item-id="i"] img');
        const canvas = document.createElement('canvas');
        canvas.width = img.naturalWidth;
        canvas.height = img.naturalHeight;
        const context = canvas.getContext('2d');
        context.drawImage(img, 0, 0);
        const top = context.getImageData(img.naturalWidth / 2, 10, 1, 1).data;
        const bottom = context.getImageData(img.naturalWidth / 2, img.naturalHeight - 10, 1, 1).data;
        return { width: img.naturalWidth, height: img.naturalHeight, top: [top[0], top[2]], bottom: [bottom[0], bottom[2]], sources: globalThis.__shownSources };
      });
      // 400 pixels tall on screen: the 1024 version, no more than 3 % short.
      assert.ok(shown.height >= 1024 * 0.97 && shown.height <= 1024, `height ${shown.height}`);
      assert.equal(shown.width, shown.height / 2);
      assert.ok(shown.top[0] > 200 && shown.top[1] < 60, `red on top: ${shown.top}`);
      assert.ok(shown.bottom[1] > 200 && shown.bottom[0] < 60, `blue below: ${shown.bottom}`);
      assert.equal(shown.sources.length, 1);
      assert.notEqual(shown.sources[0], file);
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

  // The moved items are shown shifted as they were drawn or mounted until the drop writes them:
  // the last frame of the drag and the first after the drop are the same picture.
  for (const { form, count, viewport } of [
    { form: 'far', count: 400, viewport: { x: 50, y: 40, zoom: 0.2 } },
    { form: 'dom', count: 12, viewport: { x: 50, y: 40, zoom: 1 } },
  ]) {
    it(`a drag of a whole selection in the ${form} form moves it as shown and drops it where it was shown`, async () => {
      await withPage({}, async ({ page }) => {
        const items = Array.from({ length: count }, (_, i) => box(`g${i}`, (i % 20) * 150, Math.floor(i / 20) * 110, 120, 90));
        await load(page, { project: project(items, viewport), selectedIds: items.map((item) => item.id) });
        assert.equal(await page.locator('.board.far').count(), form === 'far' ? 1 : 0);
        const stats = () => page.evaluate(() => ({ draws: globalThis.__plumweftBoard.draws(), renders: globalThis.__plumweftBoard.renders() }));
        const before = await stats();
        const press = { x: viewport.x + 60 * viewport.zoom, y: viewport.y + 45 * viewport.zoom };
        await page.mouse.move(press.x, press.y);
        await page.mouse.down();
        await page.mouse.move(press.x + 150, press.y + 80, { steps: 12 });
        await frames(page);
        const during = await stats();
        assert.deepEqual(await calls(page, 'itemsChange'), [], 'nothing is written before the drop');
        assert.equal(during.draws, before.draws, 'no layer is drawn again for the moves');
        // Each mounted item renders once to join the move, not once per step.
        assert.equal(during.renders - before.renders, form === 'far' ? 0 : count);
        const shown = await page.screenshot();
        await page.mouse.up();
        await frames(page);
        assert.deepEqual((await calls(page, 'itemsChange')).map((call) => call.commit), [true]);
        const dx = 150 / viewport.zoom;
        const dy = 80 / viewport.zoom;
        const misplaced = (await shell(page)).project.items.filter((item, i) => item.x !== items[i].x + dx || item.y !== items[i].y + dy);
        assert.deepEqual(misplaced, []);
        assert.ok(shown.equals(await page.screenshot()), 'the drop shows the picture the drag showed');
        if (form === 'far') assert.equal((await stats()).draws, before.draws, 'the drop of all it shows draws no layer again');
      });
    });
  }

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
      // Every frame is sampled in the page: on a loaded machine a round trip from here can take
      // longer than the zoom's rest time, so what the board showed between steps is read there.
      await page.evaluate(() => {
        const samples = [];
        globalThis.__zoomSamples = samples;
        const sample = () => {
          const inv = Number(document.querySelector('.board-world').style.getPropertyValue('--inv-zoom'));
          const { zoom } = globalThis.__plumweftBoard.state().project.viewport;
          samples.push({ far: document.querySelector('.board').classList.contains('far'), waits: Math.abs(inv - 1 / zoom) > 1e-3 });
          if (samples.length < 100000) requestAnimationFrame(sample);
        };
        requestAnimationFrame(sample);
      });
      const sawFar = () => page.evaluate(() => globalThis.__zoomSamples.some((s) => s.far));
      // Steps out and in keep the 400 items in view and never come back to the zoom the sizes were
      // set for; the zoom goes on from the second step that comes within the rest time of the one
      // before, which a loaded machine may need a few steps for.
      for (let i = 0; i < 24 && (i < 4 || !(await sawFar())); i += 1) {
        await page.mouse.wheel(0, i % 2 === 0 ? 14 : -10);
        await frames(page, 1);
      }
      await page.keyboard.up('Control');
      const samples = await page.evaluate(() => globalThis.__zoomSamples);
      assert.ok(samples.some((s) => s.far), 'drawn far while the zoom goes on');
      assert.ok(samples.filter((s) => s.far).every((s) => s.waits), 'the sizes wait while it is drawn far');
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
