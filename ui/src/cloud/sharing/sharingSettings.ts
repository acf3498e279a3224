// Who may see or edit a cloud canvas: the service's settings, checked on arrival, and the
// sharing dialog's draft against the settings last saved.

import { as_record } from '../../model/record';

export type Visibility = 'private' | 'restricted' | 'link';
export type MemberRole = 'viewer' | 'editor';

export interface SharingMember {
  readonly email: string;
  readonly role: MemberRole;
}

export interface SharingSettings {
  readonly visibility: Visibility;
  readonly members: readonly SharingMember[];
  readonly token?: string;
  readonly version: number;
}

export interface SharingSave {
  visibility: Visibility;
  version: number;
  members: SharingMember[];
  rotate: boolean;
}

export interface SharingDraft {
  readonly visibility: Visibility;
  readonly members: readonly SharingMember[];
  readonly rotate: boolean;
}

const SHARE_TOKEN = /^[A-Za-z0-9_-]{43}$/;
const EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;
const VISIBILITIES: ReadonlySet<unknown> = new Set(['private', 'restricted', 'link']);
const ROLES: ReadonlySet<unknown> = new Set(['viewer', 'editor']);

export function is_share_token(value: unknown): value is string {
  return typeof value === 'string' && SHARE_TOKEN.test(value);
}

export function check_share_token(value: unknown): string {
  if (!is_share_token(value)) throw new Error('Invalid share');
  return value;
}

export function check_sharing(answer: unknown): SharingSettings {
  const body = as_record(answer);
  const { visibility, members, token, version } = body;
  const valid =
    VISIBILITIES.has(visibility) &&
    Array.isArray(members) &&
    members.every((member) => {
      const row = as_record(member);
      return typeof row.email === 'string' && row.email !== '' && ROLES.has(row.role);
    }) &&
    (token === undefined || is_share_token(token)) &&
    Number.isSafeInteger(version) &&
    (version as number) >= 0;
  if (!valid) throw new Error('Invalid sharing settings');
  return {
    visibility: visibility as Visibility,
    members: (members as Record<string, unknown>[]).map((member) => ({ email: member.email as string, role: member.role as MemberRole })),
    ...(token !== undefined ? { token: token as string } : {}),
    version: version as number,
  };
}

export function draft_of(settings: SharingSettings): SharingDraft {
  return { visibility: settings.visibility, members: settings.members, rotate: false };
}

export function draft_changed(draft: SharingDraft, saved: SharingSettings): boolean {
  return draft.visibility !== saved.visibility || draft.rotate || JSON.stringify(draft.members) !== JSON.stringify(saved.members);
}

// The link shows only while it is the one the saved settings hand out.
export function shows_link(draft: SharingDraft, saved: SharingSettings): boolean {
  return saved.token !== undefined && saved.visibility !== 'private' && draft.visibility === saved.visibility && !draft.rotate;
}

// The address as typed, trimmed and lower-cased, is added once; anything else changes nothing.
export function add_member(draft: SharingDraft, typed: string, role: MemberRole): SharingDraft {
  const email = typed.trim().toLowerCase();
  if (!EMAIL.test(email) || draft.members.some((member) => member.email === email)) return draft;
  return { ...draft, members: [...draft.members, { email, role }] };
}

export function set_role(draft: SharingDraft, email: string, role: MemberRole): SharingDraft {
  return { ...draft, members: draft.members.map((member) => (member.email === email ? { ...member, role } : member)) };
}

export function is_saved_member(saved: SharingSettings, email: string): boolean {
  return saved.members.some((member) => member.email === email);
}

export function save_body(draft: SharingDraft, saved: SharingSettings): SharingSave {
  return { visibility: draft.visibility, version: saved.version, members: [...draft.members], rotate: draft.rotate };
}

// Removing a saved member is saved at once, on the saved settings: other draft changes wait.
export function removal_body(saved: SharingSettings, email: string): SharingSave {
  return { visibility: saved.visibility, version: saved.version, members: saved.members.filter((member) => member.email !== email), rotate: false };
}

export function without_member(draft: SharingDraft, email: string): SharingDraft {
  return { ...draft, members: draft.members.filter((member) => member.email !== email) };
}

export function share_link(origin: string, token: string): string {
  return `${origin}/s/${token}`;
}

export const SHARING_TEXTS = {
  title: '分享画布',
  loadFailed: '无法读取分享设置，请关闭后重试。',
  who: '谁可以查看',
  link: '画布链接',
  copy: '复制链接',
  copied: '已复制',
  copyFailed: '复制失败，请手动复制链接。',
  linkAfterSave: '保存后会生成画布链接。',
  memberRole: '成员权限',
  newMemberRole: '新成员权限',
  memberEmail: '账号邮箱',
  add: '添加',
  remove: '移除',
  removeLabel: '移除 {email}',
  removeTitle: '移除访问权限',
  editorsNote: '编辑者必须登录。只有拥有者能管理权限和删除整张画布。',
  rotate: '生成新链接，使旧链接失效',
  pending: '更改将在保存后生效。',
  save: '保存',
  saving: '正在保存',
  close: '关闭',
  saveFailed: '未能保存分享设置，请重试。',
  accountUnavailable: '找不到这个已注册账号，请核对邮箱。',
  changed: '分享设置已在另一端更改，请关闭后重新打开。',
} as const;

export const VISIBILITY_TEXTS: Readonly<Record<Visibility, { label: string; note: string }>> = {
  private: { label: '仅自己', note: '画布是私有的，只有你可以访问。' },
  restricted: { label: '指定账号', note: '仅下方账号登录后可查看。' },
  link: { label: '持链接的任何人', note: '持链接者无需登录即可查看，请谨慎分享。' },
};

export const ROLE_TEXTS: Readonly<Record<MemberRole, string>> = { viewer: '可查看', editor: '可编辑' };

export function save_failure_text(error: unknown): string {
  const code = (error as { code?: unknown } | null)?.code;
  if (code === 'share_account_unavailable') return SHARING_TEXTS.accountUnavailable;
  if (code === 'share_changed') return SHARING_TEXTS.changed;
  return SHARING_TEXTS.saveFailed;
}
