// Window start to the mounted main view with a session stored in the keyring, the cloud
// service up against no service answering (the same stored session, for an origin whose
// service is not running), in alternating rounds of one run: the account gate decides from
// what the core holds, so a service that does not answer must not slow the start (goal:
// stopped / up <= 1.1). "Start" is the program process's start; "mounted" is the main view's
// performance mark, read from the page. Medians of the rounds. Figures, not tests.
//
// Usage (bench/gate_start.sh sets the scene): node bench/gate_start.mjs [rounds]

import { copyFileSync, readFileSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { join } from 'node:path';
import { startCloudService } from '../tests/support/cloud_service.mjs';
import { cloudEnv, makeHome, programPid, signInThroughCommands, startSession } from '../tests/desktop/harness.mjs';

const ROUNDS = Number(process.argv[2] ?? 9);
const GOAL = 1.1;
const EMAIL = 'bench-gate@example.test';
const MARK = 'plumweft-main-view-mounted';

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// The process's start in epoch milliseconds, from the kernel's own record (10 ms steps).
function process_start_ms(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  const ticks = Number(fields[19]);
  const boot = Number(/^btime (\d+)$/m.exec(readFileSync('/proc/stat', 'utf8'))[1]);
  return boot * 1000 + (ticks * 1000) / 100;
}

// Milliseconds from the program's start to its main view's mark.
async function one_start(home, env) {
  const session = await startSession({ home, env });
  try {
    const started = process_start_ms(programPid(session));
    const mounted = await session.waitFor(
      `const mark = performance.getEntriesByName(${JSON.stringify(MARK)})[0];
       return mark ? [performance.timeOrigin, mark.startTime] : null;`,
      { timeout: 60000, interval: 50 },
    );
    return { total: mounted[0] + mounted[1] - started, page: mounted[1] };
  } finally {
    await session.close({ keepHome: true });
  }
}

// A port nothing listens on: taken from the system, then let go.
function dead_port() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// The stored session as the program keeps it for one origin, copied for another.
function session_file(home, origin) {
  return join(home.appData, 'cloud-v1', 'production', `session-${new URL(origin).host}.json`);
}

const service = await startCloudService();
const home = makeHome();
const ca = join(home.root, 'service-ca.pem');
copyFileSync(service.caFile, ca);
const up = { ...cloudEnv(service), PLUMWEFT_CLOUD_CA: ca };
const deadOrigin = `https://127.0.0.1:${await dead_port()}`;
const down = { ...up, PLUMWEFT_CLOUD_ORIGIN: deadOrigin };
try {
  await service.createAccount(EMAIL);
  const first = await startSession({ home, env: up });
  try {
    await signInThroughCommands(first, service, EMAIL);
  } finally {
    await first.close({ keepHome: true });
  }
  // The same account, device and keyring entry, for an origin whose service is not running.
  const stored = JSON.parse(readFileSync(session_file(home, service.origin), 'utf8'));
  writeFileSync(session_file(home, deadOrigin), JSON.stringify({ ...stored, origin: deadOrigin }));

  await one_start(home, up); // warm-up, untimed
  await one_start(home, down);
  const times = { up: [], down: [] };
  for (let i = 0; i < ROUNDS; i++) {
    // Alternating order, so that neither side always runs right after the other.
    const order = i % 2 === 0 ? ['up', 'down'] : ['down', 'up'];
    for (const side of order) times[side].push(await one_start(home, side === 'up' ? up : down));
  }
  console.log(`window start to the mounted main view, stored session (${ROUNDS} alternating rounds, medians):`);
  const line = (label, list) => {
    const total = median(list.map((t) => t.total));
    const page = median(list.map((t) => t.page));
    console.log(`  ${label.padEnd(18)} ${total.toFixed(0)} ms, of it ${page.toFixed(0)} ms from the page's start` +
      `  (${list.map((t) => t.total.toFixed(0)).join(' ')})`);
    return total;
  };
  const running = line('service up:', times.up);
  const stopped = line('service stopped:', times.down);
  const ratio = stopped / running;
  console.log(`  ratio stopped / up: ${ratio.toFixed(2)} (goal <= ${GOAL}): ${ratio <= GOAL ? 'met' : 'NOT met'}`);
} finally {
  await service.stop();
}
