// Stored media handed back through the real program's bridge in local mode:
// one original copied over a chosen file, several into a folder under their
// readable names, and one read back as bytes.

import assert from 'node:assert/strict';
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { makeHome, startSession } from './harness.mjs';

const picture = readFileSync(new URL('../../testdata/media/picture.png', import.meta.url));

describe('export and reading of originals in local mode', () => {
  let s;
  let home;
  let id;
  before(async () => {
    home = makeHome();
    s = await startSession({ home });
    await s.waitFor('return !!window.__PLUMWEFT_HOST__;');
    const chosen = join(home.root, 'chosen.png');
    writeFileSync(chosen, picture);
    const imported = await s.invoke('import_files', { paths: [chosen] });
    assert.equal(imported.ok, true, JSON.stringify(imported));
    id = imported.value[0].id;
  });
  after(async () => {
    await s?.close();
  });

  it('copies one original over the file chosen in the save dialog', async () => {
    const target = join(home.root, 'saved.png');
    writeFileSync(target, 'an older file');
    const answer = await s.invoke('export_asset', { id, path: target });
    assert.deepEqual(answer, { ok: true, value: null });
    assert.deepEqual(readFileSync(target), picture);
  });

  it('saves several originals into a folder under their readable names', async () => {
    const folder = join(home.root, 'chosen folder');
    mkdirSync(folder);
    writeFileSync(join(folder, 'a_b.png'), 'someone else');
    const answer = await s.invoke('export_originals', {
      entries: [
        [id, 'a/b'],
        [id, 'a/b'],
        [id, '图片'],
        ['gone.png', 'gone'],
      ],
      folder,
    });
    assert.deepEqual(answer, {
      ok: true,
      value: [
        { name: 'a/b', saved: 'a_b (2).png' },
        { name: 'a/b', saved: 'a_b (3).png' },
        { name: '图片', saved: '图片.png' },
        { name: 'gone', error: 'missing' },
      ],
    });
    assert.deepEqual(readdirSync(folder).sort(), ['a_b (2).png', 'a_b (3).png', 'a_b.png', '图片.png']);
    assert.deepEqual(readFileSync(join(folder, '图片.png')), picture);
    assert.equal(readFileSync(join(folder, 'a_b.png'), 'utf8'), 'someone else');

    const refused = await s.invoke('export_originals', { entries: [], folder });
    assert.deepEqual(refused, { ok: false, status: refused.status, error: 'Invalid selection' });
  });

  it('reads an original back as its bytes', async () => {
    const answer = await s.invoke('read_asset_bytes', { id });
    assert.deepEqual(answer, { ok: true, value: Array.from(picture) });
    const missing = await s.invoke('read_asset_bytes', { id: 'gone.png' });
    assert.deepEqual(missing, { ok: false, status: missing.status, error: 'No such file or directory (os error 2)' });
  });
});
