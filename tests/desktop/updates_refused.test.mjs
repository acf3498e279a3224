// The packages the updater must refuse (a corrupt byte, another key, an older signed version)
// leave no copy current and nothing staged; without a release there is nothing to download.

import assert from 'node:assert/strict';
import { copyFileSync, existsSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, it } from 'node:test';
import { VERSION, sign, updatesForFile } from './update_support.mjs';

describe('updates in the desktop window', () => {
  const u = updatesForFile();

  it('refuses a package that fails its check and keeps the copy that was current', async () => {
    const s = await u.session();
    try {
      const app = join(s.home.appData, 'app');
      const corrupt = join(u.work, 'corrupt.tar.xz');
      copyFileSync(u.pkg.file, corrupt);
      const bytes = readFileSync(corrupt);
      bytes[bytes.length >> 1] ^= 0x01;
      writeFileSync(corrupt, bytes);
      const cases = [
        { name: 'a corrupt byte', file: corrupt, step: 'download', error: 'minisign: the signature does not verify' },
        { name: 'another key', signature: sign(u.other, u.pkg.file, `plumweft ${VERSION} linux-x86_64`, join(u.work, 'o.minisig')),
          step: 'download', error: 'minisign: signed by another key' },
        { name: 'an older signed version', signature: sign(u.key, u.pkg.file, 'plumweft 1.1.0 linux-x86_64', join(u.work, 'v.minisig')),
          step: 'install', error: 'install: the package is signed for another version' },
      ];
      for (const c of cases) {
        await u.publish(c);
        const checked = await s.invoke('updater.check', {});
        assert.equal(checked.ok, true, `${c.name}: ${JSON.stringify(checked)}`);
        const got = await u.download(s);
        if (c.step === 'download') {
          assert.equal(got.ok, false, c.name);
          assert.equal(got.answer, c.error, c.name);
        } else {
          assert.equal(got.ok, true, `${c.name}: ${JSON.stringify(got)}`);
          const installed = await s.invoke('updater.install', {});
          assert.deepEqual([installed.ok, installed.error], [false, c.error], c.name);
        }
        assert.equal(existsSync(join(app, 'current')), false, c.name);
        assert.deepEqual(existsSync(join(app, 'staging')) ? readdirSync(join(app, 'staging')) : [], [], c.name);
      }

      await u.service.control('DELETE', '/__test/updates/release');
      const none = await s.invoke('updater.check', {});
      assert.deepEqual([none.ok, none.error], [false, 'Update service answered 404']);
      // No checked update: nothing to download.
      const got = await u.download(s);
      assert.deepEqual([got.ok, got.answer], [false, 'No checked update']);
    } finally {
      await s.close();
    }
  });
});
