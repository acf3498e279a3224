// Deep links into the desktop window, signed in against the suite's cloud service and in the
// account's cloud workspace: a later launch with plumweft://open?canvas=<id> hands the link to
// the running program, whose main view opens that canvas of the account's list; an id the
// list never shows ends, after the wait, in the banner that says so; signed out, even the open
// canvas's own id ends in the banner that asks to sign in.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { startCloudService } from '../support/cloud_service.mjs';
import { cloudEnv, handedOver, makeHome, signInThroughCommands, startSession } from './harness.mjs';

const NOT_FOUND = '没有在当前账号中找到这张云画布。';
const SIGNED_OUT = '请先登录账号，再打开这张云画布。';

const alertShown = (text) => `return [...document.querySelectorAll('[role=alert]')].some((e) => e.textContent.includes(${JSON.stringify(text)}));`;

const shellCall = (s, body, ...args) => s.run(`const h = globalThis.__plumweftShell; ${body}`, ...args);
const activeCanvas = (s) => shellCall(s, 'return h.document().activeProjectId;');

describe('deep links into the desktop window', () => {
  let service;
  let s;
  const home = makeHome();

  before(async () => {
    service = await startCloudService();
    const email = 'deeplink@example.test';
    await service.createAccount(email);
    s = await startSession({ home, env: cloudEnv(service) });
    await s.waitForWindow('main');
    await signInThroughCommands(s, service, email);
    await s.call('POST', '/url', { url: 'app://localhost/harness/?page=shell&lang=zh-CN' });
    await s.waitFor('return globalThis.__plumweftShell?.view().ready === true;', { timeout: 20000 });
    const entered = await shellCall(s, 'return await h.select("cloud");');
    assert.equal(entered.ok, true, JSON.stringify(entered));
    await s.waitFor('const v = globalThis.__plumweftShell.view(); return v.mode === "cloud" && v.ready && v.status === "saved";', { timeout: 20000 });
  });

  after(async () => {
    await s?.close();
    await service?.stop();
  });

  it("opens the linked canvas of the account's list, with the window hidden before", async () => {
    const first = await activeCanvas(s);
    const second = await shellCall(s, 'return h.addCanvas("链接打开");');
    assert.match(second, /^[A-Za-z0-9][A-Za-z0-9_-]{0,127}$/);
    assert.equal(await activeCanvas(s), first, 'the new canvas is not open yet');
    await s.invoke('window.hide');

    await handedOver(home, [`plumweft://open?canvas=${second}`]);
    await s.waitFor(`return globalThis.__plumweftShell.document().activeProjectId === ${JSON.stringify(second)};`, { timeout: 20000 });
    assert.equal((await s.invoke('window.is_visible')).value, true);
    assert.equal(await s.run('return document.querySelector(".editor-canvas-name")?.textContent ?? null;'), '链接打开');
  });

  it('an id the list never shows ends in the banner, and the open canvas stays', async () => {
    const open = await activeCanvas(s);
    await handedOver(home, ['plumweft://open?canvas=not-in-this-account']);
    await s.waitFor(alertShown(NOT_FOUND), { timeout: 40000 });
    assert.equal(await activeCanvas(s), open);
  });

  it('signed out, a link ends in the banner that asks to sign in first', async () => {
    const outHome = makeHome();
    const out = await startSession({ home: outHome });
    try {
      await out.waitForWindow('main');
      await out.call('POST', '/url', { url: 'app://localhost/harness/?page=shell&lang=zh-CN&account=none' });
      await out.waitFor('return globalThis.__plumweftShell?.view().ready === true;', { timeout: 20000 });
      const canvas = await shellCall(out, 'return h.document().activeProjectId;');
      await handedOver(outHome, [`plumweft://open?canvas=${canvas}`]);
      await out.waitFor(alertShown(SIGNED_OUT), { timeout: 40000 });
      assert.equal(await out.run(alertShown(NOT_FOUND)), false);
    } finally {
      await out.close();
    }
  });
});
