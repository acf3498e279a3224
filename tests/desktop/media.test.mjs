// Local media in a real window: pictures through the asset scheme, <video>
// and <audio> through the loopback media server, with Range and the scope (a large picture:
// media_large_picture.test.mjs).

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, symlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { makeHome, playAndSeek, startSession } from './harness.mjs';

function gst(...pipeline) {
  execFileSync('gst-launch-1.0', ['-q', ...pipeline], { stdio: 'inherit' });
}

describe('local media', () => {
  let s;
  let home;
  let assets;
  before(async () => {
    home = makeHome();
    assets = join(home.appData, 'assets');
    gst('videotestsrc', 'num-buffers=90', '!', 'video/x-raw,width=160,height=120,framerate=30/1', '!',
      'vp8enc', 'deadline=1', '!', 'webmmux', '!', 'filesink', `location=${join(assets, 'clip.webm')}`);
    gst('audiotestsrc', 'num-buffers=150', '!', 'audioconvert', '!', 'vorbisenc', '!', 'oggmux', '!',
      'filesink', `location=${join(assets, 'tone.ogg')}`);
    gst('videotestsrc', 'num-buffers=1', '!', 'video/x-raw,width=8,height=6', '!', 'pngenc', '!',
      'filesink', `location=${join(assets, 'pixel.png')}`);
    mkdirSync(join(home.appData, 'private'));
    gst('videotestsrc', 'num-buffers=1', '!', 'video/x-raw,width=4,height=4', '!', 'pngenc', '!',
      'filesink', `location=${join(home.appData, 'private', 'secret.png')}`);
    symlinkSync(join(home.appData, 'private', 'secret.png'), join(assets, 'link-out.png'));
    writeFileSync(join(home.root, 'outside.png'), 'x');
    s = await startSession({ home });
    await s.waitFor('return !!window.__PLUMWEFT_HOST__;');
  });
  after(async () => {
    await s?.close();
  });

  it('shows pictures of the media folder through the asset scheme', async () => {
    const url = `asset://localhost/${encodeURIComponent(join(assets, 'pixel.png'))}`;
    assert.equal((await s.loadImage(url))?.width, 8);
  });

  it('answers cloud media addresses by the cloud rules through the media server and the scheme', async () => {
    const id = '0f8e6c1a-3b2d-4c5e-9f70-1a2b3c4d5e6f';
    const base = `${await s.run('return window.__PLUMWEFT_HOST__.mediaBase;')}/cloudasset/`;
    const ask = async (path, init = {}) => {
      const res = await fetch(base + path, init);
      return { status: res.status, allow: res.headers.get('allow'), origin: res.headers.get('access-control-allow-origin') };
    };
    // Local mode: the right shape of address, refused for its workspace.
    assert.deepEqual(await ask(`0%2F${id}.webm`), { status: 403, allow: null, origin: 'app://localhost' });
    assert.deepEqual(await ask(`0%2F${id}.webm`, { method: 'POST', body: 'x' }),
      { status: 405, allow: 'GET, HEAD', origin: 'app://localhost' });
    assert.equal((await ask(`0007%2F${id}.webm`)).status, 400);
    assert.equal((await ask(`0%2F${id}.webm`, { headers: { origin: 'null' } })).status, 403);
    assert.equal(await s.loadImage(`cloudasset://localhost/0%2F${id}.png`), null);
  });

  it('refuses asset paths outside the media folder', async () => {
    const base = `asset://localhost/${encodeURIComponent(assets)}`;
    const urls = [
      `${base}%2F..%2Fprivate%2Fsecret.png`,
      `${base}/%2e%2e/private/secret.png`,
      `asset://localhost/${encodeURIComponent(join(assets, 'link-out.png'))}`,
      `asset://localhost/${encodeURIComponent(join(home.appData, 'private', 'secret.png'))}`,
    ];
    for (const url of urls) assert.equal(await s.loadImage(url), null, url);
  });

  it('plays (with sound, into no sound server) and seeks a video and an audio file through the media server', async () => {
    for (const [tag, file] of [['video', 'clip.webm'], ['audio', 'tone.ogg']]) {
      const base = await s.run('return window.__PLUMWEFT_HOST__.mediaBase;');
      const result = await playAndSeek(s, tag, `${base}/${encodeURIComponent(join(assets, file))}`, 2);
      assert.equal(result.played, 'playing', tag);
      assert.equal(result.muted, false, tag);
      assert.equal(result.duration, 3, tag);
      assert.ok(result.at >= 1.9 && result.at <= 2.1, `${tag} at ${result.at}`);
    }
  });

  it('answers ranges with 206 and refuses what lies outside', async () => {
    const base = await s.run('return window.__PLUMWEFT_HOST__.mediaBase;');
    assert.match(base, /^http:\/\/127\.0\.0\.1:\d+\/[0-9a-f]{32}$/);
    const url = `${base}/${encodeURIComponent(join(assets, 'clip.webm'))}`;
    const ranged = await fetch(url, { headers: { range: 'bytes=100-199' } });
    assert.equal(ranged.status, 206);
    assert.equal((await ranged.arrayBuffer()).byteLength, 100);
    const suffix = await fetch(url, { headers: { range: 'bytes=-10' } });
    assert.equal(suffix.status, 206);
    assert.equal((await fetch(url, { headers: { range: 'bytes=99999999-' } })).status, 416);
    const outside = `${base}/${encodeURIComponent(join(assets, '..', 'private', 'secret.png'))}`;
    assert.equal((await fetch(outside)).status, 403);
    const guessed = base.replace(/[0-9a-f]{32}$/, '0'.repeat(32));
    assert.equal((await fetch(`${guessed}/${encodeURIComponent(join(assets, 'clip.webm'))}`)).status, 404);
  });

  it('lets the page load media only from the media server it was told about', async () => {
    const csp = await s.run(`return await fetch('/index.html').then((r) => r.headers.get('content-security-policy'));`);
    const origin = (await s.run('return window.__PLUMWEFT_HOST__.mediaBase;')).replace(/\/[0-9a-f]{32}$/, '');
    assert.match(csp, new RegExp(`media-src [^;]*${origin.replace(/[.:/]/g, '\\$&')}`));
    assert.doesNotMatch(csp.split('; ').find((d) => d.startsWith('img-src')), /127\.0\.0\.1/);
  });
});
