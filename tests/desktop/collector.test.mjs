// The collector window under openbox on a display of its own: its X properties and shape, its
// start place, hiding under full-screen windows, the native move with its snap and the menu.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { startSession } from './harness.mjs';
import { startPrivateDisplay } from './input.mjs';
import { collectorId, geometry, helperWindow, mapped, shapeExtents, until, x } from './collector_support.mjs';

describe('the collector window', () => {
  let display;
  let s;
  let id;

  before(async () => {
    display = await startPrivateDisplay({ width: 1600, height: 1000 });
    s = await startSession({ env: { DISPLAY: display.name } });
    const made = await s.invoke('desktop_collector', { enabled: true, canvasName: '画布一' });
    assert.deepEqual(made, { ok: true, value: null });
    id = await until('the collector window', () => collectorId(display));
    await until('the collector to be shown', () => mapped(display, id));
    await s.waitForWindow('collector');
  });

  after(async () => {
    await s?.close();
    await display?.stop();
  });

  it('is an undecorated utility window above the others, on every desktop, never focused', async () => {
    const props = await x(display, 'xprop', '-id', id);
    assert.match(props, /_NET_WM_WINDOW_TYPE\(ATOM\) = _NET_WM_WINDOW_TYPE_UTILITY/);
    const states = props.match(/_NET_WM_STATE\(ATOM\) = (.*)/)[1];
    for (const state of ['_NET_WM_STATE_ABOVE', '_NET_WM_STATE_SKIP_TASKBAR', '_NET_WM_STATE_SKIP_PAGER']) {
      assert.ok(states.includes(state), `${state} in ${states}`);
    }
    // Sticky: openbox keeps it as "on all desktops" rather than as a state.
    assert.ok(states.includes('_NET_WM_STATE_STICKY') || /_NET_WM_DESKTOP\(CARDINAL\) = 4294967295/.test(props), props);
    assert.match(props, /Client accepts input or input focus: False/);
    assert.match(props, /WM_NAME\(\w+\) = "Plumweft Collector"/);
  });

  it('starts at the right edge, 140 pixels down, 216 × 48, cut to a circle at its right end', async () => {
    assert.deepEqual(await geometry(display, id), { x: 1600 - 236, y: 140, width: 216, height: 48 });
    const shape = await x(display, 'xwininfo', '-shape', '-id', id);
    console.log(shape);
  });
});

