// The collector window under openbox on a display of its own: its X properties and shape, its
// start place, hiding under full-screen windows, the native move with its snap and the menu.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { sleep, startSession } from './harness.mjs';
import { startPrivateDisplay } from './input.mjs';
import { bubbleCentre, chooseFromMenu, collectorId, dragFromOtherProgram, geometry, helperWindow, hoverBubble, mapped, until, x } from './collector_support.mjs';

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
    assert.match(await x(display, 'xwininfo', '-shape', '-id', id), /Window shape extents:\s+44x44\+170\+2/);
  });

  it('opens into a pill towards the middle of the screen while the pointer is on it', async () => {
    await hoverBubble(s, display, { x: 1556, y: 164 });
    // While the label moves in the pill has room for its overshoot; settled it ends at the bubble.
    const pill = async () => /Window shape extents:\s+(\d+)x44\+(\d+)\+2/.exec(await x(display, 'xwininfo', '-shape', '-id', id));
    const settled = await until('the settled pill', async () => {
      const m = await pill();
      return m && Number(m[1]) > 44 && Number(m[1]) + Number(m[2]) === 214 && m;
    }, 10000);
    assert.ok(Number(settled[2]) < 170, 'it grows to the left');
    await display.xdotool('mousemove', '800', '600');
    await until('the circle again', async () => /Window shape extents:\s+44x44\+170\+2/.test(await x(display, 'xwininfo', '-shape', '-id', id)), 10000);
  });

  it('hides under a full-screen window within a second and comes back after; a maximised one leaves it', async () => {
    const full = helperWindow(display, 'fullscreen', 'pw-full-screen');
    await full.ready();
    await until('the collector to hide', async () => !(await mapped(display, id)), 1000 + 2000);
    await full.stop();
    await until('the collector to come back', () => mapped(display, id), 3000);
    const maximised = helperWindow(display, 'maximized', 'pw-maximised');
    await maximised.ready();
    // A few rounds of the watchdog, each of which would hide it if it took this for full screen.
    const checks = async () => (await s.invoke('test_collector_checks')).value;
    const seen = await checks();
    await until('five more visibility checks', async () => (await checks()) >= seen + 5, 10000);
    assert.equal(await mapped(display, id), true);
    await maximised.stop();
  });

  it('stays above a window kept above others and above an ordinary active window', async () => {
    const ordinary = helperWindow(display, 'plain', 'pw-ordinary');
    await ordinary.ready();
    const [other] = await display.search('--name', '^pw-ordinary$');
    await display.xdotool('windowmove', '--sync', other, '1300', '100');
    await display.xdotool('windowactivate', '--sync', other);
    const stack = async () => (await x(display, 'xprop', '-root', '_NET_CLIENT_LIST_STACKING')).match(/0x[0-9a-f]+/g).map((h) => parseInt(h, 16));
    await until('the collector above the ordinary window', async () => {
      const order = await stack();
      return order.indexOf(parseInt(id, 10)) > order.indexOf(parseInt(other, 10));
    }, 5000);
    await ordinary.stop();
  });

  it('shows the main window on a double click', async () => {
    const centre = await bubbleCentre(s, display, id);
    await s.invoke('window.hide');
    const main = async () => s.run('return document.visibilityState');
    await until('the main window to hide', async () => (await main()) === 'hidden', 10000);
    await hoverBubble(s, display, centre);
    await display.xdotool('click', '--repeat', '2', '--delay', '120', '1');
    await until('the main window to show', async () => (await main()) === 'visible', 10000);
  });

  it('moves natively with the pointer and snaps to the left edge when released 20 pixels from it', async () => {
    await hoverBubble(s, display, { x: 1556, y: 164 });
    await display.xdotool('mousemove', '1556', '164');
    await display.xdotool('mousedown', '1');
    // From the bubble's middle (x 1556, its left edge 1532) to 20 pixels from the screen's left edge.
    const steps = 30;
    for (let i = 1; i <= steps; i++) {
      await display.xdotool('mousemove', String(Math.round(1556 - (1512 * i) / steps)), '164');
      await sleep(30);
    }
    // Released only once the window has followed the pointer there.
    await until('the window to follow the pointer', async () => (await geometry(display, id)).x <= 40, 5000);
    await display.xdotool('mouseup', '1');
    const place = await until('the snap', async () => {
      const g = await geometry(display, id);
      return g.x === 0 && g;
    }, 10000);
    assert.equal(place.width, 216);
    assert.match(await x(display, 'xwininfo', '-shape', '-id', id), /Window shape extents:\s+44x44\+2\+2/);
  });

  it('ends a drop nobody answers (no editor is open) with the not-ready error', async () => {
    await dragFromOtherProgram(display, ['--text', '没有人接'], await bubbleCentre(s, display, id));
    const busy = () => s.evalIn('collector', 'return document.querySelector("[data-testid=collector]").className;');
    await until('the busy state', async () => /busy|error/.test(await busy()), 10000);
    const failed = await until('the not-ready error', async () => {
      const state = await s.evalIn('collector', 'const b = document.querySelector("[data-testid=collector]"); return { c: b.className, title: b.title };');
      return state.c.includes('error') && state;
    }, 15000);
    // This session's interface language is the web view's own (English here).
    assert.ok(['请等待画布准备就绪后再拖入素材。', 'Wait until the canvas is ready, then drop again.'].includes(failed.title), failed.title);
  });

  it('asks the main window to quit from its menu', async () => {
    await s.invoke('test_hold_exit');
    await s.run('window.__quitAsked = 0; window.__PLUMWEFT_HOST__.events.listen("desktop-quit-request", () => window.__quitAsked++); return null;');
    await chooseFromMenu(s, display, await bubbleCentre(s, display, id), ['Up', 'Return']);
    await s.waitFor('return window.__quitAsked > 0 || null;', { timeout: 10000 });
  });
});

describe('the collector at scale 2', () => {
  let display;
  let s;

  before(async () => {
    display = await startPrivateDisplay({ width: 1600, height: 1000 });
    s = await startSession({ env: { DISPLAY: display.name, GDK_SCALE: '2' } });
    // At scale 2 the main window is larger than this screen and would count as full screen.
    await s.invoke('window.hide');
    assert.deepEqual(await s.invoke('desktop_collector', { enabled: true, canvasName: '' }), { ok: true, value: null });
  });

  after(async () => {
    await s?.close();
    await display?.stop();
  });

  it('starts at the physical place of its monitor with twice the size and shape', async () => {
    const id = await until('the collector window', () => collectorId(display), 15000);
    await until('the collector to be shown', () => mapped(display, id), 15000);
    assert.deepEqual(await geometry(display, id), { x: 1600 - 472, y: 280, width: 432, height: 96 });
    assert.match(await x(display, 'xwininfo', '-shape', '-id', id), /Window shape extents:\s+86x86\+341\+5/);
  });
});

