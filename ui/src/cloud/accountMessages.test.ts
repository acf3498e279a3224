import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { set_ui_language } from '../frame/i18n/language';
import {
  cloud_error_detail,
  cloud_error_message,
  cloud_error_notice,
  credential_error_message,
} from './accountMessages';
import { CloudSyncError } from './operation';

const REQUEST_ID = '0123abcd-0123-4567-89ab-0123456789ab';
const LINUX_WITH_DEVICE =
  '打开“密码和密钥”（Seahorse），在“登录”密钥环中找到名称含有 1a2b3c4d、以 com.plumweft.cloud.v1.production 结尾的那一条并删除，然后重新登录。KDE 桌面请在 KDE 钱包管理器中删除同名条目。装了测试版和正式版时会有多条；删错只会让那个版本需要重新登录，画布不受影响。';
const LINUX_WITHOUT_DEVICE =
  '打开“密码和密钥”（Seahorse），在“登录”密钥环中删除名称以 com.plumweft.cloud.v1.production 结尾的条目，然后重新登录；也可以在终端运行 secret-tool clear service com.plumweft.cloud.v1.production。KDE 桌面请在 KDE 钱包管理器中删除这些条目。装了测试版和正式版时会有多条；删错只会让那个版本需要重新登录，画布不受影响。';
const SAVE_FAILED = '账号已验证，但无法在这台电脑上保存登录信息，所以没有登录。请重试，仍然失败时请查看技术细节。';

beforeEach(() => set_ui_language('zh-CN'));
afterEach(() => set_ui_language('zh-CN'));

describe('cloud_error_message', () => {
  // Each failure also satisfies every later row, so a row checked out of order shows up here.
  const rows: ReadonlyArray<[string, unknown, string]> = [
    ['credential text', new Error('cloud_credential_unavailable'), '无法读取这台电脑上保存的登录信息，请重新登录。'],
    [
      'local_changed',
      { code: 'local_changed', reason: 'conflict', status: 412 },
      '上传期间本地画布发生变化，已保留本地原件，请核对后再处理。',
    ],
    [
      'password_login_failed code',
      { code: 'password_login_failed', reason: 'needs_login' },
      '邮箱或密码不正确，请重试，或通过邮箱重设密码。',
    ],
    [
      'cloud_password_login_failed in the text',
      new Error('Command failed: cloud_password_login_failed'),
      '邮箱或密码不正确，请重试，或通过邮箱重设密码。',
    ],
    ['removal_changed', { code: 'removal_changed', reason: 'conflict' }, '云画布有新更改，未删除。请刷新后重试。'],
    [
      'invalid_upload_size',
      { code: 'invalid_upload_size', reason: 'quota_exceeded' },
      '单个文件超过 50 MB，无法上传到云端。原文件仍保留在本机。',
    ],
    [
      'live_canvas_limit',
      new CloudSyncError('quota_exceeded', { code: 'live_canvas_limit', status: 403 }),
      '云画布数量已达到账号上限，请删除不再需要的云画布后重试。',
    ],
    ['live_busy_draft', { code: 'live_busy_draft', reason: 'conflict' }, '本机还有待同步或冲突的修改。请同步或保留副本后再关闭。'],
    ['live_conflict', { code: 'live_conflict', reason: 'conflict' }, '画布状态已被另一台设备更改，请刷新后重试。'],
    ['live_generation_changed', { code: 'live_generation_changed' }, '画布状态已被另一台设备更改，请刷新后重试。'],
    ['live_disabled', { code: 'live_disabled' }, '画布状态已被另一台设备更改，请刷新后重试。'],
    [
      'reason conflict',
      new CloudSyncError('conflict', { code: 'revision_mismatch', status: 412 }),
      '云端已有其他更改，本机内容已保留。请先保留并处理冲突版本。',
    ],
    ['conflict_pending as a bare code', { code: 'conflict_pending' }, '云端已有其他更改，本机内容已保留。请先保留并处理冲突版本。'],
    ['missing_cloud_canvas', { reason: 'missing_cloud_canvas', code: 'quota_exceeded' }, '此画布已不在账号的云端列表中，请选择其他画布。'],
    ['quota_exceeded', new CloudSyncError('quota_exceeded', { code: 'quota_or_upload_limit', status: 413 }), '云端空间不足，本机更改已保留。'],
    ['needs_login', new CloudSyncError('needs_login', { code: 'session_expired', status: 401 }), '登录已过期，请重新登录后继续。'],
    [
      'retryable with a detail',
      new CloudSyncError('retryable', { status: 503 }),
      '云端暂时没有完成这次请求，本机内容已保留。请稍后再试一次。',
    ],
    ['retryable without any detail', { reason: 'retryable', code: 'Not A Code', status: 1.5 }, '操作未完成，本机内容已保留。请检查网络后重试。'],
    ['a client-side check', new Error('Invalid quota'), '操作未完成，本机内容已保留。请检查网络后重试。'],
    ['nothing usable', null, '操作未完成，本机内容已保留。请检查网络后重试。'],
  ];

  it.each(rows)('%s', (_, failure, message) => {
    expect(cloud_error_message(failure)).toBe(message);
  });

  it('survives failures whose fields throw', () => {
    const hostile = new Proxy(
      {},
      {
        get() {
          throw new Error('trap');
        },
      },
    );
    expect(cloud_error_message(hostile)).toBe('操作未完成，本机内容已保留。请检查网络后重试。');
    expect(cloud_error_detail(hostile)).toBeNull();
  });

  it('answers in the interface language', () => {
    set_ui_language('en');
    expect(cloud_error_message({ code: 'live_canvas_limit' })).toBe(
      'Your account has reached its limit of cloud canvases. Delete cloud canvases you no longer need, then try again.',
    );
    set_ui_language('zh-TW');
    expect(cloud_error_message({ reason: 'needs_login' })).not.toBe('登录已过期，请重新登录后继续。');
  });
});

describe('detail text', () => {
  const cases: ReadonlyArray<[string, unknown, string | null]> = [
    ['status, code and request id', new CloudSyncError('conflict', { code: 'revision_mismatch', status: 412, requestId: REQUEST_ID }), `HTTP 412 · revision_mismatch · ${REQUEST_ID}`],
    ['the reason stands in for a missing code', { reason: 'retryable', status: 503 }, 'HTTP 503 · retryable'],
    ['only the request id', { requestId: REQUEST_ID }, REQUEST_ID],
    ['malformed facts are left out', { status: 500.5, code: 'Bad-Code', requestId: 'not-an-id' }, null],
    ['a code longer than 64 characters', { code: 'a'.repeat(65) }, null],
    ['a plain error', new Error('Invalid session response'), null],
    ['a bare string', 'cloud_network_unavailable', null],
  ];

  it.each(cases)('%s', (_, failure, detail) => {
    expect(cloud_error_detail(failure)).toBe(detail);
  });
});

describe('credential_error_message', () => {
  it('names the code itself when the stored sign-in cannot be read', () => {
    for (const failure of ['cloud_credential_unavailable', { code: 'cloud_credential_unavailable', status: 500 }]) {
      expect(credential_error_message(failure)).toEqual({
        message: '无法读取这台电脑上保存的登录信息，请重新登录。',
        detail: 'cloud_credential_unavailable',
      });
    }
  });

  const hints: ReadonlyArray<[string, unknown, string]> = [
    ['an 8-digit lower-case hex hint', '1a2b3c4d', LINUX_WITH_DEVICE],
    ['no hint', undefined, LINUX_WITHOUT_DEVICE],
    ['upper-case hex', '1A2B3C4D', LINUX_WITHOUT_DEVICE],
    ['too short', '1a2b3c4', LINUX_WITHOUT_DEVICE],
    ['a whole device id', '1a2b3c4d-0000-4000-8000-000000000000', LINUX_WITHOUT_DEVICE],
    ['an error text in place of the hint', 'cloud_state_failed', LINUX_WITHOUT_DEVICE],
  ];

  it.each(hints)('repair instructions with %s', (_, hint, detail) => {
    const notice = cloud_error_notice(new Error('cloud_credential_save_failed'), hint);
    expect(notice).toEqual({ message: SAVE_FAILED, detail });
  });

  it('keeps the item name and command in another language', () => {
    set_ui_language('en');
    const withDevice = credential_error_message('cloud_credential_save_failed', 'deadbeef');
    expect(withDevice?.detail).toContain('deadbeef');
    expect(withDevice?.detail).toContain('com.plumweft.cloud.v1.production');
    expect(credential_error_message('cloud_credential_save_failed')?.detail).toContain(
      'secret-tool clear service com.plumweft.cloud.v1.production',
    );
  });

  it('does not apply to other failures, even ones mentioning the code', () => {
    expect(credential_error_message(new Error('before cloud_credential_save_failed'))).toBeNull();
    expect(credential_error_message({ reason: 'needs_login' })).toBeNull();
  });
});
