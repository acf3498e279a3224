// What the readme_* files share: the README's shell blocks, a fresh home, and a service started
// the way scripts/run starts it (its data under the user's data folder, --print-mail).
//
//   readmeBlock(readme, heading)           the shell block of the section under `heading`
//   const run = await startLikeScriptsRun(binary, home)
//   run.origin, run.dataDir, run.line, run.stderr(), await run.stop()

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { join } from 'node:path';

export function readmeBlock(readme, heading) {
  const section = readme.slice(readme.indexOf(heading));
  const block = section.match(/```sh\n([\s\S]*?)```/);
  assert.ok(block, `no shell block under ${heading}`);
  return block[1];
}

export async function startLikeScriptsRun(binary, home) {
  const dataDir = join(home, '.local/share/com.brolt.reference/cloud-service');
  const service = spawn(binary, ['--data-dir', dataDir, '--https-port', '0', '--print-mail'], {
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stderr = '';
  service.stderr.on('data', (chunk) => (stderr += chunk));
  const stop = async () => {
    if (service.exitCode !== null || service.signalCode !== null) return;
    service.kill('SIGTERM');
    await new Promise((resolve) => service.once('exit', resolve));
  };
  try {
    const line = await new Promise((resolve, reject) => {
      let out = '';
      service.stdout.on('data', (chunk) => {
        out += chunk;
        if (out.includes('\n')) resolve(JSON.parse(out.split('\n')[0]));
      });
      service.once('exit', (code) => reject(new Error(`the service ended with ${code}: ${stderr}`)));
    });
    return { origin: line.origin, line, dataDir, stderr: () => stderr, stop };
  } catch (error) {
    await stop();
    throw error;
  }
}
