// The workspace controller in the desktop window, on the editor test page, with real SQLite in
// each session's own data folder: a quit request saves before the program ends; saves that
// fail make the quit ask, and the emergency copy of a quit made anyway comes back at the next
// start; the close button saves and hides (and, without a tray icon, saves and quits); in the cloud workspace a save reaches the account's
// copy and tells the sync engine.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { startCloudService } from '../support/cloud_service.mjs';
import {
  cloudEnv,
  exitCodeRecorder,
  makeHome,
  programPid,
  signInThroughCommands,
  sleep,
  startSession,
} from './harness.mjs';
import { startPrivateDisplay } from './input.mjs';
import { messageDialog } from './native_dialog.mjs';

const SAVE_FAILED_TITLE = '保存失败';

async function openEditor(s) {
  await s.call('POST', '/url', { url: 'app://localhost/harness/?page=editor&lang=zh-CN' });
  await s.waitFor(`const st = globalThis.__plumweftEditor?.state(); return !!(st?.ready && st.status === 'saved');`, { timeout: 15000 });
}

const editor = (s, body, ...args) => s.run(`const e = globalThis.__plumweftEditor; ${body}`, ...args);
const state = (s) => editor(s, 'return e.state();');
const texts = (s) => editor(s, 'return e.texts();');
const saved = (s) =>
  s.waitFor(`const st = globalThis.__plumweftEditor.state(); return st.status === 'saved' && st.revision === st.savedRevision;`);

// The text of the one stored row of a table, read beside (or after) the program.
function storedText(database, sql) {
  return execFileSync('sqlite3', ['-readonly', database, sql], { encoding: 'utf8' });
}
const localDocument = (home) => storedText(join(home.appData, 'brolt.sqlite3'), 'SELECT data FROM workspace;');

function alive(pid) {
  return existsSync(`/proc/${pid}`);
}

// A content edit, then panning that keeps restarting the save timer without writing the journal
// again: only a flush (a quit, a close) can save it.
const editAndKeepPanning = (s, text) =>
  editor(s, 'e.addText(arguments[0]); globalThis.__panning = setInterval(() => e.pan(5, 0), 100);', text);

describe('workspace persistence in the desktop window', () => {
  it('saves the edit at a quit request, ends with 0, and shows it after a restart', async () => {
    const home = makeHome();
    const recorder = exitCodeRecorder(home);
    const first = await startSession({ home, binary: recorder.binary });
    try {
      await openEditor(first);
      await editAndKeepPanning(first, 'saved at quit');
      assert.equal((await state(first)).status, 'saving');
      assert.doesNotMatch(localDocument(home), /saved at quit/);
      await first.invoke('test_exit_request', {});
      assert.equal(await recorder.code(), 0);
    } finally {
      await first.close({ keepHome: true });
    }
    assert.match(localDocument(home), /saved at quit/);

    const second = await startSession({ home });
    try {
      await openEditor(second);
      assert.deepEqual(await texts(second), ['saved at quit']);
      assert.equal((await state(second)).recovered, false);
    } finally {
      await second.close();
    }
  });

  it('asks once saves fail: "返回" keeps the program, "仍然关闭" quits and the next start recovers', async () => {
    const display = await startPrivateDisplay();
    const home = makeHome();
    const recorder = exitCodeRecorder(home);
    const env = { DISPLAY: display.name };
    try {
      const first = await startSession({ home, binary: recorder.binary, env });
      try {
        await openEditor(first);
        await first.invoke('test_fail_saves', { count: 1000 });
        await editor(first, 'e.addText(arguments[0]);', 'kept in the journal');
        await first.waitFor(`return globalThis.__plumweftEditor.state().status === 'error';`);
        const failing = await state(first);
        assert.notEqual(failing.saveError, '');
        assert.ok(failing.revision > failing.savedRevision);

        await first.invoke('test_exit_request', {});
        const asked = await messageDialog(display, SAVE_FAILED_TITLE);
        await asked.click('cancel');
        await first.waitFor(`return globalThis.__plumweftEditor.state().status === 'error';`);
        await sleep(500);
        assert.equal(alive(programPid(first)), true, '"返回" keeps the program');
        assert.equal(await recorder.code(500), null);
        assert.deepEqual(await texts(first), ['kept in the journal']);

        await first.invoke('test_exit_request', {});
        const again = await messageDialog(display, SAVE_FAILED_TITLE);
        await again.click('ok');
        assert.equal(await recorder.code(), 0);
      } finally {
        await first.close({ keepHome: true });
      }
      assert.doesNotMatch(localDocument(home), /kept in the journal/);

      const second = await startSession({ home, env });
      try {
        await openEditor(second);
        const recovered = await state(second);
        assert.equal(recovered.recovered, true);
        assert.deepEqual(await texts(second), ['kept in the journal']);
        // The recovered document was saved at once.
        assert.equal(recovered.revision, recovered.savedRevision);
        assert.match(localDocument(home), /kept in the journal/);
      } finally {
        await second.close();
      }
    } finally {
      await display.stop();
    }
  });

  it('saves and hides the window at its close button, and the program keeps running', async () => {
    const home = makeHome();
    const s = await startSession({ home });
    try {
      await openEditor(s);
      await editAndKeepPanning(s, 'saved at close');
      assert.deepEqual(await s.invoke('test_request_close', { label: 'main' }), { ok: true, value: null });
      await s.waitFor(`return (await fetch('ipc://localhost/window.is_visible', { method: 'POST' }).then((r) => r.json())) === false;`);
      assert.match(localDocument(home), /saved at close/);
      assert.equal(alive(programPid(s)), true);
      assert.deepEqual(await texts(s), ['saved at close']);
    } finally {
      await s.close();
    }
  });

  it('without a tray icon the close button saves and ends the program with 0', async () => {
    const home = makeHome();
    const recorder = exitCodeRecorder(home);
    // No session bus: no watcher shows an icon that could bring a hidden window back.
    const s = await startSession({ home, binary: recorder.binary, env: { DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/bus' } });
    try {
      await openEditor(s);
      await editAndKeepPanning(s, 'saved at close without a tray');
      await s.invoke('test_request_close', { label: 'main' });
      assert.equal(await recorder.code(), 0);
      assert.match(localDocument(home), /saved at close without a tray/);
    } finally {
      await s.close();
    }
  });

  describe('in the cloud workspace', () => {
    let service;
    before(async () => {
      service = await startCloudService();
    });
    after(async () => {
      await service?.stop();
    });

    it("saves into the account's copy and dispatches the saved event", async () => {
      const email = 'editor@example.test';
      const accountId = await service.createAccount(email);
      const home = makeHome();
      const s = await startSession({ home, env: cloudEnv(service) });
      try {
        await signInThroughCommands(s, service, email);
        await openEditor(s);
        const selected = await editor(s, "return await e.select('cloud');");
        assert.equal(selected.ok, true, JSON.stringify(selected));
        const inCloud = await state(s);
        assert.equal(inCloud.scopeKey, `account:production:${accountId}`);
        assert.equal(inCloud.generation, 1);
        // The new, empty cloud workspace was saved at once: one event already.
        await saved(s);
        const before = (await editor(s, 'return e.events();')).length;

        await editor(s, 'e.addText(arguments[0]);', 'cloud note');
        assert.equal((await editor(s, 'return await e.flush();')).ok, true);
        const events = await editor(s, 'return e.events();');
        assert.deepEqual(events.slice(before), ['plumweft-cloud-workspace-saved']);

        const outbox = join(home.appData, 'cloud-v1', 'production', accountId, 'outbox-v1.sqlite3');
        assert.match(storedText(outbox, 'SELECT workspace_json FROM cloud_workspace;'), /cloud note/);
        assert.doesNotMatch(localDocument(home), /cloud note/);
      } finally {
        await s.close();
      }
    });
  });
});
