// Drives the desktop program through WebKitWebDriver with plain W3C WebDriver
// calls. Each session gets its own data, cache, config and runtime folders.

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { chmodSync, existsSync, mkdtempSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { codeSignIn } from '../support/cloud_service.mjs';
import { budget, sleep, waitUntil } from '../support/deadline.mjs';

export const buildDir = process.env.PLUMWEFT_BUILD_DIR;
if (!buildDir) throw new Error('PLUMWEFT_BUILD_DIR is not set');
export const testHost = join(buildDir, 'tests/desktop/plumweft_test_host');
export const product = join(buildDir, 'plumweft');
export const identifier = 'com.brolt.reference';

// How long past the session's script time-out the driver may take to answer a command.
const DRIVER_GRACE_MS = budget(30000);
// The longest a script may run in the page, scaled like every other deadline.
export const SCRIPT_TIMEOUT_MS = budget(30000);

async function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
    server.on('error', reject);
  });
}

export function makeHome() {
  const root = mkdtempSync(join(tmpdir(), 'pw-desktop-'));
  const dirs = {
    root,
    data: join(root, 'data'),
    cache: join(root, 'cache'),
    config: join(root, 'config'),
    runtime: join(root, 'runtime'),
  };
  for (const d of Object.values(dirs)) mkdirSync(d, { recursive: true, mode: 0o700 });
  dirs.appData = join(dirs.data, identifier);
  mkdirSync(join(dirs.appData, 'assets'), { recursive: true });
  return dirs;
}

export class Session {
  constructor(driver, port, id, home, log) {
    this.driver = driver;
    this.port = port;
    this.id = id;
    this.home = home;
    this.log = log;
  }

  async call(method, path, body) {
    if (path === '/timeouts' && body?.script) this.scriptMs = body.script;
    const answerMs = (this.scriptMs ?? SCRIPT_TIMEOUT_MS) + DRIVER_GRACE_MS;
    let res;
    try {
      res = await fetch(`http://127.0.0.1:${this.port}/session/${this.id}${path}`, {
        method,
        headers: { 'content-type': 'application/json' },
        body: body === undefined ? undefined : JSON.stringify(body),
        // A command the driver never answers fails here, named, and not as a silent time-out
        // of the whole file.
        signal: AbortSignal.timeout(answerMs),
      });
    } catch (error) {
      if (error.name === 'TimeoutError') throw new Error(`${method} ${path}: the driver did not answer in ${answerMs} ms`);
      throw error;
    }
    const json = await res.json();
    if (!res.ok) throw new Error(`${method} ${path}: ${JSON.stringify(json.value)}`);
    return json.value;
  }

  // Runs an async function body in the main window's page; `args` arrive as
  // `arguments[0..]` and the body's returned promise is awaited.
  async run(body, ...args) {
    const script = `const done = arguments[arguments.length - 1];
      (async function () { ${body} }).apply(null, Array.from(arguments).slice(0, -1))
        .then((value) => done({ ok: true, value }), (error) => done({ ok: false, error: String(error?.message ?? error) }));`;
    const result = await this.call('POST', '/execute/async', { script, args });
    if (!result.ok) throw new Error(result.error);
    return result.value;
  }

  // Loads a picture in the page: its natural size, or null when it did not load.
  loadImage(url) {
    return this.run(`return await new Promise((resolve) => {
      const img = new Image();
      img.onload = () => resolve({ width: img.naturalWidth, height: img.naturalHeight });
      img.onerror = () => resolve(null);
      img.src = arguments[0];
    });`, url);
  }

  // A bridge call from the page; resolves to {ok, value} or {ok: false, error, status}.
  async invoke(command, args, options = {}) {
    return this.run(
      `const [command, args, options] = arguments;
       const init = { method: 'POST', headers: options.headers ?? {} };
       if (options.bytes !== undefined) {
         init.body = new Uint8Array(options.bytes);
       } else {
         init.headers['content-type'] = 'application/json';
         init.body = JSON.stringify(args ?? {});
       }
       try {
         const res = await fetch('ipc://localhost/' + encodeURIComponent(command), init);
         const type = res.headers.get('content-type') ?? '';
         const value = type.startsWith('application/json') ? await res.json() : Array.from(new Uint8Array(await res.arrayBuffer()));
         return res.ok ? { ok: true, value } : { ok: false, status: res.status, error: value };
       } catch (error) {
         return { ok: false, status: 0, error: String(error) };
       }`,
      command,
      args,
      options,
    );
  }

  // Evaluates a body in another window's page through the test build.
  async evalIn(label, body) {
    const answer = await this.invoke('test_eval', { label, body });
    if (!answer.ok) throw new Error(`eval in ${label}: ${answer.error}`);
    return answer.value;
  }

  // Waits until the window shows the application page with its host hub.
  // `timeout`: the quiet machine's figure; waitUntil scales it.
  async waitForWindow(label, { timeout = 15000 } = {}) {
    await waitUntil(
      `window ${label} to show the application page`,
      () => this.evalIn(label, "return document.readyState === 'complete' && !!window.__PLUMWEFT_HOST__;"),
      { timeout },
    );
  }

  async waitFor(body, { timeout = 10000, interval = 100 } = {}, ...args) {
    return waitUntil(`the page to answer truthy to: ${body}`, () => this.run(body, ...args), { timeout, interval });
  }

  // Ends the driver and the program; the home stays for a restart with `keepHome`.
  async close({ keepHome = false } = {}) {
    try {
      await fetch(`http://127.0.0.1:${this.port}/session/${this.id}`, { method: 'DELETE', signal: AbortSignal.timeout(DRIVER_GRACE_MS) });
    } catch {}
    let program = 0;
    try {
      program = programPid(this);
    } catch {}
    this.driver.kill('SIGTERM');
    await new Promise((resolve) => {
      if (this.driver.exitCode !== null) return resolve();
      // Cleared once the driver ended: a timer left running holds the file's process open, idle,
      // for the whole of its time after the last test.
      const timer = setTimeout(resolve, budget(5000));
      this.driver.once('exit', () => {
        clearTimeout(timer);
        resolve();
      });
    });
    // The program may outlive the driver for a moment; its caches go last. One whose window only
    // hid when the session closed it stays on in the tray: it is asked to quit the way a log-out
    // asks it (SIGTERM), which ends it within its grace period, instead of being waited for.
    if (program && existsSync(`/proc/${program}`)) {
      try {
        process.kill(program, 'SIGTERM');
      } catch {}
    }
    await waitUntil('the program to end', () => !program || !existsSync(`/proc/${program}`), { timeout: 10000 }).catch(() => {});
    if (program && existsSync(`/proc/${program}`)) {
      try {
        process.kill(program, 'SIGKILL');
      } catch {}
    }
    await endProcessesOf(this.home);
    if (!keepHome && !process.env.PLUMWEFT_KEEP_HOME) {
      rmSync(this.home.root, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
    }
    const report = this.output().match(/ERROR: (AddressSanitizer|LeakSanitizer)[^\n]*|runtime error:[^\n]*/);
    if (report) throw new Error(`sanitizer report from the program: ${report[0]}\n${this.output().slice(-8000)}`);
  }

  // The program's stderr and stdout so far (the driver passes them through).
  output() {
    return this.log.join('');
  }
}

// The live processes started with this home's folders: the driver, the program, later
// launches and the engine's helpers, which on a loaded machine outlive the program for
// seconds and go on writing their caches into the home.
function processesOf(home) {
  const mark = `XDG_RUNTIME_DIR=${home.runtime}`;
  const found = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      // A zombie's environment reads empty.
      if (readFileSync(`/proc/${entry}/environ`, 'latin1').split('\0').includes(mark)) found.push(Number(entry));
    } catch {}
  }
  return found;
}

async function endProcessesOf(home) {
  const gone = () => processesOf(home).length === 0;
  // Ending by themselves is what they should do; the kill is for the ones that do not in time.
  await waitUntil("the home's processes to end by themselves", gone, { timeout: 10000 }).catch(() => {});
  for (const pid of processesOf(home)) {
    try {
      process.kill(pid, 'SIGKILL');
    } catch {}
  }
  await waitUntil("the home's killed processes to go", gone, { timeout: 5000 }).catch(() => {});
}

export function programEnv(home, extra = {}) {
  return {
    ...process.env,
    PLUMWEFT_TEST_AUTOMATION: '1',
    NO_AT_BRIDGE: '1',
    XDG_DATA_HOME: home.data,
    XDG_CACHE_HOME: home.cache,
    XDG_CONFIG_HOME: home.config,
    XDG_RUNTIME_DIR: home.runtime,
    HOME: home.root,
    PLUMWEFT_TEST_OPENED_LOG: join(home.root, 'opened.log'),
    ...extra,
  };
}

// Starts the program as a later launch would be started; resolves to its exit code.
export function launch(home, args = [], { cwd = home.root, binary = testHost } = {}) {
  const child = spawn(binary, args, { env: programEnv(home), cwd, stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (chunk) => (stderr += chunk));
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal, stderr })));
  return { child, exited };
}

// The exit of a later launch, which must come (a new instance never ends by itself).
export async function handedOver(home, args, options) {
  const { child, exited } = launch(home, args, options);
  const timer = setTimeout(() => child.kill('SIGKILL'), budget(10000));
  const result = await exited;
  clearTimeout(timer);
  assert.equal(result.signal, null, `the later launch did not end by itself\n${result.stderr}`);
  assert.equal(result.code, 0, result.stderr);
  return result;
}

// A port chosen free can be taken before its user binds it: by another file's program or by
// any outgoing connection, which draws from the same range. The driver's own port and the one it
// picks for the program's inspector both race that way; the program then never offers its
// session. Such a start is ended and made again on new ports. `prepare` puts in the home what
// the program must find at its start, before each try: a program started by a try that failed
// may already have used it up (a one-time marker, say).
const INSPECTOR_PORT_TAKEN = /Failed to start remote inspector server/;
const START_TRIES = 3;

export async function startSession({ binary = testHost, args = [], home = makeHome(), env = {}, prepare = () => {} } = {}) {
  for (let attempt = 1; ; attempt += 1) {
    prepare(home);
    const started = await startSessionOnce({ binary, args, home, env });
    if (started.session) return started.session;
    await endProcessesOf(home);
    if (!started.portTaken || attempt === START_TRIES) throw started.error;
    console.log(`# the driver's start found a port taken; starting it again (${attempt}/${START_TRIES})`);
  }
}

async function startSessionOnce({ binary, args, home, env }) {
  const port = await freePort();
  const log = [];
  const driver = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], {
    env: programEnv(home, env),
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  driver.stdout.on('data', (chunk) => log.push(chunk.toString()));
  driver.stderr.on('data', (chunk) => log.push(chunk.toString()));
  const failed = (error, portTaken = INSPECTOR_PORT_TAKEN.test(log.join(''))) => {
    driver.kill('SIGKILL');
    return { error, portTaken };
  };
  try {
    await waitUntil(
      `WebKitWebDriver to answer on port ${port}`,
      async () => {
        if (driver.exitCode !== null) throw new Error(`the driver ended with ${driver.exitCode}`);
        return (await fetch(`http://127.0.0.1:${port}/status`)).ok;
      },
      { timeout: 15000 },
    );
  } catch (error) {
    // A driver that cannot serve its own port starts nothing; another port is tried.
    return failed(new Error(`${error.message}; the driver said:\n${log.join('')}`), true);
  }
  // The driver answers once the program it started offers its automation session; a program
  // that never does would otherwise hold the test until the HTTP client's own time-out, silent.
  const giveUp = new AbortController();
  const sessionMs = budget(90000);
  const timer = setTimeout(() => giveUp.abort(new Error(`no session within ${sessionMs} ms`)), sessionMs);
  const watch = setInterval(() => {
    if (INSPECTOR_PORT_TAKEN.test(log.join(''))) giveUp.abort(new Error("the program's inspector port was taken"));
  }, 200);
  let res;
  let json;
  try {
    res = await fetch(`http://127.0.0.1:${port}/session`, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({
        capabilities: {
          alwaysMatch: {
            'webkitgtk:browserOptions': { binary, args: ['--automation', ...args] },
          },
        },
      }),
      signal: giveUp.signal,
    });
    json = await res.json();
  } catch (error) {
    const reason = giveUp.signal.reason?.message ?? error.message;
    return failed(new Error(`no session (${reason}); the driver said:\n${log.join('')}`));
  } finally {
    clearTimeout(timer);
    clearInterval(watch);
  }
  if (!res.ok) return failed(new Error(`no session: ${JSON.stringify(json.value)}\n${log.join('')}`));
  const session = new Session(driver, port, json.value.sessionId, home, log);
  await session.call('POST', '/timeouts', { script: SCRIPT_TIMEOUT_MS });
  return { session };
}

export function openedLog(home) {
  try {
    return readFileSync(join(home.root, 'opened.log'), 'utf8').split('\n').filter(Boolean);
  } catch {
    return [];
  }
}

// The program behind a small shell that writes its exit code to a file: start the session with
// `binary` and read the code once the program has ended.
export function exitCodeRecorder(home) {
  const script = join(home.root, 'program.sh');
  const codeFile = join(home.root, 'exit-code');
  writeFileSync(script, `#!/bin/sh\n"${testHost}" "$@"\necho $? > "${codeFile}"\n`);
  chmodSync(script, 0o755);
  return {
    binary: script,
    // null when the program has not ended in time (`timeout` is scaled).
    async code(timeout = 10000) {
      const written = () => existsSync(codeFile) && readFileSync(codeFile, 'utf8').endsWith('\n');
      const ended = await waitUntil('the program to write its exit code', written, { timeout }).catch(() => false);
      return ended ? Number(readFileSync(codeFile, 'utf8')) : null;
    },
  };
}

// The program's process: the driver's child.
export function programPid(session) {
  const children = readFileSync(`/proc/${session.driver.pid}/task/${session.driver.pid}/children`, 'utf8')
    .trim()
    .split(/\s+/)
    .filter(Boolean);
  return Number(children[0]);
}

export function childPids(pid) {
  try {
    return readFileSync(`/proc/${pid}/task/${pid}/children`, 'utf8').trim().split(/\s+/).filter(Boolean).map(Number);
  } catch {
    return [];
  }
}

export function commOf(pid) {
  try {
    return readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return '';
  }
}

// The program's environment for a cloud service of the suite (tests/support/cloud_service.mjs):
// its origin, and its CA trusted in addition to the system's.
export function cloudEnv(service) {
  return { PLUMWEFT_CLOUD_ORIGIN: service.origin, PLUMWEFT_CLOUD_CA: service.caFile };
}

// Signs the program in by e-mailed code through its own commands, as the page does; answers
// the status after the sign-in. The account must exist on the service (createAccount).
export async function signInThroughCommands(session, service, email) {
  const must = async (command, args) => {
    const answer = await session.invoke(command, args);
    if (!answer.ok) throw new Error(`${command}: ${answer.status} ${JSON.stringify(answer.error)}`);
    return answer.value;
  };
  await codeSignIn(service, email, {
    request: async (address) => (await must('cloud_auth_request', { email: address })).challenge,
    verify: (challenge, token) => must('cloud_auth_verify', { challenge, token }),
  });
  // The program stays in the local workspace: tests that need the cloud one select it from the
  // page, through the workspace bridge (cloud_workspace.test.mjs).
  return must('cloud_auth_status');
}

// Plays a <video> or <audio> element of this address after a click of the user's (what lets
// media with sound start), seeks it to `seconds` and answers how that went.
export async function playAndSeek(session, tag, src, seconds) {
  await session.run(`
    const [tag, src] = arguments;
    const el = document.createElement(tag);
    el.id = 'media-under-test';
    el.src = src;
    const button = document.createElement('button');
    button.id = 'play-under-test';
    button.textContent = 'play';
    button.style.cssText = 'position:fixed;left:10px;top:10px;z-index:99;font-size:30px';
    window.__played = new Promise((resolve) => {
      button.onclick = () => el.play().then(() => resolve('playing'), (error) => resolve(String(error)));
    });
    document.body.append(el, button);
    await new Promise((resolve, reject) => {
      el.addEventListener('loadedmetadata', resolve, { once: true });
      el.addEventListener('error', () => reject(new Error(tag + ' error ' + el.error?.code)), { once: true });
    });`, tag, src);
  const button = await session.call('POST', '/element', { using: 'css selector', value: '#play-under-test' });
  await session.call('POST', `/element/${Object.values(button)[0]}/click`, {});
  return session.run(`
    const el = document.getElementById('media-under-test');
    const played = await window.__played;
    const seeked = new Promise((resolve) => el.addEventListener('seeked', resolve, { once: true }));
    el.currentTime = arguments[0];
    await seeked;
    const at = el.currentTime;
    el.pause();
    el.remove();
    document.getElementById('play-under-test').remove();
    return { played, muted: el.muted, duration: Math.round(el.duration), at: Math.round(at * 10) / 10 };`, seconds);
}

export { sleep };
