// Copying a local canvas with a picture into the signed-in account's cloud workspace from the
// desktop window, through the workspace bridge as the main view's conversion does: the program
// enters cloud mode one generation higher with the copy as the active canvas and the picture in
// the account media folder, and a call prepared before the copy is dropped.

import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { startCloudService } from '../support/cloud_service.mjs';
import { cloudEnv, makeHome, signInThroughCommands, sleep, startSession } from './harness.mjs';
import { waitUntil } from '../support/deadline.mjs';

const picture = '6c7d8e9f-0a1b-4c2d-8e3f-4a5b6c7d8e9f.png';
const stamp = '2025-05-06T07:08:09.010Z';

const canvas = {
  id: 'e5555555-5555-4555-8555-555555555555',
  name: '带图的板',
  createdAt: stamp,
  updatedAt: stamp,
  viewport: { x: 0, y: 0, zoom: 1 },
  items: [
    { id: 'p', type: 'image', title: 'Picture', createdAt: stamp, x: 0, y: 0, width: 64, height: 48, assetId: picture },
    { id: 'b', type: 'shape', shape: 'rectangle', title: 'Box', createdAt: stamp, x: 80, y: 0, width: 40, height: 40 },
  ],
};

// Bytes the copy must carry over unchanged; the core never decodes them.
const pictureBytes = Buffer.from(Array.from({ length: 70000 }, (_, i) => (i * 31 + 7) % 256));

const page = (s, body, ...args) => s.run(`const c = globalThis.__plumweftDesktopCopy; ${body}`, ...args);

function must(outcome) {
  assert.equal(outcome.ok, true, JSON.stringify(outcome));
  return outcome.value;
}

describe('copying a local canvas into the cloud in the desktop window', () => {
  let service;
  before(async () => {
    service = await startCloudService();
  });
  after(async () => {
    await service?.stop();
  });

  it('enters cloud mode with the copy active and drops a call prepared before it', async () => {
    const email = 'copy-local@example.test';
    const accountId = await service.createAccount(email);
    const home = makeHome();
    writeFileSync(join(home.appData, 'assets', picture), pictureBytes);
    const s = await startSession({ home, env: cloudEnv(service) });
    try {
      const signedIn = await signInThroughCommands(s, service, email);
      await s.call('POST', '/url', { url: 'app://localhost/harness/?page=desktop-copy' });
      await s.waitFor('return globalThis.__plumweftDesktopCopy ? true : null;');
      assert.equal((await page(s, 'return c.state();')).mode, 'local');
      const before = { generation: signedIn.generation };

      // A cloud call the service holds until the copy is done.
      await service.control('POST', '/__test/faults', { path: '/api/cloud/v1/quota', method: 'GET', hold: true, times: 1 });
      const call = await page(s, 'return c.start("cloud_api_request", { method: "GET", path: "/quota" });');
      const { holds } = await waitUntil('the quota request to reach its hold on the service', async () => {
        const answer = await service.control('GET', '/__test/holds');
        return answer.holds.length > 0 && answer;
      }).catch(() => ({ holds: [] }));
      assert.equal(holds.length, 1, 'the quota request reached the service');

      const answer = must(await page(s, 'return await c.copy(arguments[0]);', canvas));
      const accountDir = join(home.appData, 'cloud-v1', 'production', accountId);
      assert.equal(answer.generation, before.generation + 1);
      assert.equal(answer.accountId, accountId);
      const copy = answer.project;
      assert.notEqual(copy.id, canvas.id);
      assert.deepEqual(copy.items, canvas.items, 'the copy keeps its stored media names');
      const { workspace, assetsDir } = answer.loadResult;
      assert.equal(assetsDir, join(accountDir, 'assets'));
      assert.equal(workspace.activeProjectId, copy.id);
      assert.deepEqual(workspace.projects, [copy]);
      assert.deepEqual(readFileSync(join(assetsDir, picture)), pictureBytes);
      assert.deepEqual(await page(s, 'return c.state();'), {
        mode: 'cloud',
        generation: answer.generation,
        mediaFolder: assetsDir,
      });

      // The core agrees: its cloud workspace is the active one, with the copy active in it.
      const loaded = await s.invoke('load_workspace', { expectedGeneration: answer.generation });
      assert.equal(loaded.ok, true, JSON.stringify(loaded));
      assert.deepEqual(loaded.value.workspace, workspace);

      await service.control('POST', '/__test/holds/release', { id: holds[0].id });
      assert.deepEqual(await page(s, 'return await c.settle(arguments[0]);', call), {
        ok: false,
        error: 'Workspace changed',
      });
      const stale = await s.invoke('save_workspace', {
        workspace: { schemaVersion: 3, activeProjectId: canvas.id, projects: [canvas] },
        expectedGeneration: before.generation,
      });
      assert.equal(stale.ok, false);
      assert.match(JSON.stringify(stale.error), /cloud_stale_session/);
    } finally {
      await s.close();
    }
  });
});
