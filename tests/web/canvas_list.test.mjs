// The canvas list in real Chromium, on its test page: the browser store under the real
// workspace controller, the controller double for the account, real pointer and keys.

import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { harness_edition_for_suite, new_page } from './browser.mjs';

const PREFERENCES_KEY = 'brolt-preferences-v1';
const web = harness_edition_for_suite();

const list = (page, body) => page.evaluate(new Function(`const l = globalThis.__plumweftCanvasList; ${body}`));
const doc = (page) => list(page, 'return l.document();');

async function ready(page) {
  await page.waitForFunction(() => globalThis.__plumweftCanvasList?.ready() && globalThis.__plumweftCanvasList.saved());
}

async function open_page(context) {
  const { page, errors } = await new_page(context);
  await page.goto(`${web.origin}/harness/index.html?page=canvas-list`);
  await ready(page);
  page.errors = errors;
  return page;
}

const rows = (page) => page.getByRole('list', { name: '画布列表' }).locator('[data-row-id]');
const titles = async (page) => (await rows(page).locator('.canvas-row-title').allTextContents());
const row = (page, title) => rows(page).filter({ hasText: title });

async function new_canvas(page, name) {
  await page.getByRole('navigation').getByRole('button', { name: '新建画布' }).click();
  const dialog = page.getByRole('dialog', { name: '新建画布' });
  await dialog.getByLabel('画布名称').fill(name);
  await dialog.getByRole('button', { name: '创建画布' }).click();
  await dialog.waitFor({ state: 'detached' });
  await ready(page);
}

async function title_menu(page, entry) {
  await page.locator('.canvas-title-button').click();
  await page.getByRole('menuitem', { name: entry }).click();
}

const message = (page) => page.getByTestId('message');
const new_profile = () => web.browser.newContext({ locale: 'zh-CN', viewport: { width: 1100, height: 760 } });

describe('canvas list in Chromium', () => {
  it('creates canvases, reorders them by Alt + arrows and by dragging, and keeps the order after a reload', async () => {
    const context = await new_profile();
    try {
      const page = await open_page(context);
      await new_canvas(page, 'Alpha');
      await new_canvas(page, 'Beta');
      const first = (await titles(page))[0];
      assert.deepEqual(await titles(page), [first, 'Alpha', 'Beta']);
      assert.equal(await row(page, 'Beta').getAttribute('aria-current'), 'page', 'a new canvas is active');

      await row(page, 'Beta').focus();
      await page.keyboard.press('Alt+ArrowUp');
      await page.waitForFunction(() => document.querySelectorAll('[data-row-id]')[1]?.textContent?.includes('Beta'));
      assert.deepEqual(await titles(page), [first, 'Beta', 'Alpha']);

      // Drag Alpha above the first row: pressed, past the 6 px start, released over its upper half.
      const from = await row(page, 'Alpha').boundingBox();
      const to = await rows(page).first().boundingBox();
      await page.mouse.move(from.x + 20, from.y + from.height / 2);
      await page.mouse.down();
      await page.mouse.move(from.x + 20, from.y + from.height / 2 - 10, { steps: 3 });
      await page.mouse.move(to.x + 20, to.y + 4, { steps: 6 });
      assert.ok(await rows(page).first().evaluate((element) => element.classList.contains('drop-before')));
      await page.mouse.up();
      assert.deepEqual(await titles(page), ['Alpha', first, 'Beta']);
      // The release swallowed the click: Beta is still the open canvas.
      assert.equal(await row(page, 'Beta').getAttribute('aria-current'), 'page');

      // Escape abandons a drag: nothing moves.
      const beta = await row(page, 'Beta').boundingBox();
      await page.mouse.move(beta.x + 20, beta.y + beta.height / 2);
      await page.mouse.down();
      await page.mouse.move(to.x + 20, to.y + 4, { steps: 6 });
      await page.keyboard.press('Escape');
      await page.mouse.up();
      assert.deepEqual(await titles(page), ['Alpha', first, 'Beta']);

      await page.reload();
      await ready(page);
      assert.deepEqual(await titles(page), ['Alpha', first, 'Beta']);

      // A click opens a row.
      await row(page, 'Alpha').click();
      await page.waitForFunction(() => document.querySelector('[aria-current="page"]')?.textContent?.includes('Alpha'));
      assert.deepEqual(page.errors, []);
    } finally {
      await context.close();
    }
  });

  it('renames by double-click and in place in the manager; a name of spaces changes nothing', async () => {
    const context = await new_profile();
    try {
      const page = await open_page(context);
      await rows(page).first().dblclick();
      const dialog = page.getByRole('dialog', { name: '重命名画布' });
      await dialog.getByLabel('画布名称').fill('   ');
      await dialog.getByRole('button', { name: '保存名称' }).click();
      assert.ok(await dialog.isVisible(), 'the dialog stays open');
      await dialog.getByLabel('画布名称').fill('  Trip board  ');
      await dialog.getByRole('button', { name: '保存名称' }).click();
      await dialog.waitFor({ state: 'detached' });
      assert.deepEqual(await titles(page), ['Trip board']);
      assert.equal((await doc(page)).projects[0].name, 'Trip board');

      await page.getByRole('button', { name: '设置' }).click();
      const settings = page.getByRole('dialog', { name: '设置' });
      await settings.getByRole('tab', { name: '画布管理' }).click();
      await settings.getByRole('button', { name: '重命名「Trip board」' }).click();
      await settings.getByLabel('画布名称').fill('Holiday');
      await page.keyboard.press('Enter');
      await settings.getByRole('button', { name: '打开「Holiday」' }).waitFor();
      await ready(page);
      assert.equal((await doc(page)).projects[0].name, 'Holiday');
      assert.deepEqual(page.errors, []);
    } finally {
      await context.close();
    }
  });

  it('deleting the only canvas stores a checkpoint first and leaves one new default canvas; a failing checkpoint removes nothing', async () => {
    const context = await new_profile();
    try {
      const page = await open_page(context);
      const before = await doc(page);
      const backupsBefore = (await list(page, 'return l.backups();')).length;

      await list(page, 'l.failCheckpoint(true);');
      await title_menu(page, '删除画布');
      let confirm = page.getByRole('dialog', { name: '删除画布' });
      assert.match(await confirm.textContent(), /可从备份恢复。/);
      await confirm.getByRole('button', { name: '删除画布' }).click();
      await message(page).waitFor();
      assert.equal(await message(page).getAttribute('data-error'), 'true');
      assert.deepEqual((await doc(page)).projects.map((p) => p.id), before.projects.map((p) => p.id));
      assert.equal((await list(page, 'return l.backups();')).length, backupsBefore);

      await list(page, 'l.failCheckpoint(false);');
      await title_menu(page, '删除画布');
      confirm = page.getByRole('dialog', { name: '删除画布' });
      await confirm.getByRole('button', { name: '删除画布' }).click();
      await page.getByTestId('message').filter({ hasText: '画布已删除' }).waitFor();
      await ready(page);
      const after = await doc(page);
      assert.equal(after.projects.length, 1);
      assert.notEqual(after.projects[0].id, before.projects[0].id);
      assert.equal(after.activeProjectId, after.projects[0].id);
      const backups = await list(page, 'return l.backups();');
      assert.equal(backups.length, backupsBefore + 1, 'the checkpoint before the deletion is among the backups');
      assert.equal(backups.some((entry) => entry.projectCount === 1), true);
      assert.deepEqual(page.errors, []);
    } finally {
      await context.close();
    }
  });

  it('export downloads the package; an import of a file that is no package is refused, the busy text ends and nothing is lost', async () => {
    const context = await new_profile();
    try {
      const page = await open_page(context);
      const before = await doc(page);
      const active = before.projects.find((p) => p.id === before.activeProjectId);
      const [download] = await Promise.all([page.waitForEvent('download'), title_menu(page, '导出画布包')]);
      assert.equal(download.suggestedFilename(), `${active.name.replace(/[<>:"/\\|?*]/g, '_')}.pweft`);
      await message(page).filter({ hasText: '画布已导出' }).waitFor();
      assert.equal(await page.getByTestId('busy').count(), 0);

      const chooser = page.waitForEvent('filechooser');
      await page.getByRole('button', { name: '导入画布' }).click();
      const files = await chooser;
      assert.equal(await files.element().getAttribute('accept'), '.pweft,.brolt');
      await files.setFiles({ name: 'board.pweft', mimeType: 'application/octet-stream', buffer: Buffer.from('package') });
      await message(page).filter({ hasText: '画布包无效或版本不受支持。' }).waitFor();
      assert.equal(await page.getByTestId('busy').count(), 0);
      assert.deepEqual(await doc(page), before);
      assert.deepEqual(page.errors, []);
    } finally {
      await context.close();
    }
  });

  it('settings: arrow keys move between tabs cyclically and each preference is written at once', async () => {
    const context = await new_profile();
    try {
      const page = await open_page(context);
      await page.getByRole('button', { name: '设置' }).click();
      const settings = page.getByRole('dialog', { name: '设置' });
      const selected = () => settings.getByRole('tab', { selected: true }).textContent();
      await settings.getByRole('tab', { name: '通用' }).focus();
      await page.keyboard.press('ArrowDown');
      assert.equal(await selected(), '画布管理');
      await page.keyboard.press('ArrowRight');
      assert.equal(await selected(), '快捷键');
      await page.keyboard.press('ArrowDown');
      assert.equal(await selected(), '通用');
      await page.keyboard.press('ArrowUp');
      assert.equal(await selected(), '快捷键');
      await page.keyboard.press('ArrowLeft');
      await page.keyboard.press('ArrowLeft');
      assert.equal(await selected(), '通用');

      const stored = () => page.evaluate((key) => JSON.parse(localStorage.getItem(key) ?? '{}'), PREFERENCES_KEY);
      await settings.getByLabel('画布网点').click();
      assert.equal((await stored()).grid, false);
      await settings.getByLabel('磁吸对齐').click();
      assert.equal((await stored()).snapping, true);
      await settings.getByLabel('黑暗').click();
      assert.equal((await stored()).theme, 'dark');
      await settings.getByLabel('始终显示').click();
      assert.equal((await stored()).imageNames, 'always');

      await settings.getByRole('tab', { name: '快捷键' }).click();
      const recorder = settings.getByRole('button', { name: '沉浸模式快捷键' });
      await recorder.click();
      await page.keyboard.press('Control+z');
      await settings.getByText('请使用其他组合键，避免与已有快捷键冲突。').waitFor();
      await page.keyboard.press('Escape');
      assert.ok(await settings.isVisible(), 'Escape stops the recording, not the dialog');
      assert.equal(await recorder.textContent(), 'Ctrl + Shift + F');
      assert.deepEqual(page.errors, []);
    } finally {
      await context.close();
    }
  });

  it('a narrow window gets the sidebar as an overlay that the scrim and opening a canvas close', async () => {
    const context = await web.browser.newContext({ locale: 'zh-CN', viewport: { width: 700, height: 700 } });
    try {
      const page = await open_page(context);
      const nav = page.getByRole('navigation');
      assert.equal(await nav.count(), 0, 'the overlay starts closed');
      await page.getByRole('button', { name: '展开画布栏' }).click();
      await page.locator('.canvas-sidebar.overlay').waitFor();
      await page.locator('.canvas-sidebar-scrim').click({ position: { x: 650, y: 300 } });
      await nav.waitFor({ state: 'detached' });
      await page.getByRole('button', { name: '展开画布栏' }).click();
      await rows(page).first().click();
      await nav.waitFor({ state: 'detached' });

      // A wide window shows the column again, and its button flips the stored preference.
      await page.setViewportSize({ width: 1100, height: 700 });
      await nav.waitFor();
      await page.locator('.canvas-sidebar-toggle').click();
      await nav.waitFor({ state: 'detached' });
      const stored = await page.evaluate((key) => JSON.parse(localStorage.getItem(key) ?? '{}'), PREFERENCES_KEY);
      assert.equal(stored.sidebarCollapsed, true);
      assert.deepEqual(page.errors, []);
    } finally {
      await context.close();
    }
  });

  it('an older local canvas is shown read-only with the hand tool, its bar and texts', async () => {
    const context = await new_profile();
    try {
      const setup = await open_page(context);
      await list(setup, 'l.addNote("legacy note");');
      await ready(setup);
      await setup.goto(`${web.origin}/harness/index.html?page=canvas-list&legacy=1`);
      await ready(setup);
      const page = setup;
      await page.getByText('本机旧画布 · 只读').waitFor();
      await page.getByText('这张画布由旧版本保存在这台设备，现在只能查看。转为云画布后可以继续编辑，原画布会保留。').waitFor();
      const before = await doc(page);

      const note = page.getByText('legacy note').first();
      await note.waitFor();
      const box = await note.boundingBox();
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await page.mouse.down();
      await page.mouse.move(box.x + 200, box.y + 150, { steps: 8 });
      await page.mouse.up();
      await page.mouse.dblclick(box.x + 300, box.y + 250);
      await page.keyboard.press('Delete');
      assert.deepEqual((await doc(page)).projects, before.projects, 'nothing on the canvas changes');

      // The hand tool: a drag over empty board pans the view, carrying the note along.
      const from = await note.boundingBox();
      await page.mouse.move(from.x + from.width + 150, from.y + from.height + 120);
      await page.mouse.down();
      await page.mouse.move(from.x + from.width + 90, from.y + from.height + 80, { steps: 6 });
      await page.mouse.up();
      const to = await note.boundingBox();
      assert.ok(Math.abs(to.x - from.x + 60) < 2 && Math.abs(to.y - from.y + 40) < 2, JSON.stringify({ from, to }));
      assert.deepEqual((await doc(page)).projects, before.projects, 'the pan stays in the view');

      await page.getByRole('button', { name: '转为云画布' }).click();
      await page.getByTestId('message').filter({ hasText: '已转为云画布，这台设备上的原画布已保留。' }).waitFor();
      await page.getByRole('button', { name: '返回云画布' }).click();
      await page.getByRole('navigation').waitFor();
      assert.deepEqual(page.errors, []);
    } finally {
      await context.close();
    }
  });
});
