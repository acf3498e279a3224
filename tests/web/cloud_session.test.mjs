// The web edition's cookie session on the service's own origin: a page signs in by
// e-mailed code through the web API and reads the account's quota with the cookie. The
// browser trusts this service's certificate only.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { startCloudService } from '../support/cloud_service.mjs';
import { page_api, sign_in_on_page, start_web_edition } from './browser.mjs';

let web;

before(async () => {
  web = await start_web_edition();
});

after(async () => {
  await web?.close();
});

describe('cookie session of the web edition', () => {
  it('signs in on the service origin and reads the quota with the cookie', async () => {
    const email = 'quota@example.test';
    const accountId = await web.service.createAccount(email);
    await web.service.control('POST', '/__test/quota', { accountId, usedBytes: 1234, quotaBytes: 5000000 });
    const context = await web.browser.newContext();
    try {
      const page = await context.newPage();
      const response = await page.goto(`${web.origin}/`);
      // The page came from the service itself, with its policy.
      assert.match(response.headers()['content-security-policy'], /script-src 'self'/);
      assert.equal((await page_api(page, 'GET', '/quota')).status, 401);

      const session = await sign_in_on_page(page, web.service, email);
      assert.equal(session.accountId, accountId);

      const cookies = await context.cookies(web.origin);
      assert.equal(cookies.length, 1);
      assert.equal(cookies[0].httpOnly, true);
      assert.equal(cookies[0].secure, true);
      assert.equal(await page.evaluate(() => document.cookie), '');

      const quota = await page_api(page, 'GET', '/quota');
      assert.equal(quota.status, 200, JSON.stringify(quota.body));
      assert.equal(quota.body.usedBytes, 1234);
      assert.equal(quota.body.quotaBytes, 5000000);
      assert.equal(quota.body.accountEmail, email);
      const me = await page_api(page, 'GET', '/me');
      assert.equal(me.body.accountId, accountId);
      // Every use slides the expiry forward; it never moves back.
      assert.ok(me.body.expiresAt >= session.expiresAt);
    } finally {
      await context.close();
    }
  });

  it('refuses a change without the CSRF header, even with the cookie', async () => {
    const email = 'csrf@example.test';
    await web.service.createAccount(email);
    const context = await web.browser.newContext();
    try {
      const page = await context.newPage();
      await page.goto(`${web.origin}/`);
      await sign_in_on_page(page, web.service, email);
      const status = await page.evaluate(async () => {
        const res = await fetch('/api/cloud/v1/auth/logout', { method: 'POST', body: '{}', headers: { 'content-type': 'application/json' } });
        return res.status;
      });
      assert.equal(status, 403);
      assert.equal((await page_api(page, 'GET', '/me')).status, 200);
    } finally {
      await context.close();
    }
  });

  it('does not accept the certificate of another service', async () => {
    const other = await startCloudService();
    const context = await web.browser.newContext();
    try {
      const page = await context.newPage();
      await assert.rejects(page.goto(`${other.origin}/`), /ERR_CERT_AUTHORITY_INVALID/);
    } finally {
      await context.close();
      await other.stop();
    }
  });
});
