// The account gate in the desktop program's main window: signed out it shows the sign-in
// page with this computer's line; with a session stored in the suite's keyring a restarted
// program goes straight to the main view.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { startCloudService } from '../support/cloud_service.mjs';
import { cloudEnv, makeHome, signInThroughCommands, sleep, startSession } from './harness.mjs';
import { waitUntil } from '../support/deadline.mjs';

const PROMPT = '[data-view="sign-in"]';
const SHELL = '[data-testid="editor-shell"]';
// The page follows the system's language: the suite's may be either.
const LINUX_LINES = [
  '登录后使用云画布，在这台电脑和网页之间接着编辑。',
  'Sign in to use cloud canvases and pick up where you left off on this computer and the web.',
];

const present = (selector) => `return !!document.querySelector(${JSON.stringify(selector)});`;

describe('the account gate in the desktop window', () => {
  let service;
  before(async () => {
    service = await startCloudService();
  });
  after(async () => {
    await service?.stop();
  });

  it('signed out shows the prompt; signed in, a restart reaches the main view', async () => {
    const email = 'gate-desktop@example.test';
    await service.createAccount(email);
    const home = makeHome();
    const env = cloudEnv(service);

    const first = await startSession({ home, env });
    try {
      await first.waitFor(present(PROMPT), { timeout: 20000 });
      const text = await first.run(`return document.querySelector(${JSON.stringify(PROMPT)}).textContent;`);
      assert.ok(LINUX_LINES.some((line) => text.includes(line)), text);
      assert.ok(!/Windows|Mac/.test(text), text);
      assert.equal(await first.run(present(SHELL)), false);
      await signInThroughCommands(first, service, email);
    } finally {
      await first.close({ keepHome: true });
    }

    const second = await startSession({ home, env });
    try {
      await second.waitFor(present(SHELL), { timeout: 20000 });
      assert.equal(await second.run(present(PROMPT)), false);

      // The frameless window keeps its controls once the main view replaces the sign-in page.
      const controls = `${SHELL} .window-controls button`;
      await second.waitFor(`return document.querySelectorAll(${JSON.stringify(controls)}).length === 3;`);
      const maximized = async () => (await second.invoke('window.is_maximized')).value;
      assert.equal(await maximized(), false);
      const buttons = await second.call('POST', '/elements', { using: 'css selector', value: controls });
      await second.call('POST', `/element/${Object.values(buttons[1])[0]}/click`, {});
      await waitUntil('the window to be maximised', maximized).catch(() => {});
      assert.equal(await maximized(), true, "the top bar's maximise button maximised the window");

      // Nothing of the new account is open yet; a new canvas goes into its cloud workspace and
      // opens there for editing.
      await second.waitFor(present(`${SHELL} .canvas-empty`));
      // The page follows the system's language: the suite's may be either.
      const click = async (...texts) => {
        const path = `//button[${texts.map((text) => `normalize-space(.)="${text}"`).join(' or ')}]`;
        const found = await second.call('POST', '/elements', { using: 'xpath', value: path });
        assert.ok(found.length > 0, `a button ${texts.join(' / ')}`);
        await second.call('POST', `/element/${Object.values(found[0])[0]}/click`, {});
      };
      await click('新建画布', 'New canvas');
      await second.waitFor(present('.modal-backdrop input'));
      const [field] = await second.call('POST', '/elements', { using: 'css selector', value: '.modal-backdrop input' });
      await second.call('POST', `/element/${Object.values(field)[0]}/value`, { text: 'Gate canvas' });
      await click('创建画布', 'Create canvas');
      await second.waitFor(present(`${SHELL} .editor-top-bar .board, ${SHELL} .editor-board .board`), { timeout: 20000 }).catch(async (error) => {
        throw new Error(`${error.message}\n${await second.run('return document.body.innerText;')}`);
      });
      assert.equal((await second.invoke('cloud_auth_metadata')).value.mode, 'cloud');

      // It is sent to the account at once: the service takes its first commit, and the window
      // shows no failure and opens no canvas manager over the new canvas.
      const committed = async () => (await service.control('GET', '/__test/requests')).requests.some(
        (entry) => entry.method === 'POST' && /^\/api\/cloud\/v1\/canvases\/[^/]+\/commits$/.test(entry.path) && entry.status >= 200 && entry.status < 300);
      await waitUntil("the service to take the new canvas's first commit", committed, { timeout: 20000, interval: 200 }).catch(() => {});
      assert.equal(await committed(), true, 'the new canvas was committed to the service');
      await sleep(500);
      assert.equal(await second.run(present('.settings-dialog')), false, await second.run('return document.body.innerText;'));
    } finally {
      await second.close();
    }
  });
});
