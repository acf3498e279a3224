// The shared-canvas page in Chromium against the real service over TLS: owner A makes a canvas
// live and shares it with B as editor; B edits it on /s/<token> with real clicks and keys and
// the room takes the edits; made a viewer, B's page turns read only; with link visibility an
// anonymous page follows A's edits; a new link leaves the old one with the failure text; a
// file over 50,000,000 bytes is refused before any request.

import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { after, before, describe, it } from 'node:test';
import { page_api, screenshot, sign_in_on_page, start_web_edition } from './browser.mjs';
import { budget, waitUntil } from '../support/deadline.mjs';
import { clearFaults, waitForHolds } from '../support/sync_checks.mjs';

const OPEN_FAILED = '无法打开分享画布。链接可能已关闭，或你的账号没有权限。';
const TOO_LARGE = '单个文件超过 50 MB，无法上传到云端。原文件仍保留在本机。';
// One pixel.
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==', 'base64');

const AT = '2026-01-01T00:00:00.000Z';
const item = (id, x, extra = {}) => ({ id, type: 'shape', shape: 'rectangle', title: id, createdAt: AT, x, y: 40, width: 120, height: 90, ...extra });

let web;
let owner;
let canvasId;

before(async () => {
  web = await start_web_edition();
});

after(async () => {
  await web?.close();
});

async function signed_in_page(email) {
  await web.service.createAccount(email);
  const context = await web.browser.newContext({ locale: 'zh-CN' });
  const page = await context.newPage();
  await page.goto(`${web.origin}/api/cloud/v1/me`);
  const { accountId } = await sign_in_on_page(page, web.service, email);
  return { context, page, accountId, email };
}

async function must(page, method, path, body, status = 200) {
  const answer = await page_api(page, method, path, body);
  assert.equal(answer.status, status, `${method} ${path}: ${JSON.stringify(answer.body)}`);
  return answer.body;
}

const room = () => must(owner.page, 'GET', `/canvases/${canvasId}/live/snapshot`);
const items_of = async () => (await room()).manifest.project.items;

async function share(fields) {
  const current = await must(owner.page, 'GET', `/canvases/${canvasId}/sharing`);
  return must(owner.page, 'POST', `/canvases/${canvasId}/sharing`, { visibility: current.visibility, members: current.members, rotate: false, ...fields, version: current.version });
}

// An edit of the owner's own live session, sent as its room takes it.
async function owner_adds(added) {
  const { seq, generation } = await room();
  await must(owner.page, 'POST', `/canvases/${canvasId}/live/ops`, { mutationId: randomUUID(), baseSeq: seq, generation, ops: [{ type: 'add', item: added }], assets: [] }, 201);
}

const mode = (page) => page.getByTestId('shared-mode');
const status = (page) => page.getByTestId('shared-status');

async function open_shared(context, token) {
  const page = await context.newPage();
  const requests = [];
  page.on('request', (request) => requests.push(`${request.method()} ${new URL(request.url()).pathname}`));
  await page.goto(`${web.origin}/s/${token}`);
  return { page, requests };
}

describe('the shared-canvas page', () => {
  let editor;
  let token;
  let b;

  before(async () => {
    owner = await signed_in_page('owner-a@example.test');
    canvasId = randomUUID();
    const project = { id: canvasId, name: '共享看板', createdAt: AT, updatedAt: AT, viewport: { x: 0, y: 0, zoom: 1 }, items: [item('box-1', 40), item('box-2', 260)] };
    const manifest = { syncProtocolVersion: 1, contentSchemaVersion: 3, canvasId, project, assets: [] };
    const committed = await owner.page.evaluate(
      async ([id, body]) => {
        const res = await fetch(`/api/cloud/v1/canvases/${id}/commits`, {
          method: 'POST',
          headers: { Accept: 'application/json', 'Content-Type': 'application/json', 'X-Plumweft-CSRF': '1', 'If-None-Match': '*' },
          credentials: 'same-origin',
          body: JSON.stringify(body),
        });
        return { status: res.status, body: await res.json() };
      },
      [canvasId, { mutationId: randomUUID(), baseRevision: null, manifest }],
    );
    assert.equal(committed.status, 201, JSON.stringify(committed.body));
    await must(owner.page, 'POST', `/canvases/${canvasId}/live/open`, { baseRevision: committed.body.revision });
    editor = await signed_in_page('editor-b@example.test');
    token = (await share({ visibility: 'restricted', members: [{ email: editor.email, role: 'editor' }] })).token;
    assert.match(token, /^[A-Za-z0-9_-]{43}$/);
    b = await open_shared(editor.context, token);
    await mode(b.page).getByText('协同编辑').waitFor();
    await status(b.page).getByText('已同步').waitFor();
  });

  it('lets the editor write a note, delete a card and add a picture, and the room takes each', async () => {
    const { page } = b;
    assert.equal(await page.locator('.shared-name').textContent(), '共享看板');

    await page.getByRole('button', { name: '添加文字', exact: true }).first().click();
    const dialog = page.getByRole('dialog');
    await dialog.waitFor();
    await dialog.getByRole('textbox', { name: '标题' }).click();
    await page.keyboard.press('Control+A');
    await page.keyboard.type('B 的笔记');
    await dialog.getByRole('button', { name: '保存', exact: true }).click();
    await waitUntil('the note in the room', async () => (await items_of()).some((entry) => entry.title === 'B 的笔记'), { timeout: 20000 });

    // Its far corner: the new note may cover the rest of it.
    const card = page.locator('[data-item-id="box-2"]');
    const { width, height } = await card.boundingBox();
    await card.click({ position: { x: width - 4, y: height - 4 } });
    await page.keyboard.press('Delete');
    await waitUntil('the deleted card gone from the room', async () => !(await items_of()).some((entry) => entry.id === 'box-2'), { timeout: 20000 });

    await page.getByTestId('shared-media-input').setInputFiles({ name: 'pixel.png', mimeType: 'image/png', buffer: PNG });
    const picture = await waitUntil('the picture in the room', async () => {
      const snapshot = await room();
      const found = snapshot.manifest.project.items.find((entry) => entry.type === 'image');
      return found && snapshot.manifest.assets.some((binding) => binding.localAssetId === found.assetId) ? found : null;
    }, { timeout: 20000 });
    assert.equal(picture.assetName, 'pixel.png');
    assert.equal(picture.width, 320);
    assert.equal(picture.height, 320);
    assert.ok(b.requests.some((entry) => /^PUT \/api\/cloud\/v1\/shared\/[^/]+\/uploads\/[^/]+\/parts\/1$/.test(entry)));
    // The page shows it from the share's own media route.
    await page.waitForFunction((id) => document.querySelector(`[data-item-id="${id}"] img`)?.naturalWidth > 0, picture.id);

    const audit = await web.service.control('GET', `/__test/live/audit?canvasId=${canvasId}&accountId=${owner.accountId}`);
    assert.deepEqual(audit.problems, []);
    await status(page).getByText('已同步').waitFor();
    await screenshot(page, 'shared-canvas-editor-zh-CN');
  });

  it('refuses a dropped file of 50,000,001 bytes before any request', async () => {
    const { page, requests } = b;
    const before = requests.length;
    await page.evaluate(() => {
      const board = document.querySelector('.shared-body > *');
      const data = new DataTransfer();
      data.items.add(new File([new Uint8Array(50_000_001)], 'big.png', { type: 'image/png' }));
      const at = board.getBoundingClientRect();
      const where = { clientX: at.left + at.width / 2, clientY: at.top + at.height / 2, bubbles: true, cancelable: true, dataTransfer: data };
      board.dispatchEvent(new DragEvent('dragenter', where));
      board.dispatchEvent(new DragEvent('dragover', where));
      board.dispatchEvent(new DragEvent('drop', where));
    });
    await page.getByRole('alert').getByText(TOO_LARGE).waitFor();
    await screenshot(page, 'shared-canvas-too-large');
    assert.deepEqual(requests.slice(before).filter((entry) => entry.includes('/uploads')), []);
  });

  it('shows its header and the board’s own words in Traditional Chinese and English', async () => {
    const { page } = b;
    // An empty note says what to do in the page's language, as the board writes it.
    await owner_adds({ id: 'empty-note', type: 'text', title: '文字笔记', content: '', color: 'white', createdAt: AT, x: 500, y: 200, width: 240, height: 160 });
    const placeholder = page.locator('.board-world [data-item-id="empty-note"] .placeholder');
    await placeholder.getByText('双击添加文字', { exact: true }).waitFor({ timeout: budget(20000) });
    const language = page.getByRole('combobox', { name: '语言' });
    await language.selectOption('zh-TW');
    await mode(page).getByText('協同編輯').waitFor();
    await placeholder.getByText('雙擊新增文字', { exact: true }).waitFor();
    await screenshot(page, 'shared-canvas-editor-zh-TW');
    await page.getByRole('combobox', { name: '語言' }).selectOption('en');
    await mode(page).getByText('Live editing').waitFor();
    await status(page).getByText('Synced').waitFor();
    await placeholder.getByText('Double-click to add text', { exact: true }).waitFor();
    await screenshot(page, 'shared-canvas-editor-en');
    await page.getByRole('combobox', { name: 'Language' }).selectOption('zh-CN');
    await mode(page).getByText('协同编辑').waitFor();
  });

  it('asks before the page is left while an edit is on its way', async () => {
    const { page } = b;
    await web.service.control('POST', '/__test/faults', { path: '/api/cloud/v1/shared/*/ops', method: 'POST', hold: true, times: 1 });
    await page.getByRole('button', { name: '添加文字', exact: true }).first().click();
    await page.getByRole('dialog').getByRole('textbox', { name: '标题' }).click();
    await page.keyboard.press('Control+A');
    await page.keyboard.type('路上的笔记');
    await page.getByRole('dialog').getByRole('button', { name: '保存', exact: true }).click();
    await waitForHolds(web.service);
    await status(page).getByText('正在同步').waitFor();
    const asked = new Promise((resolve) =>
      page.once('dialog', async (dialog) => {
        resolve(dialog.type());
        await dialog.dismiss();
      }),
    );
    await page.close({ runBeforeUnload: true });
    assert.equal(await asked, 'beforeunload');
    assert.equal(page.isClosed(), false);
    await clearFaults(web.service);
    await status(page).getByText('已同步').waitFor({ timeout: 20000 });
    assert.ok((await items_of()).some((entry) => entry.title === '路上的笔记'));
  });

  it('turns read only once the editor is made a viewer', async () => {
    const { page } = b;
    await share({ members: [{ email: editor.email, role: 'viewer' }] });
    await mode(page).getByText('只读').waitFor({ timeout: 20000 });
    assert.equal(await page.getByRole('button', { name: '添加素材' }).count(), 0);
    assert.ok(await page.locator('.board.tool-hand, .tool-hand').count() > 0);
    await screenshot(page, 'shared-canvas-viewer');
  });

  it('lets anyone with the link watch, following the owner within the refresh', async () => {
    await share({ visibility: 'link' });
    const anonymous = await web.browser.newContext({ locale: 'zh-CN' });
    const { page } = await open_shared(anonymous, token);
    await mode(page).getByText('只读').waitFor();
    await page.getByRole('button', { name: '登录' }).waitFor();
    await owner_adds(item('from-owner', 500, { title: '拥有者的卡片' }));
    await page.locator('[data-item-id="from-owner"]').waitFor({ timeout: 15000 });
    await screenshot(page, 'shared-canvas-anonymous');

    await page.getByRole('button', { name: '登录' }).click();
    await page.waitForURL((url) => url.pathname === '/auth');
    assert.equal(await page.evaluate(() => sessionStorage.getItem('plumweft-share-return')), `/s/${token}`);

    const watcher = await open_shared(anonymous, token);
    await mode(watcher.page).getByText('只读').waitFor();
    const rotated = await share({ rotate: true });
    assert.notEqual(rotated.token, token);
    // The page that was open follows into the failure, and so does the old link opened anew.
    await watcher.page.getByText(OPEN_FAILED).waitFor({ timeout: 15000 });
    const old = await open_shared(anonymous, token);
    await old.page.getByText(OPEN_FAILED).waitFor();
    await screenshot(old.page, 'shared-canvas-old-link');
    const fresh = await open_shared(anonymous, rotated.token);
    await fresh.page.locator('[data-item-id="from-owner"]').waitFor();
    await anonymous.close();
  });
});
