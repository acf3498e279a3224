// One instance per user with the product's own binary: the launcher becomes the full program
// in place and hands later launches over, and a restart stays the one instance.

import assert from 'node:assert/strict';
import { readFileSync, readlinkSync } from 'node:fs';
import { join } from 'node:path';
import { describe, it } from 'node:test';
import { childPids, commOf, handedOver, identifier, product, programPid, startSession } from './harness.mjs';
import { waitUntil } from '../support/deadline.mjs';

describe('one instance per user, the product', () => {
  it('the product starts as its launcher, which hands later launches over and is what the entries start', async () => {
    const s = await startSession({ binary: product });
    try {
      await s.waitFor('return !!window.__PLUMWEFT_HOST__;');
      assert.equal(commOf(programPid(s)), 'plumweft-app', 'the launcher became the full program in place');
      await s.invoke('window.hide');
      await handedOver(s.home, [], { binary: product });
      await s.waitFor(`return (await fetch('ipc://localhost/window.is_visible', { method: 'POST', body: '{}' }).then((r) => r.json())) === true;`);
      const autostart = readFileSync(join(s.home.config, 'autostart', `${identifier}.desktop`), 'utf8');
      assert.match(autostart, /^Exec="?[^\n]*\/plumweft"? --background$/m);
      const scheme = readFileSync(join(s.home.data, 'applications', `${identifier}.desktop`), 'utf8');
      assert.match(scheme, /^Exec="?[^\n]*\/plumweft"? %u$/m);
    } finally {
      await s.close();
    }
  });

  it('a restart of the product stays the one instance and leaves none of the old engine processes', async () => {
    const s = await startSession({ binary: product });
    try {
      await s.waitFor('return !!window.__PLUMWEFT_HOST__;');
      const pid = programPid(s);
      const webProcesses = () => childPids(pid).filter((p) => commOf(p).startsWith('WebKitWebProces'));
      const before = webProcesses();
      assert.ok(before.length > 0, 'a web process');
      // The network process too; a zombie still counts as a child here.
      const oldEngine = childPids(pid).filter((p) => commOf(p).startsWith('WebKit'));
      assert.ok(oldEngine.length > before.length, `a network process beside the web one: ${oldEngine}`);
      // The automation session ends with the old program, so the answer may not arrive.
      await s.invoke('process.restart').catch(() => {});
      // The same process, started afresh: a new web process under the same pid.
      const started = () => webProcesses().some((p) => !before.includes(p));
      await waitUntil('a new web process under the same pid', started, { timeout: 20000 }).catch(() => {});
      assert.ok(started(), 'restarted');
      assert.match(readlinkSync(`/proc/${pid}/exe`), /\/plumweft-app$/);
      // The old image ended its helpers before the exec: the new one could never wait for them.
      const lingering = childPids(pid).filter((p) => oldEngine.includes(p));
      assert.deepEqual(lingering.map((p) => `${p} ${commOf(p)}`), []);
      await handedOver(s.home, ['after-the-restart'], { binary: product });
    } finally {
      await s.close();
    }
  });
});
