// Canvas packages in the web edition's real main view, signed in on plumweft-cloud over TLS:
// a canvas with a picture exported from the title menu (a real download) and imported back
// from the sidebar gives a new canvas with its picture shown and sent to the account; a
// package the desktop wrote imports; a hostile one is refused and adds nothing.

import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { budget, waitUntil } from '../support/deadline.mjs';
import { SETTLED_LABEL } from '../support/live_checks.mjs';
import { open_page, page_api, sign_in_on_page, start_web_edition } from './browser.mjs';

const ROOT = new URL('../../', import.meta.url).pathname;
const PHOTO = join(ROOT, 'testdata/media/photo.jpg');
const FROM_DESKTOP = join(ROOT, 'testdata/packages/interop/from-desktop.pweft');
const HOSTILE = join(ROOT, 'testdata/packages/symlink.pweft');
const SHELL = '[data-testid="editor-shell"]';
const WAIT = () => ({ timeout: budget(30_000) });

let web;

before(async () => {
  web = await start_web_edition();
});

after(async () => {
  await web?.close();
});

async function device(email) {
  const { context, page, errors } = await open_page(web.browser, { locale: 'zh-CN', acceptDownloads: true });
  await page.goto(`${web.origin}/api/cloud/v1/me`);
  await sign_in_on_page(page, web.service, email);
  await page.goto(`${web.origin}/?lang=zh-CN`);
  await page.waitForSelector(SHELL);
  return { context, page, errors };
}

const rowTitles = async (page) => (await page.getByRole('list', { name: '画布列表' }).locator('.canvas-row-title').allTextContents()).sort();
const activeTitle = (page) => page.locator('.canvas-row.active .canvas-row-title').textContent();
const synced = (page) => page.locator(SETTLED_LABEL).first().waitFor(WAIT());
const message = (page, text) => page.getByText(text, { exact: true }).first().waitFor(WAIT());

async function choose_file(page, open, path) {
  const [chooser] = await Promise.all([page.waitForEvent('filechooser', WAIT()), open()]);
  await chooser.setFiles(path);
}

async function add_photo(page) {
  await page.getByRole('button', { name: '添加素材' }).click();
  const dialog = page.getByRole('dialog', { name: '添加素材' });
  await choose_file(page, () => dialog.locator('.add-media-drop').click(), PHOTO);
  await dialog.waitFor({ state: 'detached', ...WAIT() });
}

const pictureShown = (page) =>
  page.waitForFunction(() => [...document.querySelectorAll('.board-world [data-item-id] img')].some((img) => img.naturalWidth > 0), null, WAIT());

const import_package = (page, path) => choose_file(page, () => page.getByRole('button', { name: '导入画布' }).click(), path);

const serviceCanvases = async (page) => (await page_api(page, 'GET', '/canvases?limit=100')).body.canvases;

// A canvas of this name the service did not hold before, committed, and the account's audit.
async function sent_to_account(page, accountId, name, before = []) {
  let row;
  await waitUntil(`the new canvas ${name} on the service`, async () => {
    row = (await serviceCanvases(page)).find((c) => c.name === name && c.revision && !before.includes(c.canvasId));
    return !!row;
  }, { timeout: 30_000, interval: 250 });
  const audit = await web.service.control('GET', `/__test/audit?accountId=${accountId}`);
  assert.deepEqual(audit.problems, []);
  assert.ok(audit.revisions.some((r) => r.canvasId === row.canvasId && r.head), 'the import committed its canvas');
  return audit;
}

describe('canvas packages in the web edition', () => {
  it('exports from the title menu, imports the download back as a new canvas with its picture, and sends it', async () => {
    const email = 'web-packages@example.test';
    const accountId = await web.service.createAccount(email);
    const { context, page, errors } = await device(email);
    try {
      await add_photo(page);
      await pictureShown(page);
      await synced(page);
      const name = await activeTitle(page);

      await page.locator('.canvas-title-button').click();
      const [download] = await Promise.all([page.waitForEvent('download', WAIT()), page.getByRole('menuitem', { name: '导出画布包' }).click()]);
      assert.equal(download.suggestedFilename(), `${name}.pweft`);
      assert.equal(await download.failure(), null);
      const path = await download.path();
      const bytes = readFileSync(path);
      assert.equal(bytes.subarray(0, 4).toString('latin1'), 'PK\x03\x04');
      assert.ok(bytes.includes(readFileSync(PHOTO)), 'the picture is stored whole in the package');
      await message(page, '画布已导出');

      const before = await rowTitles(page);
      const held = (await serviceCanvases(page)).map((c) => c.canvasId);
      await import_package(page, path);
      await message(page, '画布已导入');
      await waitUntil('a second row of the canvas', async () => (await rowTitles(page)).length === before.length + 1);
      assert.deepEqual(await rowTitles(page), [...before, name].sort());
      await pictureShown(page);
      await synced(page);

      const audit = await sent_to_account(page, accountId, name, held);
      // The original's picture and the import's own copy under a new id.
      assert.deepEqual(audit.assets.map((a) => a.bytes), [readFileSync(PHOTO).length, readFileSync(PHOTO).length]);
      assert.equal(new Set(audit.assets.map((a) => a.assetId)).size, 2);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  it('imports what the desktop wrote, and refuses a hostile package adding nothing', async () => {
    const email = 'web-packages-desktop@example.test';
    const accountId = await web.service.createAccount(email);
    const { context, page, errors } = await device(email);
    try {
      await waitUntil('the first canvas', async () => (await rowTitles(page)).length > 0, WAIT());
      await import_package(page, FROM_DESKTOP);
      await message(page, '画布已导入');
      await waitUntil('the imported row', async () => (await rowTitles(page)).includes('Interop: a/b'));
      assert.equal(await activeTitle(page), 'Interop: a/b');
      await synced(page);
      const audit = await sent_to_account(page, accountId, 'Interop: a/b');
      assert.equal(audit.assets.length, 3, 'the picture, the film and the sound');

      const before = await rowTitles(page);
      await import_package(page, HOSTILE);
      await message(page, '画布包无效或版本不受支持。');
      assert.deepEqual(await rowTitles(page), before);
      assert.equal((await web.service.control('GET', `/__test/audit?accountId=${accountId}`)).assets.length, 3);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
});
