// Bodies the JSON reader must refuse, sent by the page to the product binary
// the way its own fetch would: a body nested far deeper than any document,
// and one with a raw NUL byte. Each gets its answer and the program goes on.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { product, startSession } from './harness.mjs';

const workspace = {
  schemaVersion: 2,
  activeProjectId: 'canvas-a',
  projects: [
    {
      id: 'canvas-a',
      name: 'A',
      createdAt: '2026-01-02T03:04:05.678Z',
      updatedAt: '2026-01-02T03:04:05.678Z',
      viewport: { x: 0, y: 0, zoom: 1 },
      items: [],
    },
  ],
};

const invalid = 'invalid args `workspace` for command `save_workspace`: invalid JSON: ';

describe('deep and NUL-bearing command bodies', () => {
  let s;
  before(async () => {
    s = await startSession({ binary: product });
    await s.waitFor(`return document.getElementById('root')?.childElementCount > 0;`);
  });
  after(async () => {
    await s?.close();
  });

  // Sends a body text as it stands, with the JSON content type.
  const send = (command, body) =>
    s.run(
      `const [command, body] = arguments;
       const res = await fetch('ipc://localhost/' + command, {
         method: 'POST', body, headers: { 'content-type': 'application/json' } });
       return { status: res.status, value: await res.json(), sent: new TextEncoder().encode(body).length };`,
      command,
      body,
    );

  it('answers a save nested 300,000 levels deep and still answers the next calls', async () => {
    assert.deepEqual(await s.invoke('save_workspace', { workspace }), { ok: true, value: null });
    const deep = await s.run(`
      const depth = 300000;
      const body = '{"workspace":' + '['.repeat(depth) + ']'.repeat(depth) + '}';
      const res = await fetch('ipc://localhost/save_workspace', {
        method: 'POST', body, headers: { 'content-type': 'application/json' } });
      return { status: res.status, value: await res.json(), sent: body.length };`);
    assert.deepEqual(deep, { status: 400, value: `${invalid}nested deeper than 512 levels`, sent: 600014 });

    const loaded = await s.invoke('load_workspace', {});
    assert.equal(loaded.ok, true, JSON.stringify(loaded));
    assert.deepEqual(loaded.value.workspace, workspace);
    assert.equal(loaded.value.recovered, false);
  });

  it('refuses a body with a raw NUL byte as invalid JSON wherever the byte stands', async () => {
    const valid = JSON.stringify({ workspace });
    const cases = [
      [`${valid}\u0000{"workspace":1}`, valid.length],
      [`${valid}\u0000`, valid.length],
      ['\u0000', 0],
      [valid.replace('"A"', '"A\u0000"'), valid.indexOf('"A"') + 2],
    ];
    for (const [body, offset] of cases) {
      const answer = await send('save_workspace', body);
      assert.deepEqual(
        answer,
        { status: 400, value: `${invalid}raw NUL byte at offset ${offset}`, sent: body.length },
        JSON.stringify(body.slice(0, 40)),
      );
    }
    // The escaped form is an ordinary character of a name.
    const named = structuredClone(workspace);
    named.projects[0].name = 'A\u0000B';
    assert.deepEqual(await send('save_workspace', JSON.stringify({ workspace: named })), {
      status: 200,
      value: null,
      sent: JSON.stringify({ workspace: named }).length,
    });
    const loaded = await s.invoke('load_workspace', {});
    assert.equal(loaded.value.workspace.projects[0].name, 'A\u0000B');
  });
});
