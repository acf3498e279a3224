// How the program ends and survives: SIGTERM, a dead web process, and the
// product binary without the test build's commands.

import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { describe, it } from 'node:test';
import { childPids, commOf, product, programPid, sleep, startSession } from './harness.mjs';
import { budget } from '../support/deadline.mjs';

async function gone(pid, ms) {
  const deadline = Date.now() + budget(ms);
  while (Date.now() < deadline) {
    if (!existsSync(`/proc/${pid}`) || commOf(pid) === '') return true;
    const state = (() => {
      try {
        return readFileSync(`/proc/${pid}/stat`, 'utf8').split(' ')[2];
      } catch {
        return 'X';
      }
    })();
    if (state === 'Z' || state === 'X') return true;
    await sleep(100);
  }
  return false;
}

describe('program life cycle', () => {
  it('asks the page to quit on SIGTERM and ends as soon as the page called the exit command', async () => {
    const s = await startSession();
    try {
      // The host's object is there from the page's first line; the app's quit listener only
      // once its script ran, and a request before then waits out the grace period.
      await s.waitFor('return document.documentElement.dataset.edition === "desktop";');
      const pid = programPid(s);
      process.kill(pid, 'SIGTERM');
      // Well before the grace period: the frame answered with desktop_exit.
      assert.equal(await gone(pid, 3000), true);
    } finally {
      await s.close();
    }
  });

  it('ends by itself a few seconds after SIGTERM when the page does not answer', async () => {
    const s = await startSession();
    try {
      await s.waitFor('return !!window.__PLUMWEFT_HOST__;');
      await s.invoke('test_hold_exit', {});
      const pid = programPid(s);
      const started = Date.now();
      process.kill(pid, 'SIGTERM');
      await sleep(2000);
      assert.equal(await gone(pid, 0), false, 'still running while the page may save');
      assert.equal(await gone(pid, 8000), true);
      assert.ok(Date.now() - started >= 4500);
    } finally {
      await s.close();
    }
  });

  it('reloads the page once when its web process dies, and ends when it dies again', async () => {
    const s = await startSession();
    try {
      await s.waitFor('return !!window.__PLUMWEFT_HOST__;');
      const pid = programPid(s);
      const webProcess = () => childPids(pid).find((p) => commOf(p).startsWith('WebKitWebProces'));
      const first = webProcess();
      assert.ok(first, 'a web process');
      process.kill(first, 'SIGKILL');
      // The automation session ends with the page's process; the reload shows
      // as a new web process while the program stays up.
      let second;
      for (let i = 0; i < 100 && !second; i++) {
        second = childPids(pid).find((p) => p !== first && commOf(p).startsWith('WebKitWebProces'));
        await sleep(100);
      }
      assert.ok(second, 'a new web process');
      assert.equal(await gone(pid, 1000), false);
      process.kill(second, 'SIGKILL');
      assert.equal(await gone(pid, 10000), true);
    } finally {
      await s.close();
    }
  });

  it('the product binary shows the UI and knows none of the test commands', async () => {
    const s = await startSession({ binary: product });
    try {
      assert.equal(await s.waitFor(`return document.getElementById('root')?.childElementCount > 0;`), true);
      for (const command of ['test_echo', 'test_load_unchecked', 'test_eval']) {
        assert.deepEqual(await s.invoke(command, {}), { ok: false, status: 400, error: `Command ${command} not found` });
      }
      assert.deepEqual(await s.invoke('window.is_visible'), { ok: true, value: true });
    } finally {
      await s.close();
    }
  });
});
