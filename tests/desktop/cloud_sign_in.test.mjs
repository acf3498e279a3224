// Signing the real program in to the real cloud service by e-mailed code: the
// credential goes to the suite's Secret Service and the origin's session file, and a
// restarted program is still signed in with the same session.

import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { startCloudService } from '../support/cloud_service.mjs';
import { cloudEnv, makeHome, signInThroughCommands, startSession } from './harness.mjs';

describe('cloud sign-in in the program', () => {
  let service;
  before(async () => {
    service = await startCloudService();
  });
  after(async () => {
    await service?.stop();
  });

  it('stays signed in across a restart', async () => {
    const email = 'restart@example.test';
    const accountId = await service.createAccount(email);
    const home = makeHome();
    const env = cloudEnv(service);

    const first = await startSession({ home, env });
    let signedIn;
    try {
      signedIn = await signInThroughCommands(first, service, email);
      assert.equal(signedIn.accountId, accountId);
      assert.equal(signedIn.offline, false);
      assert.equal(signedIn.generation, 1);
    } finally {
      await first.close({ keepHome: true });
    }
    // Each service origin keeps its own session file.
    const sessionFile = `session-${new URL(service.origin).host}.json`;
    const stored = JSON.parse(readFileSync(join(home.appData, 'cloud-v1', 'production', sessionFile), 'utf8'));
    assert.equal(stored.accountId, accountId);
    assert.equal(stored.origin, service.origin);
    // The credential lives only in the Secret Service, never in the data folder.
    assert.deepEqual(Object.keys(stored).sort(), ['accountId', 'deviceId', 'expiresAt', 'origin', 'sessionId']);

    const second = await startSession({ home, env });
    try {
      const status = await second.invoke('cloud_auth_status');
      assert.equal(status.ok, true, JSON.stringify(status));
      assert.equal(status.value.accountId, accountId);
      assert.equal(status.value.offline, false);
      assert.equal(status.value.signInUnreadable, false);
      // The service slides the expiry forward on every check; it never moves back.
      assert.ok(status.value.expiresAt >= signedIn.expiresAt);
      // The service saw the restored credential: its status request carried a bearer.
      const { requests } = await service.control('GET', '/__test/requests');
      const checks = requests.filter((r) => r.path === '/api/cloud/v1/auth/native/me');
      assert.ok(checks.length >= 1);
      assert.ok(checks.every((r) => r.status === 200 && r.headers.authorization === '[redacted]'));
    } finally {
      await second.close();
    }
  });
});
