// The editor shell in Chromium, web edition on the browser store, driven with real pointer,
// wheel and keyboard input: a drag is one undo step, each canvas keeps its own history, the
// menus open by right click and work by keys, search picks and focuses an item, immersive mode
// puts the chrome away, the help sheet shows its table, edits survive a reload, and a copy
// with Ctrl+C pastes back as its own items with Ctrl+V.

import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { harness_edition_for_suite, new_page, screenshot } from './browser.mjs';

const VIEW = { width: 1200, height: 800 };
const web = harness_edition_for_suite();

const shell = (page, body, arg) => page.evaluate(new Function('arg', `const s = globalThis.__plumweftShell; ${body}`), arg);
const items = (page) => shell(page, 'return s.items();');
const view = (page) => shell(page, 'return s.view();');

async function ready(page) {
  await page.waitForFunction(() => {
    const v = globalThis.__plumweftShell?.view();
    return v?.ready === true && v.status === 'saved';
  });
  await page.locator('.board').waitFor();
}

async function saved(page) {
  await page.waitForFunction(() => globalThis.__plumweftShell?.view().status === 'saved');
}

async function open(context) {
  const { page, errors } = await new_page(context);
  await page.goto(`${web.origin}/harness/index.html?page=shell&lang=zh-CN`);
  await ready(page);
  page.errors = errors;
  return page;
}

async function withShell(run) {
  const context = await web.browser.newContext({ locale: 'zh-CN', viewport: VIEW });
  try {
    const page = await open(context);
    await run(page, context);
    assert.deepEqual(page.errors, []);
  } finally {
    await context.close();
  }
}

// The centre of the board element, in window pixels.
async function boardCentre(page) {
  const box = await page.locator('.board').boundingBox();
  // Whole pixels: the pointer events carry whole window coordinates.
  return { x: Math.round(box.x + box.width / 2), y: Math.round(box.y + box.height / 2) };
}

// Right click on empty canvas and choose an entry of the canvas menu with the mouse.
async function addFromCanvasMenu(page, at, label) {
  await page.mouse.click(at.x, at.y, { button: 'right' });
  await page.getByRole('menuitem', { name: label }).click();
}

async function itemCentre(page, id) {
  const box = await page.locator(`[data-item-id="${id}"]`).boundingBox();
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

async function drag(page, from, dx, dy, steps = 30) {
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  await page.mouse.move(from.x + dx, from.y + dy, { steps });
  await page.mouse.up();
}

// A rectangle drawn from the canvas menu at the board's centre, then moved by a drag.
async function rectangleDragged(page, dx = 150, dy = 80) {
  const centre = await boardCentre(page);
  await addFromCanvasMenu(page, { x: centre.x - 200, y: centre.y - 150 }, '添加矩形');
  const [rectangle] = await items(page);
  await page.keyboard.press('Escape');
  await drag(page, await itemCentre(page, rectangle.id), dx, dy);
  return rectangle;
}

const positionOf = async (page, id) => {
  const item = (await items(page)).find((candidate) => candidate.id === id);
  return item && { x: item.x, y: item.y };
};

describe('editor shell in Chromium', () => {
  it('makes a 30-move drag one undo step, and Mod+Z walks back through the add', async () => {
    await withShell(async (page) => {
      const rectangle = await rectangleDragged(page, 150, 80);
      assert.deepEqual(await positionOf(page, rectangle.id), { x: rectangle.x + 150, y: rectangle.y + 80 });

      await page.keyboard.press('Control+z');
      assert.deepEqual(await positionOf(page, rectangle.id), { x: rectangle.x, y: rectangle.y }, 'one step undoes the whole drag');
      await page.keyboard.press('Control+z');
      assert.deepEqual(await items(page), [], 'the step before the drag is the add');
      await page.keyboard.press('Control+Shift+z');
      await page.keyboard.press('Control+Shift+z');
      assert.deepEqual(await positionOf(page, rectangle.id), { x: rectangle.x + 150, y: rectangle.y + 80 });
      // The undo button knows the history too.
      await page.getByRole('button', { name: '撤销', exact: true }).click();
      assert.deepEqual(await positionOf(page, rectangle.id), { x: rectangle.x, y: rectangle.y });
    });
  });

  it('saves a move at its drop, and turns the save spinner only while a save is written, never during a resize', async () => {
    await withShell(async (page) => {
      const centre = await boardCentre(page);
      await addFromCanvasMenu(page, { x: centre.x - 200, y: centre.y - 150 }, '添加矩形');
      const [rectangle] = await items(page);
      await page.keyboard.press('Escape');
      await saved(page);
      const from = await itemCentre(page, rectangle.id);
      // Whether the spinner turns, read with the status it stands for: while the save waits for
      // its delay (`waiting`) and while one is written (`written`, the save state marked so for
      // the read as the shell marks it while a write runs, unless one runs already).
      const spinner = () =>
        page.evaluate(() => {
          const element = document.querySelector('.save-state .spinner');
          const status = globalThis.__plumweftShell.view().status;
          if (!element) return { status, waiting: null, written: null };
          const state = element.parentElement;
          const play = () => (getComputedStyle(element).animationName === 'none' ? 'still' : 'turning');
          if (state.classList.contains('writing')) return { status, waiting: 'not seen', written: play() };
          const waiting = play();
          state.classList.add('writing');
          const written = play();
          state.classList.remove('writing');
          return { status, waiting, written };
        });
      await page.mouse.move(from.x, from.y);
      await page.mouse.down();
      await page.mouse.move(from.x + 60, from.y + 30, { steps: 10 });
      // The steps of a move change nothing of the canvas yet: nothing to save.
      assert.deepEqual(await spinner(), { status: 'saved', waiting: null, written: null });
      await page.mouse.up();
      // Through the save's delay after the drop the spinner holds still; written, it turns.
      const after = await spinner();
      if (after.status === 'saved') assert.deepEqual(after, { status: 'saved', waiting: null, written: null });
      else assert.deepEqual({ ...after, waiting: after.waiting === 'not seen' ? 'still' : after.waiting }, { status: 'saving', waiting: 'still', written: 'turning' });
      await saved(page);
      assert.deepEqual(await positionOf(page, rectangle.id), { x: rectangle.x + 60, y: rectangle.y + 30 });

      // A resize step leaves the canvas unsaved: the spinner shows, held still while the handle moves.
      const corner = await page.locator('.selection-handle.se').boundingBox();
      await page.mouse.move(corner.x + corner.width / 2, corner.y + corner.height / 2);
      await page.mouse.down();
      await page.mouse.move(corner.x + 40, corner.y + 20, { steps: 10 });
      // A handle held still for the save's delay (500 ms) is saved while held, so each read
      // follows a step of its own; on a loaded machine the round trips alone can take that long.
      let held;
      for (let step = 1; step <= 20 && held?.status !== 'saving'; step += 1) {
        await page.mouse.move(corner.x + 40 + step, corner.y + 20);
        held = await spinner();
      }
      // Even a save written while the handle is held leaves it still.
      assert.deepEqual({ ...held, waiting: held.waiting === 'not seen' ? 'still' : held.waiting }, { status: 'saving', waiting: 'still', written: 'still' });
      await page.mouse.up();
      await saved(page);
    });
  });

  it('keeps each canvas its own history across a move to another canvas and back', async () => {
    await withShell(async (page) => {
      const first = (await view(page)).canvasCount === 1 ? (await shell(page, 'return s.document().activeProjectId;')) : null;
      const rectangle = await rectangleDragged(page, 120, 0);
      const second = await shell(page, 'return s.addCanvas("第二张");');
      await shell(page, 's.openCanvas(arg);', second);
      await page.waitForFunction((name) => document.querySelector('.board')?.getAttribute('aria-label')?.startsWith(name), '第二张');
      const centre = await boardCentre(page);
      await addFromCanvasMenu(page, centre, '添加箭头');
      assert.equal((await items(page)).length, 1);

      await shell(page, 's.openCanvas(arg);', first);
      await page.waitForFunction(() => globalThis.__plumweftShell.items().length === 1 && document.querySelector('[data-item-id]') !== null);
      await page.locator('.board').focus();
      await page.keyboard.press('Control+z');
      assert.deepEqual(await positionOf(page, rectangle.id), { x: rectangle.x, y: rectangle.y }, 'the first canvas undoes its drag');

      await shell(page, 's.openCanvas(arg);', second);
      await page.keyboard.press('Control+z');
      assert.deepEqual(await items(page), [], 'the second canvas undoes its own add');
      await page.keyboard.press('Control+z');
      assert.deepEqual(await items(page), [], 'and has nothing more');
    });
  });

  it('opens the item menu by right click and runs entries by keys; the canvas menu adds at the click', async () => {
    await withShell(async (page) => {
      const centre = await boardCentre(page);
      await addFromCanvasMenu(page, centre, '添加矩形');
      const [rectangle] = await items(page);
      const world = await shell(page, 'const p = s.document().projects.find((c) => c.id === s.document().activeProjectId); return p.viewport;');
      const box = await page.locator('.board').boundingBox();
      assert.deepEqual(
        { x: rectangle.x, y: rectangle.y },
        { x: (centre.x - box.x - world.x) / world.zoom, y: (centre.y - box.y - world.y) / world.zoom },
        'the rectangle sits at the world point of the click',
      );
      await page.keyboard.press('Escape');
      assert.deepEqual((await view(page)).selectedIds, []);

      await page.mouse.click((await itemCentre(page, rectangle.id)).x, (await itemCentre(page, rectangle.id)).y, { button: 'right' });
      const menu = page.getByRole('menu');
      await menu.waitFor();
      assert.deepEqual((await view(page)).selectedIds, [rectangle.id], 'the right click selected the item');
      // "编辑" is first and enabled for one unlocked item; walk down to "创建副本".
      const focused = () => page.evaluate(() => document.activeElement?.textContent ?? '');
      assert.equal(await focused(), '编辑');
      while ((await focused()) !== '创建副本') await page.keyboard.press('ArrowDown');
      await page.keyboard.press('Enter');
      await menu.waitFor({ state: 'detached' });
      const after = await items(page);
      assert.equal(after.length, 2);
      assert.deepEqual((await view(page)).selectedIds, [after[1].id], 'the copy is the selection');
      await screenshot(page, 'shell-after-duplicate');

      // Lock the copy from the menu; the menu then offers no delete, and Delete does nothing.
      const copy = await itemCentre(page, after[1].id);
      await page.mouse.click(copy.x, copy.y, { button: 'right' });
      await page.getByRole('menuitem', { name: '锁定' }).click();
      assert.equal((await items(page))[1].locked, true);
      await page.mouse.click(copy.x, copy.y, { button: 'right' });
      assert.equal(await page.getByRole('menuitem', { name: '删除' }).isDisabled(), true);
      await page.keyboard.press('Escape');
      await menu.waitFor({ state: 'detached' });
      await page.keyboard.press('Delete');
      assert.equal((await items(page)).length, 2, 'a locked item blocks delete');
    });
  });

  it('zooms with the wheel about the pointer, keeping the items array as it was', async () => {
    await withShell(async (page) => {
      const centre = await boardCentre(page);
      await addFromCanvasMenu(page, centre, '添加矩形');
      await page.keyboard.press('Escape');
      const before = await shell(page, 'globalThis.__shellItemsBefore = s.document().projects.find((c) => c.id === s.document().activeProjectId).items; return s.view().status;');
      assert.ok(before);
      await saved(page);
      await page.mouse.move(centre.x, centre.y);
      await page.mouse.wheel(0, 100);
      await page.waitForFunction(() => {
        const d = globalThis.__plumweftShell.document();
        return d.projects.find((c) => c.id === d.activeProjectId).viewport.zoom < 1;
      });
      const same = await shell(page, 'const d = s.document(); return d.projects.find((c) => c.id === d.activeProjectId).items === globalThis.__shellItemsBefore;');
      assert.equal(same, true, 'a viewport change keeps the canvas items');
      await page.keyboard.press('Control+z');
      assert.equal((await items(page)).length, 0, 'the wheel made no history step: undo removes the rectangle');
    });
  });

  it('searches the canvas and picks a result: the item is selected and brought into view', async () => {
    await withShell(async (page) => {
      await shell(page, `
        const d = s.document();
        const far = (id, title, x) => ({ id, type: 'text', title, content: '', createdAt: '2026-01-01T00:00:00.000Z', x, y: 4000, width: 200, height: 100 });
        s.replace({ ...d, projects: d.projects.map((p) => p.id === d.activeProjectId ? { ...p, items: [far('cat', 'Cat pictures', 6000), far('dog', 'Dogs', 6400)] } : p) });
      `);
      const field = page.getByRole('searchbox', { name: '搜索' });
      await field.click();
      await page.keyboard.type('cat');
      const results = page.locator('.search-results button');
      await results.getByText('Cat pictures').waitFor();
      assert.equal(await results.count(), 1, 'the dog does not match');
      // Backspace in the field edits the query, never deletes the selection.
      await page.keyboard.press('Backspace');
      assert.equal(await field.inputValue(), 'ca');
      await results.getByText('Cat pictures').click();
      assert.deepEqual((await view(page)).selectedIds, ['cat']);
      assert.equal(await field.inputValue(), '');
      assert.equal(await results.count(), 0);
      await page.waitForFunction(() => {
        const item = document.querySelector('[data-item-id="cat"]')?.getBoundingClientRect();
        const board = document.querySelector('.board')?.getBoundingClientRect();
        return item && board && item.left >= board.left && item.right <= board.right && item.top >= board.top && item.bottom <= board.bottom;
      });
    });
  });

  it('hides the chrome in immersive mode, where the board pans, and brings it back', async () => {
    await withShell(async (page) => {
      const centre = await boardCentre(page);
      await addFromCanvasMenu(page, centre, '添加矩形');
      const [rectangle] = await items(page);
      await page.locator('.board').focus();
      await page.keyboard.press('Control+Shift+F');
      await page.locator('.editor-top-bar').waitFor({ state: 'detached' });
      assert.equal(await page.locator('.editor-search').count(), 0);
      assert.equal(await page.getByRole('toolbar', { name: '画布工具' }).count(), 0);
      assert.equal((await view(page)).immersive, true);
      assert.deepEqual((await view(page)).selectedIds, [], 'entering cleared the selection');
      await page.getByRole('button', { name: '退出沉浸模式' }).waitFor();
      await screenshot(page, 'shell-immersive');

      // A primary drag on an item pans the canvas (the browser has no window to move).
      await drag(page, await itemCentre(page, rectangle.id), 60, 40, 10);
      assert.deepEqual(await positionOf(page, rectangle.id), { x: rectangle.x, y: rectangle.y }, 'the item did not move');
      // Right click shows no menu in immersive mode.
      await page.mouse.click(centre.x, centre.y, { button: 'right' });
      assert.equal(await page.getByRole('menu').count(), 0);

      await page.getByRole('button', { name: '退出沉浸模式' }).click();
      await page.locator('.editor-top-bar').waitFor();
      assert.equal((await view(page)).immersive, false);
      // The pin is a desktop matter.
      await page.getByRole('button', { name: '置顶窗口' }).click();
      await page.getByText('窗口置顶请在桌面版中使用').waitFor();
    });
  });

  it('shows the help sheet with its shortcut table and closes it', async () => {
    await withShell(async (page) => {
      // The sidebar holds "使用帮助"; the top bar has no second one.
      assert.equal(await page.getByRole('button', { name: '使用帮助' }).count(), 1);
      await page.getByRole('navigation').getByRole('button', { name: '使用帮助' }).click();
      const sheet = page.getByRole('dialog', { name: '使用帮助' });
      await sheet.waitFor();
      for (const [label, keys] of [
        ['沉浸模式', 'Ctrl + Shift + F'],
        ['撤销 / 重做', 'Ctrl + Z / Shift + Z'],
        ['平移画布', '空格 + 拖动 / 鼠标中键'],
      ]) {
        const row = sheet.locator('tr', { hasText: label });
        assert.match(await row.innerText(), new RegExp(keys.replace(/[+/]/g, '\\$&')));
      }
      assert.equal(await sheet.getByText('沉浸时移动窗口').count(), 0, 'no window drag row in the browser');
      assert.equal(await sheet.getByText('网页版仅使用云画布。内容会同步到你的账号，也可以导出画布包。').count(), 1);
      // Keys of the editor do nothing while the sheet is open.
      await page.keyboard.press('r');
      assert.equal((await view(page)).tool, 'select');
      await sheet.getByRole('button', { name: '完成' }).click();
      await sheet.waitFor({ state: 'detached' });
      await page.locator('.board').focus();
      await page.keyboard.press('r');
      assert.equal((await view(page)).tool, 'rectangle');
    });
  });

  it('opens the item editor for a new note on a double click and adds it only on save, as one step', async () => {
    await withShell(async (page) => {
      const centre = await boardCentre(page);
      await page.mouse.dblclick(centre.x, centre.y);
      const dialog = page.getByRole('dialog');
      await dialog.waitFor();
      assert.deepEqual(await items(page), [], 'nothing is added before the save');
      await dialog.getByLabel('标题').fill('Shopping');
      await dialog.getByRole('button', { name: '保存', exact: true }).click();
      await dialog.waitFor({ state: 'detached' });
      const [note] = await items(page);
      assert.equal(note.title, 'Shopping');
      const world = await shell(page, 'const d = s.document(); return d.projects.find((c) => c.id === d.activeProjectId).viewport;');
      const box = await page.locator('.board').boundingBox();
      assert.deepEqual({ x: note.x, y: note.y }, { x: (centre.x - box.x - world.x) / world.zoom, y: (centre.y - box.y - world.y) / world.zoom });
      assert.deepEqual((await view(page)).selectedIds, [note.id]);

      // Editing it again replaces it in place; undo takes back the edit, then the add.
      await page.mouse.dblclick((await itemCentre(page, note.id)).x, (await itemCentre(page, note.id)).y);
      await dialog.waitFor();
      await dialog.getByLabel('标题').fill('Groceries');
      await dialog.getByRole('button', { name: '保存', exact: true }).click();
      await dialog.waitFor({ state: 'detached' });
      assert.equal((await items(page))[0].title, 'Groceries');
      await page.locator('.board').focus();
      await page.keyboard.press('Control+z');
      assert.equal((await items(page))[0].title, 'Shopping');
      await page.keyboard.press('Control+z');
      assert.deepEqual(await items(page), []);
    });
  });

  it('adds a web page from the add-media dialog through the link editor', async () => {
    await withShell(async (page) => {
      await page.getByRole('button', { name: '添加素材' }).click();
      const media = page.getByRole('dialog', { name: '添加素材' });
      await media.waitFor();
      await media.getByRole('button', { name: '添加网页' }).click();
      const editor = page.getByRole('dialog');
      await editor.getByLabel('网页地址').waitFor();
      assert.equal(await media.count(), 0, 'the link editor took the dialog\'s place');
      await editor.getByLabel('网页地址').fill('example.com/page');
      await editor.getByRole('button', { name: '保存', exact: true }).click();
      await editor.waitFor({ state: 'detached' });
      const [link] = await items(page);
      assert.equal(link.type, 'link');
      assert.match(link.url, /^https:\/\/example\.com\/page/);
      assert.deepEqual([link.width, link.height], [320, 300]);
    });
  });

  it('pastes text from a real paste as a link or a note at the default placement point, the second clear of the first', async () => {
    await withShell(async (page, context) => {
      await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: web.origin });
      const board = await page.locator('.board').boundingBox();
      const paste = async (text) => {
        await page.evaluate((value) => navigator.clipboard.writeText(value), text);
        await page.locator('.board').focus();
        await page.keyboard.press('Control+v');
      };
      await paste('example.com/a');
      await page.waitForFunction(() => globalThis.__plumweftShell.items().length === 1);
      await paste('two words');
      await page.waitForFunction(() => globalThis.__plumweftShell.items().length === 2);
      const [link, note] = await items(page);
      assert.equal(link.type, 'link');
      assert.match(link.url, /^https:\/\/example\.com\/a/);
      assert.equal(note.type, 'text');
      assert.equal(note.content, 'two words');
      const viewport = await shell(page, 'const d = s.document(); return d.projects.find((c) => c.id === d.activeProjectId).viewport;');
      const expected = {
        x: (board.width / 2 - viewport.x) / viewport.zoom - 140,
        y: (board.height / 2 - viewport.y) / viewport.zoom - 100,
      };
      assert.deepEqual({ x: link.x, y: link.y }, expected, 'the link at the placement point');
      // The note moves off the link the paste before placed.
      assert.deepEqual({ x: note.x, y: note.y }, { x: link.x + link.width + 24, y: expected.y }, 'the note right of the link');
    });
  });

  it('keeps edits over a reload', async () => {
    await withShell(async (page) => {
      const rectangle = await rectangleDragged(page, 90, 30);
      await saved(page);
      await page.reload();
      await ready(page);
      assert.deepEqual(await positionOf(page, rectangle.id), { x: rectangle.x + 90, y: rectangle.y + 30 });
      // History is memory only.
      await page.locator('.board').focus();
      await page.keyboard.press('Control+z');
      assert.deepEqual(await positionOf(page, rectangle.id), { x: rectangle.x + 90, y: rectangle.y + 30 });
    });
  });

  it('copies with Ctrl+C into the browser clipboard and pastes its own items with Ctrl+V', async () => {
    const context = await web.browser.newContext({ locale: 'zh-CN', viewport: VIEW });
    await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: web.origin });
    try {
      const page = await open(context);
      const centre = await boardCentre(page);
      await addFromCanvasMenu(page, centre, '添加矩形');
      const [rectangle] = await items(page);
      await page.locator('.board').focus();
      await page.keyboard.press('Control+c');
      await page.getByText('已复制到剪贴板').waitFor();
      const marked = await page.evaluate(async () => {
        const [item] = await navigator.clipboard.read();
        return (await item.getType('text/html')).text();
      });
      assert.match(marked, /data-plumweft-copy="[0-9a-f-]{36}"/);
      await page.keyboard.press('Control+v');
      await page.waitForFunction(() => globalThis.__plumweftShell.items().length === 2);
      const pasted = (await items(page))[1];
      assert.equal(pasted.type, rectangle.type);
      assert.notEqual(pasted.id, rectangle.id);
      assert.deepEqual(page.errors, []);
    } finally {
      await context.close();
    }
  });
});

// The canvas list mounted in the shell, driven as a user drives it: the sidebar's rows and
// "新建画布", the title menu and the settings with the canvas manager.
describe('the canvas list in the editor shell', () => {
  const sidebarRows = (page) => page.getByRole('list', { name: '画布列表' }).locator('[data-row-id]');
  const sidebarRow = (page, title) => sidebarRows(page).filter({ hasText: title });
  const boardShows = (page, name) =>
    page.waitForFunction((wanted) => document.querySelector('.board')?.getAttribute('aria-label')?.startsWith(wanted), name);
  const activeName = (page) => shell(page, 'const d = s.document(); return d.projects.find((p) => p.id === d.activeProjectId).name;');

  async function newCanvasFromSidebar(page, name) {
    await page.getByRole('navigation').getByRole('button', { name: '新建画布' }).click();
    const dialog = page.getByRole('dialog', { name: '新建画布' });
    await dialog.getByLabel('画布名称').fill(name);
    await dialog.getByRole('button', { name: '创建画布' }).click();
    await dialog.waitFor({ state: 'detached' });
    await boardShows(page, name);
    await saved(page);
  }

  it('opens a new canvas from "新建画布", switches canvases from the sidebar with their items, and keeps each its own undo history', async () => {
    await withShell(async (page) => {
      const firstName = await activeName(page);
      const rectangle = await rectangleDragged(page, 120, 0);

      await newCanvasFromSidebar(page, '第二张');
      assert.equal(await activeName(page), '第二张', 'the new canvas is the open one');
      assert.equal(await sidebarRow(page, '第二张').getAttribute('aria-current'), 'page');
      assert.equal(await page.locator('.canvas-title-button').innerText(), '第二张');
      assert.deepEqual(await items(page), []);
      await addFromCanvasMenu(page, await boardCentre(page), '添加箭头');
      const [arrow] = await items(page);
      assert.deepEqual((await view(page)).selectedIds, [arrow.id]);

      await sidebarRow(page, firstName).click();
      await boardShows(page, firstName);
      await page.locator(`[data-item-id="${rectangle.id}"]`).waitFor();
      assert.equal(await page.locator(`[data-item-id="${arrow.id}"]`).count(), 0, 'the board shows the opened canvas only');
      assert.deepEqual((await view(page)).selectedIds, [], 'opening a canvas clears the selection');
      assert.equal(await sidebarRow(page, firstName).getAttribute('aria-current'), 'page');

      await page.locator('.board').focus();
      await page.keyboard.press('Control+z');
      assert.deepEqual(await positionOf(page, rectangle.id), { x: rectangle.x, y: rectangle.y }, 'the first canvas undoes its drag');

      await sidebarRow(page, '第二张').click();
      await boardShows(page, '第二张');
      await page.locator(`[data-item-id="${arrow.id}"]`).waitFor();
      await page.locator('.board').focus();
      await page.keyboard.press('Control+z');
      assert.deepEqual(await items(page), [], 'the second canvas undoes its own add');
      await page.keyboard.press('Control+z');
      assert.deepEqual(await items(page), [], 'and has nothing of the first canvas to undo');

      await sidebarRow(page, firstName).click();
      await boardShows(page, firstName);
      await page.locator('.board').focus();
      await page.keyboard.press('Control+z');
      assert.deepEqual(await items(page), [], 'the first canvas still holds its add after two switches');
    });
  });

  it('opens the settings from the top bar; the manager opens a canvas and closes them; the title menu renames and exports', async () => {
    await withShell(async (page) => {
      const firstName = await activeName(page);
      await newCanvasFromSidebar(page, 'Beta');

      await page.getByRole('button', { name: '设置' }).click();
      const settings = page.getByRole('dialog', { name: '设置' });
      assert.equal(await settings.getByRole('tab', { selected: true }).textContent(), '通用');
      await page.keyboard.press('r');
      assert.equal((await view(page)).tool, 'select', 'editor keys wait while the settings are open');
      await settings.getByRole('tab', { name: '画布管理' }).click();
      await settings.getByRole('button', { name: `打开「${firstName}」` }).click();
      await settings.waitFor({ state: 'detached' });
      await boardShows(page, firstName);
      assert.equal(await activeName(page), firstName);

      await page.locator('.canvas-title-button').click();
      await page.getByRole('menuitem', { name: '重命名画布' }).click();
      const rename = page.getByRole('dialog', { name: '重命名画布' });
      await rename.getByLabel('画布名称').fill('  Alpha  ');
      await rename.getByRole('button', { name: '保存名称' }).click();
      await rename.waitFor({ state: 'detached' });
      await boardShows(page, 'Alpha');
      assert.equal(await page.locator('.canvas-title-button').innerText(), 'Alpha');
      assert.equal(await sidebarRow(page, 'Alpha').getAttribute('aria-current'), 'page');
      await saved(page);

      const before = await shell(page, 'return s.document();');
      await page.locator('.canvas-title-button').click();
      const [download] = await Promise.all([page.waitForEvent('download'), page.getByRole('menuitem', { name: '导出画布包' }).click()]);
      assert.equal(download.suggestedFilename(), 'Alpha.pweft');
      assert.equal(await download.failure(), null);
      await page.locator('.editor-busy').waitFor({ state: 'detached' });
      assert.deepEqual(await shell(page, 'return s.document();'), before, 'nothing changed');
    });
  });
});
