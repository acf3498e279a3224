// A photograph received from the service in a real window: the second device's download makes
// its scaled versions in the background, and its board at a small zoom shows the picture
// through the cloudasset scheme's version, not the full file.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { startCloudService } from '../support/cloud_service.mjs';
import { box, project } from '../support/board_fixtures.mjs';
import { waitUntil } from '../support/deadline.mjs';
import { accountFolder, device, must, receive, sync } from './sync_support.mjs';

describe('a picture received from the service in the desktop window', () => {
  let service;
  let media;
  let photo;
  before(async () => {
    service = await startCloudService();
    media = mkdtempSync(join(tmpdir(), 'pw-cloud-versions-'));
    photo = join(media, 'photo.jpg');
    execFileSync('gst-launch-1.0', ['-q', 'videotestsrc', 'num-buffers=1', '!', 'video/x-raw,width=3000,height=2000', '!',
      'jpegenc', '!', 'filesink', `location=${photo}`], { stdio: 'inherit' });
  });
  after(async () => {
    await service?.stop();
    if (media) rmSync(media, { recursive: true, force: true });
  });

  it('gets its versions once downloaded and shows through the small one at a small zoom', async () => {
    const email = 'cloud-versions@example.test';
    const accountId = await service.createAccount(email);
    const first = await device(service, email);
    let second;
    try {
      const canvasId = await sync(first, 'return p.activeCanvasId();');
      const [still] = must(await sync(first, 'return await p.addMedia(arguments[0]);', [photo]));
      const uploaded = must(await sync(first, 'return await p.uploadProject();'));

      second = await device(service, email);
      await receive(second, canvasId, uploaded.revision);
      const versions = join(accountFolder(second, accountId), 'assets', '.versions', still.assetId);
      const sides = await waitUntil('the received picture to have its versions', () => {
        if (!existsSync(versions)) return null;
        const made = readdirSync(versions).filter((name) => name.endsWith('.jpg')).map((name) => name.split('-')[0]);
        return made.length === 3 ? made.sort() : null;
      }, { timeout: 20000 });
      assert.deepEqual(sides, ['1024', '2048', '256']);

      const address = await sync(second, 'return p.assetUrl(arguments[0]);', still.assetId);
      assert.match(address, /^cloudasset:\/\//);
      await second.call('POST', '/url', { url: 'app://localhost/harness/?page=board&lang=zh-CN' });
      await second.waitFor('return document.body?.dataset.boardReady === "true";');
      const image = { ...box('i', 0, 0, 600, 400), type: 'image', shape: undefined, assetId: still.assetId, title: 'photo' };
      await second.run('globalThis.__plumweftBoard.load(arguments[0]); return true;', {
        project: project([image], { x: 20, y: 20, zoom: 0.4 }),
        mediaAddresses: { [still.assetId]: address },
      });
      // A loaded machine may first decode the version chosen before the canvas's zoom reached
      // the board: the wait is for the one that zoom chooses.
      const shown = await second.waitFor(`const img = document.querySelector('[data-item-id="i"] img');
        return img && img.src === arguments[0] && img.complete && img.naturalWidth > 0 && { src: img.src, width: img.naturalWidth, height: img.naturalHeight };`, {}, `${address}?w=256`);
      assert.equal(shown.src, `${address}?w=256`);
      assert.deepEqual([shown.width, shown.height], [256, 171]);
    } finally {
      await second?.close();
      await first.close();
    }
  });
});
