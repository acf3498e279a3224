// Three browser profiles (devices) of one account make a seeded run of random edits, new
// canvases, switches between canvases, offline periods and service faults on plumweft-cloud
// over TLS. Afterwards every device and the service list the same canvases, each holding the
// same items, and every note written is in some canvas (a kept local copy counts).
// The seed is printed; PLUMWEFT_SYNC_SEED=<seed> replays a run.

import { after, before, describe, it } from 'node:test';
import { seeded_run } from '../support/seeded_run.mjs';
import { open_page, page_api, sign_in_on_page, start_web_edition } from './browser.mjs';
import { page_device } from './seeded_page_device.mjs';

const SHELL = '[data-testid="editor-shell"]';
const DEVICES = 3;
const STEPS = 16;

const run = seeded_run('seeded devices');

let web;

before(async () => {
  web = await start_web_edition();
});

after(async () => {
  await web?.close();
});

async function device(email, name) {
  const opened = await open_page(web.browser, { locale: 'zh-CN' });
  await opened.page.goto(`${web.origin}/api/cloud/v1/me`);
  await sign_in_on_page(opened.page, web.service, email);
  await opened.page.goto(`${web.origin}/?lang=zh-CN`);
  await opened.page.waitForSelector(SHELL);
  return page_device(name, opened);
}

describe('a seeded run of three devices of one account', () => {
  it('ends with every device and the service holding the same canvases and every note written', async () => {
    const email = `seeded-${run.seed}@example.test`;
    await web.service.createAccount(email);
    const devices = [];
    try {
      for (let i = 0; i < DEVICES; i += 1) devices.push(await device(email, `d${i}`));
      await run.play(devices, STEPS, web.service, (method, path) => page_api(devices[0].page, method, path));
    } finally {
      for (const d of devices) await d.close();
    }
  });
});
