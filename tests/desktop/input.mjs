// Real X input for what WebKitWebDriver does not deliver (a wheel with Ctrl or Shift held
// arrives without the modifier or not at all; a middle button's release never arrives):
// xdotool sends it through XTEST, as a user's devices would, on a display of the test's own
// so that no other window of a parallel test can cover the target or take the focus.
//
//   const display = await startPrivateDisplay();
//   const s = await startSession({ env: { DISPLAY: display.name } });
//   const input = await windowInput(s, display);
//   await input.pointAt('#target');             // the pointer over the element's centre
//   await input.wheel({ dy: 1, modifiers: ['ctrl'] });
//   await input.buttonDown(2); await input.buttonUp(2);
//   await input.keyDown('shift'); await input.press('a'); await input.keyUp('shift');
//   ... s.close(); await display.stop();
//
//   await popupMenuShown(display)               // a GTK popup menu is mapped
//
//   const { display, s, input } = await startHarnessWindow({ page: 'page=board', ready: 'return …;' });

import { execFile, spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { promisify } from 'node:util';
import { programPid, sleep, startSession } from './harness.mjs';
import { budget } from '../support/deadline.mjs';

const run = promisify(execFile);

// Whether a popup menu shows on the display: GTK maps its menu only once it holds the pointer
// and keyboard grab, so input sent from then on reaches the menu, in order.
export async function popupMenuShown(display) {
  const x = (tool, ...args) => run(tool, args, { env: { ...process.env, DISPLAY: display.name } }).then((r) => r.stdout, () => '');
  const tree = await x('xwininfo', '-root', '-children');
  for (const [, id] of tree.matchAll(/^\s+(0x[0-9a-f]+)/gm)) {
    if (!(await x('xprop', '-id', id, '_NET_WM_WINDOW_TYPE')).includes('_NET_WM_WINDOW_TYPE_POPUP_MENU')) continue;
    if (/Map State: IsViewable/.test(await x('xwininfo', '-id', id))) return true;
  }
  return false;
}

// Xvfb's own search for a free display (-displayfd alone) re-creates the socket of every
// display in its way, and a client connecting to one of those meanwhile is refused: with
// several private displays coming and going, openbox now and then failed to open its display.
// A number picked at random, far above those servers search from, touches no other display;
// a number another server takes first ends the new one at once, and another is picked.
// -noreset: a server resets whenever its last client leaves and refuses connections meanwhile.
async function startServer(width, height) {
  for (let attempt = 0; attempt < 20; attempt++) {
    const number = 200 + Math.floor(Math.random() * 700);
    if (existsSync(`/tmp/.X${number}-lock`) || existsSync(`/tmp/.X11-unix/X${number}`)) continue;
    const server = spawn('Xvfb', [`:${number}`, '-displayfd', '3', '-screen', '0', `${width}x${height}x24`, '-nolisten', 'tcp', '-noreset'], {
      stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
    });
    // Xvfb names the display on the pipe once it accepts clients.
    const ready = await new Promise((resolve, reject) => {
      let text = '';
      server.stdio[3].on('data', (chunk) => {
        text += chunk.toString();
        if (text.includes('\n')) resolve(true);
      });
      server.once('exit', () => resolve(false));
      server.once('error', reject);
    });
    server.removeAllListeners('exit');
    if (ready) return { server, number };
  }
  throw new Error('no free X display number');
}

// An X server on a display number of its own; openbox manages its windows.
export async function startPrivateDisplay({ width = 1600, height = 1000 } = {}) {
  const { server, number } = await startServer(width, height);
  const name = `:${number}`;
  const manager = spawn('openbox', [], { env: { ...process.env, DISPLAY: name }, stdio: ['ignore', 'ignore', 'pipe'] });
  let managerSaid = '';
  manager.stderr.on('data', (chunk) => (managerSaid = (managerSaid + chunk).slice(-2000)));
  const stopOne = (child) =>
    new Promise((resolve) => {
      if (child.exitCode !== null || child.signalCode !== null) return resolve();
      child.once('exit', resolve);
      child.kill('SIGTERM');
    });
  const display = {
    name,
    xdotool: (...args) => run('xdotool', args, { env: { ...process.env, DISPLAY: name } }).then((r) => r.stdout),
    // The ids `xdotool search` finds. Its walk of the window tree fails (BadWindow) when a
    // window of another program vanishes during it; the walk is then made again.
    async search(...args) {
      const deadline = Date.now() + budget(10000);
      for (;;) {
        try {
          return (await display.xdotool('search', ...args)).split(/\s+/).filter(Boolean);
        } catch (error) {
          if (!/BadWindow/.test(String(error.message)) || Date.now() > deadline) throw error;
          await sleep(50);
        }
      }
    },
    async stop() {
      await stopOne(manager);
      await stopOne(server);
    },
  };
  // openbox is up once it names the current desktop (an EWMH property only a manager sets,
  // after the list of what it supports). On a loaded machine that can take many seconds;
  // going on without it, a window could not be activated.
  const deadline = Date.now() + budget(60000);
  for (;;) {
    try {
      await display.xdotool('get_desktop');
      break;
    } catch (error) {
      if (manager.exitCode !== null || manager.signalCode !== null || Date.now() > deadline) {
        await display.stop();
        throw new Error(`openbox never managed display ${name}: ${error.message}${managerSaid}`);
      }
    }
    await sleep(100);
  }
  return display;
}

// The program's visible top-level window that shows the page `label`: the one whose place
// and size on the screen are the page's own (its web view fills the window).
async function programWindow(session, display, label) {
  const deadline = Date.now() + budget(10000);
  for (;;) {
    const page = await session.evalIn(label, 'return { x: screenX, y: screenY, width: innerWidth, height: innerHeight };');
    let ids = [];
    try {
      ids = (await display.xdotool('search', '--onlyvisible', '--pid', String(programPid(session)))).split(/\s+/).filter(Boolean);
    } catch {}
    for (const id of ids) {
      const place = await windowGeometry(display, id);
      if (place.x === page.x && place.y === page.y && place.width === page.width && place.height === page.height) return id;
    }
    if (Date.now() > deadline) throw new Error(`no visible window shows ${label} at ${JSON.stringify(page)} (${ids.join(' ')})`);
    await sleep(100);
  }
}

async function windowGeometry(display, id) {
  const shell = await display.xdotool('getwindowgeometry', '--shell', id);
  const value = (key) => Number(shell.match(new RegExp(`^${key}=(-?\\d+)$`, 'm'))[1]);
  return { x: value('X'), y: value('Y'), width: value('WIDTH'), height: value('HEIGHT') };
}

const BUTTONS = { up: 4, down: 5, left: 6, right: 7 };

export async function windowInput(session, display, { label = 'main' } = {}) {
  const id = await programWindow(session, display, label);
  await display.xdotool('windowactivate', '--sync', id);
  return {
    window: id,
    // The pointer over the centre of the first element the selector finds in the window's
    // page; answers the screen point.
    async pointAt(selector) {
      const box = await session.evalIn(
        label,
        `const e = document.querySelector(${JSON.stringify(selector)});
         if (!e) throw new Error('no element ' + ${JSON.stringify(selector)});
         // Two frames: the engine has rendered the element, and with it learnt where the page
         // listens for wheel events; a wheel over a place it does not know of yet is scrolled
         // by the engine alone and never reaches the page.
         await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
         const r = e.getBoundingClientRect();
         return { x: r.left + r.width / 2, y: r.top + r.height / 2, scale: devicePixelRatio };`,
      );
      const origin = await windowGeometry(display, id);
      const point = { x: Math.round(origin.x + box.x * box.scale), y: Math.round(origin.y + box.y * box.scale) };
      // The page hovers the element only once the engine has taken a motion event over it;
      // a motion that reached the window before it was ready for input is lost, and the
      // wheel or press that follows would go with it, so nudge until the page sees it.
      // (No --sync: xdotool's wait for the pointer to move lasts 15 s when it is there already.)
      const hovered = `return document.querySelector(${JSON.stringify(selector)}).matches(':hover');`;
      for (let attempt = 0; ; attempt++) {
        await display.xdotool('mousemove', String(point.x + (attempt % 2)), String(point.y));
        for (let i = 0; i < 10; i++) {
          if (await session.evalIn(label, hovered)) return point;
          await sleep(50);
        }
        if (attempt === 20) throw new Error(`the page never hovered ${selector} at ${JSON.stringify(point)}`);
      }
    },
    // Where the page's top left is on the screen, and the screen pixels per CSS pixel: for a
    // point that no element marks (a drawn item on a far layer).
    async pageOrigin() {
      const scale = await session.evalIn(label, 'return devicePixelRatio;');
      const origin = await windowGeometry(display, id);
      return { x: origin.x, y: origin.y, scale };
    },
    keyDown: (key) => display.xdotool('keydown', key),
    keyUp: (key) => display.xdotool('keyup', key),
    press: (key) => display.xdotool('key', key),
    buttonDown: (button) => display.xdotool('mousedown', String(button)),
    buttonUp: (button) => display.xdotool('mouseup', String(button)),
    // Wheel steps where the pointer is: dy > 0 scrolls down, dx > 0 right; `modifiers`
    // (xdotool key names such as 'ctrl', 'shift') are held for the whole wheel.
    async wheel({ dx = 0, dy = 0, modifiers = [] }) {
      const steps = [];
      if (dy) steps.push(['click', '--repeat', String(Math.abs(dy)), String(dy > 0 ? BUTTONS.down : BUTTONS.up)]);
      if (dx) steps.push(['click', '--repeat', String(Math.abs(dx)), String(dx > 0 ? BUTTONS.right : BUTTONS.left)]);
      for (const key of modifiers) await display.xdotool('keydown', key);
      try {
        for (const step of steps) await display.xdotool(...step);
      } finally {
        for (const key of [...modifiers].reverse()) await display.xdotool('keyup', key);
      }
    },
  };
}

// The test host on a display of its own showing one test page (`page`: the query of
// app://localhost/harness/), once the `ready` script answers true, with real input into its
// window. The caller closes the session and stops the display; on a failure here both end.
// `prepare(s)` runs before the page is opened, e.g. to put files in the session's home.
export async function startHarnessWindow({ page, ready, prepare }) {
  const display = await startPrivateDisplay();
  let s;
  try {
    s = await startSession({ env: { DISPLAY: display.name } });
    await s.waitForWindow('main');
    await prepare?.(s);
    await s.call('POST', '/url', { url: `app://localhost/harness/?${page}` });
    await s.waitFor(ready);
    const input = await windowInput(s, display);
    return { display, s, input };
  } catch (error) {
    await s?.close();
    await display.stop();
    throw error;
  }
}

// The left button pressed where the pointer is, moved 80 by 40 pixels in eight steps, and
// released once `moved()` holds: the drag that moves the window by its bar or canvas. The
// window manager follows the pointer only from when it took the move over, which on a loaded
// machine can be after those steps; the pointer then goes on to and fro by a few pixels until
// the window has followed it (or the time is up, and the caller finds it never moved).
export async function windowDrag(display, moved) {
  await display.xdotool('mousedown', '1');
  try {
    for (let i = 0; i < 8; i++) {
      await display.xdotool('mousemove_relative', '--', '10', '5');
      await sleep(30);
    }
    const deadline = Date.now() + budget(10000);
    for (let i = 0; !(await moved()) && Date.now() < deadline; i++) {
      await display.xdotool('mousemove_relative', '--', i % 2 ? '-4' : '4', '0');
      await sleep(50);
    }
  } finally {
    await display.xdotool('mouseup', '1');
  }
}
