// Without the update service's manifest the website's release page (served from loopback, the
// website root a test setting) offers the release and points to its download section.

import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { waitUntil } from '../support/deadline.mjs';
import { openedLog } from './harness.mjs';
import { releasePage, updatesForFile } from './update_support.mjs';

describe('updates in the desktop window', () => {
  const u = updatesForFile({ release: false });

  it('falls back to the website without a manifest and points to its download section', async () => {
    u.world.publicRoutes.set('/', { type: 'text/html; charset=utf-8', body: releasePage(u.site, '1.3.0') });
    await u.service.control('DELETE', '/__test/updates/release');
    const s = await u.session();
    try {
      await u.openShell(s, 'update-website@example.test');
      await s.waitFor('const n = document.querySelector(".update-notice"); return n !== null && n.textContent.includes("发现新版本 1.3.000") && [...n.querySelectorAll("button")].some((b) => b.textContent === "前往官网下载");', { timeout: 30000 });
      assert.equal(await s.run('return [...document.querySelectorAll(".update-notice button")].some((b) => b.textContent === "更新");'), false, 'a website release is not installable');
      await s.run('[...document.querySelectorAll(".update-notice button")].find((b) => b.textContent === "前往官网下载").click(); return true;');
      await waitUntil('the download section to be opened', () => openedLog(s.home).includes(`${u.site}#download`), { timeout: 15000 });
      assert.ok(u.world.publicLog.some((request) => request.url === '/'), 'the page came from the website');
    } finally {
      await s.close();
      u.world.publicRoutes.delete('/');
    }
  });
});
