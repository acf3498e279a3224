// The main window, the command bridge, events, permissions and the navigation
// lock, in a real window of the test build.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { readFileSync } from 'node:fs';
import { openedLog, programPid, SCRIPT_TIMEOUT_MS, startSession } from './harness.mjs';
import { budget, waitUntil } from '../support/deadline.mjs';

// A link added to the page, clicked through WebDriver as a person would, and taken away.
async function clickLink(s, id, href, target) {
  await s.run(`const a = document.createElement('a'); a.id = arguments[0]; a.href = arguments[1];
    if (arguments[2]) a.target = arguments[2]; a.textContent = arguments[0];
    a.style.cssText = 'position:fixed;left:10px;top:10px;z-index:99;font-size:30px;background:white';
    document.body.append(a);`, id, href, target);
  const el = await s.call('POST', '/element', { using: 'css selector', value: `#${id}` });
  await s.call('POST', `/element/${Object.values(el)[0]}/click`, {});
  await s.run(`document.getElementById(arguments[0]).remove();`, id);
}

describe('desktop window and bridge', () => {
  let s;
  before(async () => {
    s = await startSession();
  });
  after(async () => {
    await s?.close();
  });

  it('opens the main window with the embedded UI in a secure app origin', async () => {
    const page = await s.waitFor(`return document.getElementById('root')?.childElementCount > 0 && {
      href: location.href, secure: isSecureContext, desktop: window.__PLUMWEFT_DESKTOP__,
      label: window.__PLUMWEFT_HOST__.label, title: document.title };`);
    const { title, ...where } = page;
    assert.deepEqual(where, { href: 'app://localhost/index.html', secure: true, desktop: true, label: 'main' });
    // The title follows the interface language, here the web view's own list with none chosen.
    assert.ok(['苇匣 · 参考画布', '苇匣 · 參考畫布', 'Plumweft · Reference canvas'].includes(title), title);
    assert.equal(await s.invoke('window.is_visible').then((r) => r.value), true);
  });

  it('round-trips JSON arguments and headers, and names the calling window itself', async () => {
    const r = await s.invoke('test_echo', { text: '画布 "x"\n', n: [1, null, { a: true }], window: 'collector' }, {
      headers: { 'x-plumweft-generation': '42' },
    });
    assert.equal(r.ok, true);
    assert.deepEqual(r.value.args, { text: '画布 "x"\n', n: [1, null, { a: true }], window: 'collector' });
    assert.equal(r.value.window, 'main');
    assert.equal(r.value.headers['x-plumweft-generation'], '42');
  });

  it('round-trips a 5 MiB raw body and answer byte for byte', async () => {
    const result = await s.run(`
      const size = 5 * 1024 * 1024;
      const bytes = new Uint8Array(size);
      let x = 12345;
      for (let i = 0; i < size; i++) { x = (x * 1103515245 + 12345) >>> 0; bytes[i] = x >>> 24; }
      const res = await fetch('ipc://localhost/test_echo', { method: 'POST', body: bytes,
        headers: { 'content-type': 'application/octet-stream' } });
      const back = new Uint8Array(await res.arrayBuffer());
      let same = back.length === size;
      for (let i = 0; same && i < size; i++) same = back[i] === bytes[i];
      return { status: res.status, type: res.headers.get('content-type'), length: back.length, same };`);
    assert.deepEqual(result, { status: 200, type: 'application/octet-stream', length: 5 * 1024 * 1024, same: true });
  });

  it('refuses a body larger than any command takes before it reaches the program', async (t) => {
    // Each script here has the engine make and carry bodies of 128 MiB to 1 GiB: with the other
    // files' windows beside it on a loaded machine, one has taken over a minute.
    await s.call('POST', '/timeouts', { script: budget(120000) });
    t.after(() => s.call('POST', '/timeouts', { script: SCRIPT_TIMEOUT_MS }));
    const memory = (key) =>
      Number(readFileSync(`/proc/${programPid(s)}/status`, 'utf8').match(new RegExp(`^${key}:\\s+(\\d+) kB`, 'm'))[1]) * 1024;
    for (const type of ['application/octet-stream', 'application/json']) {
      const peak = memory('VmHWM');
      const result = await s.run(
        `const res = await fetch('ipc://localhost/media_import_bytes', { method: 'POST', body: new Uint8Array(1 << 30),
           headers: { 'content-type': arguments[0] } });
         return { status: res.status, error: await res.json() };`,
        type,
      );
      assert.deepEqual(result, { status: 400, error: 'request body too large' }, type);
      const grown = memory('VmHWM') - peak;
      assert.ok(grown < 8 << 20, `${type}: the program's peak memory grew by ${grown} bytes`);
    }
    // A frame of the page has a fetch of its own: the bridge itself stops
    // reading one byte past the largest raw body (128 MiB) and answers the same.
    const direct = await s.run(`
      const frame = document.createElement('iframe');
      document.body.append(frame);
      try {
        const send = (size) => frame.contentWindow.fetch('ipc://localhost/test_echo', { method: 'POST',
          body: new Uint8Array(size), headers: { 'content-type': 'application/octet-stream' } })
          .then(async (res) => res.ok ? (await res.arrayBuffer()).byteLength : res.json());
        return [await send((128 << 20) + 1), await send(128 << 20)];
      } finally {
        frame.remove();
      }`);
    assert.deepEqual(direct, ['request body too large', 128 << 20]);
    const echo = await s.invoke('test_echo', { after: 'refusal' });
    assert.deepEqual(echo.value.args, { after: 'refusal' });
  });

  it('answers failures as the one error string', async () => {
    const cases = [
      ['x', {}, 'Command x not found'],
      ['Test_echo', {}, 'Command Test_echo not found'],
      ['test_fail', { message: '存储任务异常中断，请重启苇匣' }, '存储任务异常中断，请重启苇匣'],
      ['test_drop', {}, 'Command test_drop was not answered'],
      ['window.teleport', {}, 'Command window.teleport not found'],
      ['dialog.ask', {}, 'Command dialog.ask not allowed by ACL'],
      ['window.set_size', {}, 'Command window.set_size not allowed by ACL'],
    ];
    for (const [command, args, error] of cases) {
      assert.deepEqual(await s.invoke(command, args), { ok: false, status: 400, error }, command);
    }
  });

  it('performs host operations the table allows from main', async () => {
    assert.deepEqual(await s.invoke('window.set_title', { value: 'Plumweft' }), { ok: true, value: null });
    assert.deepEqual(await s.invoke('window.title'), { ok: true, value: 'Plumweft' });
    assert.deepEqual(await s.invoke('clipboard.write_text', { text: '剪贴 clip' }), { ok: true, value: null });
    assert.deepEqual(await s.invoke('clipboard.read_text'), { ok: true, value: '剪贴 clip' });
    assert.deepEqual(await s.invoke('window.is_maximized'), { ok: true, value: false });
    assert.deepEqual(await s.invoke('window_state.filename'), { ok: true, value: '.window-state.json' });
    const refused = await s.invoke('opener.open_url', { url: 'file:///etc/passwd' });
    assert.equal(refused.ok, false);
    assert.deepEqual(await s.invoke('opener.open_url', { url: 'https://example.org/x' }), { ok: true, value: null });
    assert.ok(openedLog(s.home).includes('https://example.org/x'));
    assert.ok(!openedLog(s.home).some((u) => u.startsWith('file:')));
  });

  it('delivers events as data and relays them between windows', async () => {
    const tricky = { text: `</script>"'\\\u2028${'x'.repeat(3)}`, n: 1.5, nested: [null, { a: '画' }] };
    await s.run(`window.__got = []; window.__PLUMWEFT_HOST__.events.listen('ping', (p) => window.__got.push(p));`);
    assert.deepEqual(await s.invoke('test_emit', { label: 'main', event: 'ping', payload: tricky }), { ok: true, value: null });
    assert.deepEqual(await s.waitFor(`return window.__got.length && window.__got;`), [tricky]);

    assert.deepEqual(await s.invoke('test_open_collector'), { ok: true, value: null });
    await s.waitForWindow('collector');
    await s.evalIn('collector', `
      window.__got = []; window.__PLUMWEFT_HOST__.events.listen('hello', (p) => window.__got.push(p)); return true;`);
    assert.deepEqual(await s.invoke('event.emit_to', { target: 'collector', event: 'hello', payload: { from: 'main' } }), {
      ok: true,
      value: null,
    });
    const got = await waitUntil('the collector to get the event', async () => {
      const list = await s.evalIn('collector', 'return window.__got;');
      return list.length > 0 && list;
    }).catch(() => []);
    assert.deepEqual(got, [{ from: 'main' }]);
  });

  it('applies the permission table to calls from the collector', async () => {
    const call = (command) =>
      s.evalIn('collector', `
        const res = await fetch('ipc://localhost/${command}', { method: 'POST', body: '{}', headers: { 'content-type': 'application/json' } });
        return { status: res.status, value: await res.json() };`);
    assert.deepEqual(await call('window.hide'), { status: 400, value: 'Command window.hide not allowed by ACL' });
    assert.deepEqual(await call('dialog.open'), { status: 400, value: 'Command dialog.open not allowed by ACL' });
    assert.deepEqual(await call('process.restart'), { status: 400, value: 'Command process.restart not allowed by ACL' });
    assert.deepEqual(await call('window.start_dragging'), { status: 200, value: null });
    assert.deepEqual(await call('window.is_maximized'), { status: 200, value: false });
    const echo = await call('test_echo');
    assert.equal(echo.value.window, 'collector');
  });

  it('refuses every bridge call from a page that is not the app origin', async () => {
    const before = (await s.invoke('test_echo_calls')).value;
    await s.invoke('test_load_unchecked', { label: 'collector', uri: 'data:text/html,<p>not the app</p>' });
    const shown = () => s.evalIn('collector', 'return { href: location.href, desktop: window.__PLUMWEFT_DESKTOP__ ?? null };');
    const page = await waitUntil('the collector to show the data: page', async () => {
      const now = await shown();
      return now.href.startsWith('data:') && now;
    }).catch(shown);
    assert.equal(page.desktop, null);
    const attempts = await s.evalIn('collector', `
      const out = [];
      for (const command of ['test_echo', 'window.start_dragging', 'event.emit_to']) {
        try {
          const res = await fetch('ipc://localhost/' + command, { method: 'POST', body: '{}', headers: { 'content-type': 'application/json' } });
          out.push(res.status);
        } catch (error) { out.push('refused'); }
      }
      return out;`);
    for (const outcome of attempts) assert.ok(outcome === 'refused' || outcome === 403, String(outcome));
    assert.equal((await s.invoke('test_echo_calls')).value, before);
  });

  it('never leaves the app origin; only clicked links of the allowed schemes go to the system', async () => {
    // The host decides navigations and clicked links in turn, at once: when a link clicked
    // after them has reached the system, each of them has been decided.
    let marks = 0;
    const decidedSoFar = async (what) => {
      const mark = `https://example.org/decided-${++marks}`;
      await clickLink(s, `decided-${marks}`, mark, '_blank');
      await waitUntil(`${what} to be decided`, () => openedLog(s.home).includes(mark));
    };
    await s.run(`location.href = 'http://127.0.0.1:9/elsewhere';`);
    await decidedSoFar('the navigation away');
    assert.equal(await s.run('return location.href;'), 'app://localhost/index.html');

    const links = [
      ['blank-https', 'https://example.org/blank', '_blank', true],
      ['blank-mailto', 'mailto:someone@example.org', '_blank', true],
      ['blank-file', 'file:///etc/hostname', '_blank', false],
      ['same-https', 'https://example.org/same', '', false],
    ];
    for (const [id, href, target] of links) await clickLink(s, id, href, target);
    await decidedSoFar('the links');
    const opened = openedLog(s.home);
    for (const [id, href, , expected] of links) assert.equal(opened.includes(href), expected, id);
    assert.equal(await s.run('return location.href;'), 'app://localhost/index.html');
  });

  it('turns an exit request without a code into desktop-quit-request and shows main, and a close into hiding', async () => {
    // The page would end the program at once; this test looks at what happens before.
    await s.invoke('test_hold_exit', {});
    await s.run(`window.__quit = 0; window.__PLUMWEFT_HOST__.events.listen('desktop-quit-request', () => window.__quit++);`);
    await s.invoke('window.hide');
    assert.equal((await s.invoke('window.is_visible')).value, false);
    await s.invoke('test_exit_request', {});
    assert.equal(await s.waitFor('return window.__quit;'), 1);
    assert.equal((await s.invoke('window.is_visible')).value, true);

    await s.run(`window.__closes = 0; window.__PLUMWEFT_HOST__.events.listen('window-close-requested', () => window.__closes++);`);
    await s.invoke('test_request_close', { label: 'main' });
    assert.equal(await s.waitFor('return window.__closes;'), 1);
    await s.waitFor(`return (await fetch('ipc://localhost/window.is_visible', { method: 'POST', body: '{}' }).then((r) => r.json())) === false;`);
    // Still the same page: hidden, not destroyed.
    assert.equal(await s.run('return window.__closes;'), 1);
  });
});
