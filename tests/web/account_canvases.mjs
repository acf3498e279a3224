// What the account_canvases_* files share: the web edition of the file's own (a service and a
// Chromium, started before its cases and closed after them), devices as fresh browser profiles
// signed in to one account, and the waits on what their main views and the service show.
//
//   const web = webEditionForFile();   // registers before/after; web.service, web.browser, web.origin
//   const a = await device(web, email)  // { context, page, errors } on the main view

import assert from 'node:assert/strict';
import { after, before } from 'node:test';
import { budget } from '../support/deadline.mjs';
import { SETTLED_LABEL, commit_plain_canvas, service_mark } from '../support/live_checks.mjs';
import { open_page, page_api, sign_in_on_page, start_web_edition } from './browser.mjs';

export const SHELL = '[data-testid="editor-shell"]';
export const FIRST_CANVAS = '我的第一个画布';
export const LOCAL_COPY = ' (local copy)';
// Every wait of these files: a quiet machine's 90 s, scaled.
export const WAIT = { timeout: budget(90000) };

export function webEditionForFile() {
  let running;
  before(async () => {
    running = await start_web_edition();
  });
  after(async () => {
    await running?.close();
  });
  return {
    get service() {
      return running.service;
    },
    get browser() {
      return running.browser;
    },
    get origin() {
      return running.origin;
    },
  };
}

// A device: a fresh profile signed in to the account, showing the main view.
export async function device(web, email, locale = 'zh-CN') {
  const { context, page, errors } = await open_page(web.browser, { locale });
  // A page of the origin that runs no script of its own, for the sign-in calls.
  await page.goto(`${web.origin}/api/cloud/v1/me`);
  await sign_in_on_page(page, web.service, email);
  await page.goto(`${web.origin}/?lang=${locale}`);
  await page.waitForSelector(SHELL);
  return { context, page, errors };
}

export const rows = (page) => page.getByRole('list', { name: '画布列表' }).locator('.canvas-row-title');

export async function row_titles(page) {
  return (await rows(page).allTextContents()).sort();
}

// Polls until the sidebar lists exactly these titles.
export async function wait_for_rows(page, titles) {
  const wanted = [...titles].sort();
  const deadline = Date.now() + WAIT.timeout;
  let seen = [];
  while (Date.now() < deadline) {
    seen = await row_titles(page);
    if (JSON.stringify(seen) === JSON.stringify(wanted)) return;
    await page.waitForTimeout(250);
  }
  assert.deepEqual(seen, wanted);
}

// The watch checks the service at once when the page becomes visible again.
export const look_again = (page) => page.evaluate(() => document.dispatchEvent(new Event('visibilitychange')));

export const sync_state = (page, status) =>
  page.locator(status === 'synced' ? SETTLED_LABEL : `.sync-state[data-sync-status="${status}"]`).first().waitFor(WAIT);

// Every record of the page's IndexedDB database `name`, store "canvases".
export async function canvas_records(page, name) {
  return page.evaluate(async (name) => {
    const db = await new Promise((resolve, reject) => {
      const request = indexedDB.open(name);
      request.onsuccess = () => resolve(request.result);
      request.onerror = () => reject(request.error);
    });
    try {
      return await new Promise((resolve, reject) => {
        const request = db.transaction('canvases').objectStore('canvases').getAll();
        request.onsuccess = () => resolve(request.result);
        request.onerror = () => reject(request.error);
      });
    } finally {
      db.close();
    }
  }, name);
}

// The blocks the account's browser outbox holds; the engine stays "blocked" while one is there.
export async function outbox_blocks(page, accountId) {
  const records = await canvas_records(page, `plumweft-cloud-outbox-v1:production:account:${accountId}`);
  return records.filter((record) => record.blocked !== null).map((record) => record.blocked);
}

export async function wait_for_no_blocks(page, accountId) {
  const deadline = Date.now() + WAIT.timeout;
  let blocks = await outbox_blocks(page, accountId);
  while (blocks.length > 0 && Date.now() < deadline) {
    await page.waitForTimeout(250);
    blocks = await outbox_blocks(page, accountId);
  }
  assert.deepEqual(blocks, [], 'no canvas of the outbox is left blocked');
}

export async function new_canvas(page, name) {
  await page.getByRole('button', { name: '新建画布', exact: true }).first().click();
  const dialog = page.getByRole('dialog', { name: '新建画布' });
  await dialog.getByLabel('画布名称').fill(name);
  await dialog.getByRole('button', { name: '创建画布' }).click();
  await dialog.waitFor({ state: 'detached' });
  await canvas_ready(page, name);
  await sync_state(page, 'synced');
}

// The board takes no paste or drop while a canvas opens, so an edit made before this would be
// dropped: the named canvas is the active row and the shell no longer says it is opening.
export async function canvas_ready(page, name) {
  await page.locator('.canvas-row.active .canvas-row-title').getByText(name, { exact: true }).waitFor(WAIT);
  await page.locator('.editor-busy', { hasText: '正在打开画布…' }).waitFor({ ...WAIT, state: 'detached' });
}

export async function open_row(page, title) {
  await rows(page).getByText(title, { exact: true }).click();
  await page.locator('.canvas-row.active .canvas-row-title').getByText(title, { exact: true }).waitFor(WAIT);
}

// A text pasted onto the board becomes a note of the open canvas.
export async function paste_text(page, text) {
  await page.evaluate((value) => {
    const data = new DataTransfer();
    data.setData('text/plain', value);
    document.body.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
  }, text);
}

export const active_count = async (page) => Number((await page.locator('.canvas-row.active .canvas-row-count').textContent()) || 0);

export async function wait_for_count(page, count) {
  const deadline = Date.now() + WAIT.timeout;
  while (Date.now() < deadline) {
    if ((await active_count(page)) === count) return;
    await page.waitForTimeout(250);
  }
  assert.equal(await active_count(page), count);
}

export async function revision_of(page, name) {
  const answer = await page_api(page, 'GET', '/canvases?limit=100');
  return service_mark(answer.body.canvases.find((row) => row.name === name));
}

// A canvas another client sent by commits, opened from the list: not a live canvas.
export async function plain_canvas(page, name) {
  await commit_plain_canvas(page, name);
  const deadline = Date.now() + WAIT.timeout;
  while (!(await row_titles(page)).includes(name) && Date.now() < deadline) {
    await look_again(page);
    await page.waitForTimeout(500);
  }
  await open_row(page, name);
  await sync_state(page, 'synced');
}

// Polls the service until the canvas moved past `before`: the device sent its edit.
export async function wait_for_upload(page, name, before) {
  const deadline = Date.now() + WAIT.timeout;
  let now = await revision_of(page, name);
  while ((now === null || now === before) && Date.now() < deadline) {
    await page.waitForTimeout(250);
    now = await revision_of(page, name);
  }
  assert.ok(now !== null && now !== before, `${name} was not sent`);
  return now;
}

// Looks again (a visibility change) until the open canvas holds `count` items.
export async function wait_for_incoming(page, count) {
  const deadline = Date.now() + WAIT.timeout;
  while (Date.now() < deadline) {
    if ((await active_count(page)) === count) return;
    await look_again(page);
    await page.waitForTimeout(500);
  }
  assert.equal(await active_count(page), count);
}

export async function service_titles(page) {
  const answer = await page_api(page, 'GET', '/canvases?limit=100');
  return answer.body.canvases.map((row) => row.name).sort();
}
