// The welcome canvas in the desktop window, on plumweft-cloud over TLS: a new account's first
// start signed in shows it, active, with its three pictures, sent to the account under the
// profile's id (one commit, three assets) and the welcome completed; a restart builds no other.
// An account past its welcome gets one from the empty view's "打开欢迎画布".

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { startCloudService } from '../support/cloud_service.mjs';
import { waitUntil } from '../support/deadline.mjs';
import { cloudEnv, makeHome, signInThroughCommands, startSession } from './harness.mjs';

const SHELL = '[data-testid="editor-shell"]';
// The window follows the system's language: the suite's may be either.
const NAMES = ['欢迎来到苇匣', 'Welcome to Plumweft'];
const LONG = { timeout: 60000, interval: 250 };

const present = (selector) => `return !!document.querySelector(${JSON.stringify(selector)});`;

describe('the welcome canvas in the desktop window', () => {
  let service;
  before(async () => {
    service = await startCloudService();
  });
  after(async () => {
    await service?.stop();
  });

  const audit = (accountId) => service.control('GET', `/__test/audit?accountId=${accountId}`);
  const completions = async () =>
    (await service.control('GET', '/__test/requests')).requests.filter(
      (entry) => entry.method === 'POST' && entry.path === '/api/cloud/v1/account/welcome/complete' && entry.status === 200,
    ).length;

  // Signed in on a first start; the second start opens the main view.
  async function signed_in_session(email) {
    const home = makeHome();
    const env = cloudEnv(service);
    const first = await startSession({ home, env });
    try {
      await signInThroughCommands(first, service, email);
    } finally {
      await first.close({ keepHome: true });
    }
    const session = await startSession({ home, env });
    await session.waitFor(present(SHELL), { timeout: 20000 });
    return { session, home, env };
  }

  const welcome_on_view = (session) =>
    waitUntil(
      'the welcome canvas open with three decoded pictures',
      () =>
        session.run(`
          const names = arguments[0];
          const active = document.querySelector('.canvas-row.active .canvas-row-title')?.textContent ?? '';
          const pictures = [...document.querySelectorAll('[data-item-id] img')].filter((img) => img.naturalWidth > 0);
          return names.includes(active) && pictures.length === 3;`, NAMES),
      LONG,
    );

  it("a new account's first start builds it once and sends it; a restart builds none", async () => {
    const email = 'welcome-desktop@example.test';
    const accountId = await service.createAccount(email, 'correct horse battery', { welcome: true });
    await service.control('DELETE', '/__test/requests');
    const { session, home, env } = await signed_in_session(email);
    try {
      await welcome_on_view(session);
      await waitUntil('the welcome to be completed', async () => (await completions()) === 1, LONG);
      const sent = await audit(accountId);
      assert.deepEqual(sent.problems, []);
      assert.equal(sent.revisions.length, 1, JSON.stringify(sent.revisions));
      assert.equal(sent.assets.length, 3, JSON.stringify(sent.assets));
    } finally {
      await session.close({ keepHome: true });
    }
    const again = await startSession({ home, env });
    try {
      await again.waitFor(present(SHELL), { timeout: 20000 });
      await welcome_on_view(again);
      assert.equal((await audit(accountId)).revisions.length, 1, 'the restart built no canvas of its own');
      assert.equal(await completions(), 1);
    } finally {
      await again.close();
    }
  });

  it('"打开欢迎画布" in the empty view adds one to an account past its welcome', async () => {
    const email = 'welcome-empty-view@example.test';
    const accountId = await service.createAccount(email);
    const { session } = await signed_in_session(email);
    try {
      await session.waitFor(present(`${SHELL} .canvas-empty`), { timeout: 20000 });
      const path = '//button[.//strong[normalize-space(.)="打开欢迎画布" or normalize-space(.)="Open the welcome canvas"]]';
      const found = await session.call('POST', '/elements', { using: 'xpath', value: path });
      assert.equal(found.length, 1, await session.run('return document.body.innerText;'));
      await session.call('POST', `/element/${Object.values(found[0])[0]}/click`, {});
      await welcome_on_view(session);
      await waitUntil('the welcome canvas to reach the account', async () => (await audit(accountId)).revisions.length === 1, LONG);
      assert.equal((await audit(accountId)).assets.length, 3);
      assert.equal(await session.run(present('.settings-dialog')), false, await session.run('return document.body.innerText;'));
    } finally {
      await session.close();
    }
  });
});
