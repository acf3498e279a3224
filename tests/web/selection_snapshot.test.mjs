// The selection picture in Chromium, checked on its decoded pixels on the snapshot harness page.

import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { harness_edition_for_suite, open_page } from './browser.mjs';
import { snapshotCases } from './selection_snapshot_cases.mjs';

// One page for the whole file; closing the edition's browser closes it.
let page;
let errors;

harness_edition_for_suite({
  async ready(web) {
    ({ page, errors } = await open_page(web.browser, { viewport: { width: 800, height: 600 } }));
    await page.goto(`${web.origin}/harness/index.html?page=snapshot`);
    await page.waitForSelector('body[data-snapshot-ready="true"]');
  },
});

const call = (method, ...args) => page.evaluate(([name, list]) => globalThis.__plumweftSnapshot[name](...list), [method, args]);

describe('selection picture in Chromium', () => {
  for (const testCase of snapshotCases) {
    it(testCase.name, async () => {
      await testCase.run(call);
      assert.deepEqual(errors, []);
    });
  }

  it('reads pictures through the storage facade: the browser store\'s file, and a picture not on this device fails the call', async () => {
    const image = (assetId) => ({ id: assetId, type: 'image', title: '', createdAt: '2026-01-01T00:00:00.000Z', x: 0, y: 0, width: 20, height: 10, assetId });
    await call('storePicture', 'stored.png', { width: 80, height: 40, stripes: ['#ff0000'] });
    const rendered = await call('render', [image('stored.png')], null);
    assert.deepEqual([rendered.width, rendered.height], [80, 40]);
    assert.deepEqual(await call('pixel', 40, 20), [255, 0, 0, 255]);
    assert.equal(await call('failure', [image('absent.png')], null), '这张图片的原图还没有下载到这台设备，请等同步完成后再试。');
    assert.deepEqual(errors, []);
  });
});
