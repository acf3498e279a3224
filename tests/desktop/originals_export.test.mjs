// Stored media handed back through the real program in local mode: the
// commands through the bridge (one original copied over a chosen file,
// several into a folder under their readable names, one read back as bytes),
// then the page's export through the editor's operation table, with the file
// dialogs answered through the test host.

import assert from 'node:assert/strict';
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { makeHome, startSession } from './harness.mjs';

const picture = readFileSync(new URL('../../testdata/media/picture.png', import.meta.url));

// Imports the test picture into the session's media folder and gives its stored id.
async function importPicture(s, home) {
  const chosen = join(home.root, 'chosen.png');
  writeFileSync(chosen, picture);
  const imported = await s.invoke('import_files', { paths: [chosen] });
  assert.equal(imported.ok, true, JSON.stringify(imported));
  return imported.value[0].id;
}

describe('export and reading of originals in local mode', () => {
  let s;
  let home;
  let id;
  before(async () => {
    home = makeHome();
    s = await startSession({ home });
    await s.waitFor('return !!window.__PLUMWEFT_HOST__;');
    id = await importPicture(s, home);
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

describe('the page exporting originals with the file dialogs', () => {
  let s;
  let home;
  let id;
  before(async () => {
    home = makeHome();
    s = await startSession({ home });
    await s.waitForWindow('main');
    id = await importPicture(s, home);
    await s.call('POST', '/url', { url: 'app://localhost/harness/?page=originals&lang=zh-CN' });
    await s.waitFor('return document.body?.dataset.originalsReady === "true";');
  });
  after(async () => {
    await s?.close();
  });

  const item = (fields) => ({ id: fields.assetName ?? 'x', type: 'image', title: '', createdAt: '', x: 0, y: 0, width: 1, height: 1, ...fields });
  const answerDialogs = async (answers) => assert.equal((await s.invoke('test_answer_dialogs', { answers })).ok, true);
  const asked = async () => (await s.invoke('test_dialogs')).value;

  it('saves one original where the save dialog says, and nothing when it is cancelled', async () => {
    const target = join(home.root, 'Holiday chosen.png');
    await answerDialogs([target, null]);
    const one = item({ assetId: id, assetName: 'Holiday.jpeg' });
    assert.equal(await s.run('return await globalThis.__plumweftOriginals.exportOne(arguments[0]);', one), true);
    assert.deepEqual(readFileSync(target), picture);
    assert.equal(await s.run('return await globalThis.__plumweftOriginals.exportOne(arguments[0]);', one), false);
    assert.deepEqual(await asked(), [
      { op: 'dialog.save', args: { defaultPath: 'Holiday.png', filters: [{ name: 'PNG', extensions: ['png'] }] } },
      { op: 'dialog.save', args: { defaultPath: 'Holiday.png', filters: [{ name: 'PNG', extensions: ['png'] }] } },
    ]);
  });

  it('saves several originals into the chosen folder under their names and counts the rest', async () => {
    const folder = join(home.root, 'several');
    mkdirSync(folder);
    await answerDialogs([folder]);
    const counts = await s.run('return await globalThis.__plumweftOriginals.exportSeveral(arguments[0]);', [
      item({ assetId: id, assetName: 'a/b.png' }),
      item({ assetId: id, assetName: 'a/b.png' }),
      item({ assetId: 'gone.png', assetName: 'gone' }),
      item({ type: 'text', title: 'no file' }),
    ]);
    assert.deepEqual(counts, { saved: 2, missing: ['gone.png'], failed: [] });
    assert.deepEqual(readdirSync(folder).sort(), ['a_b (2).png', 'a_b.png']);
    assert.deepEqual(readFileSync(join(folder, 'a_b (2).png')), picture);
    assert.deepEqual(await asked(), [{ op: 'dialog.open', args: { directory: true, multiple: false } }]);
  });
});
