// The desktop window's sync against the curl tool on the same service in the same run:
// - `syncNow` of one pending canvas of 1 MiB to its acknowledgement (the query, the commit and
//   the outbox's acknowledgement) against one curl POST of the same commit body (into a
//   canvas of its own, so both make a real revision); goal: ours / curl <= 4;
// - `uploadAsset` of a 48 MB file on the desktop path (the file's descriptor, a reservation,
//   six parts through `cloud_asset_upload_part`, the completion) against one curl process
//   PUTting the same six parts into a fresh reservation over one kept-alive connection; goal:
//   curl / ours >= 0.5.
// Medians of alternating rounds, with their lowest and highest times. Figures, not tests.
//
// With PLUMWEFT_BENCH_PROFILE=1 each `syncNow` also notes, per bridge command, its time in the
// bridge (the native side included), the answer's read, and the page's JSON work on large
// texts, and prints their medians: where a sync's time goes.
//
// Usage (bench/sync_transfer.sh sets the scene): node bench/sync_transfer.mjs [rounds]

import { execFile } from 'node:child_process';
import { createHash, randomBytes, randomUUID } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { startCloudService } from '../tests/support/cloud_service.mjs';
import { accountFolder, device, must, outboxRow, sync } from '../tests/desktop/sync_support.mjs';

const run = promisify(execFile);
const ROUNDS = Number(process.argv[2] ?? 7);
const CANVAS_BYTES = 1 << 20;
const PART_BYTES = 8 << 20;
// 48 MB: a file of 48 MiB is over the 50,000,000 bytes one upload may hold.
const FILE_BYTES = 48_000_000;
const PROFILE = process.env.PLUMWEFT_BENCH_PROFILE === '1';
const SYNC_GOAL = 4;
const UPLOAD_GOAL = 0.5;
const API = '/api/cloud/v1';
const EMAIL = 'bench-sync@example.test';
const PASSWORD = 'bench sync transfer';

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
// The spread of the rounds, which a busy machine widens: lowest and highest time.
const spread = (values) => `${Math.min(...values).toFixed(0)}–${Math.max(...values).toFixed(0)}`;
const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

// Quoted for a curl config file; the credential goes there, never on curl's command line.
const quoted = (text) => `"${String(text).replace(/["\\]/g, (c) => `\\${c}`)}"`;

// Text notes until the active canvas's description holds about 1 MiB.
const FILL_CANVAS = `
  const [bytes] = arguments;
  const e = globalThis.__plumweftEditor;
  const base = e.document();
  const stamp = '2026-01-01T00:00:00.000Z';
  const items = [];
  const active = () => base.projects.find((x) => x.id === base.activeProjectId);
  let size = JSON.stringify(active()).length;
  for (let i = 0; size < bytes; i++) {
    const item = { id: 'n' + i, type: 'text', title: 'Note', createdAt: stamp, x: (i % 100) * 130,
      y: Math.floor(i / 100) * 70, width: 120, height: 60, content: 'note ' + i + ' ' + 'x'.repeat(200) };
    items.push(item);
    size += JSON.stringify(item).length + 1;
  }
  e.replace({ ...base, projects: base.projects.map((x) => (x.id === base.activeProjectId ? { ...x, items, updatedAt: stamp } : x)) });
  const flushed = await e.flush();
  if (!flushed.ok) throw new Error(flushed.error);
  return items.length;`;

const TIMED_SYNC = `
  const p = globalThis.__plumweftSync;
  const start = performance.now();
  const outcome = await p.syncNow();
  return { ms: performance.now() - start, outcome };`;

const TIMED_UPLOAD = `
  const p = globalThis.__plumweftSync;
  const start = performance.now();
  const outcome = await p.uploadAsset(arguments[0]);
  return { ms: performance.now() - start, outcome };`;

// The timed sync with the bridge's fetch and the page's JSON wrapped for the time of the call;
// only texts over 64 KiB count as JSON work.
const PROFILED_SYNC = `
  const p = globalThis.__plumweftSync;
  const steps = [];
  const big = (text) => typeof text === 'string' && text.length > 65536;
  const saved = { fetch: globalThis.fetch, parse: JSON.parse, stringify: JSON.stringify };
  const start = performance.now();
  const at = () => performance.now() - start;
  globalThis.fetch = async (input, init) => {
    const command = decodeURIComponent(String(input).split('/').pop());
    const sent = performance.now();
    const response = await saved.fetch(input, init);
    const answered = performance.now();
    const text = response.text.bind(response);
    response.text = async () => {
      const body = await text();
      steps.push({ step: command, at: at(), bridge: answered - sent, read: performance.now() - answered,
        sent: typeof init?.body === 'string' ? init.body.length : 0, answer: body.length });
      return body;
    };
    return response;
  };
  JSON.parse = function (text, ...rest) {
    const t = performance.now();
    try { return saved.parse.call(JSON, text, ...rest); }
    finally { if (big(text)) steps.push({ step: 'JSON.parse', at: at(), ms: performance.now() - t, bytes: text.length }); }
  };
  JSON.stringify = function (...args) {
    const t = performance.now();
    const text = saved.stringify.apply(JSON, args);
    if (big(text)) steps.push({ step: 'JSON.stringify', at: at(), ms: performance.now() - t, bytes: text.length });
    return text;
  };
  let outcome;
  try { outcome = await p.syncNow(); }
  finally { Object.assign(globalThis, { fetch: saved.fetch }); JSON.parse = saved.parse; JSON.stringify = saved.stringify; }
  return { ms: performance.now() - start, outcome, steps };`;

// The upload's first step alone: the file read and hashed for its part list.
const TIMED_PREPARE = `
  const p = globalThis.__plumweftSync;
  const start = performance.now();
  const outcome = await p.prepareAsset(arguments[0]);
  return { ms: performance.now() - start, outcome };`;

class Bench {
  constructor(service, work, accountId, credential, window) {
    this.service = service;
    this.work = work;
    this.accountId = accountId;
    this.credential = credential;
    this.window = window;
    this.canvasId = null;
    this.curlCanvas = randomUUID();
    this.curlRevision = null;
    this.syncRatios = { ours: [], curl: [] };
    this.profiles = [];
    this.uploadRatios = { ours: [], curl: [], prepare: [] };
  }

  headers(extra = []) {
    return [`Authorization: Bearer ${this.credential}`, 'X-Plumweft-Client: native-v1', 'Accept: application/json', ...extra];
  }

  async curl(config) {
    const path = join(this.work, 'curl.config');
    writeFileSync(path, config, { mode: 0o600 });
    const start = performance.now();
    const { stdout } = await run('curl', ['--silent', '--show-error', '--config', path]);
    return { ms: performance.now() - start, codes: stdout.trim().split('\n') };
  }

  // ---- the canvas ------------------------------------------------------------------------

  async prepareCanvas() {
    this.canvasId = await sync(this.window, 'return p.activeCanvasId();');
    await this.window.run(FILL_CANVAS, CANVAS_BYTES);
    must(await sync(this.window, 'return await p.uploadProject();'));
  }

  // One edit, saved: the pending mutation both sides send.
  async pendingCommit() {
    must(await sync(this.window, 'e.moveItem("n0", 1, 0); return await e.flush();'));
    const row = await outboxRow(this.window, this.canvasId);
    if (!row.pending) throw new Error('no pending mutation');
    return row.pending;
  }

  async oursSync() {
    await this.pendingCommit();
    const { ms, outcome, steps } = await this.window.run(PROFILE ? PROFILED_SYNC : TIMED_SYNC);
    must(outcome);
    if (steps) this.profiles.push(steps);
    if ((await outboxRow(this.window, this.canvasId)).pending !== null) throw new Error('not acknowledged');
    this.syncRatios.ours.push(ms);
  }

  // The canvas as it stands, in a commit of curl's own canvas: the same body but for the ids.
  async curlSync() {
    const { latest } = await outboxRow(this.window, this.canvasId);
    const body = {
      mutationId: randomUUID(),
      baseRevision: this.curlRevision,
      manifest: {
        syncProtocolVersion: 1,
        contentSchemaVersion: 3,
        canvasId: this.curlCanvas,
        project: { ...latest.project, id: this.curlCanvas },
        assets: [],
      },
    };
    const bodyFile = join(this.work, 'commit.json');
    const answerFile = join(this.work, 'commit-answer.json');
    writeFileSync(bodyFile, JSON.stringify(body));
    const precondition = this.curlRevision === null ? 'If-None-Match: *' : `If-Match: "${this.curlRevision}"`;
    const config = [
      `url = ${quoted(`${this.service.origin}${API}/canvases/${this.curlCanvas}/commits`)}`,
      'request = "POST"',
      `data-binary = ${quoted(`@${bodyFile}`)}`,
      `cacert = ${quoted(this.service.caFile)}`,
      `output = ${quoted(answerFile)}`,
      'write-out = "%{http_code}\\n"',
      ...this.headers(['Content-Type: application/json', precondition, 'Expect:']).map((h) => `header = ${quoted(h)}`),
    ].join('\n');
    const { ms, codes } = await this.curl(`${config}\n`);
    if (codes[0] !== '200' && codes[0] !== '201') throw new Error(`curl commit: ${codes} ${readFileSync(answerFile, 'utf8')}`);
    this.curlRevision = JSON.parse(readFileSync(answerFile, 'utf8')).revision;
    this.syncRatios.curl.push(ms);
  }

  // ---- the file --------------------------------------------------------------------------

  prepareParts() {
    const file = randomBytes(FILE_BYTES);
    this.parts = [];
    for (let n = 1; (n - 1) * PART_BYTES < FILE_BYTES; n++) {
      const bytes = file.subarray((n - 1) * PART_BYTES, Math.min(n * PART_BYTES, FILE_BYTES));
      const path = join(this.work, `part-${n}`);
      writeFileSync(path, bytes);
      this.parts.push({ n, path, sha256: sha256(bytes) });
    }
  }

  // A file of its own each time: another file is another transfer key, so a new upload.
  newFile() {
    const name = `${randomUUID()}.mp4`;
    writeFileSync(join(accountFolder(this.window, this.accountId), 'assets', name), randomBytes(FILE_BYTES));
    return name;
  }

  async oursUpload() {
    const { ms, outcome } = await this.window.run(TIMED_UPLOAD, this.newFile());
    const binding = must(outcome);
    if (binding.bytes !== FILE_BYTES) throw new Error(`uploaded ${binding.bytes} bytes`);
    this.uploadRatios.ours.push(ms);
    const prepared = await this.window.run(TIMED_PREPARE, this.newFile());
    must(prepared.outcome);
    this.uploadRatios.prepare.push(prepared.ms);
  }

  async curlUpload() {
    const reserved = await this.service.request('POST', `${API}/assets/uploads`, {
      body: { mutationId: randomUUID(), bytes: FILE_BYTES },
      headers: { authorization: `Bearer ${this.credential}`, 'x-plumweft-client': 'native-v1' },
    });
    const uploadId = reserved.json?.uploadId;
    if (!uploadId) throw new Error(`no reservation: ${reserved.status} ${JSON.stringify(reserved.json)}`);
    const blocks = this.parts.map(({ n, path, sha256: digest }) =>
      [
        `url = ${quoted(`${this.service.origin}${API}/assets/uploads/${uploadId}/parts/${n}`)}`,
        `upload-file = ${quoted(path)}`,
        `cacert = ${quoted(this.service.caFile)}`,
        'output = "/dev/null"',
        'write-out = "%{http_code}\\n"',
        ...this.headers(['Content-Type: application/octet-stream', `X-Content-SHA256: ${digest}`, 'Expect:']).map(
          (h) => `header = ${quoted(h)}`,
        ),
      ].join('\n'),
    );
    const { ms, codes } = await this.curl(`${blocks.join('\nnext\n')}\n`);
    if (codes.some((code) => code !== '200')) throw new Error(`curl parts: ${codes}`);
    this.uploadRatios.curl.push(ms);
  }
}

// The n-th step of every profiled sync, by its median: the syncs took the same steps.
function printProfile(profiles) {
  if (process.env.PLUMWEFT_BENCH_PROFILE_ROUNDS === '1') profiles.forEach((steps, n) => console.log(`  round ${n}: ${JSON.stringify(steps)}`));
  const first = profiles[0] ?? [];
  if (profiles.some((steps) => steps.length !== first.length)) console.log('  (the profiled syncs took different steps; the first is shown)');
  const med = (i, key) => median(profiles.map((steps) => steps[i]?.[key] ?? 0));
  first.forEach((step, i) => {
    const figures = step.bridge !== undefined
      ? `bridge ${med(i, 'bridge').toFixed(1)} ms  read ${med(i, 'read').toFixed(1)} ms  sent ${step.sent} B  answer ${step.answer} B`
      : `${med(i, 'ms').toFixed(1)} ms  ${step.bytes} B`;
    console.log(`  at ${med(i, 'at').toFixed(1).padStart(6)} ms  ${step.step.padEnd(22)} ${figures}`);
  });
}

async function alternate(rounds, ours, theirs) {
  for (let round = 0; round < rounds; round++) {
    // Which side goes first alternates, so neither always meets a warm cache.
    if (round % 2 === 0) {
      await ours();
      await theirs();
    } else {
      await theirs();
      await ours();
    }
  }
}

const service = await startCloudService();
const work = mkdtempSync(join(tmpdir(), 'pw-bench-sync-'));
let window;
try {
  const accountId = await service.createAccount(EMAIL, PASSWORD);
  await service.control('POST', '/__test/quota', { accountId, quotaBytes: 20_000_000_000 });
  const login = await service.request('POST', `${API}/auth/native/password/login`, {
    body: { email: EMAIL, password: PASSWORD, deviceId: randomUUID() },
    headers: { 'x-plumweft-client': 'native-v1' },
  });
  if (!login.json?.credential) throw new Error(`curl's sign-in: ${login.status} ${JSON.stringify(login.json)}`);
  window = await device(service, EMAIL);
  await window.call('POST', '/timeouts', { script: 120000 });
  const bench = new Bench(service, work, accountId, login.json.credential, window);

  await bench.prepareCanvas();
  await alternate(ROUNDS, () => bench.oursSync(), () => bench.curlSync());
  const s = { ours: median(bench.syncRatios.ours), curl: median(bench.syncRatios.curl) };
  console.log(
    `sync 1 MiB canvas   syncNow ${s.ours.toFixed(1)} ms (${spread(bench.syncRatios.ours)})  curl POST ${s.curl.toFixed(1)} ms (${spread(bench.syncRatios.curl)})  ratio ${(s.ours / s.curl).toFixed(2)} (goal <= ${SYNC_GOAL})`,
  );

  if (PROFILE) printProfile(bench.profiles);

  bench.prepareParts();
  await alternate(Math.min(ROUNDS, 5), () => bench.oursUpload(), () => bench.curlUpload());
  const u = { ours: median(bench.uploadRatios.ours), curl: median(bench.uploadRatios.curl), prepare: median(bench.uploadRatios.prepare) };
  console.log(
    `upload 48 MB file   uploadAsset ${u.ours.toFixed(1)} ms (${spread(bench.uploadRatios.ours)}; its descriptor step ${u.prepare.toFixed(1)} ms)  curl PUT ${u.curl.toFixed(1)} ms (${spread(bench.uploadRatios.curl)})  ratio ${(u.curl / u.ours).toFixed(2)} (goal >= ${UPLOAD_GOAL})`,
  );
} finally {
  await window?.close();
  await service.stop();
  rmSync(work, { recursive: true, force: true });
}
