// The program's native message dialogs, found and answered through real X input on a display
// of the test's own (input.mjs):
//
//   const dialog = await messageDialog(display, session, '保存失败');
//   await dialog.click('cancel');        // the button of that answer
//   await dialog.press('Escape');        // a key, with the dialog focused

import { programPid, sleep } from './harness.mjs';

// The visible window of the program titled exactly `title`, once it is mapped.
async function windowTitled(display, session, title, timeout) {
  const deadline = Date.now() + timeout;
  for (;;) {
    try {
      const found = await display.xdotool('search', '--all', '--onlyvisible', '--pid', String(programPid(session)), '--name', `^${title}$`);
      const ids = found.split(/\s+/).filter(Boolean);
      if (ids.length) return ids[0];
    } catch {}  // xdotool answers 1 when nothing matches
    if (Date.now() > deadline) throw new Error(`no dialog titled ${title}`);
    await sleep(100);
  }
}

async function size(display, id) {
  const shell = await display.xdotool('getwindowgeometry', '--shell', id);
  const value = (key) => Number(shell.match(new RegExp(`^${key}=(-?\\d+)$`, 'm'))[1]);
  return { width: value('WIDTH'), height: value('HEIGHT') };
}

export async function messageDialog(display, session, title, { timeout = 10000 } = {}) {
  const id = await windowTitled(display, session, title, timeout);
  return {
    id,
    // A message dialog lays its buttons side by side along its bottom edge, in the order they
    // were added: the cancel label on the left, the ok label on the right.
    async click(answer) {
      const { width, height } = await size(display, id);
      const x = Math.round(width * (answer === 'cancel' ? 0.25 : 0.75));
      await display.xdotool('mousemove', '--window', id, '--sync', String(x), String(height - 14), 'sleep', '0.2', 'click', '1');
    },
    async press(key) {
      await display.xdotool('windowactivate', '--sync', id);
      await display.xdotool('key', '--clearmodifiers', key);
    },
    // True once the dialog is no longer on screen.
    async gone() {
      try {
        await windowTitled(display, session, title, 0);
        return false;
      } catch {
        return true;
      }
    },
  };
}
