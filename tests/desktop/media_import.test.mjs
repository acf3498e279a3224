// Media imported through the bridge in local mode land in the media folder
// and show through the asset scheme: a dropped file (raw bytes with its
// percent-encoded name), a clipboard bitmap and a chosen file.

import assert from 'node:assert/strict';
import { readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { makeHome, startSession } from './harness.mjs';

const picture = readFileSync(new URL('../../testdata/media/picture.png', import.meta.url));

describe('media import in local mode', () => {
  let s;
  let home;
  let assets;
  before(async () => {
    home = makeHome();
    assets = join(home.appData, 'assets');
    s = await startSession({ home });
    await s.waitFor('return !!window.__PLUMWEFT_HOST__;');
  });
  after(async () => {
    await s?.close();
  });

  const shown = (id) => s.loadImage(`asset://localhost/${encodeURIComponent(join(assets, id))}`);

  it('stores dropped bytes under a new id and shows them', async () => {
    // The answer's text as the page reads it: its keys keep their order
    // there (the driver's own JSON would not show that).
    const text = await s.run(`const res = await fetch('ipc://localhost/import_bytes', { method: 'POST',
        body: new Uint8Array(arguments[0]),
        headers: { 'x-name': encodeURIComponent('图 1.png'), 'x-plumweft-generation': '0' } });
      return (res.ok ? '' : 'failed: ') + await res.text();`, Array.from(picture));
    const answer = { value: JSON.parse(text) };
    assert.match(answer.value.id, /^[0-9a-f-]{36}\.png$/);
    assert.deepEqual(Object.keys(answer.value), ['id', 'name', 'mime', 'size', 'width', 'height']);
    assert.equal(answer.value.name, '图 1.png');
    assert.equal(answer.value.size, picture.length);
    assert.deepEqual(readFileSync(join(assets, answer.value.id)), picture);
    assert.deepEqual(await shown(answer.value.id), { width: 7, height: 5 });
  });

  it('stores a clipboard bitmap as a PNG that shows at its size', async () => {
    const pixels = Array.from({ length: 4 * 3 * 2 }, (_, i) => (i % 4 === 3 ? 255 : i * 10));
    const answer = await s.invoke('import_rgba', undefined, {
      bytes: pixels,
      headers: { 'x-width': '3', 'x-height': '2' },
    });
    assert.equal(answer.ok, true, JSON.stringify(answer));
    assert.match(answer.value.name, /^粘贴图片-\d{8}-\d{6}\.png$/);
    assert.deepEqual(await shown(answer.value.id), { width: 3, height: 2 });
  });

  it('copies a chosen file and refuses a bad batch whole', async () => {
    const chosen = join(home.root, 'chosen.png');
    writeFileSync(chosen, picture);
    const before = readdirSync(assets).length;
    const refused = await s.invoke('import_files', { paths: [chosen, join(home.root, 'notes.txt')] });
    assert.deepEqual(refused, { ok: false, status: refused.status, error: '不支持的素材格式：notes.txt' });
    assert.equal(readdirSync(assets).length, before);

    const answer = await s.invoke('import_files', { paths: [chosen] });
    assert.equal(answer.ok, true, JSON.stringify(answer));
    assert.equal(answer.value.length, 1);
    assert.deepEqual(await shown(answer.value[0].id), { width: 7, height: 5 });
    assert.equal(readdirSync(assets).filter((name) => name.endsWith('.pending')).length, 0);
  });
});
