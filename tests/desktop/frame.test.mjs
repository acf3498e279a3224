// The web UI frame in the desktop program's main window: its window bar and controls, and
// the quit and close fall-backs that answer while no main view is mounted.

import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, it } from 'node:test';
import { childPids, programPid, sleep, startSession, testHost } from './harness.mjs';
import { startPrivateDisplay, windowDrag, windowInput } from './input.mjs';
import { budget } from '../support/deadline.mjs';

const BUTTONS = '.desktop-window-bar .window-controls button';

async function frame_ready(s) {
  await s.waitFor(`return !!document.querySelector('[data-view="sign-in"]') && document.querySelectorAll('${BUTTONS}').length === 3;`);
}

const visible = async (s) => (await s.invoke('window.is_visible')).value;
const maximized = async (s) => (await s.invoke('window.is_maximized')).value;

async function press(s, index) {
  const buttons = await s.call('POST', '/elements', { using: 'css selector', value: BUTTONS });
  await s.call('POST', `/element/${Object.values(buttons[index])[0]}/click`, {});
}

// The driver's click on a button that takes the window off the screen (minimise, close)
// may never answer: on a loaded machine it was seen to hang for good while the program went
// on answering every call and later launch. Those buttons are clicked from the page.
async function pressFromPage(s, index) {
  await s.run(`document.querySelectorAll('${BUTTONS}')[arguments[0]].click(); return true;`, index);
}

async function until(check, ms = 5000) {
  const deadline = Date.now() + budget(ms);
  while (Date.now() < deadline) {
    if (await check()) return true;
    await sleep(100);
  }
  return false;
}

// The driver starts the program itself and keeps its exit status; a wrapper between them
// writes that status down.
function exit_status_wrapper() {
  const dir = mkdtempSync(join(tmpdir(), 'pw-frame-exit-'));
  const wrapper = join(dir, 'program');
  const status = join(dir, 'status');
  writeFileSync(wrapper, `#!/bin/sh\n"${testHost}" "$@"\necho $? > "${status}"\n`);
  chmodSync(wrapper, 0o755);
  return {
    wrapper,
    status: () => (existsSync(status) ? readFileSync(status, 'utf8').trim() : null),
    // The driver ends only its own child, the wrapper; the program below it goes here.
    stop_program: (session) => {
      for (const pid of childPids(programPid(session))) {
        try {
          process.kill(pid, 'SIGKILL');
        } catch {}
      }
    },
    remove: () => rmSync(dir, { recursive: true, force: true }),
  };
}

describe('frame in the main window', () => {
  it('renders the window bar, whose controls maximise, restore, minimise and close to hiding', async () => {
    const s = await startSession();
    try {
      await frame_ready(s);
      assert.equal(await s.run('return document.documentElement.dataset.edition;'), 'desktop');
      assert.deepEqual(
        await s.run(`return [...document.querySelectorAll('${BUTTONS}')].map((b) => b.className);`),
        ['', '', 'window-close'],
      );
      const label = () => s.run(`return document.querySelectorAll('${BUTTONS}')[1].getAttribute('aria-label');`);
      const before = await label();

      await press(s, 1);
      assert.ok(await until(() => maximized(s)), 'maximised');
      assert.ok(await until(async () => (await label()) !== before), 'the button offers to restore');
      await press(s, 1);
      assert.ok(await until(async () => !(await maximized(s))), 'restored');
      assert.ok(await until(async () => (await label()) === before));

      await pressFromPage(s, 0);
      assert.ok(await until(async () => (await s.invoke('window.is_minimized')).value), 'minimised');
    } finally {
      await s.close();
    }
  });

  it('maximises on a real double-click on the bar and still moves the window on a drag', async () => {
    // Real pointer input on a display of the test's own.
    const display = await startPrivateDisplay();
    const s = await startSession({ env: { DISPLAY: display.name } });
    try {
      await frame_ready(s);
      const input = await windowInput(s, display);
      const place = async () => (await display.xdotool('getwindowgeometry', input.window)).match(/Position: (\S+)/)[1];
      // An empty stretch of the bar, left of its middle.
      await input.pointAt('.desktop-window-bar');
      await display.xdotool('mousemove_relative', '--', '-150', '0');

      const before = await place();
      await windowDrag(display, async () => (await place()) !== before);
      assert.ok(await until(async () => (await place()) !== before), 'the drag moved the window');
      assert.equal(await maximized(s), false);

      await display.xdotool('click', '--repeat', '2', '--delay', '80', '1');
      assert.ok(await until(() => maximized(s)), 'maximised');
    } finally {
      await s.close();
      await display.stop();
    }
  });

  it('hides the window on the close button while no main view is mounted', async () => {
    const s = await startSession();
    try {
      await frame_ready(s);
      await pressFromPage(s, 2);
      assert.ok(await until(async () => !(await visible(s))), 'hidden');
      // The page is still there and still answers.
      assert.equal(await s.run(`return document.querySelectorAll('${BUTTONS}').length;`), 3);
    } finally {
      await s.close();
    }
  });

  it('exits with code 0 on a quit request while no main view is mounted', async () => {
    const exit = exit_status_wrapper();
    const s = await startSession({ binary: exit.wrapper });
    try {
      await frame_ready(s);
      // An exit request without a code is held back and becomes desktop-quit-request.
      // The program may be gone before the call's answer reaches the driver.
      await s.invoke('test_exit_request', {}).catch(() => {});
      assert.ok(await until(() => exit.status() !== null, 8000), 'the fall-back ended the program');
      assert.equal(exit.status(), '0');
      assert.doesNotMatch(s.output(), /Plumweft window request/);
    } finally {
      exit.stop_program(s);
      await s.close();
      exit.remove();
    }
  });
});
