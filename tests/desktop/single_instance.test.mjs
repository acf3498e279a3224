// One instance per user, for real: later launches of the program with the
// same XDG folders hand themselves to the running one and end (the product binary's own
// launcher and restart: single_instance_product.test.mjs).

import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { connect } from 'node:net';
import { join } from 'node:path';
import { describe, it } from 'node:test';
import { handedOver, identifier, launch, makeHome, programPid, startSession, testHost } from './harness.mjs';
import { waitUntil } from '../support/deadline.mjs';

const socketOf = (home) => join(home.runtime, identifier, 'instance.socket');

async function laterLaunches(s) {
  return (await s.invoke('test_later_launches')).value;
}

describe('one instance per user', () => {
  it('hands a later launch over: the first sees its arguments and directory, and shows or stays hidden', async () => {
    const s = await startSession();
    try {
      await s.waitFor('return !!window.__PLUMWEFT_HOST__;');
      await handedOver(s.home, ['some', '画布 argument'], { cwd: s.home.data });
      const seen = await laterLaunches(s);
      assert.deepEqual(seen, [{ args: [testHost, 'some', '画布 argument'], cwd: s.home.data }]);

      await s.invoke('window.hide');
      await handedOver(s.home, ['--background']);
      assert.equal((await laterLaunches(s)).length, 2);
      assert.equal((await s.invoke('window.is_visible')).value, false, 'a background launch changes nothing');

      await handedOver(s.home, []);
      await s.waitFor(`return (await fetch('ipc://localhost/window.is_visible', { method: 'POST', body: '{}' }).then((r) => r.json())) === true;`);
      await s.waitFor(`return (await fetch('ipc://localhost/window.is_focused', { method: 'POST', body: '{}' }).then((r) => r.json())) === true;`);
    } finally {
      await s.close();
    }
  });

  it('delivers a later launch\'s deep link once to the main window and never to the collector', async () => {
    const s = await startSession();
    try {
      await s.waitFor('return !!window.__PLUMWEFT_HOST__;');
      await s.invoke('test_open_collector');
      await s.waitForWindow('collector');
      await s.invoke('window.hide');
      await s.run(`window.__opens = 0; window.__PLUMWEFT_HOST__.events.listen('desktop-open-canvas', (p) => { if (p === null) window.__opens++; });`);
      await handedOver(s.home, ['plumweft://open?canvas=abc']);
      assert.equal(await s.waitFor('return window.__opens;'), 1);
      assert.equal((await s.invoke('window.is_visible')).value, true);
      const take = (label) => s.evalIn(label, `return await fetch('ipc://localhost/desktop_take_open_canvas', { method: 'POST', body: '{}' }).then((r) => r.json());`);
      assert.equal(await take('collector'), null, 'the collector never takes it');
      assert.equal(await take('main'), 'abc');
      assert.equal(await take('main'), null);

      // The same link as the second of two arguments is an ordinary argument.
      await handedOver(s.home, ['x', 'plumweft://open?canvas=def']);
      assert.equal(await take('main'), null);
      assert.equal(await s.run('return window.__opens;'), 1);
    } finally {
      await s.close();
    }
  });

  it('a client that connects and sends nothing holds up neither the instance nor the next launch', async () => {
    const s = await startSession();
    try {
      await s.waitFor('return !!window.__PLUMWEFT_HOST__;');
      const silent = connect(socketOf(s.home));
      let silentClosed = false;
      silent.on('close', () => (silentClosed = true));
      silent.on('error', () => {});
      await new Promise((resolve) => silent.once('connect', resolve));
      await handedOver(s.home, ['after-the-silent-one']);
      assert.equal((await laterLaunches(s)).length, 1);
      assert.equal(silentClosed, false, 'served while the silent client still waits for its deadline');
      // The instance drops the silent client at its deadline and keeps working.
      await waitUntil('the instance to drop the silent client', () => silentClosed).catch(() => {});
      assert.equal(silentClosed, true);
      assert.equal(await s.run('return 1 + 1;'), 2);
    } finally {
      await s.close();
    }
  });

  it('after kill -9 of the instance a new launch becomes the instance', async () => {
    const home = makeHome();
    const first = await startSession({ home });
    await first.waitFor('return !!window.__PLUMWEFT_HOST__;');
    process.kill(programPid(first), 'SIGKILL');
    await first.close({ keepHome: true }).catch(() => {});
    assert.equal(existsSync(socketOf(home)), true, 'the killed instance left its socket');
    const second = await startSession({ home });
    try {
      await second.waitFor('return !!window.__PLUMWEFT_HOST__;');
      await handedOver(home, ['to-the-new-instance']);
      assert.deepEqual((await laterLaunches(second)).map((l) => l.args[1]), ['to-the-new-instance']);
    } finally {
      await second.close();
    }
  });

  it('50 launches at once leave exactly one instance, and every other one ends with 0', async () => {
    const home = makeHome();
    const launches = Array.from({ length: 50 }, (_, i) => launch(home, [`launch-${i}`]));
    const ended = [];
    for (const l of launches) l.exited.then((result) => ended.push(result));
    try {
      await waitUntil('49 of the 50 launches to end', () => ended.length >= 49, { timeout: 30000 }).catch(() => {});
      assert.equal(ended.length, 49, 'all but one ended');
      // One more launch hands over and ends only once the instance that stayed took it: by
      // then that one is up and serving, past any start-up that could still end it.
      await handedOver(home, ['after-the-fifty']);
      const running = launches.filter((l) => l.child.exitCode === null && l.child.signalCode === null);
      assert.equal(running.length, 1, 'exactly one instance');
      for (const result of ended) assert.deepEqual([result.code, result.signal], [0, null], result.stderr);
    } finally {
      for (const l of launches) l.child.kill('SIGKILL');
    }
  });
});
