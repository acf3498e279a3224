// Drags from another program: the small GTK drag source (as a file manager or a browser offers
// its data), its window put in the top left corner, dragged by xdotool as a hand would.

import { spawn } from 'node:child_process';
import { join } from 'node:path';
import { budget } from '../support/deadline.mjs';
import { buildDir, sleep } from './harness.mjs';

const dragSource = join(buildDir, 'tests/desktop/plumweft_test_drag_source');

export async function geometry(display, id) {
  const shell = await display.xdotool('getwindowgeometry', '--shell', id);
  const value = (key) => Number(shell.match(new RegExp(`^${key}=(-?\\d+)$`, 'm'))[1]);
  return { x: value('X'), y: value('Y'), width: value('WIDTH'), height: value('HEIGHT') };
}

// Starts the drag source with `args`, puts its window in the top left corner and drags from
// its middle to the screen point `to`, in steps, as a hand would; answers once the drag ended.
// A drop that no window took is dragged again, twice at most: on a loaded machine the target
// may answer the drop's position too late to accept it, and then nothing was dropped.
export async function dragFromOtherProgram(display, args, to) {
  for (let attempt = 1; ; attempt += 1) {
    const taken = await dragOnce(display, args, to);
    if (taken || attempt === 3) return;
    console.error(`# the drop at ${to.x},${to.y} found no target; dragging again (attempt ${attempt + 1})`);
  }
}

let sources = 0;
async function dragOnce(display, args, to) {
  const title = `pw-drag-source-${process.pid}-${sources++}`;
  const child = spawn(dragSource, ['--title', title, ...args], {
    env: { ...process.env, DISPLAY: display.name },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  let said = '';
  child.stdout.on('data', (chunk) => (said += chunk));
  const saying = async (line, what) => {
    const deadline = Date.now() + budget(20000);
    while (!said.split('\n').includes(line)) {
      if (Date.now() > deadline) throw new Error(`the drag source never said "${line}" (${what}): ${said}`);
      await sleep(50);
    }
  };
  try {
    await saying('ready', 'mapped');
    const [id] = await display.search('--name', `^${title}$`);
    await display.xdotool('windowmove', '--sync', id, '0', '0');
    await display.xdotool('windowactivate', '--sync', id);
    const from = await geometry(display, id);
    const start = { x: from.x + Math.round(from.width / 2), y: from.y + Math.round(from.height / 2) };
    await display.xdotool('mousemove', String(start.x), String(start.y));
    await display.xdotool('mousedown', '1');
    await saying('pressed', 'the press reached the drag source');
    const steps = 25;
    for (let i = 1; i <= steps; i++) {
      const x = Math.round(start.x + ((to.x - start.x) * i) / steps);
      const y = Math.round(start.y + ((to.y - start.y) * i) / steps);
      await display.xdotool('mousemove', String(x), String(y));
      await sleep(40);
    }
    // The press's grab keeps the motions coming to the source, however late it handles them.
    await saying('began', 'the drag began');
    // Small moves over the target: the drop is decided while the pointer rests there, and a
    // loaded target answers late, so the rests take the suites' time scale. The last rest is on
    // the target point itself.
    const restUntil = Date.now() + budget(500);
    for (let i = 0; i < 5 || i % 2 === 0 || Date.now() < restUntil; i++) {
      await display.xdotool('mousemove', String(to.x + (i % 2)), String(to.y));
      await sleep(100);
    }
    await display.xdotool('mouseup', '1');
    await saying('end', 'the drag ended');
    return !said.split('\n').includes('no target');
  } finally {
    child.kill('SIGTERM');
  }
}
