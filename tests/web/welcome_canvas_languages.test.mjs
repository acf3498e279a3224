// A new account's first sign-in in the web edition's real main view, on plumweft-cloud over
// TLS, in each interface language: the welcome canvas appears in it with its three pictures,
// active, under the id the profile named, sent to the account (one commit, three assets) and the
// profile no longer names it; a second browser profile of the account builds none and opens the
// account's copy.

import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { waitUntil } from '../support/deadline.mjs';
import { page_api, screenshot } from './browser.mjs';
import { LONG, NAMES, audit, device, welcome_shown, welcomeEditionForFile } from './welcome_canvas.mjs';

describe('the welcome canvas of a new account', () => {
  const w = welcomeEditionForFile();

  for (const locale of ['zh-CN', 'zh-TW', 'en']) {
    it(`is built once, in ${locale}, sent to the account, and only opened on a second device`, async () => {
      const email = `welcome-${locale.toLowerCase()}@example.test`;
      const accountId = await w.service.createAccount(email, 'correct horse battery', { welcome: true });
      const first = await device(email, locale);
      let second;
      try {
        const named = (await page_api(first.page, 'GET', '/account/profile')).body.profile.welcomeCanvasId;
        await welcome_shown(first.page, locale);
        await screenshot(first.page, `welcome-${locale}`);

        await waitUntil('the profile to no longer name the welcome canvas', async () => {
          const profile = (await page_api(first.page, 'GET', '/account/profile')).body.profile;
          return profile.welcomeCanvasId === undefined;
        }, LONG);
        const sent = await audit(accountId);
        assert.deepEqual(sent.problems, []);
        assert.equal(sent.revisions.length, 1, JSON.stringify(sent.revisions));
        if (named !== undefined) assert.equal(sent.revisions[0].canvasId, named);
        assert.equal(sent.assets.length, 3, JSON.stringify(sent.assets));
        const rows = await first.page.locator('.canvas-row-title').allTextContents();
        assert.deepEqual(rows, [NAMES[locale]], 'the untouched first canvas gave way');

        second = await device(email, locale);
        await welcome_shown(second.page, locale);
        const again = await audit(accountId);
        assert.equal(again.revisions.length, 1, 'the second device built no canvas of its own');
        assert.equal(again.assets.length, 3);
        assert.deepEqual(first.errors, []);
        assert.deepEqual(second.errors, []);
      } finally {
        await first.context.close();
        await second?.context.close();
      }
    });
  }
});
