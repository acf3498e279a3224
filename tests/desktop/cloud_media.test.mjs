// Cloud media in a real window, in the account's cloud workspace: a picture through the
// cloudasset scheme, a video through the media server's cloudasset path that plays and seeks
// by ranges, and both addresses refused once the workspace they were made for has changed.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { startCloudService } from '../support/cloud_service.mjs';
import { cloudEnv, playAndSeek, signInThroughCommands, startSession } from './harness.mjs';

const pictureId = '5a6b7c8d-9e0f-4a1b-8c2d-3e4f5a6b7c8d.png';
const videoId = '6b7c8d9e-0f1a-4b2c-9d3e-4f5a6b7c8d9e.webm';

function gst(...pipeline) {
  execFileSync('gst-launch-1.0', ['-q', ...pipeline], { stdio: 'inherit' });
}

function must(outcome) {
  assert.equal(outcome.ok, true, JSON.stringify(outcome));
  return outcome.value;
}

const select = async (s, mode) =>
  must(await s.run('return await globalThis.__plumweftWorkspace.select(arguments[0]);', mode));

describe('cloud media in the desktop window', () => {
  let service;
  let s;
  let entered;
  let mediaBase;
  before(async () => {
    service = await startCloudService();
    const email = 'cloud-media@example.test';
    await service.createAccount(email);
    s = await startSession({ env: cloudEnv(service) });
    await signInThroughCommands(s, service, email);
    await s.call('POST', '/url', { url: 'app://localhost/harness/?page=workspace' });
    await s.waitFor('return globalThis.__plumweftWorkspace ? true : null;');
    entered = await select(s, 'cloud');
    // Files lie in the account media folder under their stored names, as a download leaves them.
    gst('videotestsrc', 'num-buffers=1', '!', 'video/x-raw,width=12,height=7', '!', 'pngenc', '!',
      'filesink', `location=${join(entered.assetsDir, pictureId)}`);
    gst('videotestsrc', 'num-buffers=90', '!', 'video/x-raw,width=160,height=120,framerate=30/1', '!',
      'vp8enc', 'deadline=1', '!', 'webmmux', '!', 'filesink', `location=${join(entered.assetsDir, videoId)}`);
    mediaBase = await s.run('return window.__PLUMWEFT_HOST__.mediaBase;');
  });
  after(async () => {
    await s?.close();
    await service?.stop();
  });

  const pictureUrl = (generation) => `cloudasset://localhost/${generation}%2F${pictureId}`;
  const videoUrl = (generation) => `${mediaBase}/cloudasset/${generation}%2F${videoId}`;

  it('shows a picture by the scheme and plays and seeks a video by the media server', async () => {
    assert.deepEqual(await s.loadImage(pictureUrl(entered.generation)), { width: 12, height: 7 });

    const result = await playAndSeek(s, 'video', videoUrl(entered.generation), 2);
    assert.equal(result.played, 'playing');
    assert.equal(result.duration, 3);
    assert.ok(result.at >= 1.9 && result.at <= 2.1, `at ${result.at}`);

    // What a seek asks for: exactly the bytes of the range, from the account's file.
    const file = readFileSync(join(entered.assetsDir, videoId));
    const ranged = await fetch(videoUrl(entered.generation), { headers: { range: 'bytes=100-199' } });
    assert.equal(ranged.status, 206);
    assert.equal(ranged.headers.get('content-range'), `bytes 100-199/${file.length}`);
    assert.deepEqual(Buffer.from(await ranged.arrayBuffer()), file.subarray(100, 200));
  });

  it('refuses the same addresses after a switch of workspace, even back in the cloud one', async () => {
    const left = await select(s, 'local');
    const refused = async (generation) => {
      assert.equal(await s.loadImage(pictureUrl(generation)), null);
      const whole = await fetch(videoUrl(generation));
      const ranged = await fetch(videoUrl(generation), { headers: { range: 'bytes=0-99' } });
      assert.deepEqual([whole.status, ranged.status], [403, 403]);
    };
    await refused(entered.generation);

    const back = await select(s, 'cloud');
    assert.equal(back.generation, left.generation + 1);
    await refused(entered.generation);
    // The current generation's addresses of the same files answer again.
    assert.deepEqual(await s.loadImage(pictureUrl(back.generation)), { width: 12, height: 7 });
    assert.equal((await fetch(videoUrl(back.generation), { headers: { range: 'bytes=0-99' } })).status, 206);
  });
});
