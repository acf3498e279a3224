// The two workspaces in the desktop window: the page switches the program into the signed-in
// account's cloud workspace and back through the workspace bridge, saves and loads through it
// across a restart, and a cloud call that outlives a switch is dropped.

import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { startCloudService } from '../support/cloud_service.mjs';
import { cloudEnv, makeHome, signInThroughCommands, sleep, startSession } from './harness.mjs';
import { waitUntil } from '../support/deadline.mjs';

function board(id, name) {
  return {
    id,
    name,
    createdAt: '2026-01-02T03:04:05.678Z',
    updatedAt: '2026-01-02T03:04:05.678Z',
    viewport: { x: 0, y: 0, zoom: 1.5 },
    items: [
      { id: 'a', type: 'shape', shape: 'rectangle', title: 'Box', createdAt: '2026-01-02T03:04:05.678Z',
        x: 10, y: 20.5, width: 100, height: 50 },
    ],
  };
}

function workspaceOf(project) {
  return { schemaVersion: 2, activeProjectId: project.id, projects: [project] };
}

const localDoc = workspaceOf(board('a1111111-1111-4111-8111-111111111111', '本地的板'));
const cloudDoc = workspaceOf(board('b2222222-2222-4222-8222-222222222222', '云端的板'));

async function openWorkspacePage(s) {
  await s.call('POST', '/url', { url: 'app://localhost/harness/?page=workspace' });
  await s.waitFor('return globalThis.__plumweftWorkspace ? true : null;');
}

const bridge = (s, body, ...args) => s.run(`const w = globalThis.__plumweftWorkspace; ${body}`, ...args);
const select = (s, mode) => bridge(s, 'return await w.select(arguments[0]);', mode);
const storage = (s, command, args) => bridge(s, 'return await w.storage(arguments[0], arguments[1]);', command, args);
const pageState = (s) => bridge(s, 'return w.state();');

function must(outcome) {
  assert.equal(outcome.ok, true, JSON.stringify(outcome));
  return outcome.value;
}

describe('workspace mode switch in the desktop window', () => {
  let service;
  before(async () => {
    service = await startCloudService();
  });
  after(async () => {
    await service?.stop();
  });

  it('keeps the cloud copy in the account folder across a restart, apart from the local workspace', async () => {
    const email = 'workspace@example.test';
    const accountId = await service.createAccount(email);
    const home = makeHome();
    const env = cloudEnv(service);
    const accountDir = join(home.appData, 'cloud-v1', 'production', accountId);

    const first = await startSession({ home, env });
    try {
      await signInThroughCommands(first, service, email);
      await openWorkspacePage(first);
      must(await storage(first, 'save_workspace', { workspace: localDoc }));
      const before = await pageState(first);
      assert.equal(before.mode, 'local');

      const entered = must(await select(first, 'cloud'));
      assert.equal(entered.mode, 'cloud');
      assert.equal(entered.accountId, accountId);
      assert.equal(entered.assetsDir, join(accountDir, 'assets'));
      assert.equal(entered.workspace, null);
      assert.equal(entered.generation, before.generation + 1);
      assert.ok(existsSync(entered.assetsDir), 'the account store makes its media folder');
      assert.deepEqual(await pageState(first), {
        mode: 'cloud',
        generation: entered.generation,
        mediaFolder: entered.assetsDir,
      });

      must(await storage(first, 'save_workspace', { workspace: cloudDoc }));
      assert.deepEqual(must(await storage(first, 'load_workspace')).workspace, cloudDoc);
      assert.ok(existsSync(join(accountDir, 'outbox-v1.sqlite3')));
    } finally {
      await first.close({ keepHome: true });
    }

    const second = await startSession({ home, env });
    try {
      await openWorkspacePage(second);
      // A restart begins in the local workspace, whatever was active before.
      assert.deepEqual(must(await storage(second, 'load_workspace')).workspace, localDoc);

      const entered = must(await select(second, 'cloud'));
      assert.deepEqual(entered.workspace, cloudDoc);
      assert.equal(entered.assetsDir, join(accountDir, 'assets'));
      const loaded = must(await storage(second, 'load_workspace'));
      assert.deepEqual(loaded.workspace, cloudDoc);
      assert.equal(loaded.assetsDir, entered.assetsDir);

      // Selecting the active mode reloads it and keeps the generation.
      const again = must(await select(second, 'cloud'));
      assert.equal(again.generation, entered.generation);
      assert.deepEqual(again.workspace, cloudDoc);

      const left = must(await select(second, 'local'));
      assert.equal(left.mode, 'local');
      assert.equal(left.generation, entered.generation + 1);
      assert.deepEqual(left.workspace, localDoc);
      assert.deepEqual(must(await storage(second, 'load_workspace')).workspace, localDoc);
      assert.equal(left.assetsDir, join(home.appData, 'assets'));
      assert.equal((await pageState(second)).mediaFolder, left.assetsDir);
    } finally {
      await second.close();
    }
  });

  it('drops the answer of a cloud call that was started before a switch', async () => {
    const email = 'switch-drop@example.test';
    await service.createAccount(email);
    const s = await startSession({ env: cloudEnv(service) });
    try {
      await signInThroughCommands(s, service, email);
      await openWorkspacePage(s);
      const entered = must(await select(s, 'cloud'));

      const quota = { path: '/api/cloud/v1/quota', method: 'GET', hold: true, times: 1 };
      await service.control('POST', '/__test/faults', quota);
      const call = await bridge(s, 'return w.start("cloud_api_request", { method: "GET", path: "/quota" });');
      const { holds } = await waitUntil('the quota request to reach its hold on the service', async () => {
        const answer = await service.control('GET', '/__test/holds');
        return answer.holds.length > 0 && answer;
      }).catch(() => ({ holds: [] }));
      assert.equal(holds.length, 1, 'the quota request reached the service');

      const left = must(await select(s, 'local'));
      assert.equal(left.generation, entered.generation + 1);
      await service.control('POST', '/__test/holds/release', { id: holds[0].id });
      const dropped = await bridge(s, 'return await w.settle(arguments[0]);', call);
      assert.deepEqual(dropped, { ok: false, error: 'Workspace changed' });

      // A storage call prepared for the cloud workspace is refused by the core after the switch.
      const stale = await s.invoke('save_workspace', { workspace: cloudDoc, expectedGeneration: entered.generation });
      assert.equal(stale.ok, false);
      assert.match(JSON.stringify(stale.error), /cloud_stale_session/);
    } finally {
      await s.close();
    }
  });
});
