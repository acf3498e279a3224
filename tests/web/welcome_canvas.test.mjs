// A new account's first sign-in in the web edition's real main view, on plumweft-cloud over
// TLS: the welcome canvas appears in the interface language with its three pictures, active,
// under the id the profile named, sent to the account (one commit, three assets) and the
// profile no longer names it; a second browser profile of the account builds none and
// opens the account's copy. Two profiles preparing it at once: the one whose first commit the
// service refused takes the account's copy, with no local copy beside it.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { budget, waitUntil } from '../support/deadline.mjs';
import { clearFaults, waitForHolds } from '../support/sync_checks.mjs';
import { open_page, page_api, screenshot, sign_in_on_page, start_web_edition } from './browser.mjs';

const SHELL = '[data-testid="editor-shell"]';
const NAMES = { 'zh-CN': '欢迎来到苇匣', 'zh-TW': '歡迎來到苇匣', en: 'Welcome to Plumweft' };
const TITLES = { 'zh-CN': '收集灵感，摆在一张画布上', 'zh-TW': '收集靈感，擺在一張畫布上', en: 'Collect what inspires you, on one canvas' };

const LONG = { timeout: 60000, interval: 250 };

let web;

before(async () => {
  web = await start_web_edition();
});

after(async () => {
  await web?.close();
});

async function device(email, locale) {
  const { context, page, errors } = await open_page(web.browser, { locale, viewport: { width: 1440, height: 960 } });
  await page.goto(`${web.origin}/api/cloud/v1/me`);
  await sign_in_on_page(page, web.service, email);
  await page.goto(`${web.origin}/?lang=${locale}`);
  await page.waitForSelector(SHELL);
  return { context, page, errors };
}

// The pictures of the open canvas that the board shows decoded.
const shown_pictures = (page) =>
  page.evaluate(() => [...document.querySelectorAll('[data-item-id] img')].filter((img) => img.naturalWidth > 0).length);

const active_title = (page) => page.locator('.canvas-row.active .canvas-row-title').first().textContent({ timeout: 1000 }).catch(() => null);

const audit = (accountId) => web.service.control('GET', `/__test/audit?accountId=${accountId}`);

async function welcome_shown(page, locale) {
  await waitUntil(`the welcome canvas "${NAMES[locale]}" to be active`, async () => (await active_title(page)) === NAMES[locale], LONG);
  await page.getByText(TITLES[locale], { exact: true }).waitFor({ timeout: budget(30000) });
  await waitUntil('three decoded pictures on the welcome canvas', async () => (await shown_pictures(page)) === 3, LONG);
}

describe('the welcome canvas of a new account', () => {
  for (const locale of ['zh-CN', 'zh-TW', 'en']) {
    it(`is built once, in ${locale}, sent to the account, and only opened on a second device`, async () => {
      const email = `welcome-${locale.toLowerCase()}@example.test`;
      const accountId = await web.service.createAccount(email, 'correct horse battery', { welcome: true });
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

  it('prepared on two profiles at once, the one refused as a conflict takes the account\'s copy', async () => {
    const locale = 'zh-CN';
    const email = 'welcome-both@example.test';
    const accountId = await web.service.createAccount(email, 'correct horse battery', { welcome: true });
    await web.service.control('POST', '/__test/faults', {
      path: '/api/cloud/v1/canvases/*/commits',
      method: 'POST',
      phase: 'before',
      hold: true,
      times: 1,
    });
    const first = await device(email, locale);
    let second;
    try {
      const [held] = (await waitForHolds(web.service)).holds;
      second = await device(email, locale);
      await welcome_shown(second.page, locale);
      await waitUntil('the second profile\'s commit to be taken', async () => (await audit(accountId)).revisions.length === 1, LONG);
      await web.service.control('POST', '/__test/holds/release', { id: held.id, action: 'continue' });

      await welcome_shown(first.page, locale);
      await first.page.locator('.sync-state[data-sync-status="synced"]').waitFor({ timeout: budget(60000) });
      const rows = await first.page.locator('.canvas-row-title').allTextContents();
      assert.deepEqual(rows, [NAMES[locale]], 'no local copy beside the account\'s welcome canvas');
      const after = await audit(accountId);
      assert.deepEqual(after.problems, []);
      assert.equal(after.revisions.length, 1, JSON.stringify(after.revisions));
      assert.deepEqual(first.errors, []);
    } finally {
      await clearFaults(web.service);
      await first.context.close();
      await second?.context.close();
    }
  });
});
