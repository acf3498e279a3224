// The one table that turns a failed account or canvas operation into a sentence the user
// can read, plus the machine facts ("HTTP 412 · conflict · <request id>") shown under
// "技术细节". Failures arrive as CloudSyncError objects, plain errors or the core's bare
// error texts; nothing here may throw on any of them.

import { error_text } from '../frame/i18n/errors';
import { read_field } from '../frame/i18n/thrownText';
import { translate } from '../frame/i18n/translate';

export interface AccountMessage {
  message: string;
  detail: string | null;
}

const CREDENTIAL_UNAVAILABLE = 'cloud_credential_unavailable';
const CREDENTIAL_SAVE_FAILED = 'cloud_credential_save_failed';
const DEVICE_HINT = /^[0-9a-f]{8}$/;
const MACHINE_CODE = /^[a-z0-9_]{1,64}$/;
const REQUEST_ID = /^[0-9A-Fa-f-]{36}$/;

// The Secret Service store labels its item "<account>:<device>.com.plumweft.cloud.v1.production";
// the hint narrows the instructions to this device's item when it is trustworthy.
const REPAIR_WITH_DEVICE =
  '打开“密码和密钥”（Seahorse），在“登录”密钥环中找到名称含有 {device}、以 com.plumweft.cloud.v1.production 结尾的那一条并删除，然后重新登录。KDE 桌面请在 KDE 钱包管理器中删除同名条目。装了测试版和正式版时会有多条；删错只会让那个版本需要重新登录，画布不受影响。';
const REPAIR_WITHOUT_DEVICE =
  '打开“密码和密钥”（Seahorse），在“登录”密钥环中删除名称以 com.plumweft.cloud.v1.production 结尾的条目，然后重新登录；也可以在终端运行 secret-tool clear service com.plumweft.cloud.v1.production。KDE 桌面请在 KDE 钱包管理器中删除这些条目。装了测试版和正式版时会有多条；删错只会让那个版本需要重新登录，画布不受影响。';

// The hint comes from the core; anything but 8 lower-case hex digits is dropped rather than
// pasted into instructions the user is asked to follow.
export function usable_device_hint(value: unknown): string | null {
  return typeof value === 'string' && DEVICE_HINT.test(value) ? value : null;
}

function text_field(value: unknown, key: string): string | undefined {
  const field = read_field(value, key);
  return typeof field === 'string' && field !== '' ? field : undefined;
}

function names_code(error: unknown, code: string): boolean {
  return error_text(error) === code || text_field(error, 'code') === code;
}

export function credential_error_message(error: unknown, deviceHint?: unknown): AccountMessage | null {
  if (names_code(error, CREDENTIAL_UNAVAILABLE)) {
    return { message: translate('无法读取这台电脑上保存的登录信息，请重新登录。'), detail: CREDENTIAL_UNAVAILABLE };
  }
  if (names_code(error, CREDENTIAL_SAVE_FAILED)) {
    const device = usable_device_hint(deviceHint);
    return {
      message: translate('账号已验证，但无法在这台电脑上保存登录信息，所以没有登录。请重试，仍然失败时请查看技术细节。'),
      detail: device === null ? translate(REPAIR_WITHOUT_DEVICE) : translate(REPAIR_WITH_DEVICE, { device }),
    };
  }
  return null;
}

// HTTP status, machine code and request id of a failure object, each only when well formed.
function failure_facts(error: unknown): string | null {
  const parts: string[] = [];
  const status = read_field(error, 'status');
  if (typeof status === 'number' && Number.isInteger(status)) parts.push(`HTTP ${String(status)}`);
  const code = text_field(error, 'code') ?? text_field(error, 'reason');
  if (code !== undefined && MACHINE_CODE.test(code)) parts.push(code);
  const requestId = read_field(error, 'requestId');
  if (typeof requestId === 'string' && REQUEST_ID.test(requestId)) parts.push(requestId);
  return parts.length > 0 ? parts.join(' · ') : null;
}

export function cloud_error_detail(error: unknown, deviceHint?: unknown): string | null {
  const credential = credential_error_message(error, deviceHint);
  if (credential !== null) return credential.detail;
  return failure_facts(error);
}

type Row = readonly [(failure: Failure) => boolean, string];

interface Failure {
  readonly reason: string | undefined;
  readonly code: string | undefined;
  readonly text: string;
  readonly hasDetail: boolean;
}

const codeIs =
  (...codes: string[]) =>
  (failure: Failure) =>
    failure.code !== undefined && codes.includes(failure.code);
const reasonIs =
  (...reasons: string[]) =>
  (failure: Failure) =>
    failure.reason !== undefined && reasons.includes(failure.reason);

// First match wins; the order matters (a 412 "local_changed" is a conflict too, but its own
// sentence says more).
const ROWS: readonly Row[] = [
  [codeIs('local_changed'), '上传期间本地画布发生变化，已保留本地原件，请核对后再处理。'],
  [
    (f) => codeIs('password_login_failed')(f) || f.text.includes('cloud_password_login_failed'),
    '邮箱或密码不正确，请重试，或通过邮箱重设密码。',
  ],
  [codeIs('removal_changed'), '云画布有新更改，未删除。请刷新后重试。'],
  [codeIs('invalid_upload_size'), '单个文件超过 50 MB，无法上传到云端。原文件仍保留在本机。'],
  [codeIs('live_canvas_limit'), '云画布数量已达到账号上限，请删除不再需要的云画布后重试。'],
  [codeIs('live_busy_draft'), '本机还有待同步或冲突的修改。请同步或保留副本后再关闭。'],
  [codeIs('live_conflict', 'live_generation_changed', 'live_disabled'), '画布状态已被另一台设备更改，请刷新后重试。'],
  [reasonIs('conflict', 'conflict_pending'), '云端已有其他更改，本机内容已保留。请先保留并处理冲突版本。'],
  [reasonIs('missing_cloud_canvas'), '此画布已不在账号的云端列表中，请选择其他画布。'],
  [reasonIs('quota_exceeded'), '云端空间不足，本机更改已保留。'],
  [reasonIs('needs_login'), '登录已过期，请重新登录后继续。'],
  [(f) => reasonIs('retryable')(f) && f.hasDetail, '云端暂时没有完成这次请求，本机内容已保留。请稍后再试一次。'],
];
const FALLBACK = '操作未完成，本机内容已保留。请检查网络后重试。';

function read_failure(error: unknown): Failure {
  const reasonField = text_field(error, 'reason');
  const codeField = text_field(error, 'code');
  return {
    reason: reasonField ?? codeField,
    code: codeField ?? reasonField,
    text: error_text(error),
    hasDetail: failure_facts(error) !== null,
  };
}

export function cloud_error_message(error: unknown, deviceHint?: unknown): string {
  const credential = credential_error_message(error, deviceHint);
  if (credential !== null) return credential.message;
  const failure = read_failure(error);
  const row = ROWS.find(([matches]) => matches(failure));
  return translate(row ? row[1] : FALLBACK);
}

// Message and detail together, as a notice shows them.
export function cloud_error_notice(error: unknown, deviceHint?: unknown): AccountMessage {
  return { message: cloud_error_message(error, deviceHint), detail: cloud_error_detail(error, deviceHint) };
}
