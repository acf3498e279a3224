// The desktop window and two Chromium profiles of one account make a seeded run of random
// notes, switches between canvases, offline periods and service faults on plumweft-cloud over
// TLS. The window's offline periods cut the service's API off (the program has no offline
// switch of its own), which every device meets as an outage; a browser also goes offline by
// itself. Afterwards every device and the service list the same canvases, each holding the
// same items, and every note written is in some canvas (a kept local copy counts).
// The seed is printed; PLUMWEFT_SYNC_SEED=<seed> replays a run.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { startCloudService } from '../support/cloud_service.mjs';
import { budget } from '../support/deadline.mjs';
import { clearFaults } from '../support/sync_checks.mjs';
import { launch_chromium, open_page, page_api, screenshot, sign_in_on_page } from '../web/browser.mjs';
import { cloudEnv, signInThroughCommands, startSession } from './harness.mjs';

const SHELL = '[data-testid="editor-shell"]';
const FIRST_CANVAS = '我的第一个画布';
const STEPS = 12;
const TOKEN = /N\d+-\d+Z/g;

const seed = Number(process.env.PLUMWEFT_SYNC_SEED ?? Math.floor(Math.random() * 2 ** 31));
console.log(`seeded devices with the desktop window: PLUMWEFT_SYNC_SEED=${seed}`);

// mulberry32: the same seed makes the same run of choices.
function random_source(value) {
  let state = value >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// The faults a device outlasts by itself, and a refusal the user clears with 重试.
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

// Every request of the cloud API fails: the quota with a 503, the rest cut off.
async function cut_off_api(service) {
  await service.control('POST', '/__test/faults', { path: '/api/cloud/v1/quota', status: 503, code: 'unavailable' });
  for (let depth = 1; depth <= 5; depth++) {
    await service.control('POST', '/__test/faults', { path: `/api/cloud/v1${'/*'.repeat(depth)}`, drop: true });
  }
}

const NOTICE_LABELS = { conflict: '保留本机副本并取得云端版本', error: '重试', quota_exceeded: '重试' };
const TOKENS_IN = (texts, pattern) => texts.flatMap((text) => text.match(pattern) ?? []).sort();

// What a person does on the page, as one script for either engine: `run(body, ...args)`
// evaluates a function body in the page.
const PAGE = {
  titles: `return [...document.querySelectorAll('[role="list"] .canvas-row .canvas-row-title')].map((n) => n.textContent).sort();`,
  active: `const row = document.querySelector('.canvas-row.active');
    return row ? { id: row.getAttribute('data-row-id'), title: row.querySelector('.canvas-row-title').textContent,
      count: Number(row.querySelector('.canvas-row-count')?.textContent || 0) } : null;`,
  // The nth row of a title: its id, or null while it cannot be clicked.
  click: `const row = [...document.querySelectorAll('[role="list"] .canvas-row')]
      .filter((r) => r.querySelector('.canvas-row-title')?.textContent === arguments[0])[arguments[1]];
    if (!row || row.disabled) return null;
    row.click();
    return row.getAttribute('data-row-id');`,
  board: `return [...document.querySelectorAll('[data-item-id]')].map((e) => e.textContent ?? '');`,
  notice: `const notice = document.querySelector('.canvas-sync-notice');
    if (!notice) return null;
    const status = notice.getAttribute('data-sync-status');
    const button = [...notice.querySelectorAll('button')].find((b) => b.textContent.trim() === arguments[0][status]);
    button?.click();
    return status;`,
  lookAgain: `document.dispatchEvent(new Event('visibilitychange')); return true;`,
  // A text dropped on the board becomes a note of the open canvas.
  drop: `const transfer = new DataTransfer();
    transfer.setData('text/plain', arguments[0]);
    const board = document.querySelector('[role="application"]');
    if (!board) return false;
    const rect = board.getBoundingClientRect();
    const at = { bubbles: true, cancelable: true, dataTransfer: transfer, clientX: rect.left + 200, clientY: rect.top + 150 };
    board.dispatchEvent(new DragEvent('dragenter', at));
    board.dispatchEvent(new DragEvent('drop', at));
    return true;`,
};

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function web_device(name, opened) {
  const { context, page, errors } = opened;
  return {
    name,
    page,
    errors,
    offline: false,
    run: (body, ...args) => page.evaluate(({ body, args }) => new Function(body).apply(null, args), { body, args }),
    write: (text) =>
      page.evaluate((value) => {
        const data = new DataTransfer();
        data.setData('text/plain', value);
        document.body.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
        return true;
      }, text),
    async setOffline(offline) {
      this.offline = offline;
      await context.setOffline(offline);
      await page.evaluate((event) => globalThis.dispatchEvent(new Event(event)), offline ? 'offline' : 'online');
    },
    close: () => context.close(),
    snap: (label) => screenshot(page, label),
  };
}

function desktop_device(name, session) {
  return {
    name,
    errors: [],
    offline: false,
    run: (body, ...args) => session.run(body, ...args),
    write: (text) => session.run(PAGE.drop, text),
    close: () => session.close(),
    snap: async () => undefined,
  };
}

// Opens the nth row of a title; false when it could not open now.
async function open_row(d, title, nth = 0) {
  const id = await d.run(PAGE.click, title, nth);
  if (id === null) return false;
  const deadline = Date.now() + budget(20000);
  while (Date.now() < deadline) {
    if ((await d.run(PAGE.active))?.id === id) return true;
    await pause(200);
  }
  return false;
}

// The open canvas as its items show on the board, once the board holds as many as its row says.
async function board_tokens(d) {
  const deadline = Date.now() + budget(15000);
  for (;;) {
    const texts = await d.run(PAGE.board);
    const count = (await d.run(PAGE.active))?.count ?? 0;
    if (texts.length === count || Date.now() > deadline) return { count: texts.length, tokens: TOKENS_IN(texts, TOKEN) };
    await pause(200);
  }
}

// Whether the note came up on the device's board. A drop while the workspace changes is not
// taken (the shell ignores edits then), and a person sees that it did not come up.
async function shown(d, token) {
  for (const until = Date.now() + budget(5000); Date.now() < until; await pause(100)) {
    if ((await d.run(PAGE.board)).some((text) => text.includes(token))) return true;
  }
  return false;
}

const canonical = (view) => (view === null ? 'null' : JSON.stringify(Object.keys(view).sort().map((name) => [name, view[name]])));

// name -> sorted list of each canvas's sorted tokens, from the service's heads.
async function service_view(page) {
  const listed = await page_api(page, 'GET', '/canvases?limit=100');
  if (listed.status !== 200) return null;
  const view = {};
  for (const row of listed.body.canvases) {
    const manifest = await page_api(page, 'GET', `/canvases/${row.canvasId}/manifest`);
    if (manifest.status !== 200) return null;
    const tokens = TOKENS_IN([JSON.stringify(manifest.body)], TOKEN);
    if (row.name === FIRST_CANVAS && tokens.length === 0) continue;
    (view[row.name] ??= []).push(tokens.join(' '));
  }
  for (const name of Object.keys(view)) view[name].sort();
  return view;
}

// The same of what a device shows: every row opened, its notice cleared, its board read.
async function device_view(d) {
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
    const notice = await d.run(PAGE.notice, NOTICE_LABELS);
    if (notice !== null) {
      assert.ok(NOTICE_LABELS[notice], `a notice the run cannot cause: ${notice}`);
      console.log(`notice: ${d.name} ${title} ${notice}`);
      acted = true;
    }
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

describe('a seeded run of the desktop window and two browsers of one account', () => {
  let service;
  let chromium;
  before(async () => {
    service = await startCloudService();
    chromium = await launch_chromium({ trust: [service] });
  });
  after(async () => {
    await chromium?.close();
    await service?.stop();
  });

  it('ends with every device and the service holding the same canvases and every note written', async () => {
    const random = random_source(seed);
    const pick = (list) => list[Math.floor(random() * list.length)];
    const email = `seeded-desktop-${seed}@example.test`;
    await service.createAccount(email);
    const devices = [];
    const written = [];
    let cut = false;
    try {
      // The first browser's first canvas, once it holds a note, is the account's; the window opens it.
      for (let i = 0; i < 2; i += 1) {
        const opened = await open_page(chromium, { locale: 'zh-CN' });
        await opened.page.goto(`${service.origin}/api/cloud/v1/me`);
        await sign_in_on_page(opened.page, service, email);
        await opened.page.goto(`${service.origin}/?lang=zh-CN`);
        await opened.page.waitForSelector(SHELL);
        devices.push(web_device(`web${i}`, opened));
      }
      const first = `N${seed}-${STEPS}Z`;
      await devices[0].write(`note ${first}`);
      written.push(first);
      const listed = async () => (await page_api(devices[0].page, 'GET', '/canvases?limit=100')).body?.canvases?.length ?? 0;
      for (const until = Date.now() + budget(30000); (await listed()) === 0 && Date.now() < until; ) await pause(300);
      const session = await startSession({ env: cloudEnv(service) });
      const desktop = desktop_device('desktop', session);
      devices.push(desktop);
      await session.run(`localStorage.setItem('brolt-preferences-v1', JSON.stringify({ language: 'zh-CN' }));`);
      await signInThroughCommands(session, service, email);
      await session.call('POST', '/refresh', {});
      // Edits wait for the account's workspace: the window opens the account's canvas by itself.
      await session.waitFor(`return !!document.querySelector('.canvas-row.active:not([data-row-id^="local:"])');`, { timeout: budget(60000) });

      for (let step = 0; step < STEPS; step += 1) {
        const d = pick(devices);
        const roll = random();
        if (roll < 0.55) {
          const token = `N${seed}-${step}Z`;
          const dropped = await d.write(`note ${token}`);
          const taken = dropped && (await shown(d, token));
          if (taken) written.push(token);
          const outcome = dropped ? (taken ? '' : ' (not taken)') : ' (no board)';
          console.log(`step: ${d.name} writes ${token} on ${(await d.run(PAGE.active))?.title}${outcome}`);
        } else if (roll < 0.7) {
          const title = pick(await d.run(PAGE.titles));
          const opened = title !== undefined && (await open_row(d, title));
          console.log(`step: ${d.name} opens ${title}${opened ? '' : ' (not now)'}`);
        } else if (roll < 0.85) {
          if (d === desktop) {
            cut = !cut;
            if (cut) await cut_off_api(service);
            else await clearFaults(service);
            console.log(`step: the service ${cut ? 'is cut off' : 'answers again'}`);
          } else {
            await d.setOffline(!d.offline);
            console.log(`step: ${d.name} goes ${d.offline ? 'offline' : 'online'}`);
          }
        } else {
          const kind = pick(FAULTS);
          // A refusal is met on a commit, where its notice names the way out.
          const fault = { ...(kind.status === 403 ? FAULT_PATHS[0] : pick(FAULT_PATHS)), ...kind };
          await service.control('POST', '/__test/faults', fault);
          console.log(`step: fault ${JSON.stringify(fault)}`);
        }
        await pause(Math.floor(random() * 1500));
      }

      await clearFaults(service);
      for (const d of devices) if (d.offline) await d.setOffline(false);

      // Rounds until a quiet round finds everything alike.
      const deadline = Date.now() + budget(100000);
      let last = null;
      for (;;) {
        for (const d of devices) await d.run(PAGE.lookAgain);
        await pause(1500);
        const views = [];
        let acted = false;
        for (const d of devices) {
          const seen = await device_view(d);
          acted ||= seen.acted;
          views.push(seen.view);
        }
        const held = await service_view(devices[0].page);
        last = { service: held, devices: Object.fromEntries(devices.map((d, i) => [d.name, views[i]])) };
        if (!acted && held !== null && views.every((v) => canonical(v) === canonical(held))) break;
        console.log(`round: ${acted ? 'notices cleared; ' : ''}${JSON.stringify(last)}`);
        if (Date.now() > deadline) break;
      }
      for (const d of devices) await d.snap(`seeded-desktop-${d.name}`);
      const detail = `seed ${seed}: ${JSON.stringify(last)}`;
      for (const view of Object.values(last.devices)) assert.deepEqual(view, last.service, detail);
      const kept = new Set(Object.values(last.service).flat().join(' ').split(' ').filter(Boolean));
      assert.deepEqual(written.filter((token) => !kept.has(token)), [], detail);
      assert.deepEqual(devices.flatMap((d) => d.errors), []);
    } finally {
      await clearFaults(service);
      for (const d of devices) await d.close();
    }
  });
});
