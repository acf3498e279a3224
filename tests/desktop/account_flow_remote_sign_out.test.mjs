// The account's way through the desktop window (account_flow.mjs): the account page signing this
// window out from elsewhere, and what the window says of it then and after a restart (the second
// case goes on from the first). Each file has its own service, account, display and data folder;
// each case waits for what the window shows.

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { describe, it } from 'node:test';
import { present, WAIT, PROMPT, SHELL, REMOTE, EMAIL, PASSWORD, press, waitForText, nextOpened, storedSession, accountFlowForFile, openAccountDialog } from './account_flow.mjs';
import { openedLog, programPid } from './harness.mjs';

describe('the account flow in the desktop window', () => {
  const flow = accountFlowForFile();

  it('signs this window out from the account page, and says so once the window regains the focus', async () => {
    await flow.signInFromPrompt();
    await flow.withWindow(async (s) => {
      await s.waitFor(present(SHELL), WAIT);
      const sessionId = storedSession(flow.home, flow.service).sessionId;
      await openAccountDialog(s);
      // The dialog may still be redrawing with the account data it loads when it opens: press
      // again until the settings are there.
      for (let attempt = 0; ; attempt += 1) {
        await press(s, '更多设置');
        const shown = await s
          .waitFor(`return document.body.innerText.includes('在官网管理');`, { timeout: 5000 })
          .then(() => true, () => false);
        if (shown) break;
        if (attempt === 3) throw new Error(`the settings did not open: ${await s.run('return document.body.innerText;')}`);
      }
      const seen = openedLog(flow.home).length;
      await press(s, '在官网管理');
      const [opened] = await nextOpened(flow.home, seen);
      const url = new URL(opened);
      assert.equal(url.origin, flow.service.origin);
      assert.equal(url.pathname, '/account');
      assert.equal(url.hash, '#devices');

      await flow.inChromium(url.href, async (page) => {
        // Signed out, the page sends the browser through /auth and back to the devices.
        await page.fill('input[name="email"]', EMAIL);
        await page.fill('input[name="password"]', PASSWORD);
        await page.click('button[type="submit"]');
        await page.waitForURL((landed) => landed.pathname === '/account' && landed.hash === '#devices');
        const row = page.locator(`#devices tr[data-session="${sessionId}"]`);
        const cells = await row.locator('td').allTextContents();
        assert.deepEqual(cells.slice(0, 2), ['桌面版', 'Linux']);
        await row.locator('button[type="submit"]').click();
        await page.waitForSelector('p[role="status"]');
        assert.equal(await page.locator(`#devices tr[data-session="${sessionId}"]`).count(), 0);
      });

      // The window learns of it when it regains the focus: another window takes it first.
      const other = spawn('xmessage', ['-name', 'flow-other', 'elsewhere'], { env: { ...process.env, DISPLAY: flow.display.name }, stdio: 'ignore' });
      try {
        const [otherId] = (await flow.display.xdotool('search', '--sync', '--onlyvisible', '--classname', 'flow-other')).split(/\s+/).filter(Boolean);
        await flow.display.xdotool('windowactivate', '--sync', otherId);
        await s.waitFor('return !document.hasFocus();', WAIT);
        const [mainId] = (await flow.display.xdotool('search', '--onlyvisible', '--pid', String(programPid(s)))).split(/\s+/).filter(Boolean);
        await flow.display.xdotool('windowactivate', '--sync', mainId);
      } finally {
        other.kill('SIGTERM');
      }
      await waitForText(s, 'body', REMOTE);
    });
  });

  it('names the remote sign-out on the prompt after a restart', async () => {
    await flow.withWindow(async (s) => {
      await s.waitFor(present(PROMPT), WAIT);
      await waitForText(s, PROMPT, REMOTE);
    });
  });
});
