// A seeded run of several devices of one account, whatever engine shows each of them: the
// choice of steps, the faults, the notes written, and the rounds after which every device and
// the service must hold the same canvases with the same items.
//
//   const run = seeded_run('label');          // prints the seed; PLUMWEFT_SYNC_SEED replays it
//   await run.play(devices, steps, service, api);
//                                             // the seeded edits, offline periods and faults,
//                                             // rounds until all agree, then the checks
//
// A device is a small adapter over its engine:
//   name, errors (page errors seen), offline
//   run(body, ...args)   evaluates a function body in the page (args as arguments[0..])
//   paste(text)          pastes the text as a note of the open canvas (PASTE_EVENT helps)
//   click(selector)      clicks the element as a person would (the engine's own click)
//   fill(selector, text) types the text into the field
//   escape()             presses Escape
//   set_offline(flag)    cuts the device off the service, or lets it reach it again
//   snap(label)          keeps a screenshot where the suite keeps artefacts
//   close()

import assert from 'node:assert/strict';
import { budget } from './deadline.mjs';
import { service_manifest } from './live_checks.mjs';
import { mulberry32 } from './live_rooms.mjs';
import { clearFaults } from './sync_checks.mjs';

const FIRST_CANVAS = '我的第一个画布';
const TOKEN = /N\d+-\d+Z/g;
const MAX_NEW_CANVASES = 3;
// The element a step is about to click, marked by a page script for the engine's click.
const TARGET = '[data-seeded-target]';

// The faults a device must outlast by itself, and a refusal the user clears with 重试.
const FAULTS = [
  { status: 503, times: 1 },
  { status: 500, times: 2 },
  { drop: true, times: 1 },
  { delayMs: 1500, times: 2 },
  { status: 403, code: 'forbidden', times: 1 },
];
const FAULT_PATHS = [
  { path: '/api/cloud/v1/canvases/*/commits', method: 'POST' },
  { path: '/api/cloud/v1/canvases', method: 'GET' },
  { path: '/api/cloud/v1/canvases/*/manifest', method: 'GET' },
];
const NOTICE_LABELS = { conflict: '保留本机副本并取得云端版本', error: '重试', quota_exceeded: '重试' };

// What a person looks at and touches on the page, as scripts either engine runs.
const PAGE = {
  titles: `return [...document.querySelectorAll('[role="list"][aria-label="画布列表"] .canvas-row .canvas-row-title')].map((n) => n.textContent).sort();`,
  active: `const row = document.querySelector('.canvas-row.active');
    return row ? { id: row.getAttribute('data-row-id'), title: row.querySelector('.canvas-row-title')?.textContent ?? null,
      count: Number(row.querySelector('.canvas-row-count')?.textContent || 0) } : null;`,
  board: `return [...document.querySelectorAll('[data-item-id]')].map((e) => e.textContent ?? '');`,
  // Marks the nth row of this whole title (a title matched as a part would take "C12"'s row
  // for "C1"); answers its id, or null while it cannot be clicked.
  mark_row: `document.querySelectorAll('[data-seeded-target]').forEach((e) => e.removeAttribute('data-seeded-target'));
    const row = [...document.querySelectorAll('[role="list"][aria-label="画布列表"] .canvas-row')]
      .filter((r) => r.querySelector('.canvas-row-title')?.textContent === arguments[0])[arguments[1]];
    if (!row || row.disabled) return null;
    row.setAttribute('data-seeded-target', '');
    return row.getAttribute('data-row-id');`,
  // Marks the first button under `scope` named `name` (its text or label); answers whether there was one.
  mark_button: `document.querySelectorAll('[data-seeded-target]').forEach((e) => e.removeAttribute('data-seeded-target'));
    const [scope, source] = arguments;
    const name = new RegExp(source);
    const button = [...document.querySelectorAll(scope + ' button')]
      .find((b) => name.test(b.getAttribute('aria-label') ?? '') || name.test(b.textContent.trim()));
    button?.setAttribute('data-seeded-target', '');
    return !!button;`,
  notice: `return document.querySelector('.canvas-sync-notice')?.getAttribute('data-sync-status') ?? null;`,
  dialogs: `return [...document.querySelectorAll('.modal-backdrop')].map((e) => e.innerText.replace(/\\s+/g, ' '));`,
  name_form: `return !!document.querySelector('.canvas-name-form');`,
  // What the page says of its sync, for a round that found a device apart.
  sync: `return { status: document.querySelector('.sync-state')?.getAttribute('data-sync-status') ?? null,
    banners: [...document.querySelectorAll('.editor-banner')].map((e) => e.innerText.replace(/\\s+/g, ' ')) };`,
  look_again: `document.dispatchEvent(new Event('visibilitychange')); return true;`,
};

// A paste of this text as the page meets one: the browser reads the event's data, the desktop
// program the system clipboard.
export const PASTE_EVENT = `const data = new DataTransfer();
  data.setData('text/plain', arguments[0]);
  document.body.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
  return true;`;

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const tokens_in = (texts) => texts.flatMap((text) => text.match(TOKEN) ?? []).sort();
const canonical = (view) => (view === null ? 'null' : JSON.stringify(Object.keys(view).sort().map((name) => [name, view[name]])));
// Presses the button under `scope` whose whole name is one of `names` ("取消|关闭").
async function press(d, scope, names) {
  if (!(await d.run(PAGE.mark_button, scope, `^(${names})$`))) return false;
  return d.click(TARGET).then(() => true, () => false);
}

async function poll(until_ms, check) {
  for (const until = Date.now() + budget(until_ms); ; await pause(200)) {
    const value = await check();
    if (value || Date.now() > until) return value;
  }
}

// Whether the note came up on the board. A paste while the workspace changes is not taken (the
// shell ignores edits then), and a person sees that it did not come up.
async function shown(d, token) {
  return poll(5000, async () => (await d.run(PAGE.board)).some((text) => text.includes(token)));
}

// Opens the nth row of this title; false when it could not open now. A click that met the row
// in the moment a workspace reload disabled it opened nothing: the row is clicked again once
// it can be, as a person clicks again.
async function open_row(d, title, nth = 0) {
  const id = await d.run(PAGE.mark_row, title, nth);
  if (id === null) return false;
  const opened = async () => (await d.run(PAGE.active))?.id === id;
  for (const until = Date.now() + budget(20000); Date.now() < until; ) {
    const marked = (await d.run(PAGE.mark_row, title, nth)) === id;
    if (marked) await d.click(TARGET).catch(() => undefined);
    if (await poll(3000, opened)) return true;
  }
  return false;
}

// A new canvas made from the sidebar; answers whether the dialog took it (a refusal offline or
// while the quota is unknown leaves the dialog with its message, which is closed).
async function new_canvas(d, name) {
  if (!(await press(d, '.canvas-sidebar', '新建画布'))) return false;
  if (!(await poll(10000, () => d.run(PAGE.name_form)))) return false;
  await d.fill('.canvas-name-form input', name);
  await press(d, '.canvas-name-form', '创建画布');
  const closed = await poll(15000, async () => !(await d.run(PAGE.name_form)));
  if (!closed) await d.escape();
  return closed;
}

// A dialog left open (a refused new canvas, say) is closed as a person would close it.
async function close_dialogs(d, log) {
  for (let tries = 0; tries < 3; tries += 1) {
    const open = await d.run(PAGE.dialogs);
    if (open.length === 0) return;
    log.push(`${d.name} closes a dialog: ${open[0]}`);
    await d.snap(`seeded-devices-dialog-${d.name}-${tries}`);
    await d.escape();
    await pause(200);
    if ((await d.run(PAGE.dialogs)).length > 0) await press(d, '.modal-backdrop', '取消|关闭');
  }
}

// Clears what the board's notice asks the user to clear on the open canvas; answers whether it did.
async function clear_notice(d, what) {
  const status = await d.run(PAGE.notice);
  if (status === null) return false;
  console.log(`notice: ${what} ${status}`);
  const label = NOTICE_LABELS[status];
  assert.ok(label, `a notice the run cannot cause: ${status}`);
  await press(d, '.canvas-sync-notice', label);
  return true;
}

// The open canvas as its items show on the board, once the board holds as many as its row says.
async function board_tokens(d) {
  let texts = [];
  await poll(15000, async () => {
    texts = await d.run(PAGE.board);
    return texts.length === ((await d.run(PAGE.active))?.count ?? 0);
  });
  return { count: texts.length, tokens: tokens_in(texts) };
}

// name -> sorted list of each canvas's sorted tokens, from what the service holds now.
async function service_view(api) {
  const listed = await api('GET', '/canvases?limit=100');
  if (listed.status !== 200) return null;
  const view = {};
  for (const row of listed.body.canvases) {
    const manifest = await service_manifest(api, row);
    if (manifest.status !== 200) return null;
    const tokens = tokens_in([JSON.stringify(manifest.body)]);
    if (row.name === FIRST_CANVAS && tokens.length === 0) continue;
    (view[row.name] ??= []).push(tokens.join(' '));
  }
  for (const name of Object.keys(view)) view[name].sort();
  return view;
}

// The same of what a device shows: every row opened, its notice cleared, its board read.
async function device_view(d, log) {
  await close_dialogs(d, log);
  const view = {};
  let acted = false;
  const seen = {};
  for (const title of await d.run(PAGE.titles)) {
    const nth = (seen[title] = (seen[title] ?? -1) + 1);
    if (!(await open_row(d, title, nth))) {
      console.log(`${d.name}: ${title} #${nth} does not open now`);
      return { view: null, acted };
    }
    await pause(300);
    if (await clear_notice(d, `${d.name} ${title}`)) acted = true;
    const { count, tokens } = await board_tokens(d);
    if (count !== tokens.length) {
      console.log(`${d.name}: ${title} #${nth} shows ${count} items, ${tokens.length} of them notes of the run`);
      return { view: null, acted };
    }
    // A device's untouched first canvas is never sent: it is this device's alone.
    if (title === FIRST_CANVAS && count === 0) continue;
    (view[title] ??= []).push(tokens.join(' '));
  }
  for (const name of Object.keys(view)) view[name].sort();
  return { view, acted };
}

export function seeded_run(label) {
  const seed = Number(process.env.PLUMWEFT_SYNC_SEED ?? Math.floor(Math.random() * 2 ** 31));
  console.log(`${label}: PLUMWEFT_SYNC_SEED=${seed}`);
  const random = mulberry32(seed);
  const pick = (list) => list[Math.floor(random() * list.length)];
  const log = [];
  const written = [];
  let made = 0;
  let last = null;
  const note = (line) => {
    log.push(line);
    console.log(`step: ${line}`);
  };

  // One step on one device, chosen by the seed: a note, a new canvas, a row opened, the device
  // going offline or online, or a fault of the service.
  async function step(devices, index, service) {
    const d = pick(devices);
    const roll = random();
    await close_dialogs(d, log);
    if (roll < 0.5) {
      const token = token_of(index);
      await d.paste(`note ${token}`);
      const taken = await shown(d, token);
      if (taken) written.push(token);
      note(`${d.name} writes ${token} on ${(await d.run(PAGE.active))?.title ?? null}${taken ? '' : ' (not taken)'}`);
    } else if (roll < 0.55 && made < MAX_NEW_CANVASES && !d.offline) {
      const name = `C${index}`;
      const took = await new_canvas(d, name);
      if (took) made += 1;
      note(`${d.name} makes ${name}${took ? '' : ' (refused)'}`);
    } else if (roll < 0.7) {
      const title = pick(await d.run(PAGE.titles));
      const opened = title !== undefined && (await open_row(d, title));
      note(`${d.name} opens ${title}${opened ? '' : ' (not now)'}`);
    } else if (roll < 0.85) {
      await d.set_offline(!d.offline);
      note(`${d.name} goes ${d.offline ? 'offline' : 'online'}`);
    } else {
      const kind = pick(FAULTS);
      // A refusal is met on a commit, where its notice names the way out.
      const fault = { ...(kind.status === 403 ? FAULT_PATHS[0] : pick(FAULT_PATHS)), ...kind };
      await service.control('POST', '/__test/faults', fault);
      note(`fault ${JSON.stringify(fault)}`);
    }
    // A few moments for the devices to act on it, as a person's pace gives them.
    await pause(Math.floor(random() * 1500));
  }

  // Rounds until a quiet round finds everything alike: each round looks again on every device,
  // reads every canvas there and clears the notices a user would clear.
  async function rounds(devices, api) {
    const deadline = Date.now() + budget(100000);
    for (;;) {
      for (const d of devices) await d.run(PAGE.look_again);
      await pause(1500);
      const views = {};
      let acted = false;
      for (const d of devices) {
        const seen = await device_view(d, log);
        acted ||= seen.acted;
        views[d.name] = seen.view;
      }
      const held = await service_view(api);
      last = { service: held, devices: views };
      if (!acted && held !== null && Object.values(views).every((v) => canonical(v) === canonical(held))) return;
      const apart = [];
      for (const d of devices) if (canonical(views[d.name]) !== canonical(held)) apart.push([d.name, views[d.name], await d.run(PAGE.sync)]);
      console.log(`round: ${acted ? 'notices cleared; ' : ''}service ${canonical(held)}; apart ${JSON.stringify(apart)}`);
      if (Date.now() > deadline) return;
    }
  }

  function check(devices) {
    const detail = `seed ${seed}: ${JSON.stringify(last)}`;
    for (const view of Object.values(last.devices)) assert.deepEqual(view, last.service, detail);
    const kept = new Set(Object.values(last.service).flat().join(' ').split(' ').filter(Boolean));
    assert.deepEqual(written.filter((token) => !kept.has(token)), [], detail);
    assert.deepEqual(devices.flatMap((d) => d.errors), []);
  }

  function token_of(index) {
    return `N${seed}-${index}Z`;
  }

  return {
    seed,
    token_of,
    // A note a device wrote outside the seeded steps (a setup's), which must be kept as well.
    wrote: (token) => written.push(token),
    // The seeded steps, then the agreement rounds once the faults are cleared and every device
    // is back online, then the checks; a failure tells the seed, the steps and what each side
    // held last. `api(method, path)` answers { status, body } from the cloud API.
    async play(devices, count, service, api) {
      try {
        for (let index = 0; index < count; index += 1) await step(devices, index, service);
        await clearFaults(service);
        for (const d of devices) if (d.offline) await d.set_offline(false);
        await rounds(devices, api);
        for (const d of devices) await d.snap(`seeded-devices-${d.name}`);
        check(devices);
      } catch (error) {
        console.log(`seeded run failed: PLUMWEFT_SYNC_SEED=${seed}\nsteps:\n  ${log.join('\n  ')}\nlast views: ${JSON.stringify(last)}`);
        for (const d of devices) await d.snap(`seeded-devices-failed-${d.name}`).catch(() => undefined);
        throw error;
      }
    },
  };
}
