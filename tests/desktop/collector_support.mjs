// What the collector's desktop tests share: X queries of its window, the helper program's
// windows, and drags from that program to a screen point.

import { execFile, spawn } from 'node:child_process';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { budget } from '../support/deadline.mjs';
import { buildDir, sleep } from './harness.mjs';
import { geometry } from './drag_from_program.mjs';
import { popupMenuShown } from './input.mjs';

export { dragFromOtherProgram, geometry } from './drag_from_program.mjs';

const run = promisify(execFile);
const helper = join(buildDir, 'tests/desktop/plumweft_test_drag_source');

export async function until(what, probe, timeout = 10000) {
  const deadline = Date.now() + budget(timeout);
  for (;;) {
    const value = await probe().catch(() => undefined);
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

export function x(display, tool, ...args) {
  return run(tool, args, { env: { ...process.env, DISPLAY: display.name } }).then((r) => r.stdout);
}

export async function collectorId(display) {
  const ids = await display.search('--name', '^Plumweft Collector$');
  return ids[0];
}

export async function mapped(display, id) {
  return /Map State: IsViewable/.test(await x(display, 'xwininfo', '-id', id));
}

// Opens the collector's menu with a right click on the bubble and presses `keys` in it.
export async function chooseFromMenu(session, display, point, keys) {
  await hoverBubble(session, display, point);
  await display.xdotool('click', '3');
  await until('the collector menu to show', () => popupMenuShown(display), 10000);
  await display.xdotool('key', ...keys);
}

// The window's bounding shape as xwininfo reports its extents.
export async function shapeExtents(display, id) {
  const text = await x(display, 'xwininfo', '-shape', '-id', id);
  const section = text.slice(text.indexOf('Bounding shape extents'));
  const value = (key) => Number(section.match(new RegExp(`${key}:\\s*(-?\\d+)`))[1]);
  return { x: value('-geometry \\d+x\\d+\\+?') || 0, width: value('Width'), height: value('Height'), text: section };
}

// A window of the helper program: full screen, maximised, kept above or plain.
export function helperWindow(display, form, title) {
  const child = spawn(helper, ['--title', title, '--window', form, '--text', 'x'], {
    env: { ...process.env, DISPLAY: display.name },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  let said = '';
  child.stdout.on('data', (chunk) => (said += chunk));
  return {
    ready: () => until(`the ${form} window`, async () => said.includes('ready')),
    stop: () =>
      new Promise((resolve) => {
        if (child.exitCode !== null) return resolve();
        child.once('exit', resolve);
        child.kill('SIGTERM');
      }),
  };
}

// Puts the pointer over the bubble at a screen point until the collector's page has seen it
// there: a motion that reached the window before it took input is lost, and a press after it
// would be too.
export async function hoverBubble(session, display, point) {
  const hovered = 'return document.querySelector("[data-testid=collector]")?.matches(":hover") ?? false;';
  for (let attempt = 0; attempt < 40; attempt++) {
    await display.xdotool('mousemove', String(point.x + (attempt % 2)), String(point.y));
    for (let i = 0; i < 5; i++) {
      if (await session.evalIn('collector', hovered)) return;
      await sleep(50);
    }
  }
  throw new Error(`the collector never saw the pointer at ${JSON.stringify(point)}`);
}

// The screen point at the middle of the bubble, at whichever end of the window it sits.
export async function bubbleCentre(session, display, id) {
  const place = await geometry(display, id);
  const left = await session.evalIn('collector', 'return document.querySelector(".collector-hit-area")?.classList.contains("expand-left") ?? true;');
  const side = Math.round(place.height / 2);
  return { x: left ? place.x + place.width - side : place.x + side, y: place.y + side };
}
