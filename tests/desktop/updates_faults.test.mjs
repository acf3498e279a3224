// An update that must not go through: a failing save stops it before the install, and an install
// that fails after the package was unpacked keeps the old per-user copy current.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, readlinkSync, symlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, it } from 'node:test';
import { box } from '../support/board_fixtures.mjs';
import { makeHome, programPid } from './harness.mjs';
import { VERSION, clickButton, sign, updatesForFile } from './update_support.mjs';

describe('updates in the desktop window', () => {
  const u = updatesForFile();

  it('stops before the install when the save fails, and keeps the old copy current when the install fails', async () => {
    // A package signed for the release that lacks the program: it verifies, and only its
    // install fails, after it was unpacked.
    const hollow = join(u.work, 'hollow');
    mkdirSync(hollow, { recursive: true });
    writeFileSync(join(hollow, 'README'), 'no program here\n');
    const hollowFile = join(u.work, 'hollow.tar.xz');
    execFileSync('tar', ['-cJf', hollowFile, '-C', hollow, 'README']);
    const hollowSignature = sign(u.key, hollowFile, `plumweft ${VERSION} linux-x86_64`, join(u.work, 'hollow.minisig'));

    // A per-user copy installed earlier, current.
    const home = makeHome();
    const app = join(home.appData, 'app');
    const old = '1.1.2-0badc0de';
    mkdirSync(join(app, 'versions', old), { recursive: true });
    writeFileSync(join(app, 'versions', old, '.plumweft-install'), '1');
    symlinkSync(join('versions', old), join(app, 'current'));
    // `staging`: whether the staging folder must be empty too (a verified download waits there
    // until it is installed or checked again).
    const untouched = ({ staging }) => {
      assert.equal(readlinkSync(join(app, 'current')), join('versions', old));
      assert.deepEqual(readdirSync(join(app, 'versions')), [old]);
      if (staging) assert.deepEqual(existsSync(join(app, 'staging')) ? readdirSync(join(app, 'staging')) : [], []);
      assert.equal(existsSync(join(home.appData, 'reopen-after-update')), false, 'the reopen marker is gone');
    };

    await u.publish();
    const s = await u.session([], home);
    try {
      const pid = programPid(s);
      const exe = readlinkSync(`/proc/${pid}/exe`);
      await u.openShell(s, 'update-faults@example.test');
      await u.addItem(s, box('unsaved', 10, 10));
      assert.equal((await s.invoke('test_fail_saves', { count: 1000, message: 'disk full' })).ok, true);
      await u.startFromNotice(s);
      await s.waitFor('return document.body.textContent.includes("画布保存失败，已停止安装。请先解决保存问题。") && [...document.querySelectorAll("button")].some((b) => b.textContent === "重试");', { timeout: 60000 });
      untouched({ staging: false });
      assert.equal((await s.invoke('test_fail_saves', { count: 0 })).ok, true);

      await u.publish({ file: hollowFile, signature: hollowSignature });
      const checked = await s.invoke('updater.check', {});
      assert.equal(checked.ok, true, JSON.stringify(checked));
      await clickButton(s, '重试');
      await s.waitFor('return document.body.textContent.includes("安装或重启失败，请重试或前往官网下载。");', { timeout: 60000 });
      untouched({ staging: true });
      assert.equal(readlinkSync(`/proc/${pid}/exe`), exe, 'the program did not restart');
    } finally {
      await s.close();
    }
  });
});
