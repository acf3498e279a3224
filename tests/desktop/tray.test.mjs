// The tray on a session bus of the test's own, with the suite's stand-in for
// a panel's StatusNotifierWatcher: registration (also with a watcher that
// comes later or comes back), the icon's properties, the menu as a panel
// reads it, and what its clicks and the activation do to the program.

import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { join } from 'node:path';
import { describe, it } from 'node:test';
import { promisify } from 'node:util';
import { buildDir, exitCodeRecorder, makeHome, sleep, startSession } from './harness.mjs';
import { popupMenuShown, startPrivateDisplay } from './input.mjs';
import { budget, waitUntil } from '../support/deadline.mjs';

const execFileAsync = promisify(execFile);
const watcherBinary = join(buildDir, 'tests/desktop/plumweft_test_sni_watcher');

// The lines a child writes to stdout, and a way to wait for one.
function lineReader(stream) {
  const lines = [];
  let rest = '';
  stream.on('data', (chunk) => {
    rest += chunk.toString();
    const parts = rest.split('\n');
    rest = parts.pop();
    lines.push(...parts);
  });
  return {
    lines,
    async next(test, { timeout = 15000, from = 0 } = {}) {
      const deadline = Date.now() + budget(timeout);
      for (;;) {
        const found = lines.slice(from).find(test);
        if (found !== undefined) return found;
        if (Date.now() > deadline) throw new Error(`no such line in: ${JSON.stringify(lines)}`);
        await sleep(50);
      }
    },
  };
}

async function privateBus() {
  const daemon = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], {
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  const address = await lineReader(daemon.stdout).next((line) => line.startsWith('unix:'));
  // Services the bus starts (the accessibility bus) inherit the pipe; it must
  // not keep the test alive.
  daemon.stdout.destroy();
  return { address, stop: () => daemon.kill('SIGTERM') };
}

async function startWatcher(bus) {
  const child = spawn(watcherBinary, [], {
    env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: bus.address },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const reader = lineReader(child.stdout);
  await reader.next((line) => line === 'ready');
  const registrations = () => reader.lines.filter((l) => l.startsWith('{')).map((l) => JSON.parse(l).registered);
  return {
    // The bus name the item registered under, once it did.
    async registration() {
      await reader.next((l) => l.startsWith('{'));
      return registrations()[0];
    },
    async stop() {
      child.kill('SIGTERM');
      if (child.exitCode === null) await new Promise((resolve) => child.once('exit', resolve));
    },
  };
}

function gdbus(bus, ...args) {
  const env = { ...process.env, DBUS_SESSION_BUS_ADDRESS: bus.address };
  return execFileAsync('gdbus', args, { env, maxBuffer: 64 << 20 }).then(
    (r) => r.stdout.trim(),
  );
}

const callItem = (bus, name, method, ...args) =>
  gdbus(bus, 'call', '--session', '--dest', name, '--object-path', '/StatusNotifierItem', '--method',
    `org.kde.StatusNotifierItem.${method}`, '--', ...args);
const itemProperty = (bus, name, property) =>
  gdbus(bus, 'call', '--session', '--dest', name, '--object-path', '/StatusNotifierItem', '--method',
    'org.freedesktop.DBus.Properties.Get', 'org.kde.StatusNotifierItem', property);
const callMenu = (bus, name, method, ...args) =>
  gdbus(bus, 'call', '--session', '--dest', name, '--object-path', '/MenuBar', '--method',
    `com.canonical.dbusmenu.${method}`, '--', ...args);

// The entries of the root menu, as a panel reads them: [id, label].
async function menuEntries(bus, name) {
  const layout = await callMenu(bus, name, 'GetLayout', '0', '-1', '[]');
  return [...layout.matchAll(/<\((\d+), \{[^}]*'label': <'([^']*)'>/g)].map((m) => [Number(m[1]), m[2]]);
}

const visible = async (s) => (await s.invoke('window.is_visible')).value;

async function waitVisible(s, expected, timeout = 5000) {
  const deadline = Date.now() + budget(timeout);
  while (Date.now() < deadline) {
    if ((await visible(s)) === expected) return;
    await sleep(100);
  }
  assert.equal(await visible(s), expected);
}

// No session bus at all: an address where nothing listens.
const noBus = { address: 'unix:path=/nonexistent/bus', stop() {} };

async function withTray(
  body,
  { args = ['--background'], watcher: withWatcher = true, bus: busKind = 'private', home = makeHome(), binary, env = {} } = {},
) {
  const bus = busKind === 'none' ? noBus : await privateBus();
  const watcher = withWatcher ? await startWatcher(bus) : null;
  let s;
  try {
    s = await startSession({ args, home, binary, env: { ...env, DBUS_SESSION_BUS_ADDRESS: bus.address } });
    await s.waitFor('return !!window.__PLUMWEFT_HOST__;');
    await body({ s, bus, watcher });
  } finally {
    if (s) await s.close();
    if (watcher) await watcher.stop();
    bus.stop();
  }
}

describe('tray', () => {
  it('registers with the watcher and shows itself as the program with its icon', async () => {
    await withTray(async ({ s, bus, watcher }) => {
      const name = await watcher.registration();
      assert.match(name, /^org\.kde\.StatusNotifierItem-\d+-1$/);
      assert.equal(await itemProperty(bus, name, 'Title'), "(<'Plumweft'>,)");
      assert.equal(await itemProperty(bus, name, 'ItemIsMenu'), '(<false>,)');
      assert.equal(await itemProperty(bus, name, 'Menu'), "(<objectpath '/MenuBar'>,)");
      const pixmaps = await itemProperty(bus, name, 'IconPixmap');
      const images = [...pixmaps.matchAll(/\((\d+), (\d+), \[(?:byte )?([^\]]*)\]/g)];
      assert.deepEqual(images.map((m) => `${m[1]}x${m[2]}`), ['32x32', '128x128', '256x256']);
      for (const [, width, height, bytes] of images) assert.equal(bytes.split(',').length, width * height * 4);
      // A background start stays hidden: the tray can bring the window back.
      assert.equal(await visible(s), false);
    });
  });

  it('holds the two bilingual entries in order and acts on their clicks', async () => {
    await withTray(async ({ s, bus, watcher }) => {
      const name = await watcher.registration();
      const entries = await menuEntries(bus, name);
      assert.deepEqual(entries.map(([, label]) => label), ['打开苇匣 / Open Plumweft', '退出苇匣 / Quit Plumweft']);
      const open = entries[0][0];
      assert.equal(await visible(s), false);
      await callMenu(bus, name, 'Event', String(open), 'clicked', '<0>', '0');
      await waitVisible(s, true);
      // Hovering is no click.
      await s.invoke('window.hide');
      await callMenu(bus, name, 'Event', String(open), 'hovered', '<0>', '0');
      await sleep(500);
      assert.equal(await visible(s), false);
      await assert.rejects(callMenu(bus, name, 'Event', '99', 'clicked', '<0>', '0'), /UnknownId/);
    });
  });

  it('opens the same menu as a popup where the host asks, and its entry acts', async () => {
    // A display of its own: no window of a parallel test lies under the click.
    const display = await startPrivateDisplay();
    try {
      await withTray(
        async ({ s, bus, watcher }) => {
          const name = await watcher.registration();
          await callItem(bus, name, 'ContextMenu', '300', '300');
          await waitUntil('the tray menu to show', () => popupMenuShown(display));
          assert.equal(await visible(s), false, 'showing the menu opens nothing');
          // The first entry lies just below and right of the point.
          await display.xdotool('mousemove', '330', '310', 'sleep', '0.2', 'click', '1');
          await waitVisible(s, true);
          // The menu has a trigger of its own: GTK has nothing to warn about.
          assert.doesNotMatch(s.output(), /no trigger event/);
        },
        { env: { DISPLAY: display.name } },
      );
    } finally {
      await display.stop();
    }
  });

  it('shows the main window on activation (the left click)', async () => {
    await withTray(async ({ s, bus, watcher }) => {
      const name = await watcher.registration();
      await callItem(bus, name, 'SecondaryActivate', '0', '0');
      await sleep(500);
      assert.equal(await visible(s), false, 'the middle button does nothing');
      await callItem(bus, name, 'Activate', '0', '0');
      await waitVisible(s, true);
    });
  });

  it('asks the page to quit from the menu and ends with 0 once the page called desktop_exit', async () => {
    const home = makeHome();
    const recorder = exitCodeRecorder(home);
    await withTray(
      async ({ s, bus, watcher }) => {
        const name = await watcher.registration();
        await s.run(`window.__PLUMWEFT_HOST__.events.listen('desktop-quit-request', () => console.log('quit request heard'));`);
        const [, quit] = await menuEntries(bus, name);
        // The page's frame answers the request with desktop_exit (no main view is open to save).
        await callMenu(bus, name, 'Event', String(quit[0]), 'clicked', '<0>', '0');
        assert.equal(await recorder.code(), 0);
        assert.match(s.output(), /quit request heard/);
      },
      { home, binary: recorder.binary },
    );
  });

  it('registers with a watcher that comes after the program, and again when it comes back', async () => {
    await withTray(
      async ({ s, bus }) => {
        // Nothing could bring a hidden window back: the background start shows it.
        assert.equal(await visible(s), true);
        const first = await startWatcher(bus);
        const name = await first.registration();
        await first.stop();
        const second = await startWatcher(bus);
        try {
          assert.equal(await second.registration(), name);
          await s.invoke('window.hide');
          await callItem(bus, name, 'Activate', '0', '0');
          await waitVisible(s, true);
        } finally {
          await second.stop();
        }
      },
      { watcher: false },
    );
  });

  for (const bus of ['private', 'none']) {
    it(`starts without a watcher (${bus === 'none' ? 'no session bus' : 'a bus without one'}), shows its window, and its close button quits through the page`, async () => {
      const home = makeHome();
      const recorder = exitCodeRecorder(home);
      await withTray(
        async ({ s }) => {
          assert.equal(await visible(s), true);
          assert.deepEqual(await s.invoke('desktop_autostart'), { ok: true, value: true });
          await s.run(`window.__PLUMWEFT_HOST__.events.listen('desktop-quit-request', () => console.log('quit request heard'));
            window.__PLUMWEFT_HOST__.events.listen('window-close-requested', () => console.log('close request heard'));`);
          // Nothing could bring a hidden window back: the page is asked to quit, and its frame
          // answers with desktop_exit (no main view is open to save).
          await s.invoke('test_request_close', { label: 'main' }).catch(() => {});
          assert.equal(await recorder.code(), 0);
          assert.match(s.output(), /quit request heard/);
          assert.doesNotMatch(s.output(), /close request heard/);
          assert.doesNotMatch(s.output(), /CRITICAL/);
        },
        { watcher: false, bus, home, binary: recorder.binary },
      );
    });
  }

  // The settings' background page says what the close button does: it asks the host when it opens.
  const closeNote = async (s) => {
    await s.call('POST', '/url', { url: 'app://localhost/harness/?page=shell&lang=en' });
    await s.waitFor('return globalThis.__plumweftShell?.view().ready === true && document.querySelector(".top-bar-tools") !== null;', { timeout: 20000 });
    await s.run(`document.querySelector('.top-bar-tools button:has(svg.lucide-settings)').click();
      await new Promise((r) => requestAnimationFrame(r));
      document.querySelector('[role="tab"][data-page="background"]').click();
      return true;`);
    return s.waitFor(`const notes = [...document.querySelectorAll('[role="tabpanel"] .settings-note')].map((p) => p.textContent);
      return notes.length === 2 && notes[0];`, { timeout: 10000 });
  };
  const TRAY_NOTE = 'Closing the window saves your work and keeps Plumweft running. Open or quit it from the tray menu.';
  const NO_TRAY_NOTE = 'This desktop shows no tray icon, so closing the window saves your work and quits Plumweft.';

  it('says in the settings that the close button hides while a watcher shows the icon, and that it quits once the watcher went away', async () => {
    await withTray(async ({ s, watcher }) => {
      await watcher.registration();
      assert.equal(await closeNote(s), TRAY_NOTE);
      await watcher.stop();
      // The watcher's name is released on the bus a moment after its process ended.
      await waitUntil('the settings to say the close button quits', async () => (await closeNote(s)) === NO_TRAY_NOTE, { timeout: 10000 });
    }, { args: [] });
  });

  it('says in the settings that the close button quits when no watcher ever showed the icon', async () => {
    await withTray(async ({ s }) => {
      assert.equal(await closeNote(s), NO_TRAY_NOTE);
    }, { args: [], watcher: false });
  });

  it('hides on the close button while a watcher shows the icon, and quits once it went away', async () => {
    const home = makeHome();
    const recorder = exitCodeRecorder(home);
    await withTray(
      async ({ s, watcher }) => {
        await watcher.registration();
        // A close request for the window of a background start, never shown yet.
        await s.invoke('test_request_close', { label: 'main' });
        await s.invoke('desktop_show');
        await waitVisible(s, true);
        await s.invoke('test_request_close', { label: 'main' });
        await waitVisible(s, false);
        assert.equal(await recorder.code(500), null, 'hiding is no quit');

        await watcher.stop();
        await s.invoke('desktop_show');
        await waitVisible(s, true);
        await s.run(`window.__PLUMWEFT_HOST__.events.listen('desktop-quit-request', () => console.log('quit request heard'));`);
        // The watcher's name is released on the bus a moment after its process ended.
        let code = null;
        for (let i = 0; i < 50 && code === null; i++) {
          await s.invoke('test_request_close', { label: 'main' }).catch(() => {});
          code = await recorder.code(200);
        }
        assert.equal(code, 0);
        assert.match(s.output(), /quit request heard/);
        assert.doesNotMatch(s.output(), /CRITICAL/);
      },
      { home, binary: recorder.binary },
    );
  });
});
