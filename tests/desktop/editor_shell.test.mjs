// The editor shell in the desktop window, signed in against the suite's cloud service and
// switched into the account's cloud workspace: the local workspace is shown as the older local
// canvas view, read-only; a drag is one undo step; the wheel with Ctrl or Shift and the middle button (real X
// input, which WebDriver cannot send) zoom and pan; an immersive drag moves the window; the
// pin keeps it on top; and a quit right after an edit saves the edit first.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { after, before, describe, it } from 'node:test';
import { startCloudService } from '../support/cloud_service.mjs';
import { cloudEnv, makeHome, programPid, signInThroughCommands, sleep, startSession } from './harness.mjs';
import { startPrivateDisplay, windowDrag, windowInput } from './input.mjs';
import { budget } from '../support/deadline.mjs';

const KEYS = { shift: '\uE008', ctrl: '\uE009', down: '\uE015', enter: '\uE007' };

const shellCall = (s, body, ...args) => s.run(`const h = globalThis.__plumweftShell; ${body}`, ...args);
const items = (s) => shellCall(s, 'return h.items();');
const view = (s) => shellCall(s, 'return h.view();');
const viewport = (s) => shellCall(s, 'const d = h.document(); return d.projects.find((p) => p.id === d.activeProjectId).viewport;');
const frames = (s) => s.run('await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return true;');

async function until(check, timeout = 10000) {
  const deadline = Date.now() + budget(timeout);
  while (Date.now() < deadline) {
    if (await check()) return true;
    await sleep(100);
  }
  return false;
}

async function openShell(s) {
  await s.call('POST', '/url', { url: 'app://localhost/harness/?page=shell&lang=zh-CN' });
  await s.waitFor('return globalThis.__plumweftShell?.view().ready === true && document.querySelector(".editor-shell") !== null;', { timeout: 20000 });
}

async function enterCloud(s) {
  const outcome = await shellCall(s, 'return await h.select("cloud");');
  assert.equal(outcome.ok, true, JSON.stringify(outcome));
  await s.waitFor('const v = globalThis.__plumweftShell.view(); return v.mode === "cloud" && v.ready && v.status === "saved" && document.querySelector(".board") !== null;', { timeout: 20000 });
}

// One W3C actions call of pointer steps in viewport pixels, then two frames.
async function act(s, steps) {
  const pointer = [];
  for (const step of steps) {
    if (step.move) pointer.push({ type: 'pointerMove', x: Math.round(step.move.x), y: Math.round(step.move.y), origin: 'viewport', duration: step.duration ?? 0 });
    if (step.down !== undefined) pointer.push({ type: 'pointerDown', button: step.down });
    if (step.up !== undefined) pointer.push({ type: 'pointerUp', button: step.up });
  }
  await s.call('POST', '/actions', { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: pointer }] });
  await s.call('DELETE', '/actions');
  await frames(s);
}

// A drag in `count` moves of equal steps.
function dragSteps(from, dx, dy, count = 30) {
  const steps = [{ move: from }, { down: 0 }];
  for (let i = 1; i <= count; i++) steps.push({ move: { x: from.x + (dx * i) / count, y: from.y + (dy * i) / count }, duration: 10 });
  steps.push({ up: 0 });
  return steps;
}

async function typeKeys(s, keys) {
  const actions = keys.flatMap((key) => [{ type: 'keyDown', value: KEYS[key] ?? key }, { type: 'keyUp', value: KEYS[key] ?? key }]);
  await s.call('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
  await s.call('DELETE', '/actions');
  await frames(s);
}

async function chord(s, modifiers, key) {
  const downs = modifiers.map((name) => ({ type: 'keyDown', value: KEYS[name] }));
  const ups = modifiers.map((name) => ({ type: 'keyUp', value: KEYS[name] })).reverse();
  await s.call('POST', '/actions', {
    actions: [{ type: 'key', id: 'keyboard', actions: [...downs, { type: 'keyDown', value: key }, { type: 'keyUp', value: key }, ...ups] }],
  });
  await s.call('DELETE', '/actions');
  await frames(s);
}

const rectOf = (s, selector) =>
  s.run(`const r = document.querySelector(arguments[0])?.getBoundingClientRect(); return r ? { x: r.left + r.width / 2, y: r.top + r.height / 2 } : null;`, selector);

async function clickButton(s, label) {
  const clicked = await s.run(
    `const b = [...document.querySelectorAll('button')].find((e) => e.getAttribute('aria-label') === arguments[0] || e.textContent === arguments[0]);
     if (!b) return false; const r = b.getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 };`,
    label,
  );
  assert.ok(clicked, `a button ${label}`);
  await act(s, [{ move: clicked }, { down: 0 }, { up: 0 }]);
}

// The canvas menu by a real right click over the board's centre (an X button press), then its entry.
async function canvasMenuAdd(s, input, display, label) {
  await input.pointAt('.board');
  await display.xdotool('click', '3');
  await s.waitFor('return document.querySelector("[role=menu]") !== null;');
  await clickButton(s, label);
}

describe('editor shell in the desktop window', () => {
  let service;
  let display;
  let s;
  let input;
  let email;
  const home = makeHome();

  before(async () => {
    service = await startCloudService();
    email = 'shell@example.test';
    await service.createAccount(email);
    display = await startPrivateDisplay();
    s = await startSession({ home, env: { ...cloudEnv(service), DISPLAY: display.name } });
    await s.waitForWindow('main');
    await signInThroughCommands(s, service, email);
    await openShell(s);
    input = await windowInput(s, display);
  });

  after(async () => {
    await s?.close();
    await display?.stop();
    await service?.stop();
  });

  it('shows the local workspace as the older local canvas view: its bar and texts, the hand tool, no edit', async () => {
    assert.equal((await view(s)).mode, 'local');
    // Until a canvas is opened from the list, nothing of the account is open: the empty view.
    await s.waitFor('return document.querySelector(".editor-shell [data-row-id]") !== null && document.querySelector(".canvas-empty") !== null;');
    assert.equal(await s.run('return document.querySelector(".legacy-canvas-view") !== null;'), false);
    await act(s, [{ move: await rectOf(s, '.editor-shell [data-row-id]') }, { down: 0 }, { up: 0 }]);
    await s.waitFor('return document.querySelector(".legacy-canvas-view .board") !== null;');
    const texts = await s.run('return document.querySelector(".legacy-canvas-view").innerText;');
    for (const text of ['返回云画布', '本机旧画布 · 只读', '转为云画布', '导出', '删除', '这张画布由旧版本保存在这台设备，现在只能查看。转为云画布后可以继续编辑，原画布会保留。']) {
      assert.ok(texts.includes(text), `the view shows ${text}`);
    }
    assert.equal(await s.run('return document.querySelector(".editor-top-bar") !== null;'), false, 'the editing top bar is not shown');
    const before = await shellCall(s, 'return h.document();');

    await input.pointAt('.board');
    await display.xdotool('click', '3');
    await frames(s);
    assert.equal(await s.run('return document.querySelector("[role=menu]") !== null;'), false, 'a right click opens no menu');

    // The hand tool: a drag over the board moves the view, which stays in the view.
    const world = () => s.run('return document.querySelector(".legacy-canvas-view .board-world").style.transform;');
    const moved = await world();
    await act(s, dragSteps(await rectOf(s, '.board'), 80, 50, 10));
    assert.notEqual(await world(), moved, 'the drag panned the view');
    await chord(s, [], 'r');
    assert.equal((await view(s)).tool, 'select', 'the editor keys do not apply in the local view');
    await chord(s, [], 't');
    assert.deepEqual(await shellCall(s, 'return h.document();'), before, 'nothing reached the workspace');
  });

  it('in the cloud workspace makes a drag one undo step', async () => {
    await enterCloud(s);
    await canvasMenuAdd(s, input, display, '添加矩形');
    const [rectangle] = await items(s);
    assert.ok(rectangle, 'the rectangle was added');
    const centre = await rectOf(s, `[data-item-id="${rectangle.id}"]`);
    await act(s, dragSteps(centre, 120, 60));
    const moved = (await items(s))[0];
    assert.deepEqual([moved.x, moved.y], [rectangle.x + 120, rectangle.y + 60]);
    await chord(s, ['ctrl'], 'z');
    const undone = (await items(s))[0];
    assert.deepEqual([undone.x, undone.y], [rectangle.x, rectangle.y], 'one undo takes back the whole drag');
    await chord(s, ['ctrl', 'shift'], 'z');
    assert.equal((await items(s))[0].x, rectangle.x + 120);
  });

  it('runs an item menu entry by keys after a right click, and picks a search result', async () => {
    const [rectangle] = await items(s);
    await input.pointAt(`[data-item-id="${rectangle.id}"]`);
    await display.xdotool('click', '3');
    await s.waitFor('return document.activeElement?.getAttribute("role") === "menuitem";');
    assert.deepEqual((await view(s)).selectedIds, [rectangle.id], 'the right click selected the item');
    for (let i = 0; i < 10 && (await s.run('return document.activeElement?.textContent;')) !== '创建副本'; i++) await typeKeys(s, ['down']);
    await typeKeys(s, ['enter']);
    await s.waitFor('return document.querySelector("[role=menu]") === null;');
    const after = await items(s);
    assert.equal(after.length, 2);
    assert.deepEqual((await view(s)).selectedIds, [after[1].id]);
    // Back to one item, by undo, for the tests after this one.
    await chord(s, ['ctrl'], 'z');
    assert.equal((await items(s)).length, 1);

    // A title the keyboard can type (the drawn rectangle's own is "矩形").
    await shellCall(s, `const d = h.document();
      h.replace({ ...d, projects: d.projects.map((p) => p.id === d.activeProjectId ? { ...p, items: p.items.map((i) => ({ ...i, title: 'Shape box' })) } : p) });
      return true;`);
    await s.run('const e = document.querySelector("input[type=search]"); e.focus(); return true;');
    await typeKeys(s, ['S', 'h', 'a']);
    await s.waitFor('return document.querySelectorAll(".search-results button").length === 1;');
    await clickButton(s, (await s.run('return document.querySelector(".search-results button").textContent;')));
    assert.deepEqual((await view(s)).selectedIds, [rectangle.id]);
    assert.equal(await s.run('return document.querySelector("input[type=search]").value;'), '');
  });

  it('zooms with Ctrl and the wheel, pans with Shift and the wheel and with the middle button', async () => {
    await input.pointAt('.board');
    const start = await viewport(s);
    await input.wheel({ dy: 1, modifiers: ['ctrl'] });
    assert.ok(await until(async () => (await viewport(s)).zoom < start.zoom), 'Ctrl and the wheel zoomed out');
    const zoomed = await viewport(s);
    await input.wheel({ dy: 2, modifiers: ['shift'] });
    assert.ok(await until(async () => (await viewport(s)).x !== zoomed.x), 'Shift and the wheel panned sideways');
    const panned = await viewport(s);
    assert.equal(panned.zoom, zoomed.zoom);
    await input.buttonDown(2);
    for (let i = 0; i < 6; i++) {
      await display.xdotool('mousemove_relative', '--', '10', '8');
      await sleep(20);
    }
    await input.buttonUp(2);
    // The whole drag, not its first step: a loaded window may still be taking the later moves,
    // and a view read halfway would not be the one undo has to leave.
    const followed = (v) => Math.abs(v.x - (panned.x + 60)) < 0.01 && Math.abs(v.y - (panned.y + 48)) < 0.01;
    assert.ok(await until(async () => followed(await viewport(s))), 'the middle button panned by the whole drag');
    // Views are no steps: undo takes back the drag of the test before, and leaves the view.
    const view_before = await viewport(s);
    const [dragged] = await items(s);
    await chord(s, ['ctrl'], 'z');
    assert.equal((await items(s))[0].x, dragged.x - 120);
    assert.deepEqual(await viewport(s), view_before);
    await chord(s, ['ctrl', 'shift'], 'z');
    assert.equal((await items(s))[0].x, dragged.x);
  });

  it('moves the window by a drag on the canvas in immersive mode and pins it on top', async () => {
    await act(s, [{ move: await rectOf(s, '.board') }, { down: 0 }, { up: 0 }]);
    await chord(s, ['ctrl', 'shift'], 'f');
    await s.waitFor('return document.querySelector(".editor-top-bar") === null && globalThis.__plumweftShell.view().immersive;');
    // The window's buttons float in its top right corner, over the board.
    const corner = await s.run('const r = document.querySelector(".window-mode-buttons.floating").getBoundingClientRect(); return [innerWidth - r.right, r.top];');
    assert.deepEqual(corner.map(Math.round), [10, 10]);

    const place = async () => (await display.xdotool('getwindowgeometry', input.window)).match(/Position: (\S+)/)[1];
    const before = await place();
    // Empty canvas: a corner of the board away from the item and the floating buttons.
    const board = await s.run('const r = document.querySelector(".board").getBoundingClientRect(); return { x: r.left + 40, y: r.bottom - 40 };');
    await input.pointAt('.board');
    const centre = await rectOf(s, '.board');
    await display.xdotool('mousemove_relative', '--', String(Math.round(board.x - centre.x)), String(Math.round(board.y - centre.y)));
    await windowDrag(display, async () => (await place()) !== before);
    assert.ok(await until(async () => (await place()) !== before), 'the drag moved the window');

    await clickButton(s, '置顶窗口');
    const above = async () =>
      /_NET_WM_STATE_ABOVE/.test(execFileSync('xprop', ['-id', String(input.window), '_NET_WM_STATE'], { env: { ...process.env, DISPLAY: display.name } }).toString());
    assert.ok(await until(above), 'the window is kept on top');
    assert.equal((await view(s)).pinned, true);
    await clickButton(s, '取消置顶');
    assert.ok(await until(async () => !(await above())), 'the pin is off again');

    await clickButton(s, '退出沉浸模式');
    await s.waitFor('return document.querySelector(".editor-top-bar") !== null;');
  });

  it('saves an edit made right before a quit', async () => {
    const [rectangle] = await items(s);
    const centre = await rectOf(s, `[data-item-id="${rectangle.id}"]`);
    await act(s, dragSteps(centre, -80, 40, 10));
    const moved = (await items(s)).find((item) => item.id === rectangle.id);
    assert.ok(moved.x < rectangle.x, 'the drag moved the rectangle left');
    // No waiting for the half-second save: the quit request must flush it.
    const pid = programPid(s);
    process.kill(pid, 'SIGTERM');
    assert.ok(await until(async () => !existsSync(`/proc/${pid}`), 15000), 'the program ended');
    await s.close({ keepHome: true });
    s = undefined;

    s = await startSession({ home, env: { ...cloudEnv(service), DISPLAY: display.name } });
    await s.waitForWindow('main');
    await openShell(s);
    await enterCloud(s);
    const again = (await items(s)).find((item) => item.id === rectangle.id);
    assert.deepEqual([again.x, again.y], [moved.x, moved.y]);
    assert.equal((await view(s)).recovered, false, 'storage held the edit: no emergency copy was needed');
  });
});
