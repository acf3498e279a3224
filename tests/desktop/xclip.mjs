// Another program on the suite's X clipboard: xclip, kept in the foreground (-quiet) so that a
// test can end the copy it started.

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';

// The clipboard's content in one target, as bytes.
export function xclipOut(target) {
  return new Promise((resolve, reject) => {
    const child = spawn('xclip', ['-o', '-selection', 'clipboard', '-t', target], { stdio: ['ignore', 'pipe', 'pipe'] });
    const chunks = [];
    let said = '';
    child.stdout.on('data', (data) => chunks.push(data));
    child.stderr.on('data', (data) => (said += data));
    child.on('error', reject);
    child.on('close', (code) => (code === 0 ? resolve(Buffer.concat(chunks)) : reject(new Error(`xclip -o -t ${target}: ${said}`))));
  });
}

// One foreign owner at a time; `offer` replaces what it offered before. Its files go to `folder`.
export function xclipOwner(folder) {
  let child = null;
  const release = () => {
    child?.kill();
    child = null;
  };
  return {
    release,
    async offer(type, bytes) {
      release();
      const file = join(folder, `clipboard-${Date.now()}`);
      writeFileSync(file, bytes);
      child = spawn('xclip', ['-quiet', '-selection', 'clipboard', '-t', type, '-i', file], { stdio: 'ignore' });
      // The clipboard holds it once xclip answers a request for its targets.
      for (let attempt = 0; attempt < 200; attempt += 1) {
        const targets = String(await xclipOut('TARGETS').catch(() => ''));
        if (targets.includes(type)) return;
      }
      assert.fail(`xclip never offered ${type}`);
    },
  };
}
