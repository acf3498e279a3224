// The cloud client's own transport in the web edition, on the page the service serves: a
// cookie session reads the quota, a change goes out with the CSRF header, and the feedback
// dialog reaches its thank-you.

import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { harness_edition_for_suite, screenshot, sign_in_on_page } from './browser.mjs';

const web = harness_edition_for_suite();

const raw = (page, ...args) => page.evaluate((a) => globalThis.__plumweftCloudApi.raw(...a), args);

describe('cloud transport of the web edition', () => {
  it('reads the quota, sends a change with the CSRF header and takes feedback', async () => {
    const email = 'transport@example.test';
    const accountId = await web.service.createAccount(email);
    await web.service.control('POST', '/__test/quota', { accountId, usedBytes: 77, quotaBytes: 9000 });
    const context = await web.browser.newContext({ locale: 'zh-CN' });
    const errors = [];
    try {
      const page = await context.newPage();
      page.on('pageerror', (error) => errors.push(String(error)));
      await page.goto(`${web.origin}/harness/index.html?page=cloud-api&lang=zh-CN`);
      await page.waitForSelector('body[data-harness-page="cloud-api"]');
      await page.waitForFunction(() => globalThis.__plumweftCloudApi !== undefined);
      await sign_in_on_page(page, web.service, email);
      await web.service.control('DELETE', '/__test/requests');

      const quota = await raw(page, 'GET', '/quota');
      assert.equal(quota.status, 200, JSON.stringify(quota));
      assert.equal(quota.body.usedBytes, 77);

      const welcome = await raw(page, 'POST', '/account/welcome/complete');
      assert.equal(welcome.status, 200, JSON.stringify(welcome));

      const { requests } = await web.service.control('GET', '/__test/requests');
      const get = requests.find((r) => r.path === '/api/cloud/v1/quota');
      const post = requests.find((r) => r.path === '/api/cloud/v1/account/welcome/complete');
      assert.equal(get.headers['x-plumweft-csrf'], undefined, JSON.stringify(get));
      assert.equal(post.headers['x-plumweft-csrf'], '1', JSON.stringify(post));
      assert.equal(post.headers['content-type'], undefined, 'no body, no content type');
      assert.equal(post.headers.cookie, '[redacted]');

      await page.click('[data-testid="open-feedback"]');
      await page.fill('textarea', '  希望能按标签筛选素材  ');
      await page.click('button[type="submit"]');
      await page.waitForSelector('text=已收到，谢谢你的建议。');
      await screenshot(page, 'feedback-sent');
      const after = await web.service.control('GET', '/__test/requests');
      const taken = after.requests.filter((r) => r.path === '/api/cloud/v1/feedback');
      assert.equal(taken.length, 1);
      assert.equal(taken[0].status, 201);
      assert.deepEqual(
        { ...JSON.parse(taken[0].body), appVersion: 'v' },
        { message: '希望能按标签筛选素材', appVersion: 'v', platform: 'web', language: 'zh-CN' },
      );
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
});
