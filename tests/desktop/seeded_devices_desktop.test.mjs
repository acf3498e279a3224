// The desktop window and two Chromium profiles of one account make a seeded run of random
// notes, new canvases, switches between canvases, offline periods and service faults on
// plumweft-cloud over TLS. The window reaches the service through a relay of the test's own,
// which its offline periods cut (the program has no offline switch of its own); a browser goes
// offline by its profile. Afterwards every device and the service list the same canvases, each
// holding the same items, and every note written is in some canvas (a kept local copy counts).
// The seed is printed; PLUMWEFT_SYNC_SEED=<seed> replays a run.

import { writeFileSync } from 'node:fs';
import { connect, createServer } from 'node:net';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { startCloudService } from '../support/cloud_service.mjs';
import { waitUntil } from '../support/deadline.mjs';
import { PASTE_EVENT, seeded_run } from '../support/seeded_run.mjs';
import { launch_chromium, open_page, page_api, sign_in_on_page } from '../web/browser.mjs';
import { page_device } from '../web/seeded_page_device.mjs';
import { cloudEnv, signInThroughCommands, startSession } from './harness.mjs';
import { xclipOwner } from './xclip.mjs';

const SHELL = '[data-testid="editor-shell"]';
const STEPS = 12;
const ESCAPE = '\uE00C';
const pictures = process.env.PLUMWEFT_DESKTOP_ARTEFACTS ?? null;

const run = seeded_run('seeded devices with the desktop window');

// A TCP relay to the service: TLS passes through it untouched. Cut, it resets the connections
// it carries and every new one, as a network that went away.
async function start_relay(origin) {
  const { hostname, port } = new URL(origin);
  const carried = new Set();
  let cut = false;
  const server = createServer((client) => {
    if (cut) return client.resetAndDestroy();
    const upstream = connect(Number(port), hostname);
    const pair = [client, upstream];
    for (const socket of pair) {
      carried.add(socket);
      socket.on('error', () => undefined);
      socket.on('close', () => {
        carried.delete(socket);
        for (const other of pair) other.destroy();
      });
    }
    client.pipe(upstream);
    upstream.pipe(client);
  });
  await new Promise((resolve, reject) => server.once('error', reject).listen(0, hostname, resolve));
  return {
    origin: `https://${hostname}:${server.address().port}`,
    cut(flag) {
      cut = flag;
      if (flag) for (const socket of carried) socket.resetAndDestroy();
    },
    close: () => new Promise((resolve) => {
      for (const socket of carried) socket.destroy();
      server.close(resolve);
    }),
  };
}

// The window as a device: page scripts through the driver, clicks and keys as WebDriver's, and
// a paste of what another program put on the display's clipboard.
function window_device(name, session, relay) {
  const clipboard = xclipOwner(session.home.root);
  const element = async (selector) => Object.values(await session.call('POST', '/element', { using: 'css selector', value: selector }))[0];
  const type = async (id, text) => session.call('POST', `/element/${id}/value`, { text });
  return {
    name,
    errors: [],
    offline: false,
    run: (body, ...args) => session.run(body, ...args),
    async paste(text) {
      await clipboard.offer('UTF8_STRING', text);
      return session.run(PASTE_EVENT, text);
    },
    click: async (selector) => session.call('POST', `/element/${await element(selector)}/click`, {}),
    fill: async (selector, text) => type(await element(selector), text),
    escape: async () => type(Object.values(await session.call('GET', '/element/active'))[0], ESCAPE),
    async set_offline(offline) {
      this.offline = offline;
      relay.cut(offline);
    },
    async snap(label) {
      if (pictures) writeFileSync(join(pictures, `${label}.png`), Buffer.from(await session.call('GET', '/screenshot'), 'base64'));
    },
    close() {
      clipboard.release();
      return session.close();
    },
  };
}

async function browser_device(chromium, service, email, name) {
  const opened = await open_page(chromium, { locale: 'zh-CN' });
  await opened.page.goto(`${service.origin}/api/cloud/v1/me`);
  await sign_in_on_page(opened.page, service, email);
  await opened.page.goto(`${service.origin}/?lang=zh-CN`);
  await opened.page.waitForSelector(SHELL);
  const device = page_device(name, opened);
  // The browsers' screenshots go where this suite keeps its artefacts.
  device.snap = async (label) => {
    if (pictures) await opened.page.screenshot({ path: join(pictures, `${label}.png`) });
  };
  return device;
}

describe('a seeded run of the desktop window and two browsers of one account', () => {
  let service;
  let chromium;
  let relay;
  before(async () => {
    service = await startCloudService();
    chromium = await launch_chromium({ trust: [service] });
    relay = await start_relay(service.origin);
  });
  after(async () => {
    await relay?.close();
    await chromium?.close();
    await service?.stop();
  });

  it('ends with every device and the service holding the same canvases and every note written', async () => {
    const email = `seeded-desktop-${run.seed}@example.test`;
    await service.createAccount(email);
    const devices = [];
    try {
      for (let i = 0; i < 2; i += 1) devices.push(await browser_device(chromium, service, email, `web${i}`));
      const api = (method, path) => page_api(devices[0].page, method, path);
      // The first browser's first canvas, once it holds a note, is the account's; the window opens it.
      const first = run.token_of(STEPS);
      await devices[0].paste(`note ${first}`);
      await waitUntil('the first note to make the account a canvas', async () => (await api('GET', '/canvases?limit=100')).body?.canvases?.length > 0, { timeout: 30000 });
      run.wrote(first);
      const session = await startSession({ env: cloudEnv({ origin: relay.origin, caFile: service.caFile }) });
      devices.push(window_device('desktop', session, relay));
      await session.run(`localStorage.setItem('brolt-preferences-v1', JSON.stringify({ language: 'zh-CN' }));`);
      await signInThroughCommands(session, service, email);
      await session.call('POST', '/refresh', {});
      // Edits wait for the account's workspace: the window opens the account's canvas by itself.
      await session.waitFor(`return !!document.querySelector('.canvas-row.active:not([data-row-id^="local:"])');`, { timeout: 60000 });

      await run.play(devices, STEPS, service, api);
    } finally {
      for (const d of devices) await d.close();
    }
  });
});
