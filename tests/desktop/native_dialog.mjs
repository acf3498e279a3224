// The program's native message dialogs, found and answered through real X input on a display
// of the test's own (input.mjs):
//
//   const dialog = await messageDialog(display, '保存失败');
//   await dialog.click('cancel');        // the button of that answer
//   await dialog.press('Escape');        // a key, with the dialog focused

import { sleep } from './harness.mjs';
import { budget } from '../support/deadline.mjs';

// The visible window titled exactly `title`, once it is mapped. The display is the test's own,
// so any window on it is the program's (whose process may sit behind a shell).
async function windowTitled(display, title, timeout) {
  const deadline = Date.now() + budget(timeout);
  for (;;) {
    try {
      const found = await display.xdotool('search', '--all', '--onlyvisible', '--name', `^${title}$`);
      const ids = found.split(/\s+/).filter(Boolean);
      if (ids.length) return ids[0];
    } catch {}  // xdotool answers 1 when nothing matches
    if (Date.now() > deadline) throw new Error(`no dialog titled ${title}`);
    await sleep(100);
  }
}

export async function messageDialog(display, title, { timeout = 10000 } = {}) {
  const id = await windowTitled(display, title, timeout);
  const gone = async () => {
    try {
      await windowTitled(display, title, 0);
      return false;
    } catch {
      return true;
    }
  };
  // Every answer closes the dialog. An input that reached it before it was ready for input is
  // lost, so send it again until the dialog goes (a repeat after it went reaches nothing).
  const untilGone = async (send) => {
    for (let attempt = 0; attempt < 4; attempt++) {
      await send();
      for (let i = 0; i < 15; i++) {
        if (await gone()) return;
        await sleep(100);
      }
    }
    throw new Error(`the dialog ${title} stayed open`);
  };
  return {
    id,
    // A message dialog lays its buttons out side by side along its bottom edge, in the order
    // they were added: the cancel label on the left, the ok label on the right.
    async click(answer) {
      const shell = await display.xdotool('getwindowgeometry', '--shell', id);
      const value = (key) => Number(shell.match(new RegExp(`^${key}=(-?\\d+)$`, 'm'))[1]);
      const x = Math.round(value('WIDTH') * (answer === 'cancel' ? 0.25 : 0.75));
      const y = value('HEIGHT') - 14;
      await untilGone(() => display.xdotool('mousemove', '--window', id, '--sync', String(x), String(y), 'sleep', '0.2', 'click', '1'));
    },
    async press(key) {
      await untilGone(async () => {
        await display.xdotool('windowactivate', '--sync', id);
        await display.xdotool('key', '--clearmodifiers', key);
      });
    },
    gone,
  };
}
