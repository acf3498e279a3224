// The media clean-up on the desktop's older-canvas settings page, in the real main view: the
// panel shows the library's size and what nothing needs; with the commands' clock eight days
// ahead (the test host's setting, as a file's age cannot be set) "释放空间" deletes the file no
// canvas names after its confirmation and keeps the one the older canvas shows.

import assert from 'node:assert/strict';
import { existsSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { startCloudService } from '../support/cloud_service.mjs';
import { waitUntil } from '../support/deadline.mjs';
import { cloudEnv, makeHome, signInThroughCommands, startSession } from './harness.mjs';

const SHELL = '[data-testid="editor-shell"]';
const USED = '3f1b7c2a-9d4e-4f60-8a1b-2c3d4e5f6071.png';
const UNUSED = '8e2d4c6a-1b3f-4a5c-9d7e-0f1a2b3c4d5e.png';
const EIGHT_DAYS = 8 * 24 * 3600;

const olderCanvas = {
  schemaVersion: 2,
  activeProjectId: 'older',
  projects: [
    {
      id: 'older',
      name: 'Moodboard',
      createdAt: '2025-01-01T00:00:00.000Z',
      updatedAt: '2025-01-02T00:00:00.000Z',
      viewport: { x: 0, y: 0, zoom: 1 },
      items: [{ id: 'p', type: 'image', x: 0, y: 0, width: 100, height: 80, title: 'Picture', assetId: USED, assetName: 'picture.png', mime: 'image/png', createdAt: '2025-01-01T00:00:00.000Z' }],
    },
  ],
};

// The window follows the system's language: the suite's may be either.
const xpathButton = (...texts) => `//button[${texts.map((text) => `normalize-space(.)="${text}"`).join(' or ')}]`;

async function click(session, path) {
  await session.waitFor(
    `return document.evaluate(arguments[0], document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue !== null;`,
    { timeout: 20000 },
    path,
  ).catch(() => undefined);
  const found = await session.call('POST', '/elements', { using: 'xpath', value: path });
  assert.ok(found.length > 0, `${path}\n${await session.run('return document.body.innerText;')}`);
  await session.call('POST', `/element/${Object.values(found.at(-1))[0]}/click`, {});
}

describe('freeing space on the desktop', () => {
  let service;
  before(async () => {
    service = await startCloudService();
  });
  after(async () => {
    await service?.stop();
  });

  it('"释放空间" removes the file nothing names and keeps the older canvas\'s picture', async () => {
    const email = 'media-cleanup@example.test';
    await service.createAccount(email);
    const home = makeHome();
    const assets = join(home.appData, 'assets');
    writeFileSync(join(assets, USED), Buffer.alloc(3000, 1));
    writeFileSync(join(assets, UNUSED), Buffer.alloc(5000, 2));
    const env = cloudEnv(service);

    const first = await startSession({ home, env });
    try {
      const saved = await first.invoke('save_workspace', { workspace: olderCanvas });
      assert.equal(saved.ok, true, JSON.stringify(saved));
      await signInThroughCommands(first, service, email);
    } finally {
      await first.close({ keepHome: true });
    }

    const session = await startSession({ home, env: { ...env, PLUMWEFT_TEST_MEDIA_CLOCK_SHIFT: String(EIGHT_DAYS) } });
    try {
      await session.waitFor(`return !!document.querySelector(${JSON.stringify(`${SHELL} .canvas-empty`)});`, { timeout: 20000 });
      await click(session, '//button[contains(., "张旧画布") or contains(., "older canvases are still on this device")]');
      const panel = () => session.run('return document.querySelector(".media-cleanup")?.innerText ?? "";');
      const measured = await waitUntil('the panel to show the sizes', async () => {
        const text = await panel();
        return /素材库|Media library/.test(text) && text;
      }, { timeout: 20000 });
      assert.match(measured, /(素材库|Media library) 8 KB/);
      assert.match(measured, /1 个文件（5 KB）已不在任何画布或备份中|1 file \(5 KB\) is no longer in any canvas or backup/);

      await click(session, `//section[contains(@class,"media-cleanup")]${xpathButton('释放空间', 'Free up space')}`);
      await session.waitFor('return !!document.querySelector("[role=dialog], [role=alertdialog]");');
      await click(session, `//*[@role="dialog" or @role="alertdialog"]${xpathButton('释放空间', 'Free up space')}`);
      const reported = await waitUntil('the report of the freed space', async () => {
        const text = await panel();
        return /已释放|Freed/.test(text) && text;
      }, { timeout: 20000 });
      assert.match(reported, /已释放 5 KB。|Freed 5 KB\./);
      assert.match(reported, /(素材库|Media library) 3 KB/);
      assert.match(reported, /没有可释放的素材|No media to free up/);
      assert.equal(existsSync(join(assets, UNUSED)), false, 'the file nothing names is gone');
      assert.equal(existsSync(join(assets, USED)), true, "the older canvas's picture stays");
    } finally {
      await session.close();
    }
  });
});
