// The cloud client's transport in the desktop window: the API proxy through the bridge with
// the session the commands signed in, and the feedback dialog sent signed in.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { startCloudService } from '../support/cloud_service.mjs';
import { cloudEnv, signInThroughCommands, startSession } from './harness.mjs';

describe('cloud transport in the desktop window', () => {
  let service;
  before(async () => {
    service = await startCloudService();
  });
  after(async () => {
    await service?.stop();
  });

  it('reads the quota and completes the welcome through the proxy, and sends feedback', async () => {
    const email = 'proxy@example.test';
    const accountId = await service.createAccount(email);
    await service.control('POST', '/__test/quota', { accountId, usedBytes: 55, quotaBytes: 8000 });
    const s = await startSession({ env: cloudEnv(service) });
    try {
      await signInThroughCommands(s, service, email);
      await s.call('POST', '/url', { url: 'app://localhost/harness/?page=cloud-api&lang=zh-CN' });
      await s.waitFor('return globalThis.__plumweftCloudApi ? true : null;');
      await service.control('DELETE', '/__test/requests');

      const quota = await s.run('return await globalThis.__plumweftCloudApi.raw("GET", "/quota");');
      assert.equal(quota.status, 200, JSON.stringify(quota));
      assert.equal(quota.body.usedBytes, 55);
      assert.equal(quota.etag, null);
      const welcome = await s.run('return await globalThis.__plumweftCloudApi.raw("POST", "/account/welcome/complete");');
      assert.equal(welcome.status, 200, JSON.stringify(welcome));
      const refused = await s.run('return await globalThis.__plumweftCloudApi.raw("GET", "/quota?");');
      assert.equal(refused.error, 'cloud_invalid_path', JSON.stringify(refused));

      const { requests } = await service.control('GET', '/__test/requests');
      const sent = requests.filter((r) => r.path.startsWith('/api/cloud/v1/quota') || r.path.endsWith('/welcome/complete'));
      assert.equal(sent.length, 2, JSON.stringify(sent));
      assert.ok(sent.every((r) => r.headers.authorization === '[redacted]' && r.headers['content-type'] === 'application/json'));

      await s.run(`document.querySelector('[data-testid="open-feedback"]').click();`);
      await s.waitFor(`return document.querySelector('textarea') ? true : null;`);
      await s.run(
        `const area = document.querySelector('textarea');
         Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(area, arguments[0]);
         area.dispatchEvent(new Event('input', { bubbles: true }));`,
        '窗口里也能提建议',
      );
      await s.waitFor(`return document.querySelector('button[type="submit"]:not([disabled])') ? true : null;`);
      await s.run(`document.querySelector('button[type="submit"]').click();`);
      await s.waitFor(`return document.body.textContent.includes('已收到，谢谢你的建议。') ? true : null;`, { timeout: 20000 });

      const after = await service.control('GET', '/__test/requests');
      const feedback = after.requests.filter((r) => r.path === '/api/cloud/v1/native/feedback');
      assert.equal(feedback.length, 1);
      assert.equal(feedback[0].status, 201);
      assert.equal(feedback[0].headers.authorization, '[redacted]');
      assert.equal(JSON.parse(feedback[0].body).platform, 'linux');
    } finally {
      await s.close();
    }
  });
});
