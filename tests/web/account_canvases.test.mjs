// One account on two browser profiles (two devices) of the web edition's real main view, on
// plumweft-cloud over TLS: a canvas made on one appears on the other, whose untouched first
// canvas then goes; edits come in; both devices editing one canvas while one is offline end in
// the board's conflict notice, whose way out keeps both versions on both devices and on the
// service; a one-off 403 blocks a canvas until the notice's 重试 sends it; and a canvas
// deleted in the cloud is kept as a new canvas, or let go, from its notice.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { clearFaults } from '../support/sync_checks.mjs';
import { open_page, page_api, screenshot, sign_in_on_page, start_web_edition } from './browser.mjs';

const SHELL = '[data-testid="editor-shell"]';
const FIRST_CANVAS = '我的第一个画布';
const LOCAL_COPY = ' (local copy)';
const WAIT = { timeout: 90000 };

let web;

before(async () => {
  web = await start_web_edition();
});

after(async () => {
  await web?.close();
});

// A device: a fresh profile signed in to the account, showing the main view.
async function device(email, locale = 'zh-CN') {
  const { context, page, errors } = await open_page(web.browser, { locale });
  // A page of the origin that runs no script of its own, for the sign-in calls.
  await page.goto(`${web.origin}/api/cloud/v1/me`);
  await sign_in_on_page(page, web.service, email);
  await page.goto(`${web.origin}/?lang=${locale}`);
  await page.waitForSelector(SHELL);
  return { context, page, errors };
}

const rows = (page) => page.getByRole('list', { name: '画布列表' }).locator('.canvas-row-title');

async function row_titles(page) {
  return (await rows(page).allTextContents()).sort();
}

// Polls until the sidebar lists exactly these titles.
async function wait_for_rows(page, titles) {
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
const look_again = (page) => page.evaluate(() => document.dispatchEvent(new Event('visibilitychange')));

const sync_state = (page, status) => page.locator(`.sync-state[data-sync-status="${status}"]`).waitFor(WAIT);

// The blocks the account's browser outbox holds; the engine stays "blocked" while one is there.
async function outbox_blocks(page, accountId) {
  return page.evaluate(async (name) => {
    const db = await new Promise((resolve, reject) => {
      const request = indexedDB.open(name);
      request.onsuccess = () => resolve(request.result);
      request.onerror = () => reject(request.error);
    });
    try {
      const records = await new Promise((resolve, reject) => {
        const request = db.transaction('canvases').objectStore('canvases').getAll();
        request.onsuccess = () => resolve(request.result);
        request.onerror = () => reject(request.error);
      });
      return records.filter((record) => record.blocked !== null).map((record) => record.blocked);
    } finally {
      db.close();
    }
  }, `plumweft-cloud-outbox-v1:production:account:${accountId}`);
}

async function wait_for_no_blocks(page, accountId) {
  const deadline = Date.now() + WAIT.timeout;
  let blocks = await outbox_blocks(page, accountId);
  while (blocks.length > 0 && Date.now() < deadline) {
    await page.waitForTimeout(250);
    blocks = await outbox_blocks(page, accountId);
  }
  assert.deepEqual(blocks, [], 'no canvas of the outbox is left blocked');
}

async function new_canvas(page, name) {
  await page.getByRole('button', { name: '新建画布', exact: true }).first().click();
  const dialog = page.getByRole('dialog', { name: '新建画布' });
  await dialog.getByLabel('画布名称').fill(name);
  await dialog.getByRole('button', { name: '创建画布' }).click();
  await dialog.waitFor({ state: 'detached' });
  await sync_state(page, 'synced');
}

async function open_row(page, title) {
  await rows(page).getByText(title, { exact: true }).click();
  await page.locator('.canvas-row.active .canvas-row-title').getByText(title, { exact: true }).waitFor(WAIT);
}

// A text pasted onto the board becomes a note of the open canvas.
async function paste_text(page, text) {
  await page.evaluate((value) => {
    const data = new DataTransfer();
    data.setData('text/plain', value);
    document.body.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
  }, text);
}

const active_count = async (page) => Number((await page.locator('.canvas-row.active .canvas-row-count').textContent()) || 0);

async function wait_for_count(page, count) {
  const deadline = Date.now() + WAIT.timeout;
  while (Date.now() < deadline) {
    if ((await active_count(page)) === count) return;
    await page.waitForTimeout(250);
  }
  assert.equal(await active_count(page), count);
}

async function revision_of(page, name) {
  const answer = await page_api(page, 'GET', '/canvases?limit=100');
  return answer.body.canvases.find((row) => row.name === name)?.revision ?? null;
}

// Polls the service until the canvas's revision moved past `before`: the device sent its edit.
async function wait_for_upload(page, name, before) {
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
async function wait_for_incoming(page, count) {
  const deadline = Date.now() + WAIT.timeout;
  while (Date.now() < deadline) {
    if ((await active_count(page)) === count) return;
    await look_again(page);
    await page.waitForTimeout(500);
  }
  assert.equal(await active_count(page), count);
}

async function service_titles(page) {
  const answer = await page_api(page, 'GET', '/canvases?limit=100');
  return answer.body.canvases.map((row) => row.name).sort();
}

describe('the account’s canvases on two devices of the web edition', () => {
  it('a canvas made on one device appears on the other without a stray first canvas, and its edits follow', async () => {
    const email = 'two-devices@example.test';
    await web.service.createAccount(email);
    const a = await device(email);
    let b;
    try {
      await new_canvas(a.page, 'Alpha');
      const created = await revision_of(a.page, 'Alpha');
      await paste_text(a.page, 'from the first device');
      await wait_for_count(a.page, 1);
      const edited = await wait_for_upload(a.page, 'Alpha', created);

      b = await device(email);
      await wait_for_rows(b.page, ['Alpha']);
      await open_row(b.page, 'Alpha');
      await wait_for_incoming(b.page, 1);
      await screenshot(b.page, 'account-canvases-second-device');

      // An edit on the second device reaches the first once it looks again.
      await paste_text(b.page, 'from the second device');
      await wait_for_count(b.page, 2);
      await wait_for_upload(b.page, 'Alpha', edited);
      await wait_for_incoming(a.page, 2);
      assert.deepEqual([...a.errors, ...b.errors], []);
    } finally {
      await b?.context.close();
      await a.context.close();
    }
  });

  it('both devices edit one canvas while one is offline: the conflict notice keeps both versions everywhere', async () => {
    const email = 'conflict-devices@example.test';
    await web.service.createAccount(email);
    const a = await device(email);
    let b;
    try {
      await new_canvas(a.page, 'Shared');
      const created = await revision_of(a.page, 'Shared');
      b = await device(email);
      await wait_for_rows(b.page, ['Shared']);
      await open_row(b.page, 'Shared');

      await b.context.setOffline(true);
      await paste_text(b.page, 'offline edit');
      await wait_for_count(b.page, 1);
      await paste_text(a.page, 'online edit');
      await wait_for_count(a.page, 1);
      await wait_for_upload(a.page, 'Shared', created);

      await b.context.setOffline(false);
      await b.page.evaluate(() => globalThis.dispatchEvent(new Event('online')));
      const notice = b.page.locator('.canvas-sync-notice[data-sync-status="conflict"]');
      await notice.waitFor(WAIT);
      await screenshot(b.page, 'account-canvases-conflict-notice');
      await notice.getByRole('button', { name: '保留本机副本并取得云端版本' }).click();
      await b.page.getByText('已保留本机冲突副本，并取得云端版本。', { exact: true }).waitFor(WAIT);
      await wait_for_rows(b.page, ['Shared', `Shared${LOCAL_COPY}`]);

      // The copy is sent as a canvas of its own and reaches the other device.
      const deadline = Date.now() + WAIT.timeout;
      while ((await service_titles(a.page)).length < 2 && Date.now() < deadline) await a.page.waitForTimeout(250);
      assert.deepEqual(await service_titles(a.page), ['Shared', `Shared${LOCAL_COPY}`]);
      await look_again(a.page);
      await wait_for_rows(a.page, ['Shared', `Shared${LOCAL_COPY}`]);
      await open_row(b.page, 'Shared');
      await wait_for_count(b.page, 1);
      await open_row(a.page, `Shared${LOCAL_COPY}`);
      await wait_for_incoming(a.page, 1);
      assert.deepEqual([...a.errors, ...b.errors], []);
    } finally {
      await b?.context.close();
      await a.context.close();
    }
  });

  it('a one-off 403 shows the notice, and 重试 sends the canvas', async () => {
    const email = 'refused-once@example.test';
    await web.service.createAccount(email);
    const a = await device(email);
    try {
      await new_canvas(a.page, 'Refused');
      await web.service.control('POST', '/__test/faults', {
        path: '/api/cloud/v1/canvases/*/commits',
        method: 'POST',
        status: 403,
        code: 'forbidden',
        times: 1,
      });
      await paste_text(a.page, 'refused edit');
      const notice = a.page.locator('.canvas-sync-notice[data-sync-status="error"]');
      await notice.waitFor(WAIT);
      await sync_state(a.page, 'error');
      await screenshot(a.page, 'account-canvases-error-notice');
      // A restart keeps the block and its notice, in each interface language.
      for (const language of ['en', 'zh-TW', 'zh-CN']) {
        await a.page.evaluate((value) => {
          const stored = JSON.parse(localStorage.getItem('brolt-preferences-v1') ?? '{}');
          localStorage.setItem('brolt-preferences-v1', JSON.stringify({ ...stored, language: value }));
        }, language);
        await a.page.reload();
        await a.page.waitForSelector(SHELL);
        await notice.waitFor(WAIT);
        await sync_state(a.page, 'error');
        await screenshot(a.page, `account-canvases-error-notice-${language}`);
      }
      await notice.getByRole('button', { name: '重试' }).click();
      await sync_state(a.page, 'synced');
      assert.equal(await notice.count(), 0);
      assert.deepEqual(a.errors, []);
    } finally {
      await clearFaults(web.service);
      await a.context.close();
    }
  });

  it('a canvas deleted in the cloud: its notice keeps this device’s version as a new canvas, or lets it go', async () => {
    const email = 'deleted-elsewhere@example.test';
    const accountId = await web.service.createAccount(email);
    const a = await device(email);
    const remove = async (name) => {
      const canvasId = (await page_api(a.page, 'GET', '/canvases?limit=100')).body.canvases.find((row) => row.name === name).canvasId;
      await web.service.control('POST', '/__test/canvases/remove', { accountId, canvasId });
      return canvasId;
    };
    const notice = a.page.locator('.canvas-sync-notice[data-sync-status="remote_deleted"]');
    try {
      await new_canvas(a.page, 'Kept');
      const keptId = await remove('Kept');
      await paste_text(a.page, 'after the removal');
      await notice.waitFor(WAIT);
      await screenshot(a.page, 'account-canvases-deleted-notice');
      await notice.getByRole('button', { name: '保留为新画布' }).click();
      await notice.waitFor({ state: 'detached', ...WAIT });
      const deadline = Date.now() + WAIT.timeout;
      let listed = [];
      while (Date.now() < deadline) {
        listed = (await page_api(a.page, 'GET', '/canvases?limit=100')).body.canvases.filter((row) => row.name === 'Kept');
        if (listed.length === 1) break;
        await a.page.waitForTimeout(250);
      }
      assert.equal(listed.length, 1, 'the kept version is a cloud canvas again');
      assert.notEqual(listed[0].canvasId, keptId);
      await wait_for_count(a.page, 1);
      await wait_for_no_blocks(a.page, accountId);

      await new_canvas(a.page, 'Dropped');
      await remove('Dropped');
      await paste_text(a.page, 'after the removal');
      await notice.waitFor(WAIT);
      await notice.getByRole('button', { name: '从这台设备删除' }).click();
      await wait_for_rows(a.page, ['Kept', FIRST_CANVAS]);
      await wait_for_no_blocks(a.page, accountId);
      assert.deepEqual(a.errors, []);
    } finally {
      await a.context.close();
    }
  });
});
