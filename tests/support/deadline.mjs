// One budget for every wait of the node suites. A test waits for the thing it needs and
// gives up only after a deadline; that deadline is the quiet machine's figure times one
// factor, so a loaded or small machine gets more time and nothing else changes.
//
//   timeScale                       the factor: PLUMWEFT_TEST_TIME_SCALE, else one derived from
//                                   the cores and the load average when the run started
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

export function deriveTimeScale({ cores = availableParallelism(), load = loadavg()[0], added = 0 } = {}) {
  const perCore = (load + added) / cores;
  const fewCores = Math.max(1, REFERENCE_CORES / cores);
  const scale = fewCores * (1 + perCore);
  return Math.round(Math.min(CEILING, Math.max(FLOOR, scale)) * 10) / 10;
}

function scaleFromEnvironment() {
  const given = process.env.PLUMWEFT_TEST_TIME_SCALE;
  if (given !== undefined && given !== '') {
    const value = Number(given);
    if (!Number.isFinite(value) || value <= 0) throw new Error(`PLUMWEFT_TEST_TIME_SCALE is not a positive number: ${given}`);
    return value;
  }
  // Load that is about to start (scripts/test --under-load) and does not show in the average yet.
  return deriveTimeScale({ added: Number(process.env.PLUMWEFT_TEST_ADDED_LOAD ?? 0) || 0 });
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
}
