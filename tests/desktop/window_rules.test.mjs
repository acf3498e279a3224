// Commands that only the main window may use, called from a second window
// of the app origin (the test build's stand-in for the collector).

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { startSession } from './harness.mjs';

const callAll = `
  const call = async (command, args) => {
    const res = await fetch('ipc://localhost/' + command, {
      method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(args) });
    return { status: res.status, value: await res.json() };
  };
  return {
    autostart: await call('desktop_autostart', {}),
    autostartOn: await call('desktop_autostart', { enabled: false }),
    reopen: await call('desktop_reopen_after_update', { pending: true }),
    take: await call('desktop_take_open_canvas', {}),
    show: await call('desktop_show', {}),
  };`;

describe('main-only commands', () => {
  let s;
  before(async () => {
    s = await startSession();
    await s.waitFor('return !!window.__PLUMWEFT_HOST__;');
  });
  after(async () => {
    await s?.close();
  });

  it('answer "unavailable" (or null for the pending canvas) to the collector window', async () => {
    assert.deepEqual(await s.invoke('test_open_collector'), { ok: true, value: null });
    await s.waitForWindow('collector');
    assert.deepEqual(await s.evalIn('collector', callAll), {
      autostart: { status: 400, value: 'unavailable' },
      autostartOn: { status: 400, value: 'unavailable' },
      reopen: { status: 400, value: 'unavailable' },
      take: { status: 200, value: null },
      show: { status: 200, value: null },
    });
    // The refused calls changed nothing that main sees.
    assert.deepEqual(await s.invoke('desktop_autostart'), { ok: true, value: true });
  });

  it('work from the main window', async () => {
    assert.deepEqual(await s.invoke('desktop_take_open_canvas'), { ok: true, value: null });
    assert.deepEqual(await s.invoke('desktop_reopen_after_update', { pending: false }), { ok: true, value: null });
    assert.deepEqual(await s.invoke('desktop_autostart', { enabled: false }), { ok: true, value: false });
    assert.deepEqual(await s.invoke('desktop_autostart', { enabled: true }), { ok: true, value: true });
  });
});
