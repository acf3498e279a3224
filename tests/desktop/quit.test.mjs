// Quitting from outside: terminal and session signals go through the page's
// quit request, and an ended loop never leaves a dead window on screen while
// background work is cut short.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { describe, it } from 'node:test';
import { programPid, sleep, startSession } from './harness.mjs';
import { budget, waitUntil } from '../support/deadline.mjs';

function alive(pid) {
  if (!existsSync(`/proc/${pid}`)) return false;
  try {
    return !['Z', 'X'].includes(readFileSync(`/proc/${pid}/stat`, 'utf8').split(' ')[2]);
  } catch {
    return false;
  }
}

async function gone(pid, ms) {
  const deadline = Date.now() + budget(ms);
  while (Date.now() < deadline) {
    if (!alive(pid)) return true;
    await sleep(50);
  }
  return !alive(pid);
}

// The program's mapped windows, as the X server sees them.
function visibleWindows(pid) {
  try {
    return execFileSync('xdotool', ['search', '--onlyvisible', '--pid', String(pid)], { encoding: 'utf8' })
      .split('\n')
      .filter(Boolean);
  } catch {
    return [];  // xdotool answers 1 when nothing matches
  }
}

describe('quitting from outside', () => {
  for (const signal of ['SIGINT', 'SIGHUP']) {
    it(`${signal} asks the page to quit, as SIGTERM does, and ends after the grace period`, async () => {
      const s = await startSession();
      try {
        await s.waitFor('return !!window.__PLUMWEFT_HOST__;');
        await s.invoke('test_hold_exit', {});
        await s.run(`window.__quit = 0; window.__PLUMWEFT_HOST__.events.listen('desktop-quit-request', () => window.__quit++);`);
        const pid = programPid(s);
        process.kill(pid, signal);
        assert.equal(await s.waitFor('return window.__quit;'), 1);
        assert.equal(alive(pid), true, 'the page has time to save');
        assert.equal(await gone(pid, 10000), true);
      } finally {
        await s.close();
      }
    });
  }

  // The bound the program promises from the quit request on, and what a machine may add to it
  // between the signal, the page's answer, the sanitizers' checks at exit and this test's look
  // at /proc, scaled as every wait of the suite is (a run with every core busy took 2.95 s of
  // it). A program that waited for the request would outlive it by far: the request is never
  // answered.
  const QUIT_BOUND_MS = 5000;
  const MACHINE_SLACK_MS = budget(2500);

  for (const { name, stuck } of [
    { name: 'a request held at a silent server', stuck: false },
    { name: 'that request and a store task that never gets the store', stuck: true },
  ]) {
    it(`SIGTERM with ${name}: the window is hidden at once and the process ends within the bound`, async () => {
      const held = [];
      const silent = createServer((socket) => held.push(socket));
      await new Promise((resolve) => silent.listen(0, '127.0.0.1', resolve));
      const origin = `https://127.0.0.1:${silent.address().port}`;
      const s = await startSession({ env: { PLUMWEFT_CLOUD_ORIGIN: origin } });
      try {
        await s.waitFor('return !!window.__PLUMWEFT_HOST__;');
        const pid = programPid(s);
        await s.run(`fetch('ipc://localhost/cloud_auth_request', { method: 'POST', headers: { 'content-type': 'application/json' },
          body: JSON.stringify({ email: 'someone@example.com' }) }).catch(() => {}); return true;`);
        await waitUntil('the request to reach the silent server', () => held.length > 0).catch(() => {});
        assert.ok(held.length > 0, 'the request reached the silent server');
        if (stuck) {
          assert.deepEqual(await s.invoke('test_hold_store', {}), { ok: true, value: null });
          await s.run(`window.__stuckLoad = fetch('ipc://localhost/load_workspace', { method: 'POST',
            headers: { 'content-type': 'application/json' }, body: '{}' }).then(() => 'answered', () => 'failed'); return true;`);
        }
        assert.ok(visibleWindows(pid).length > 0, 'the main window is on screen');
        if (stuck) {
          const load = await s.run(`return await Promise.race([window.__stuckLoad, Promise.resolve('waiting')]);`);
          assert.equal(load, 'waiting', 'the load waits for the store');
        }

        const signalled = Date.now();
        process.kill(pid, 'SIGTERM');
        // The page answers with desktop_exit at once; from then on nothing stays mapped.
        let hiddenWhileAlive = false;
        while (alive(pid) && !hiddenWhileAlive) {
          hiddenWhileAlive = visibleWindows(pid).length === 0 && alive(pid);
          if (!hiddenWhileAlive) await sleep(20);
        }
        // Held by a task that never ends, the process outlives its windows.
        if (stuck) assert.equal(hiddenWhileAlive, true, 'the windows went before the process did');
        assert.equal(await gone(pid, 30000), true, 'ended although the request never got an answer');
        const took = Date.now() - signalled;
        assert.ok(took <= QUIT_BOUND_MS + MACHINE_SLACK_MS, `ended ${took} ms after SIGTERM`);
      } finally {
        await s.close();
        for (const socket of held) socket.destroy();
        silent.close();
      }
    });
  }
});
