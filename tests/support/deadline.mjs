// One budget for every wait of the node suites. A test waits for the thing it needs and
// gives up only after a deadline; that deadline is the quiet machine's figure times one
// factor, so a loaded or small machine gets more time and nothing else changes.
//
//   timeScale                       the factor: PLUMWEFT_TEST_TIME_SCALE, else one derived from
//                                   the cores, the load average and the speed of a core when
//                                   the run started
//   budget(ms)                      ms times the factor, whole milliseconds
//   await waitUntil(what, check, { timeout, interval })
//                                   polls `check` until it answers something truthy and answers
//                                   that; throws "timed out after N ms waiting for <what>" with the
//                                   last answer or error
//   deadline(ms)                    { left(), passed() } over budget(ms)
//
// `node tests/support/deadline.mjs` prints the factor, for the runners to pass on.

import { availableParallelism, loadavg } from 'node:os';
import { pathToFileURL } from 'node:url';

// Each runner starts several workers, so even an idle machine is busy once the files run.
const FLOOR = 2;
const CEILING = 12;
// The cores the deadlines were set on.
const REFERENCE_CORES = 4;

// The best time of that machine's core for `fixedWork`, in milliseconds.
const REFERENCE_WORK_MS = 65;

// A fixed piece of integer work on one core. The load average shows how many share the cores,
// not how fast a core is: a host that gives the machine less of its processors (time stolen by
// its neighbours) would leave every deadline short with a quiet load average.
function fixedWork() {
  let x = 0x9e3779b9 | 0;
  let sum = 0;
  for (let i = 0; i < 20_000_000; i++) {
    x ^= x << 13;
    x ^= x >>> 17;
    x ^= x << 5;
    sum = (sum + (x & 1023)) | 0;
  }
  return sum;
}

// How many times slower than the reference core this one is, at least 1: the best of a few
// rounds, so that a moment's interruption does not count.
export function measureSlowness(rounds = 5) {
  let best = Infinity;
  for (let round = 0; round < rounds; round++) {
    const started = performance.now();
    fixedWork();
    best = Math.min(best, performance.now() - started);
  }
  return Math.max(1, best / REFERENCE_WORK_MS);
}

export function deriveTimeScale({ cores = availableParallelism(), load = loadavg()[0], added = 0, slowness = 1 } = {}) {
  const perCore = (load + added) / cores;
  const fewCores = Math.max(1, REFERENCE_CORES / cores);
  const scale = fewCores * (1 + perCore) * slowness;
  return Math.round(Math.min(CEILING, Math.max(FLOOR, scale)) * 10) / 10;
}

let measuredSlowness;

function scaleFromEnvironment() {
  const given = process.env.PLUMWEFT_TEST_TIME_SCALE;
  if (given !== undefined && given !== '') {
    const value = Number(given);
    if (!Number.isFinite(value) || value <= 0) throw new Error(`PLUMWEFT_TEST_TIME_SCALE is not a positive number: ${given}`);
    return value;
  }
  // Load that is about to start (scripts/test --under-load) and does not show in the average yet.
  measuredSlowness = measureSlowness();
  return deriveTimeScale({ added: Number(process.env.PLUMWEFT_TEST_ADDED_LOAD ?? 0) || 0, slowness: measuredSlowness });
}

export const timeScale = scaleFromEnvironment();

export function budget(ms) {
  return Math.ceil(ms * timeScale);
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export function deadline(ms) {
  const total = budget(ms);
  const end = Date.now() + total;
  return {
    total,
    left: () => Math.max(0, end - Date.now()),
    passed: () => Date.now() > end,
  };
}

function describe(value) {
  if (value instanceof Error) return value.message;
  try {
    return JSON.stringify(value) ?? String(value);
  } catch {
    return String(value);
  }
}

// `timeout` is the quiet machine's figure; it is scaled here.
export async function waitUntil(what, check, { timeout = 10000, interval = 100 } = {}) {
  const until = deadline(timeout);
  let last;
  for (;;) {
    try {
      last = await check();
      if (last) return last;
    } catch (error) {
      last = error;
    }
    if (until.passed()) break;
    await sleep(Math.min(interval, until.left() + 1));
  }
  throw new Error(`timed out after ${until.total} ms waiting for ${what} (last: ${describe(last)})`);
}

if (process.argv[1] && import.meta.url === pathToFileURL(process.argv[1]).href) {
  console.log(timeScale);
  // For the run's log (the runners read the factor alone from standard output).
  if (measuredSlowness !== undefined) console.error(`a core of this machine: ${measuredSlowness.toFixed(2)} times the reference core's time`);
}
