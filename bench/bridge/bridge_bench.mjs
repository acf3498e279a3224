// Large bodies through the desktop window's command bridge, measured from the page (the
// fetch to its answer), in one run of the test host:
// - echo: 1, 6 and 32 MiB of raw bytes posted to the test host's echo command and answered
//   with the same bytes, against the same bytes posted by the same web view to a loopback
//   HTTP server that answers them back; goal for 6 MiB: at most 1.5 times the loopback.
// - save: save_workspace of a realistic 6 MiB mixed workspace as the page calls it (the JSON
//   text built by the page, posted, answered), against a bare SQLite write of the same bytes
//   (WAL, synchronous FULL, one transaction); goal: at most 2 times.
// Medians. A figure, not a test.
//
// Usage (bench/bridge/bridge_bench.sh sets the scene): node bench/bridge/bridge_bench.mjs

import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { buildDir, startSession } from '../../tests/desktop/harness.mjs';
import { waitUntil } from '../../tests/support/deadline.mjs';

const SIZES_MIB = [1, 6, 32];
const ROUNDS = { 1: 15, 6: 9, 32: 5 };
const ECHO_GOAL = 1.5;
const SAVE_GOAL = 2;
const SAVE_ROUNDS = 11;
const WORKSPACE_BYTES = 6 * 1024 * 1024;
const helper = join(buildDir, 'bench/bridge_bench_helper');

// One warm-up round per size, then the timed ones; the bytes carry a NUL at each end and a
// pattern the answer is checked against.
const MEASURE_ECHO = `
  const [url, sizes, rounds] = arguments;
  const out = {};
  for (const mib of sizes) {
    const bytes = new Uint8Array(mib << 20);
    for (let i = 1; i < bytes.length - 1; i += 1021) bytes[i] = (i * 7) & 255;
    const times = [];
    for (let round = 0; round <= rounds[mib]; round++) {
      const start = performance.now();
      const res = await fetch(url, { method: 'POST', headers: { 'content-type': 'application/octet-stream' }, body: bytes });
      const back = new Uint8Array(await res.arrayBuffer());
      const took = performance.now() - start;
      if (!res.ok || back.length !== bytes.length || back[1022] !== bytes[1022] || back[back.length - 1] !== 0) {
        throw new Error('the echo of ' + mib + ' MiB came back wrong (status ' + res.status + ', ' + back.length + ' bytes)');
      }
      if (round > 0) times.push(took);
    }
    out[mib] = times;
  }
  return out;
`;

// One save per call: the page changes the canvas name (so every save writes), builds the
// command's JSON text and posts it; the time to the answer, and the share of building the text.
const SAVE_ONCE = `
  const [round] = arguments;
  const post = async (command, text) => {
    const res = await fetch('ipc://localhost/' + command, { method: 'POST', headers: { 'content-type': 'application/json' }, body: text });
    const answer = await res.json();
    if (!res.ok) throw new Error(command + ': ' + JSON.stringify(answer));
    return answer;
  };
  const workspace = globalThis.__benchWorkspace;
  globalThis.__benchGeneration ??= (await post('cloud_auth_metadata', '{}')).generation;
  workspace.projects[0].name = 'Board ' + round;
  const start = performance.now();
  const text = JSON.stringify({ workspace, expectedGeneration: globalThis.__benchGeneration });
  const built = performance.now() - start;
  await post('save_workspace', text);
  return { took: performance.now() - start, built, bytes: text.length };
`;

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

// The bare writer, one write per request, its time in milliseconds as the answer.
function bareWriter(file) {
  const child = spawn(helper, ['bare-writer', file], { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = createInterface({ input: child.stdout });
  const waiting = [];
  lines.on('line', (line) => waiting.shift()?.(Number(line)));
  return {
    write: () => new Promise((resolve) => {
      waiting.push(resolve);
      child.stdin.write('\n');
    }),
    close: () => child.stdin.end(),
  };
}

function loopbackServer() {
  const server = createServer((req, res) => {
    if (req.method === 'GET') {
      res.writeHead(200, { 'content-type': 'text/html' });
      res.end('<!doctype html><title>loopback</title>');
      return;
    }
    const chunks = [];
    req.on('data', (chunk) => chunks.push(chunk));
    req.on('end', () => {
      const body = Buffer.concat(chunks);
      res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': body.length });
      res.end(body);
    });
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

const work = mkdtempSync(join(tmpdir(), 'pw-bench-bridge-'));
const server = await loopbackServer();
const s = await startSession();
try {
  await s.call('POST', '/timeouts', { script: 600000 });
  await s.waitFor("return document.readyState === 'complete' && !!window.__PLUMWEFT_HOST__;", { timeout: 30000 });

  const workspaceFile = join(work, 'workspace.json');
  execFileSync(helper, ['workspace', String(WORKSPACE_BYTES), workspaceFile]);
  await s.run('globalThis.__benchWorkspace = arguments[0];', JSON.parse(readFileSync(workspaceFile, 'utf8')));
  const saved = { times: [], built: [], bare: [], bytes: 0 };
  const writer = bareWriter(workspaceFile);
  try {
    for (let round = 0; round <= SAVE_ROUNDS; round++) {
      const save = await s.run(SAVE_ONCE, round);
      const bare = await writer.write();
      if (round === 0) continue;  // the first save of the page fills its caches
      saved.times.push(save.took);
      saved.built.push(save.built);
      saved.bare.push(bare);
      saved.bytes = save.bytes;
    }
  } finally {
    writer.close();
  }

  const bridge = await s.run(MEASURE_ECHO, 'ipc://localhost/test_echo', SIZES_MIB, ROUNDS);
  const origin = `http://127.0.0.1:${server.address().port}`;
  const moved = await s.invoke('test_load_unchecked', { label: 'main', uri: `${origin}/` });
  if (!moved.ok) throw new Error(`the window did not load the loopback page: ${JSON.stringify(moved.error)}`);
  await waitUntil('the loopback page', async () => (await s.run('return location.origin;').catch(() => null)) === origin, { timeout: 15000 });
  const loopback = await s.run(MEASURE_ECHO, `${origin}/echo`, SIZES_MIB, ROUNDS);

  console.log('desktop window, raw bytes posted and answered (medians):');
  for (const mib of SIZES_MIB) {
    const ours = median(bridge[mib]);
    const plain = median(loopback[mib]);
    const ratio = ours / plain;
    const verdict = mib === 6 ? `; goal <= ${ECHO_GOAL}: ${ratio <= ECHO_GOAL ? 'met' : 'NOT met'}` : '';
    console.log(`  ${String(mib).padStart(2)} MiB: bridge ${ours.toFixed(1)} ms, loopback HTTP ${plain.toFixed(1)} ms, ratio ${ratio.toFixed(2)}${verdict}`);
  }
  const save = median(saved.times);
  const bare = median(saved.bare);
  const ratio = save / bare;
  console.log(`save_workspace of ${(saved.bytes / 1048576).toFixed(1)} MiB of JSON text from the page, each followed by the bare write (medians):`);
  console.log(`  through the bridge ${save.toFixed(1)} ms (of which the page's JSON.stringify ${median(saved.built).toFixed(1)} ms), bare SQLite write ${bare.toFixed(1)} ms, ratio ${ratio.toFixed(2)}; goal <= ${SAVE_GOAL}: ${ratio <= SAVE_GOAL ? 'met' : 'NOT met'}`);
} finally {
  await s.close();
  server.close();
  rmSync(work, { recursive: true, force: true });
}
