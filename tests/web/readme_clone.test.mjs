// The README's first steps on a fresh clone of the working tree and a fresh home: the clone set
// up by its own scripts/setup and its service built there (through ccache, in the suite's own
// preset, so that what the suite built already is reused and the clone adds only its links and
// the interface's bundle), then started the way scripts/run starts it and asked for its usage.
// readme_first_steps.test.mjs follows the README from there on, in a browser.
// Its set-up and build may take ten minutes of a quiet machine beside the other files:
// file time-out: 900

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, it } from 'node:test';
import { budget } from '../support/deadline.mjs';
import { startLikeScriptsRun } from './readme_support.mjs';

const root = fileURLToPath(new URL('../..', import.meta.url));
// The fresh home would give the clone's build a fresh, empty compiler cache and npm a fresh,
// empty package cache; the README's reader has the ones their earlier set-ups filled, as the
// suite has.
const suiteCache = process.env.CCACHE_DIR || execFileSync('ccache', ['-k', 'cache_dir']).toString().trim();
const suiteNpmCache = process.env.npm_config_cache || execFileSync('npm', ['config', 'get', 'cache']).toString().trim();

describe('the README, followed on a fresh clone and a fresh home', () => {
  let home;
  let scratch;
  let clone;
  let service;

  before(async () => {
    home = mkdtempSync(join(tmpdir(), 'pw-readme-'));
    scratch = mkdtempSync(join(tmpdir(), 'pw-clone-'));
  });

  after(async () => {
    await service?.stop();
    rmSync(home, { recursive: true, force: true });
    rmSync(scratch, { recursive: true, force: true });
  });

  const cloneService = () => join(clone, 'build', basename(process.env.PLUMWEFT_BUILD_DIR), 'service/plumweft-cloud');

  it('sets up a clone of the working tree with its own scripts and builds its service there', { timeout: budget(600000) }, () => {
    const started = Date.now();
    clone = join(scratch, 'plumweft');
    execFileSync('git', ['clone', '--quiet', root, clone]);
    const preset = basename(process.env.PLUMWEFT_BUILD_DIR);
    // What scripts/run does before it starts anything, in the suite's preset and for the
    // service alone: the desktop program is the desktop suite's.
    const steps = { setup: 'scripts/setup', configure: `cmake --preset ${preset} >/dev/null`, build: `cmake --build --preset ${preset} --target plumweft-cloud -j 4 >/dev/null` };
    const times = {};
    for (const [name, command] of Object.entries(steps)) {
      const at = Date.now();
      execFileSync('bash', ['-euo', 'pipefail', '-c', command], { cwd: clone, stdio: ['ignore', 'ignore', 'inherit'], env: { ...process.env, HOME: home, CCACHE_DIR: suiteCache, npm_config_cache: suiteNpmCache } });
      times[name] = `${((Date.now() - at) / 1000).toFixed(1)} s`;
    }
    console.log(`fresh clone: ${JSON.stringify(times)}, ${((Date.now() - started) / 1000).toFixed(1)} s in all`);
    assert.ok(existsSync(join(clone, 'ui/node_modules/.lock-stamp')), 'scripts/setup installed the interface packages');
  });

  it("starts the clone's service as scripts/run does", async () => {
    assert.ok(clone, 'the clone was built');
    service = await startLikeScriptsRun(cloneService(), home);
    assert.equal(service.line.ca, join(service.dataDir, 'tls/ca.pem'));
  });

  it('prints the service usage with --help', () => {
    assert.ok(clone, 'the clone was built');
    const usage = execFileSync(cloneService(), ['--help'], { encoding: 'utf8' });
    assert.match(usage, /^usage: plumweft-cloud --data-dir D/);
    assert.match(usage, /--print-mail/);
  });
});
