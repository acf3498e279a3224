// The selection picture in the desktop window's engine, checked on its decoded pixels on the
// snapshot harness page: the same checks as in Chromium.

import { after, before, describe, it } from 'node:test';
import { startSession } from './harness.mjs';
import { snapshotCases } from '../web/selection_snapshot_cases.mjs';
import { budget } from '../support/deadline.mjs';

let s;

before(async () => {
  s = await startSession();
  await s.waitForWindow('main');
  await s.call('POST', '/url', { url: 'app://localhost/harness/?page=snapshot' });
  await s.waitFor('return document.body?.dataset.snapshotReady === "true";', { timeout: 20000 });
  await s.call('POST', '/timeouts', { script: budget(120000) });
});

after(async () => {
  await s?.close();
});

const call = (method, ...args) =>
  s.run('const [name, list] = arguments; return await globalThis.__plumweftSnapshot[name](...list);', method, args);

describe('selection picture in the desktop window', () => {
  for (const testCase of snapshotCases) it(testCase.name, () => testCase.run(call));
});
