// A large picture in a real window through the asset scheme: the program streams it off its
// main loop, and its resident memory grows by little meanwhile.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync, truncateSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { makeHome, programPid, startSession } from './harness.mjs';
import { budget } from '../support/deadline.mjs';

describe('a large picture through the asset scheme', () => {
  let s;
  let big;
  let peakGrowthKiB;
  before(async () => {
    const home = makeHome();
    // A real picture with zeros behind it up to 512 MiB: the page loads the
    // whole body before its load event.
    big = join(home.appData, 'assets', 'big.png');
    execFileSync('gst-launch-1.0', ['-q', 'videotestsrc', 'num-buffers=1', '!', 'video/x-raw,width=8,height=6', '!', 'pngenc', '!',
      'filesink', `location=${big}`], { stdio: 'inherit' });
    truncateSync(big, 512 * 1024 * 1024);
    // What is measured is the program's memory, not the sanitizer's
    // quarantine of freed pieces.
    const asan = `${process.env.ASAN_OPTIONS ?? ''}:quarantine_size_mb=1`;
    s = await startSession({ home, env: { ASAN_OPTIONS: asan } });
    await s.call('POST', '/timeouts', { script: budget(170000) });
    await s.waitFor('return !!window.__PLUMWEFT_HOST__;');
  });
  after(async () => {
    await s?.close();
  });

  it('streams a large picture off the main loop: a later bridge call answers first', async () => {
    const pid = programPid(s);
    const peakKiB = () => Number(/VmHWM:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
    const before = peakKiB();
    const timing = await s.run(`
      const img = new Image();
      const loaded = new Promise((resolve) => {
        img.onload = () => resolve({ width: img.naturalWidth, endedAt: performance.now() });
        img.onerror = () => resolve({ error: true });
      });
      img.src = arguments[0];
      await new Promise((resolve) => setTimeout(resolve, 100));
      const res = await fetch('ipc://localhost/cloud_auth_status', {
        method: 'POST', headers: { 'content-type': 'application/json' }, body: '{}' });
      const answeredAt = performance.now();
      return { call: res.status, answeredAt, ...(await loaded) };`,
      `asset://localhost/${encodeURIComponent(big)}`);
    assert.equal(timing.error, undefined);
    assert.equal(timing.width, 8);
    assert.equal(timing.call, 200);
    assert.ok(timing.answeredAt < timing.endedAt, JSON.stringify(timing));
    peakGrowthKiB = peakKiB() - before;
  });

  // WebKit passes the scheme's stream on to the web process as fast as it
  // reads it and queues what the page has not taken yet in the program: the
  // host keeps the stream no further ahead of the page than it takes it.
  it('keeps the program\'s resident memory within 64 MiB of growth meanwhile', (t) => {
    t.diagnostic(`peak grew by ${peakGrowthKiB} KiB`);
    assert.ok(peakGrowthKiB < 64 * 1024, `peak grew by ${peakGrowthKiB} KiB`);
  });
});
