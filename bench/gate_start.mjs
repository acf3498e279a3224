// Window start to the mounted main view with a session stored in the keyring, the cloud
// service up against the same service stopped, in one run: the account gate decides from
// what the core holds, so a service that does not answer must not slow the start (goal:
// stopped / up <= 1.1). "Start" is the program process's start; "mounted" is the main view's
// performance mark, read from the page. Medians of the rounds. Figures, not tests.
//
// Usage (bench/gate_start.sh sets the scene): node bench/gate_start.mjs [rounds]

import { copyFileSync, readFileSync } from 'node:fs';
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
       return mark ? performance.timeOrigin + mark.startTime : null;`,
      { timeout: 60000, interval: 50 },
    );
    return mounted - started;
  } finally {
    await session.close({ keepHome: true });
  }
}

async function rounds(label, home, env) {
  await one_start(home, env); // warm-up, untimed
  const times = [];
  for (let i = 0; i < ROUNDS; i++) times.push(await one_start(home, env));
  console.log(`  ${label.padEnd(22)} ${median(times).toFixed(0)} ms  (${times.map((t) => t.toFixed(0)).join(' ')})`);
  return median(times);
}

const service = await startCloudService();
const home = makeHome();
// The program keeps reading the run's CA after the service (and its folder) is gone.
const ca = join(home.root, 'service-ca.pem');
copyFileSync(service.caFile, ca);
const env = { ...cloudEnv(service), PLUMWEFT_CLOUD_CA: ca };
let stopped = false;
try {
  await service.createAccount(EMAIL);
  const first = await startSession({ home, env });
  try {
    await signInThroughCommands(first, service, EMAIL);
  } finally {
    await first.close({ keepHome: true });
  }
  console.log(`window start to the mounted main view, stored session (${ROUNDS} rounds each, medians):`);
  const up = await rounds('service up:', home, env);
  await service.stop();
  stopped = true;
  const down = await rounds('service stopped:', home, env);
  const ratio = down / up;
  console.log(`  ratio stopped / up:    ${ratio.toFixed(2)} (goal <= ${GOAL}): ${ratio <= GOAL ? 'met' : 'NOT met'}`);
} finally {
  if (!stopped) await service.stop();
}
