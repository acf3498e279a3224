// What the sync suites of both editions share: media fixtures made by the test source, the
// service's fault holds, and the convergence check against the service's audit.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { waitUntil } from './deadline.mjs';

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export function must(outcome) {
  assert.equal(outcome.ok, true, JSON.stringify(outcome));
  return outcome.value;
}

export function waitForHolds(service) {
  return waitUntil('a request to reach the hold', async () => {
    const answer = await service.control('GET', '/__test/holds');
    return answer.holds.length > 0 && answer;
  });
}

// Faults cleared and every held request let go, whatever a test left behind.
export async function clearFaults(service) {
  await service.control('DELETE', '/__test/faults');
  for (const { id } of (await service.control('GET', '/__test/holds')).holds) {
    await service.control('POST', '/__test/holds/release', { id }).catch(() => undefined);
  }
}

// A small picture whose pixels come from one of the test source's patterns.
export function makePicture(path, pattern = 0, width = 12, height = 8) {
  execFileSync('gst-launch-1.0', ['-q', 'videotestsrc', `pattern=${pattern}`, 'num-buffers=1', '!',
    `video/x-raw,width=${width},height=${height}`, '!', 'pngenc', '!', 'filesink', `location=${path}`]);
}

export function makeVideo(path) {
  execFileSync('gst-launch-1.0', ['-q', 'videotestsrc', 'num-buffers=30', '!',
    'video/x-raw,width=64,height=48,framerate=30/1', '!', 'vp8enc', 'deadline=1', '!', 'webmmux', '!',
    'filesink', `location=${path}`]);
}

// The service's audit of a settled account against what the device's outbox acknowledged:
// one revision of the canvas per acknowledged mutation and no mutation committed twice, one
// head, and that head is the outbox's `latest`. Answers the audit for further checks.
export async function assertConverged(service, accountId, { canvasId, acknowledged, row }) {
  const audit = await service.control('GET', `/__test/audit?accountId=${accountId}`);
  assert.deepEqual(audit.problems, []);
  // The audit orders revisions of the same second by their ids, so the order is not compared.
  const revisions = audit.revisions.filter((r) => r.canvasId === canvasId);
  assert.deepEqual(revisions.map((r) => r.mutationId).sort(), [...acknowledged].sort());
  const mutations = audit.revisions.map((r) => r.mutationId);
  assert.equal(new Set(mutations).size, mutations.length, 'no mutation made two revisions');
  const heads = revisions.filter((r) => r.head);
  assert.equal(heads.length, 1);
  assert.equal(heads[0].revision, row.baseRevision);
  assert.equal(heads[0].fingerprint, row.latest.contentFingerprint, 'the head is what the outbox saved last');
  return audit;
}
