// The browser edition's own clipboard copies, in Chromium with clipboard permissions: the
// copy's HTML carries its token through the browser's clipboard and back, only the last copy
// is recognised, another tab's marked HTML is not, and a copied picture is imported.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { harness_edition_for_suite } from './browser.mjs';

const web = harness_edition_for_suite();

describe('the clipboard of the browser edition', () => {
  let context;
  let page;
  const errors = [];

  before(async () => {
    context = await web.browser.newContext({ locale: 'zh-CN', viewport: { width: 1000, height: 700 } });
    await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: web.origin });
    page = await context.newPage();
    page.on('pageerror', (error) => errors.push(String(error)));
    await page.goto(`${web.origin}/harness/index.html?page=intake&lang=zh-CN`);
    await page.waitForSelector('body[data-intake-ready="true"]');
  });

  after(async () => {
    assert.deepEqual(errors, []);
    await context?.close();
  });

  const items = () => page.evaluate(() => globalThis.__plumweftIntake.items());
  const copy = (ids) => page.evaluate((list) => globalThis.__plumweftIntake.copy(list), ids);
  const paste = () => page.evaluate(() => globalThis.__plumweftIntake.paste());
  const clipboardHtml = (target) =>
    target.evaluate(async () => {
      for (const item of await navigator.clipboard.read()) {
        if (item.types.includes('text/html')) return (await item.getType('text/html')).text();
      }
      return null;
    });
  const writeHtml = (target, html) =>
    target.evaluate(async (markup) => {
      await navigator.clipboard.write([
        new ClipboardItem({ 'text/html': new Blob([markup], { type: 'text/html' }), 'text/plain': new Blob(['plain'], { type: 'text/plain' }) }),
      ]);
    }, html);

  it('pastes its own copy as items, and only its last copy', async () => {
    for (const text of ['first note', 'second note']) {
      await page.evaluate(async (value) => {
        await navigator.clipboard.writeText(value);
        await globalThis.__plumweftIntake.paste();
      }, text);
    }
    const notes = await items();
    assert.deepEqual(notes.map((item) => item.content), ['first note', 'second note']);

    await copy(notes.map((item) => item.id));
    const firstCopy = await clipboardHtml(page);
    assert.match(firstCopy, /data-plumweft-copy="[0-9a-f-]{36}"/);
    await paste();
    assert.deepEqual((await items()).slice(2).map((item) => item.content), ['first note', 'second note']);

    // A second copy voids the first: the first's HTML back on the clipboard is not ours.
    await copy([notes[0].id]);
    await writeHtml(page, firstCopy);
    const before = (await items()).length;
    await paste();
    assert.deepEqual((await items()).slice(before).map((item) => [item.type, item.content]), [['text', 'plain']]);
  });

  it("takes another tab's marked HTML for what it is", async () => {
    const other = await context.newPage();
    await other.goto(`${web.origin}/harness/index.html?page=intake&lang=zh-CN`);
    await other.waitForSelector('body[data-intake-ready="true"]');
    await writeHtml(other, '<div data-plumweft-copy="00000000-0000-4000-8000-000000000000"><p>theirs</p></div>');
    await other.close();
    await page.bringToFront();
    const before = (await items()).length;
    await paste();
    assert.deepEqual((await items()).slice(before).map((item) => item.content), ['plain']);
  });

  it('imports a picture from the clipboard as one file', async () => {
    await page.evaluate(async () => {
      const canvas = new OffscreenCanvas(3, 2);
      canvas.getContext('2d').fillRect(0, 0, 3, 2);
      await navigator.clipboard.write([new ClipboardItem({ 'image/png': await canvas.convertToBlob({ type: 'image/png' }) })]);
    });
    const before = (await items()).length;
    await paste();
    const added = (await items()).slice(before);
    assert.deepEqual(added.map((item) => item.type), ['image']);
    assert.equal(added[0].assetName ?? added[0].title, '网页图片.png');
  });
});
