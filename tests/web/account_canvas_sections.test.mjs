// The account dialog's canvas list and the collaborations in the web edition's real main view,
// on plumweft-cloud over TLS: a live canvas's cloud history is listed and a checkpoint opens as
// "{name}（历史副本）", a live cloud canvas is deleted from the dialog, and a canvas that
// another account shared and this one edited (through the service's shared routes) is listed
// in the sidebar and in the settings, opened on its share link and left.

import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { describe, it } from 'node:test';
import { waitUntil } from '../support/deadline.mjs';
import { harness_edition_for_suite, open_page, page_api, screenshot, sign_in_on_page } from './browser.mjs';

const SHELL = '[data-testid="editor-shell"]';
const LONG = { timeout: 60000, interval: 250 };

// The pages of this build, served by the service as the web edition.
const web = harness_edition_for_suite();

async function device(email, locale = 'zh-CN') {
  const { context, page, errors } = await open_page(web.browser, { locale, viewport: { width: 1280, height: 900 } });
  await page.goto(`${web.origin}/api/cloud/v1/me`);
  const { accountId } = await sign_in_on_page(page, web.service, email);
  return { context, page, errors, accountId };
}

async function open_main_view(page, locale = 'zh-CN') {
  await page.goto(`${web.origin}/?lang=${locale}`);
  await page.waitForSelector(SHELL);
}

function project_of(canvasId, name) {
  const at = '2026-01-01T00:00:00.000Z';
  return {
    id: canvasId,
    name,
    createdAt: at,
    updatedAt: at,
    viewport: { x: 0, y: 0, zoom: 1 },
    items: [{ id: 'note-1', type: 'text', title: 'Note', createdAt: at, x: 10, y: 20, width: 160, height: 60, content: 'hello' }],
  };
}

// A canvas committed to the account from the page and its live room opened: a live canvas
// as the service holds it.
async function live_canvas(page, name) {
  const canvasId = randomUUID();
  const manifest = { syncProtocolVersion: 1, contentSchemaVersion: 3, canvasId, project: project_of(canvasId, name), assets: [] };
  const made = await page.evaluate(
    async ([canvasId, body]) => {
      const res = await fetch(`/api/cloud/v1/canvases/${canvasId}/commits`, {
        method: 'POST',
        headers: { Accept: 'application/json', 'Content-Type': 'application/json', 'X-Plumweft-CSRF': '1', 'If-None-Match': '*' },
        credentials: 'same-origin',
        body: JSON.stringify(body),
      });
      return { status: res.status, body: await res.json() };
    },
    [canvasId, { mutationId: randomUUID(), baseRevision: null, manifest }],
  );
  assert.equal(made.status, 201, JSON.stringify(made.body));
  const opened = await page_api(page, 'POST', `/canvases/${canvasId}/live/open`, { baseRevision: made.body.revision });
  assert.equal(opened.status, 200, JSON.stringify(opened.body));
  return canvasId;
}

async function server_names(page) {
  const answer = await page_api(page, 'GET', '/canvases?limit=100');
  assert.equal(answer.status, 200);
  return answer.body.canvases.map((row) => row.name);
}

// An account's live canvas opens by itself at start, in place of the device's first canvas,
// and the entry is disabled while the view changes: a click that lands as the change begins
// falls on a disabled button. With `live`, the dialog is opened once that canvas is open live.
async function account_dialog(page, { live = false } = {}) {
  const entry = page.locator('.account-entry');
  if (live) {
    const open_live = page.locator('.sync-state[data-sync-status="live"]');
    await waitUntil('the account’s canvas to be open live', async () => (await open_live.count()) > 0 && !(await entry.isDisabled()), LONG);
  }
  await entry.click();
  return page.getByRole('dialog').filter({ has: page.locator('.account-canvases') });
}

const active_title = (page) => page.locator('.canvas-row.active .canvas-row-title').first().textContent({ timeout: 1000 }).catch(() => null);

const TEXTS = {
  'zh-CN': { section: '画布同步', history: (name) => `「${name}」的云端历史`, restore: '恢复为副本' },
  'zh-TW': { section: '畫布同步', history: (name) => `「${name}」的雲端歷史記錄`, restore: '還原為副本' },
  en: { section: 'Canvas sync', history: (name) => `Cloud history of “${name}”`, restore: 'Restore as copy' },
};

describe('the account dialog canvas list', () => {
  it('lists a live canvas history, opens a checkpoint as a copy, and deletes a cloud canvas', async () => {
    const email = 'sections-history@example.test';
    await web.service.createAccount(email);
    const { context, page, errors, accountId } = await device(email);
    try {
      const canvasId = await live_canvas(page, 'Moodboard');
      await web.service.control('POST', '/__test/live/checkpoint', { canvasId, accountId });
      await open_main_view(page);
      const dialog = await account_dialog(page, { live: true });
      await dialog.getByRole('heading', { name: '画布同步' }).waitFor();
      await dialog.getByText('网页版仅使用云画布。内容会同步到你的账号，也可以导出画布包。', { exact: true }).waitFor();
      await dialog.getByRole('button', { name: '打开「Moodboard」' }).waitFor(LONG);

      await dialog.getByRole('button', { name: '「Moodboard」的云端历史' }).click();
      const restore = dialog.getByRole('button', { name: '恢复为副本' });
      await restore.first().waitFor(LONG);
      await waitUntil('the dialog to be idle', async () => !(await restore.first().isDisabled()), LONG);
      await screenshot(page, 'account-canvases-history-zh-CN');
      await restore.first().click();

      const copy = 'Moodboard（历史副本）';
      await waitUntil(`"${copy}" to be the open canvas`, async () => (await active_title(page)) === copy, LONG);
      await page.getByText('已打开历史副本。原云画布仍可从侧栏打开。', { exact: true }).waitFor(LONG);
      await waitUntil('the copy to be a cloud canvas of the account', async () => (await server_names(page)).includes(copy), LONG);
      await page.locator('[data-item-id]').filter({ hasText: 'hello' }).first().waitFor(LONG);

      // The copy keeps the room's content; now the original goes from the cloud, from the
      // dialog that stayed open.
      const again = dialog;
      const original = again.locator('.account-canvas-row').filter({ has: page.getByRole('button', { name: '打开「Moodboard」', exact: true }) });
      await original.getByRole('button', { name: '删除云画布' }).click();
      const question = again.getByRole('alertdialog', { name: '删除云画布' });
      await question.getByText('永久删除「Moodboard」及其专属附件？此操作无法撤销。', { exact: true }).waitFor();
      await screenshot(page, 'account-canvases-delete-zh-CN');
      await question.getByRole('button', { name: '删除云画布' }).click();
      await page.getByText('云画布已删除。', { exact: true }).waitFor(LONG);
      await waitUntil('the original to be gone from the account', async () => {
        const names = await server_names(page);
        return !names.includes('Moodboard') && names.includes(copy);
      }, LONG);
      await original.waitFor({ state: 'detached', ...LONG });
      // A refresh of the list from the service keeps it so.
      const refresh = again.getByRole('button', { name: '刷新列表' });
      await waitUntil('the dialog to be idle', async () => !(await refresh.isDisabled()), LONG);
      await refresh.click();
      await waitUntil('the refresh to end', async () => !(await refresh.isDisabled()), LONG);
      assert.deepEqual(await again.locator('.account-canvas-title').allTextContents(), [copy]);
      const removed = await page_api(page, 'GET', `/canvases/${canvasId}/live/removed`);
      assert.equal(removed.body.removed, true, JSON.stringify(removed.body));
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  for (const locale of ['zh-TW', 'en']) {
    it(`speaks ${locale}`, async () => {
      const email = `sections-${locale.toLowerCase()}@example.test`;
      await web.service.createAccount(email);
      const { context, page, errors, accountId } = await device(email, locale);
      try {
        const canvasId = await live_canvas(page, 'Board');
        await web.service.control('POST', '/__test/live/checkpoint', { canvasId, accountId });
        await open_main_view(page, locale);
        const dialog = await account_dialog(page, { live: true });
        const words = TEXTS[locale];
        await dialog.getByRole('heading', { name: words.section }).waitFor();
        await dialog.getByRole('button', { name: words.history('Board') }).click(LONG);
        await dialog.getByRole('button', { name: words.restore }).first().waitFor(LONG);
        await screenshot(page, `account-canvases-history-${locale}`);
        assert.deepEqual(errors, []);
      } finally {
        await context.close();
      }
    });
  }
});

// The owner shares a live canvas with the editor; the editor's one operation on the shared
// route makes it one of the editor's collaborations.
async function collaboration(owner, editorEmail, editorAccount) {
  const canvasId = await live_canvas(owner, 'Shared plan');
  const settings = await page_api(owner, 'GET', `/canvases/${canvasId}/sharing`);
  assert.equal(settings.status, 200, JSON.stringify(settings.body));
  const saved = await page_api(owner, 'POST', `/canvases/${canvasId}/sharing`, {
    visibility: 'restricted',
    version: settings.body.version,
    members: [{ email: editorEmail, role: 'editor' }],
    rotate: false,
  });
  assert.equal(saved.status, 200, JSON.stringify(saved.body));
  return { canvasId, token: saved.body.token, editorAccount };
}

async function edit_shared(page, token, accountId) {
  const answer = await page.evaluate(
    async ([token, accountId, body]) => {
      const res = await fetch(`/api/cloud/v1/shared/${token}/ops`, {
        method: 'POST',
        headers: { Accept: 'application/json', 'Content-Type': 'application/json', 'X-Plumweft-CSRF': '1', 'X-Plumweft-Account': accountId },
        credentials: 'same-origin',
        body: JSON.stringify(body),
      });
      return { status: res.status, body: await res.json() };
    },
    [token, accountId, { mutationId: randomUUID(), baseSeq: 0, ops: [{ type: 'set', id: 'note-1', fields: { x: 5 } }], assets: [] }],
  );
  assert.equal(answer.status, 201, JSON.stringify(answer.body));
}

describe('collaborations', () => {
  it('lists a canvas edited on its share link, opens the link and leaves it', async () => {
    const ownerEmail = 'sections-owner@example.test';
    const editorEmail = 'sections-editor@example.test';
    await web.service.createAccount(ownerEmail);
    await web.service.createAccount(editorEmail);
    const owner = await device(ownerEmail);
    const editor = await device(editorEmail);
    try {
      const { token } = await collaboration(owner.page, editorEmail, editor.accountId);
      await edit_shared(editor.page, token, editor.accountId);
      await open_main_view(editor.page);
      const group = editor.page.getByRole('region', { name: '合作画布' });
      const row = group.getByTitle(`${ownerEmail} 分享`);
      await row.waitFor(LONG);
      assert.equal(await row.locator('.canvas-row-title').textContent(), 'Shared plan');
      await screenshot(editor.page, 'collaborations-sidebar');

      // The settings list them too, with the owner and the day of the last change.
      await (await account_dialog(editor.page)).getByRole('button', { name: '更多设置' }).click();
      await editor.page.getByRole('tab', { name: '画布管理' }).click();
      const managed = editor.page.getByRole('region', { name: '合作画布' }).filter({ hasText: '别人分享给你、你编辑过的画布。' });
      await managed.getByText(new RegExp(`^${ownerEmail.replace(/\./g, '\\.')} 分享 · .+ 更新$`)).waitFor(LONG);
      await screenshot(editor.page, 'collaborations-settings');
      await editor.page.keyboard.press('Escape');

      const shared = editor.context.waitForEvent('page');
      await row.click({ button: 'right' });
      await editor.page.getByRole('menuitem', { name: '打开', exact: true }).click();
      const tab = await shared;
      await waitUntil('the share link to open', async () => new URL(tab.url()).pathname === `/s/${token}`, LONG);
      await tab.close();

      await row.click({ button: 'right' });
      await editor.page.getByRole('menuitem', { name: '退出合作' }).click();
      const question = editor.page.getByRole('dialog', { name: '退出合作' });
      await question.getByText(`退出「Shared plan」的合作？它会从你的合作画布里移除，你也不能再编辑它；需要 ${ownerEmail} 重新邀请才能回来。`, { exact: true }).waitFor();
      await question.getByRole('button', { name: '退出合作' }).click();
      await editor.page.getByText('已退出「Shared plan」的合作。', { exact: true }).waitFor(LONG);
      await group.waitFor({ state: 'detached', ...LONG });
      const left = await page_api(editor.page, 'GET', '/collaborations');
      assert.deepEqual(left.body.canvases, []);
      assert.deepEqual(editor.errors, []);
    } finally {
      await owner.context.close();
      await editor.context.close();
    }
  });
});
